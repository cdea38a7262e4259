/*
 * Gives TSynServerRule its headquarters operations in two forms: the public methods pass a command
 * constant and their arguments to Call, and the Do forms hold the SQL for the same operations on
 * the database the rule reaches directly. Most of that SQL serves the modify log T_MODIFYLOG: its
 * highest indexes, the entries past an index, the deleted IDs and the pruning of one shop's
 * entries. DoUpdateSysBaseTables caches the base-table list from T_SYN_BASETABLE in the context,
 * and DoGetServerModifyLogByTables reads that cache, so the list must be loaded before entries
 * past the current index are asked for. GetChain and SynchDateTime set up the session: the shop of
 * this installation and the clock.
 */
#include "sync/SynServerRuleUnt.h"

#include "config/NuvAppInfoUnt.h"
#include "config/NuvDesUnt.h"
#include "data/CdsDSSMUnt.h"
#include "data/EngineContextUnt.h"
#include "data/RemoteCallUnt.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/db/SqlDialect.h"
#include "platform/rpc/RpcCommand.h"
#include "sync/RuleSqlUnt.h"
#include "sync/ShopRuleUnt.h"
#include "sync/SysBaseTablesUnt.h"
#include "sync/SystemRuleUnt.h"
#include "util/NuvException.h"
#include "util/NuvLoggerUnt.h"

#include <utility>

