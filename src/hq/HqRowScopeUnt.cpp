/*
 * Builds a shop's row scope from the shared base tables, and swaps a scope into an engine context
 * for a guard's lifetime.
 */
#include "hq/HqRowScopeUnt.h"

#include "data/EngineContextUnt.h"
#include "schema/SchemaAccess.h"
#include "sync/SysBaseTablesUnt.h"

namespace nuv::hq {

THqRowScope::THqRowScope(QString aShop, QSet<QString> aSharedTables, bool aCheckedHere)
    : FShop(std::move(aShop)), FShared(std::move(aSharedTables)), FCheckedHere(aCheckedHere) {}

const db::TTableReach* THqRowScope::Reach(const QString& aTable) const {
    // Names are upper-cased to match the set ForShop builds; an empty set skips the lookup.
    return schema::ShopReach(aTable, !FShared.isEmpty() && FShared.contains(aTable.toUpper()));
}

std::shared_ptr<const THqRowScope> THqRowScope::ForShop(const QString& aShop, TEngineContext& aContext,
                                                        bool aCheckedHere) {
    QSet<QString> shared;
    for (const TSysBaseTable& t : SysBaseTables(aContext).Items())
        if (t.IsFilterShop == 0) shared.insert(t.TableName.trimmed().toUpper());
    return std::make_shared<const THqRowScope>(aShop, std::move(shared), aCheckedHere);
}

TRowScopeGuard::TRowScopeGuard(TEngineContext& aContext, std::shared_ptr<const db::TRowScope> aScope)
    : FContext(aContext), FPrevious(std::move(aContext.RowScope)) {
    FContext.RowScope = std::move(aScope);
}

TRowScopeGuard::~TRowScopeGuard() {
    FContext.RowScope = std::move(FPrevious);
}

}  // namespace nuv::hq
