/*
 * Reads and updates this database's sync bookkeeping tables: the SQL update log, the base-table
 * list and the per-id update index. When the helper's Select returns no packet,
 * GetLocalUpdateIndexById treats that as a failed read, while the other readers pass it on to the
 * caller.
 */
#include "sync/SynLocalBaseRuleUnt.h"

#include "data/DBHelperUnt.h"
#include "util/NuvException.h"

namespace nuv {

std::optional<dataset::TDataPacket> TSynLocalBaseRule::GetExecSqlLog() {
    return TDBHelperRule::Select(this, QStringLiteral("Select * from T_SQLUPDATELOG"));
}

// Only the first row counts. An empty log gives the default check. A missing text field reads as
// empty, and a missing F_STATE reads as null, so it allows starting. Only a state equal to 0 sets
// CanStart false.
TExecSqlLogCheck TSynLocalBaseRule::CheckExecSqlLog(const dataset::TDataPacket& aLog) {
    TExecSqlLogCheck check;
    if (aLog.IsEmpty()) return check;
    const auto text = [&](const char* aField) {
        const int index = aLog.FieldIndex(QString::fromLatin1(aField));
        return index < 0 ? QString() : aLog.Value(0, index).AsString();
    };
    const int state = aLog.FieldIndex(QStringLiteral("F_STATE"));
    const dataset::TValue& value = state < 0 ? dataset::TValue() : aLog.Value(0, state);
    // A null state is not a recorded failure.
    check.CanStart = value.IsNull() || value.AsInteger() != 0;
    check.Version = text("F_VERSION");
    check.ErrorMsg = text("F_ERRORMSG");
    return check;
}

std::optional<dataset::TDataPacket> TSynLocalBaseRule::GetLocalSynBaseTable(const QString& aShopID) {
    // With no shop, every row is returned; with a shop, its rows and the rows without a shop are
    // returned. Highest F_PRIORITY comes first either way.
    if (aShopID.isEmpty()) {
        return TDBHelperRule::Select(
            this, QStringLiteral("select * from T_SYN_BASETABLE order by F_PRIORITY desc"));
    }
    return TDBHelperRule::Select(this,
                                 QStringLiteral("select * from T_SYN_BASETABLE where F_SHOPID = :F_SHOPID or "
                                                "F_SHOPID is null order by F_PRIORITY desc"),
                                 {QStringLiteral("F_SHOPID")}, {aShopID});
}

// A missing id is inserted with -1 so that later ModifyUpdateIndexById calls find a row to update;
// a null value also reads as -1.
std::int32_t TSynLocalBaseRule::GetLocalUpdateIndexById(const QString& aId) {
    const auto rows =
        TDBHelperRule::Select(this, QStringLiteral("select F_VALUE from T_UPDATEINDEX where F_ID = :F_ID"),
                              {QStringLiteral("F_ID")}, {aId});
    if (!rows) throw ENuvException(QStringLiteral("无法读取同步序号:") + aId);
    if (!rows->IsEmpty()) {
        const dataset::TValue& value = rows->Value(0, 0);
        return value.IsNull() ? -1 : static_cast<std::int32_t>(value.AsInteger());
    }
    QString message;
    const int inserted = TDBHelperRule::Update(
        this, QStringLiteral("insert into T_UPDATEINDEX (F_ID, F_VALUE) values (:F_ID, -1)"),
        {QStringLiteral("F_ID")}, {aId}, message);
    if (inserted < 1) throw ENuvException(QStringLiteral("无法新增同步序号:") + aId);
    return -1;
}

// An id without a row gives false; nothing is inserted here.
bool TSynLocalBaseRule::ModifyUpdateIndexById(const QString& aId, std::int32_t aValue) {
    return TDBHelperRule::Update(
               this, QStringLiteral("update T_UPDATEINDEX set F_VALUE = :F_VALUE where F_ID = :F_ID"),
               {QStringLiteral("F_VALUE"), QStringLiteral("F_ID")}, {aValue, aId}) > 0;
}

}  // namespace nuv
