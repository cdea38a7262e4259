// The row scope of one call of a shop's session at headquarters: the access map (schema/SchemaAccess.h),
// with the base tables that headquarters shares among all shops read whole. Made per call; immutable.
#pragma once

#include "platform/db/RowScope.h"

#include <QSet>
#include <QString>

namespace nuv {
class TEngineContext;
}

namespace nuv::hq {

class THqRowScope final : public db::TRowScope {
  public:
    // aSharedTables: upper-cased names of the base tables shared among all shops.
    THqRowScope(QString aShop, QSet<QString> aSharedTables, bool aCheckedHere = true);
    const QString& Shop() const override { return FShop; }
    const db::TTableReach* Reach(const QString& aTable) const override;
    bool CheckedHere() const override { return FCheckedHere; }

    // The scope of aShop with the shared tables of the server that aContext runs (T_SYN_BASETABLE as last
    // loaded).
    static std::shared_ptr<const THqRowScope> ForShop(const QString& aShop, TEngineContext& aContext,
                                                      bool aCheckedHere = true);

  private:
    QString FShop;
    QSet<QString> FShared;
    bool FCheckedHere;
};

// Puts a row scope in force on the context's connections for its lifetime; the previous one comes back.
class TRowScopeGuard {
  public:
    TRowScopeGuard(TEngineContext& aContext, std::shared_ptr<const db::TRowScope> aScope);
    ~TRowScopeGuard();
    TRowScopeGuard(const TRowScopeGuard&) = delete;
    TRowScopeGuard& operator=(const TRowScopeGuard&) = delete;

  private:
    TEngineContext& FContext;
    std::shared_ptr<const db::TRowScope> FPrevious;
};

}  // namespace nuv::hq