namespace nuv {
namespace {

// The columns of a modify-log entry as the shop receives it, F_FLAG added by the selection.
const QString ModifyLogColumns = QStringLiteral(
    "F_TABLENAME, F_PK, F_VALUE, F_UPDATEINDEX, F_TYPE, F_SHOPID, F_OLDVALUE, F_OLDSHOPID, F_SYSINDEX");

}  // namespace

// --- Remote forms ---------------------------------------------------------------------------------------

TPacketVariant TSynServerRule::GetServerDataByTableName(const QString& aTableName) {
    return Call(*this, kGetServerDataByTableName, aTableName);
}

TPacketVariant TSynServerRule::GetServerDataByTableNameAndShopID(const QString& aTableName,
                                                                 const QString& aShopID) {
    return Call(*this, kGetServerDataByTableNameAndShopID, aTableName, aShopID);
}

std::int32_t TSynServerRule::GetServerMaxModifyLogIndex() {
    return Call(*this, kGetServerMaxModifyLogIndex);
}

TPacketVariant TSynServerRule::GetServerModifyLogByTables(const QString& aShopID, std::int32_t aCurLogIndex,
                                                          std::int32_t& oMaxLogIndex) {
    oMaxLogIndex = -1;
    // Reset before the call, so if the call throws or writes nothing the caller sees -1 and not an
    // old index.
    return Call(*this, kGetServerModifyLogByTables, aShopID, aCurLogIndex, oMaxLogIndex);
}

std::int32_t TSynServerRule::GetServerMaxUpdateIndex(const QString& aTable, const QString& aShopID,
                                                     QString& oDateTime) {
    oDateTime.clear();
    // Cleared first for the same reason: a failed call leaves no stale time.
    return Call(*this, kGetServerMaxUpdateIndex, aTable, aShopID, oDateTime);
}

QString TSynServerRule::GetDeleteIdsByServer(const QString& aTableName, std::int32_t aMinUpdateIndex) {
    return Call(*this, kGetDeleteIdsByServer, aTableName, aMinUpdateIndex);
}

TPacketVariant TSynServerRule::GetSynServerDataByTableAndKey(const QString& aTable, const QString& aPkey,
                                                             const QString& aValue) {
    return Call(*this, kGetSynServerDataByTableAndKey, aTable, aPkey, aValue);
}

TPacketVariant TSynServerRule::GetCheckShopSynServerDataByTableAndKey(const QString& aTable,
                                                                      const QString& aPkey,
                                                                      const QString& aValue,
                                                                      const QString& aShop) {
    return Call(*this, kGetCheckShopSynServerDataByTableAndKey, aTable, aPkey, aValue, aShop);
}

bool TSynServerRule::DeleteModifyDataByServer(const QString& aShopID, std::int32_t aSysIndex) {
    return Call(*this, kDeleteModifyDataByServer, aShopID, aSysIndex);
}

TPacketVariant TSynServerRule::GetSynBusinessByServer(const QString& aTableName, const QString& aShopId) {
    return Call(*this, kGetSynBusinessByServer, aTableName, aShopId);
}

void TSynServerRule::UpdateSysBaseTables() {
    Call(*this, kUpdateSysBaseTables);
}

TPacketVariant TSynServerRule::GetClientByServerByID(const QString& aID) {
    return Call(*this, kGetClientByServerByID, aID);
}

TPacketVariant TSynServerRule::GetMemberByTimeByForUpload(const QString& aIDs) {
    return Call(*this, kGetMemberByTimeByForUpload, aIDs);
}

void TSynServerRule::UpdateLastSynDateTime(const QString& aShopID) {
    Call(*this, kUpdateLastSynDateTime, aShopID);
}

QString TSynServerRule::SynchDateTime() {
    // When the remote form is off, the local handler answers. Otherwise a remote failure stays
    // quiet, and ran false falls back to this machine's clock: an unreachable headquarters gives
    // NowText().
    if (!UseRemoteForm(*FContext)) return CallLocal(*this, kSynchDateTime);
    bool ran = false;
    QString result = CallRemote(*this, kSynchDateTime, TRemoteErrorPath::Quiet, ran);
    if (!ran) result = NowText();
    return result;
}

bool TSynServerRule::GetChain() {
    TMemoryCacheScope memory(*this);
    QString serialNumber;
    // A failed encryption is logged and leaves the serial empty. The lookup below still runs with
    // it instead of ending the method.
    try {
        serialNumber = VardEncryText(InstallationID(), SettingsKey());
    } catch (const std::exception& e) {
        LogInfo(QStringLiteral("TSynServerRule.GetChain"), e);
        serialNumber.clear();
    }
    QString shopId;
    {
        TSystemRule systemRule;
        shopId = systemRule.GetShopIDFromComputerList(serialNumber);
    }
    bool found = false;
    QString shopName;
    // An empty shop ID skips the shop table and goes straight to the not-found branch.
    if (!shopId.isEmpty()) {
        TShopRule shopRule(nullptr, nullptr, myCdsDSSM);
        const TPacketVariant shops = shopRule.GetAll(true);
        dataset::TMemDataSet& cdsShop = myCdsDSSM->cdsShop;
        // Closed first so that a failed or empty GetAll leaves cdsShop inactive instead of holding
        // an earlier list. Filtering is turned off so Locate sees every shop.
        cdsShop.Close();
        if (shops) cdsShop.SetData(*shops);
        if (cdsShop.Active()) {
            cdsShop.SetFiltered(false);
            if (cdsShop.Locate(QStringLiteral("F_ID"), dataset::TValue(shopId))) {
                found = true;
                shopName = cdsShop.FieldByName(QStringLiteral("F_NAME")).AsString();
            }
        }
    }
    // The context's shop is set either way. It is cleared when no shop matched, so a failed lookup
    // never leaves an earlier shop in place.
    if (found) {
        FContext->SetCurrentShop(shopId, shopName);
    } else {
        FContext->SetCurrentShop(QString(), QString());
    }
    return found;
}

// --- Local forms ----------------------------------------------------------------------------------------

TPacketVariant TSynServerRule::DoGetServerDataByTableName(const QString& aTableName) {
    return DoGetServerDataByTableNameAndShopID(aTableName, {});
}

TPacketVariant TSynServerRule::DoGetServerDataByTableNameAndShopID(const QString& aTableName,
                                                                   const QString& aShopID) {
    TDynamicVariantArray names, values;
    const QString sql = TableRowsSql(aTableName, aShopID, names, values);
    return SelectPacket(sql, names, values);
}

std::int32_t TSynServerRule::DoGetServerMaxModifyLogIndex() {
    return TDBHelperRule::SelectOne(this,
                                    QStringLiteral("select max(F_SYSINDEX) as F_SYSINDEX from T_MODIFYLOG"),
                                    {}, {}, rt::Integer)
        .toInt();
}

TPacketVariant TSynServerRule::DoGetServerModifyLogByTables(const QString& aShopID, std::int32_t aCurLogIndex,
                                                            std::int32_t& oMaxLogIndex) {
    oMaxLogIndex = -1;
    const dataset::TDataPacket log = SelectPacket(
        QStringLiteral("select ") + ModifyLogColumns +
            QStringLiteral(" from T_MODIFYLOG where F_SYSINDEX > :aCurLogIndex order by F_SYSINDEX desc"),
        {QStringLiteral("aCurLogIndex")}, {aCurLogIndex});

    // The flag is a working mark of this selection only: it never reaches the table, and every row the
    // shop receives carries 0.
    dataset::TFieldDefs fields = log.Fields();
    fields.emplace_back(QStringLiteral("F_FLAG"), dataset::TFieldType::SmallInt);
    dataset::TDataPacket answer(fields);

    if (log.IsEmpty()) {
        // No new entries: the shop's own index comes back unchanged, with an empty packet that
        // still has F_FLAG.
        oMaxLogIndex = aCurLogIndex;
        return answer;
    }
    const std::vector<TSysBaseTable> tables = SysBaseTables(Context()).Items();
    // No cached base-table list, before DoUpdateSysBaseTables or with an empty T_SYN_BASETABLE,
    // gives -1 and a null packet, unlike the empty answer above.
    if (tables.empty()) {
        oMaxLogIndex = -1;
        return std::nullopt;
    }

    const int tableField = log.FieldIndex(u"F_TABLENAME");
    const int shopField = log.FieldIndex(u"F_SHOPID");
    const int indexField = log.FieldIndex(u"F_SYSINDEX");
    // Every row's index counts toward the maximum, including rows that are not sent, so the shop
    // moves past entries of tables it does not receive.
    std::int64_t maxIndex = aCurLogIndex;
    answer.ReserveRows(static_cast<std::size_t>(log.RowCount()));
    for (int row = 0; row < log.RowCount(); ++row) {
        maxIndex = std::max<std::int64_t>(maxIndex, log.Value(row, indexField).AsInteger());
        const QString table = log.Value(row, tableField).AsString();
        bool flagged = false;
        for (const TSysBaseTable& sysTable : tables) {
            if (sysTable.TableName.compare(table, Qt::CaseInsensitive) != 0) continue;
            // IsFilterShop 2 sends an entry only to its own shop; any other value sends it to
            // every shop. Example: an entry of shop B for such a table, asked for by shop A, is
            // skipped.
            if (sysTable.IsFilterShop == 2 && log.Value(row, shopField).AsString() != aShopID) continue;
            flagged = true;
            break;
        }
        if (!flagged) continue;
        std::vector<dataset::TValue> values = log.Rows()[static_cast<std::size_t>(row)].Values.ToVector();
        values.emplace_back(0);
        answer.AddRow(std::move(values));
    }
    // Example: aCurLogIndex 10 and entries 12, 15 and 11 give 15, even when entry 15 was filtered
    // out.
    oMaxLogIndex = static_cast<std::int32_t>(maxIndex);
    return answer;
}

std::int32_t TSynServerRule::DoGetServerMaxUpdateIndex(const QString& aTable, const QString& /*aShopID*/,
                                                       QString& oDateTime) {
    const std::int32_t result =
        TDBHelperRule::SelectOne(
            this,
            QStringLiteral(
                "select max(F_UPDATEINDEX) as F_UPDATEINDEX from T_MODIFYLOG where F_TABLENAME = :aTable"),
            {QStringLiteral("aTable")}, {aTable}, rt::Integer)
            .toInt();
    // The time returned is NowText() at the moment of this read.
    oDateTime = NowText();
    return result;
}

QString TSynServerRule::DoGetDeleteIdsByServer(const QString& aTableName, std::int32_t aMinUpdateIndex) {
    const dataset::TDataPacket rows = SelectPacket(
        QStringLiteral("select F_VALUE from T_MODIFYLOG where F_TABLENAME = :aTableName and "
                       "F_UPDATEINDEX > :aMinUpdateIndex order by F_UPDATEINDEX"),
        {QStringLiteral("aTableName"), QStringLiteral("aMinUpdateIndex")}, {aTableName, aMinUpdateIndex});
    QString result;
    for (int row = 0; row < rows.RowCount(); ++row) {
        // Each value is quoted and followed by a comma, the last one included. Example: A and B
        // give 'A','B', and no rows give an empty string.
        result += db::SqlQuoted(rows.Value(row, 0).AsString()) + QLatin1Char(',');
    }
    return result;
}

TPacketVariant TSynServerRule::DoGetSynServerDataByTableAndKey(const QString& aTable, const QString& aPkey,
                                                               const QString& aValue) {
    const QString table = CheckedTableName(aTable);
    const QString key = CheckedColumnName(aTable, aPkey);
    return SelectPacket(QStringLiteral("select * from ") + table + QStringLiteral(" where ") + key +
                            QStringLiteral(" = :aValue"),
                        {QStringLiteral("aValue")}, {aValue});
}

TPacketVariant TSynServerRule::DoGetCheckShopSynServerDataByTableAndKey(const QString& aTable,
                                                                        const QString& aPkey,
                                                                        const QString& aValue,
                                                                        const QString& aShop) {
    const QString table = CheckedTableName(aTable);
    const QString key = CheckedColumnName(aTable, aPkey);
    QString sql = QStringLiteral("select * from ") + table + QStringLiteral(" where ") + key +
                  QStringLiteral(" = :aValue");
    TDynamicVariantArray names{QStringLiteral("aValue")};
    TDynamicVariantArray values{aValue};
    // An empty aShop drops the shop condition, so the match is by key alone.
    if (!aShop.isEmpty()) {
        sql += QStringLiteral(" and F_SHOPID = :aShop");
        names << QStringLiteral("aShop");
        values << aShop;
    }
    return SelectPacket(sql, names, values);
}

bool TSynServerRule::DoDeleteModifyDataByServer(const QString& aShopID, std::int32_t aSysIndex) {
    // Only aShopID's entries below aSysIndex are deleted; the entry at aSysIndex itself stays.
    const int deleted = TDBHelperRule::Update(
        this, QStringLiteral("delete from T_MODIFYLOG where F_SHOPID = :aShopID and F_SYSINDEX < :aSysIndex"),
        {QStringLiteral("aShopID"), QStringLiteral("aSysIndex")}, {aShopID, aSysIndex});
    return deleted > 0;
}

TPacketVariant TSynServerRule::DoGetSynBusinessByServer(const QString& aTableName, const QString& aShopId) {
    TDynamicVariantArray names{QStringLiteral("aTableName")};
    TDynamicVariantArray values{aTableName};
    const QString shop = ShopFilter(aShopId, names, values);
    return SelectPacket(
        QStringLiteral("select * from T_SYN_BUSINESS where F_TABLENAME = :aTableName and ") + shop, names,
        values);
}

void TSynServerRule::DoUpdateSysBaseTables() {
    const dataset::TDataPacket rows =
        SelectPacket(QStringLiteral("select F_TABLENAME, F_ISFILTERSHOPID from T_SYN_BASETABLE"));
    std::vector<TSysBaseTable> tables;
    tables.reserve(static_cast<std::size_t>(rows.RowCount()));
    // The columns are read by position, in the order of the select list.
    for (int row = 0; row < rows.RowCount(); ++row) {
        tables.push_back(TSysBaseTable{rows.Value(row, 0).AsString(),
                                       static_cast<std::int32_t>(rows.Value(row, 1).AsInteger())});
    }
    // Replaces the cached list that DoGetServerModifyLogByTables filters by.
    SysBaseTables(Context()).Assign(std::move(tables));
}

TPacketVariant TSynServerRule::DoGetClientByServerByID(const QString& aID) {
    return SelectPacket(QStringLiteral("select * from T_CLIENT where F_ID = :aID"), {QStringLiteral("aID")},
                        {aID});
}

TPacketVariant TSynServerRule::DoGetMemberByTimeByForUpload(const QString& aIDs) {
    TDynamicVariantArray names;
    TDynamicVariantArray values;
    const QString ids = IdListParams(aIDs, QStringLiteral("aIDs"), names, values);
    // The member IDs are bound as parameters, and the rows come back sorted by F_GOODSID, not by
    // member.
    return SelectPacket(QStringLiteral("select * from T_MEMBERBYTIME where F_MEMBERID in (") + ids +
                            QStringLiteral(") order by F_GOODSID"),
                        names, values);
}

void TSynServerRule::DoUpdateLastSynDateTime(const QString& aShopID) {
    QString message;
    // Only the LastSynDateTime parameter row of aShopID changes. A missing row updates nothing and
    // is not an error here; only a negative count throws.
    const int changed = TDBHelperRule::Update(
        this,
        QStringLiteral("update T_WORKERQUEUEPARAMETER set F_VALUE = :F_VALUE where F_ID = 'LastSynDateTime' "
                       "and F_SHOPID = :aShopID"),
        {QStringLiteral("F_VALUE"), QStringLiteral("aShopID")}, {NowText(), aShopID}, message);
    // The caller has no result to look at: a failed update must reach it as an error.
    if (changed < 0) throw ENuvException(message);
}

}  // namespace nuv
