/*
 * Synchronizes the shop's base tables with headquarters. ProcessSynTable chooses a pass: a full
 * comparison of every listed table when no modify-log number is given, a retry of failed tables
 * once their wait is over, or the incremental pass over headquarters' modify log followed by any
 * retries that are due. ProcessTable streams the shop's rows into a TTableComparer and saves the
 * resulting delta through SaveTableDelta. ProcessModifyLog first fetches headquarters' rows for
 * each entry, then applies ADD, UPDATE and DELETE entries inside one local transaction.
 * FData.Retry and FLastTableError carry state between passes and between ProcessTable and
 * CompareTables.
 */
#include "sync/BaseTableContrastRuleUnt.h"

#include "data/EngineContextUnt.h"
#include "sync/BaseTableCompareUnt.h"
#include "sync/RuleSqlUnt.h"
#include "sync/SynLocalBaseRuleUnt.h"
#include "sync/SynServerRuleUnt.h"
#include "util/NuvClock.h"
#include "util/NuvException.h"

#include <algorithm>
#include <utility>

namespace nuv {
namespace {

using dataset::TDataPacket;
using dataset::TValue;

// The tables whose rows the modify log never moves to another key, and never amends on an ADD that
// finds the row already there: their key changes wait for a full comparison.
bool IsKeyGuardedTable(const QString& aTable) {
    // Matched without regard to case, so "t_goods" is guarded too.
    for (const char* name : {"T_GOODS", "T_CLIENT", "T_HEADSHIP"}) {
        if (aTable.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

// The error of the helper's update message ("Error: " + message + CR LF + "SQLTEXT: " ...) alone: the
// statement and the stack trace do not belong in the job log.
QString UpdateError(const QString& aMessage) {
    QString text = aMessage;
    // "Error: " is seven characters; for example "Error: dup key\r\nSQLTEXT: DELETE ..." becomes
    // "dup key".
    if (text.startsWith(QStringLiteral("Error: "))) text = text.mid(7);
    const qsizetype end = text.indexOf(QStringLiteral("\r\nSQLTEXT: "));
    return end < 0 ? text : text.left(end);
}

QString IntText(std::int64_t aValue) {
    return QString::number(aValue);
}

}  // namespace

// Owns its data sets, and FData refers to them.
TBaseTableContrastRule::TBaseTableContrastRule()
    : FContext(TEngineContext::Require()),
      FOwnDataSets(std::make_unique<TBaseTableDataSets>()),
      FData(*FOwnDataSets) {}

// Works on the caller's data sets, which must outlive this rule.
TBaseTableContrastRule::TBaseTableContrastRule(TBaseTableDataSets& aDataSets)
    : FContext(TEngineContext::Require()), FData(aDataSets) {}

TBaseTableContrastRule::~TBaseTableContrastRule() = default;

void TBaseTableContrastRule::SetFuncViewLog(TFuncViewLog aValue) {
    // An empty function is ignored, so an earlier view sink stays in place.
    if (aValue) FFuncViewLog = std::move(aValue);
}

void TBaseTableContrastRule::ShowLog(const QString& aMsg) {
    if (FFuncViewLog) FFuncViewLog(aMsg);
}

// --- Pass -------------------------------------------------------------------------------------------------

std::uint32_t TBaseTableRetry::DelayMs() const {
    // One failure waits 1 minute, two 2, three 4, and so on. Seven or more cap the shift at 6 (64
    // minutes), which the 60-minute limit then cuts to 60. Zero or negative failures mean no wait.
    constexpr std::uint32_t kMinute = 60000;
    if (Failures <= 0) return 0;
    const int doublings = std::min(Failures - 1, 6);
    return std::min<std::uint32_t>(kMinute << doublings, 60 * kMinute);
}

bool TBaseTableRetry::Due() const {
    // With nothing pending there is nothing due, however long ago the failure was.
    return !Pending.isEmpty() && TicksSince(FailedAt) >= DelayMs();
}

bool TBaseTableContrastRule::ProcessSynTable(dataset::TMemDataSet& cdsSynBaseTable,
                                             std::int32_t aLocalModifySysIndex) {
    TJobLogBatch batch(*this);
    TAdvance advance;
    TBaseTableRetry& retry = FData.Retry;
    // A full comparison runs when no local number is given, unless the context has no number
    // either and tables are still pending; that case only retries. A given number means the
    // incremental pass.
    if (aLocalModifySysIndex < 0 && !(FContext.LocalModifyLogIndex < 0 && !retry.Pending.isEmpty())) {
        // Taken first: changes made at headquarters during the comparison come again with the next pass.
        std::int32_t serverIndex = -1;
        {
            TSynServerRule rule(FContext);
            serverIndex = rule.GetServerMaxModifyLogIndex();
        }
        retry.Clear();
        retry.ServerIndex = serverIndex;
        // No table compared means nothing is in line yet: the number would hide the tables' first
        // comparison once the list is filled.
        if (CompareTables(cdsSynBaseTable, true) && serverIndex >= 0) advance = {true, serverIndex};
    } else if (aLocalModifySysIndex < 0) {
        // Not synchronized yet, and tables failed before: only those, once their wait is over.
        if (retry.Due() && CompareTables(cdsSynBaseTable, false) && retry.ServerIndex >= 0)
            advance = {true, retry.ServerIndex};
    } else {
        // ProcessModifyLog writes its own number inside its transaction. It asks for an advance
        // here only when headquarters has a new number but no entries.
        advance = ProcessModifyLog(cdsSynBaseTable, aLocalModifySysIndex);
        // The tables a daily comparison left failing; the number stays the incremental pass's.
        if (retry.Due()) CompareTables(cdsSynBaseTable, false);
    }
    // The context takes the number only after the stored index has actually been updated.
    if (advance.Advance) {
        TSynLocalBaseRule local(FContext);
        if (local.ModifyUpdateIndexById(QStringLiteral("T_MODIFYLOG"), advance.Number))
            FContext.LocalModifyLogIndex = advance.Number;
    }
    batch.Close();
    // Always true: failures show up in the job log and in the retry record, not in the result.
    return true;
}

// With aAll, every table in the list is compared; otherwise only the names still pending. The
// result is true only when every chosen table succeeded and at least one was chosen.
bool TBaseTableContrastRule::CompareTables(dataset::TMemDataSet& cdsSynBaseTable, bool aAll) {
    TBaseTableRetry& retry = FData.Retry;
    struct TTable {
        QString Name;
        std::int32_t Filter;
    };
    std::vector<TTable> tables;
    // An inactive list gives no tables: the failure count is reset and false returned, so no
    // number advances.
    if (cdsSynBaseTable.Active()) {
        for (cdsSynBaseTable.First(); !cdsSynBaseTable.Eof(); cdsSynBaseTable.Next()) {
            const QString name = cdsSynBaseTable.FieldByName(u"F_TABLENAME").AsString();
            if (!aAll && !retry.Pending.contains(name, Qt::CaseInsensitive)) continue;
            tables.push_back({name, static_cast<std::int32_t>(
                                        cdsSynBaseTable.FieldByName(u"F_ISFILTERSHOPID").AsLargeInt())});
        }
    }
    // Until a table is in line it stays pending: a remote error that ends the pass half-way leaves the
    // rest to the next pass.
    QStringList pending;
    for (const TTable& table : tables) pending << table.Name;
    // The pending list is replaced by this pass's tables and then shrinks as each one succeeds.
    retry.Pending = pending;
    retry.Why.clear();
    for (const TTable& table : tables) {
        if (ProcessTable(table.Name, table.Filter)) {
            retry.Pending.removeOne(table.Name);
        } else {
            // FLastTableError was set by ProcessTable for this table, for example
            // "T_GOODS(<message>)".
            retry.Why << table.Name + QLatin1Char('(') + FLastTableError + QLatin1Char(')');
        }
    }
    if (retry.Pending.isEmpty()) {
        retry.Failures = 0;
        return !tables.empty();
    }
    // Each failing pass adds one to the failure count and stamps the time that Due measures from.
    ++retry.Failures;
    retry.FailedAt = Clock().Ticks();
    // After a third failure DelayMs is 240000 ms, so the line says 4 minutes.
    const QString line =
        QStringLiteral("基础表同步失败,%1分钟后只再比较这些表:").arg(retry.DelayMs() / 60000) +
        retry.Why.join(QStringLiteral("; "));
    ShowLog(line);
    WriteLog(line, 0);
    return false;
}

// --- Incremental pass -------------------------------------------------------------------------------------

TBaseTableContrastRule::TAdvance TBaseTableContrastRule::ProcessModifyLog(
    dataset::TMemDataSet& cdsSynBaseTable, std::int32_t aCurLogIndex) {
    TSynServerRule rule(FContext);
    std::int32_t maxLogIndex = -1;
    const TPacketVariant entries =
        rule.GetServerModifyLogByTables(FContext.CurrentShopID(), aCurLogIndex, maxLogIndex);
    // -1 means headquarters returned no number at all: nothing is applied and nothing advances.
    if (maxLogIndex == -1) {
        ShowLog(QStringLiteral("服务器没有设置可同步的基础数据信息，或重新打开远程服务器，请联系管理员"));
        return {};
    }
    // The same number as ours means headquarters has nothing newer.
    if (maxLogIndex == aCurLogIndex) {
        ShowLog(QStringLiteral("服务器没有需要更新的基础信息"));
        return {};
    }
    // A newer number with no entries for this shop: the caller stores the number.
    if (!entries || entries->IsEmpty()) return {true, maxLogIndex};

    dataset::TMemDataSet& cdsLog = FData.cdsSysBaseTableModifyLog;
    // Closes the log data set on every way out, exceptions included.
    struct TEmpty {
        dataset::TMemDataSet& Cds;
        ~TEmpty() { Cds.Close(); }
    } empty{cdsLog};
    cdsLog.Close();
    cdsLog.SetIndexFieldNames(QString());
    cdsLog.SetData(*entries);
    // Oldest first, whatever order headquarters sent them in.
    cdsLog.SetIndexFieldNames(QStringLiteral("F_SYSINDEX"));

    // First headquarters' rows of every entry, with no local transaction open: a slow link must not hold
    // the shop database's write lock. The entries of a table missing from the list stop the pass there.
    struct TFetched {
        TEntry Entry;
        TPacketVariant Server;
    };
    std::vector<TFetched> fetched;
    bool listMatches = true;
    std::int32_t lastFilter = 0;
    // Walks the entries oldest first, following the F_SYSINDEX index set just above.
    for (cdsLog.First(); !cdsLog.Eof(); cdsLog.Next()) {
        TEntry entry;
        entry.Table = cdsLog.FieldByName(u"F_TABLENAME").AsString();
        const bool listed =
            cdsSynBaseTable.Active() &&
            cdsSynBaseTable.Locate(u"F_TABLENAME", TValue(entry.Table), dataset::TLocateOptions{true});
        // T_CLIENT entries are taken even when the list lacks the table.
        if (!listed && entry.Table.compare(QLatin1String("T_CLIENT"), Qt::CaseInsensitive) != 0) {
            const QString line = QStringLiteral("本地同步表和服务器不对应：请检查：") + entry.Table;
            ShowLog(line);
            WriteLog(line, 0);
            // Entries fetched before the mismatch are still applied, but the number is not stored,
            // so the next pass brings them again.
            listMatches = false;
            break;
        }
        // Members missing from the list are looked up by key alone: a member is one row chain-wide.
        lastFilter =
            listed ? static_cast<std::int32_t>(cdsSynBaseTable.FieldByName(u"F_ISFILTERSHOPID").AsLargeInt())
                   : 0;
        entry.Filter = lastFilter;
        entry.Pk = cdsLog.FieldByName(u"F_PK").AsString();
        entry.Value = cdsLog.FieldByName(u"F_VALUE").AsString();
        entry.ShopId = cdsLog.FieldByName(u"F_SHOPID").AsString();
        entry.Type = cdsLog.FieldByName(u"F_TYPE").AsString();
        // Only UPDATE entries carry the old key and old shop, which are needed to find the row as
        // the shop still has it.
        if (entry.Type == QLatin1String("UPDATE")) {
            entry.OldValue = cdsLog.FieldByName(u"F_OLDVALUE").AsString();
            entry.OldShopId = cdsLog.FieldByName(u"F_OLDSHOPID").AsString();
        }
        TPacketVariant server;
        // DELETE needs no headquarters rows. Any other type is skipped without being applied.
        if (entry.Type == QLatin1String("ADD") || entry.Type == QLatin1String("UPDATE"))
            server = ServerRowsOf(rule, entry);
        else if (entry.Type != QLatin1String("DELETE"))
            continue;
        fetched.push_back({std::move(entry), std::move(server)});
    }

    // Then the pass in one local transaction with its number: a pass cut off anywhere (a kill, a lost
    // connection) leaves the shop's tables as they were, and the next pass brings the same entries again.
    // One entry's soft failure (logged) undoes only that entry.
    TDBHelperRule::TThreadTransaction transaction;
    for (const TFetched& f : fetched) {
        transaction.Step([&] {
            if (f.Entry.Type == QLatin1String("ADD"))
                ApplyAddEntry(rule, f.Entry, f.Server);
            else if (f.Entry.Type == QLatin1String("DELETE"))
                ApplyDeleteEntry(f.Entry);
            else
                ApplyUpdateEntry(rule, f.Entry, f.Server);
        });
    }
    bool advanced = false;
    // The number is written inside the same transaction, so it commits together with the rows.
    if (listMatches) {
        TSynLocalBaseRule local(FContext);
        advanced = local.ModifyUpdateIndexById(QStringLiteral("T_MODIFYLOG"), maxLogIndex);
    }
    transaction.Commit();
    // The context follows only once the commit has gone through.
    if (advanced) FContext.LocalModifyLogIndex = maxLogIndex;
    // The caller must not write the number again, so no advance is asked for.
    return {};
}

TPacketVariant TBaseTableContrastRule::ServerRowsOf(TSynServerRule& aRule, const TEntry& aEntry) {
    // An unfiltered table is fetched by its key alone.
    if (aEntry.Filter == 0) return aRule.GetSynServerDataByTableAndKey(aEntry.Table, aEntry.Pk, aEntry.Value);
    // An entry with no shop, or naming this shop, goes through the shop-checked fetch.
    if (aEntry.ShopId.isEmpty() ||
        aEntry.ShopId.compare(FContext.CurrentShopID(), Qt::CaseInsensitive) == 0) {
        return aRule.GetCheckShopSynServerDataByTableAndKey(aEntry.Table, aEntry.Pk, aEntry.Value,
                                                            aEntry.ShopId);
    }
    // Another shop's row (a table whose log reaches every shop): headquarters lets a shop name only
    // itself, so the row is read by its key and kept when it belongs to that shop, which is the same
    // selection.
    TPacketVariant rows = aRule.GetSynServerDataByTableAndKey(aEntry.Table, aEntry.Pk, aEntry.Value);
    // A failed read passes through as null, and the caller then skips the entry.
    if (!rows) return rows;
    const int shopField = rows->FieldIndex(u"F_SHOPID");
    TDataPacket kept(rows->Fields());
    for (int row = 0; row < rows->RowCount(); ++row) {
        // The shop is compared exactly here, with case mattering, unlike the case-insensitive
        // check above.
        if (shopField >= 0 && rows->Value(row, shopField).AsString() == aEntry.ShopId)
            kept.AddRow(rows->Rows()[static_cast<std::size_t>(row)].Values);
    }
    return kept;
}

void TBaseTableContrastRule::ApplyAddEntry(TSynServerRule& aRule, const TEntry& aEntry,
                                           const TPacketVariant& aServer) {
    const bool filtered = aEntry.Filter != 0;
    const TPacketVariant& server = aServer;
    // Deleted or changed again since: a later entry covers it.
    if (!server || server->RowCount() != 1) return;
    const QString middle = aEntry.Table + QStringLiteral("同步新增数据") + aEntry.Pk + QStringLiteral("=") +
                           aEntry.Value + QStringLiteral(" 店号:") + aEntry.ShopId;
    // EShowNuvException passes up unchanged; every other exception becomes a log line for this
    // entry.
    try {
        const TPacketVariant local =
            filtered ? aRule.GetCheckShopSynLocalDataByTableAndKey(aEntry.Table, aEntry.Pk, aEntry.Value,
                                                                   aEntry.ShopId)
                     : aRule.GetSynLocalDataByTableAndKey(aEntry.Table, aEntry.Pk, aEntry.Value);
        // Thrown to reach the catch below, so an unreadable local table becomes this entry's
        // logged failure.
        if (!local) throw ENuvException(QStringLiteral("无法读取本地表 ") + aEntry.Table);
        // Missing locally: the headquarters row is inserted using the shop's field layout.
        if (local->IsEmpty()) {
            const QString error = InsertServerRow(aEntry, *server, local->Fields());
            WriteLog(QStringLiteral("本地表:") + middle +
                         (error.isEmpty() ? QStringLiteral(" 成功！") : QStringLiteral(" 有异常:") + error),
                     0);
        } else if (!IsKeyGuardedTable(aEntry.Table)) {
            QString error;
            // False means no field differs, and then no line is logged.
            if (AmendLocalRow(aEntry, *local, *server, error)) {
                WriteLog(QStringLiteral("本地表(已经存在数据):") + middle +
                             (error.isEmpty() ? QStringLiteral(" 成功！") : QStringLiteral(" 失败:") + error),
                         0);
            }
        }
    } catch (const EShowNuvException&) {
        throw;
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("本地表:") + middle + QStringLiteral(" 有异常:") + ExceptionMessage(e), 0);
    }
}

void TBaseTableContrastRule::ApplyUpdateEntry(TSynServerRule& aRule, const TEntry& aEntry,
                                              const TPacketVariant& aServer) {
    const bool filtered = aEntry.Filter != 0;
    const TPacketVariant& server = aServer;
    if (!server || server->RowCount() != 1) return;
    const QString amendLine = QStringLiteral("本地表:") + aEntry.Table + QStringLiteral("同步修改数据") +
                              aEntry.Pk + QStringLiteral("=") + aEntry.OldValue + QStringLiteral(" 店号:") +
                              aEntry.OldShopId;
    try {
        // The shop still holds the row under its old key and old shop, so it is looked up that
        // way.
        const TPacketVariant local =
            filtered ? aRule.GetCheckShopSynLocalDataByTableAndKey(aEntry.Table, aEntry.Pk, aEntry.OldValue,
                                                                   aEntry.OldShopId)
                     : aRule.GetSynLocalDataByTableAndKey(aEntry.Table, aEntry.Pk, aEntry.OldValue);
        if (!local) throw ENuvException(QStringLiteral("无法读取本地表 ") + aEntry.Table);
        // With no row under the old key, the new key is tried. A row already there means the
        // change has arrived, and nothing is done.
        if (local->IsEmpty()) {
            const TPacketVariant byNewKey =
                filtered ? aRule.GetCheckShopSynLocalDataByTableAndKey(aEntry.Table, aEntry.Pk, aEntry.Value,
                                                                       aEntry.ShopId)
                         : aRule.GetSynLocalDataByTableAndKey(aEntry.Table, aEntry.Pk, aEntry.Value);
            if (!byNewKey) throw ENuvException(QStringLiteral("无法读取本地表 ") + aEntry.Table);
            if (!byNewKey->IsEmpty()) return;
            const QString middle = aEntry.Table + QStringLiteral("同步新增数据") + aEntry.Pk +
                                   QStringLiteral("=") + aEntry.Value + QStringLiteral(" 店号:") +
                                   aEntry.ShopId;
            const QString error = InsertServerRow(aEntry, *server, byNewKey->Fields());
            WriteLog(error.isEmpty() ? QStringLiteral("修改数据（本地不存在原数据） 本地表:") + middle +
                                           QStringLiteral(" 成功！")
                                     : QStringLiteral("修改数据（本地不存在原数据）本地表:") + middle +
                                           QStringLiteral(" 有异常:") + error,
                     0);
            return;
        }
        // A guarded table never moves a row to another key here; that waits for a full comparison.
        if (aEntry.Value != aEntry.OldValue && IsKeyGuardedTable(aEntry.Table)) return;
        QString error;
        if (AmendLocalRow(aEntry, *local, *server, error)) {
            WriteLog(
                amendLine + (error.isEmpty() ? QStringLiteral(" 成功！") : QStringLiteral(" 失败:") + error),
                0);
        }
    } catch (const EShowNuvException&) {
        throw;
    } catch (const std::exception& e) {
        WriteLog(amendLine + QStringLiteral(" 失败:") + ExceptionMessage(e), 0);
    }
}

void TBaseTableContrastRule::ApplyDeleteEntry(const TEntry& aEntry) {
    const QString middle = aEntry.Table + QStringLiteral("同步删除数据") + aEntry.Pk + QStringLiteral("=") +
                           aEntry.Value + QStringLiteral(" 店号:") + aEntry.ShopId;
    QString error;
    try {
        // An entry without a shop deletes by key alone, whatever the table's shop filtering.
        const bool withShop = !aEntry.ShopId.isEmpty();
        TDynamicVariantArray names{QStringLiteral("F_VALUE")};
        TDynamicVariantArray values{aEntry.Value};
        if (withShop) {
            names << QStringLiteral("F_SHOPID");
            values << aEntry.ShopId;
        }
        QString message;
        // A negative result is a failure. Its message is cut down to the error alone, with a
        // fallback text when it comes back empty.
        if (TDBHelperRule::Update(nullptr, GetDeleteSql(aEntry.Table, aEntry.Pk, withShop), names, values,
                                  message) < 0) {
            error = UpdateError(message);
            if (error.isEmpty()) error = QStringLiteral("删除失败");
        }
    } catch (const std::exception& e) {
        error = ExceptionMessage(e);
    }
    // Every delete writes one line, whether it succeeded or failed.
    WriteLog(QStringLiteral("本地表:") + middle +
                 (error.isEmpty() ? QStringLiteral(" 成功！") : QStringLiteral(" 有异常:") + error),
             0);
}

QString TBaseTableContrastRule::GetDeleteSql(const QString& aTable, const QString& aPk, bool aWithShop) {
    // The values are bound as :F_VALUE and :F_SHOPID, for example "DELETE FROM <table> WHERE <pk>
    // = :F_VALUE AND F_SHOPID = :F_SHOPID".
    QString sql = QStringLiteral("DELETE FROM %1 WHERE %2 = :F_VALUE")
                      .arg(CheckedTableName(aTable), CheckedColumnName(aTable, aPk));
    if (aWithShop) sql += QStringLiteral(" AND F_SHOPID = :F_SHOPID");
    return sql;
}

QString TBaseTableContrastRule::InsertServerRow(const TEntry& aEntry, const TDataPacket& aServer,
                                                const dataset::TFieldDefs& aLocalFields) {
    // Inserts only row 0, since the callers have already made sure headquarters returned exactly
    // one row.
    TDataPacket delta(aLocalFields, dataset::TPacketKind::Delta);
    delta.AddInserted(InsertRowFor(aEntry.Table, aServer, 0, aLocalFields));
    return SaveTableDelta(delta, aEntry.Table);
}

bool TBaseTableContrastRule::AmendLocalRow(const TEntry& aEntry, const TDataPacket& aLocal,
                                           const TDataPacket& aServer, QString& oError) {
    oError.clear();
    // front() assumes a local row exists; the callers check this before calling.
    const dataset::TRowValues& original = aLocal.Rows().front().Values;
    const dataset::TRowValues& server = aServer.Rows().front().Values;
    // Fields are matched by position. Surplus headquarters fields are ignored, but too few is an
    // error.
    if (server.size() < original.size()) {
        throw ENuvException(QStringLiteral("服务器表 %1 的字段少于本地表(%2 < %3)")
                                .arg(aEntry.Table)
                                .arg(server.size())
                                .arg(original.size()));
    }
    std::vector<TValue> values = original.ToVector();
    bool changed = false;
    for (std::size_t field = 0; field < original.size(); ++field) {
        const dataset::TFieldDef& def = aLocal.Fields()[field];
        const TValue& value = server[field];
        if (value.IsNull() && original[field].IsNull()) continue;
        // A value is converted to the shop field's kind only when the kinds differ; nulls are kept
        // as they are.
        TValue converted = value.IsNull() || value.Kind() == dataset::KindOfField(def.DataType)
                               ? value
                               : value.ConvertTo(def.DataType);
        // The key field is copied too: that moves the row to the new key.
        if (converted.IsNull() == original[field].IsNull() && converted == original[field]) continue;
        values[field] = std::move(converted);
        changed = true;
    }
    // Nothing differs, so nothing is saved.
    if (!changed) return false;
    TDataPacket delta(aLocal.Fields(), dataset::TPacketKind::Delta);
    delta.AddModified(original, dataset::TRowValues(std::move(values)));
    // Returns true even when the save failed, so the caller logs the error.
    oError = SaveTableDelta(delta, aEntry.Table);
    return true;
}

QString TBaseTableContrastRule::SaveTableDelta(const TDataPacket& aDelta, const QString& aTable) {
    // An empty delta is not sent and counts as success.
    if (aDelta.IsEmpty()) return {};
    TSynServerRule rule(FContext);
    // Starts at -1, so a save that never sets the count logs "错误数:-1" as a failure.
    std::int32_t errorCount = -1;
    QString message;
    rule.SaveDataToLocal(aDelta, aTable, errorCount, message);
    if (errorCount == 0) return {};
    if (message.isEmpty()) message = QStringLiteral("错误数:") + IntText(errorCount);
    WriteLog(QStringLiteral("本地表") + aTable + QStringLiteral("保存出错:") + message, 0);
    return message;
}

// --- Full comparison --------------------------------------------------------------------------------------

bool TBaseTableContrastRule::ProcessTable(const QString& aTableName, std::int32_t aFilterFlag) {
    TJobLogBatch batch(*this);
    ShowLog(QStringLiteral("同步表:") + aTableName + QStringLiteral("..."));
    const QString shop = FContext.CurrentShopID();
    TSynServerRule rule(FContext);
    // Flag 2 limits both sides to this shop's rows; any other flag compares the whole table.
    TPacketVariant server = aFilterFlag == 2 ? rule.GetServerDataByTableNameAndShopID(aTableName, shop)
                                             : rule.GetServerDataByTableName(aTableName);
    WriteLog(QStringLiteral("远程表:") + aTableName + QStringLiteral(" 数据条数:") +
                 IntText(server ? server->RowCount() : 0),
             0);
    // The shop's rows are compared as they are read, and only those the delta needs are kept: a large
    // table is not held twice. Without headquarters' rows or a key they are only counted.
    TCompareProgress progress;
    // Progress is reported only when there is a view to show it.
    if (FFuncViewLog) {
        progress = [&](std::int64_t aCompared, std::int64_t aTotal) {
            ShowLog(QStringLiteral("同步表:") + aTableName + QStringLiteral(" 已比较 ") + IntText(aCompared) +
                    QStringLiteral("/") + IntText(aTotal));
        };
    }
    const TDataPacket noRows;
    // Without headquarters' rows an empty packet is given, so the shop's rows are still counted
    // for the log line.
    TTableComparer comparer(aTableName, server ? *server : noRows, progress);
    QString key;
    // Runs once, before the first row: GetKeyName picks the compare key from the shop's fields.
    const db::TFieldsSink onFields = [&](const dataset::TFieldDefs& aFields) {
        key = GetKeyName(aFields);
        comparer.Start(key, aFields);
    };
    const db::TRowSink onRow = [&](dataset::TRowValues&& aRow) { comparer.Add(std::move(aRow)); };
    // The fields come back as they stood when reading ended, which Finish needs because an
    // overlong text may have widened its field.
    const dataset::TFieldDefs localFields =
        aFilterFlag == 2 ? rule.ReadLocalDataByTableNameAndShopID(aTableName, shop, onFields, onRow)
                         : rule.ReadLocalDataByTableName(aTableName, onFields, onRow);
    WriteLog(QStringLiteral("本地表:") + aTableName + QStringLiteral(" 数据条数:") +
                 IntText(static_cast<std::int32_t>(comparer.LocalRows())),
             0);

    bool inLine = false;
    FLastTableError.clear();
    try {
        WriteLog(QStringLiteral("本地表:") + aTableName + QStringLiteral(" 开始扫描数据..."), 0);
        // No key or no headquarters rows: the table fails, and the reason is kept for the retry
        // line.
        if (key.isEmpty() || !server) {
            throw ENuvException(QStringLiteral("本地表:") + aTableName +
                                QStringLiteral(" 没有可比较的主键字段"));
        }
        TTableDiff diff = comparer.Finish(localFields, [&](const QString& aLine) { WriteLog(aLine, 0); });
        // Headquarters' rows are freed before the save, since the comparer no longer holds any of
        // them.
        server.reset();
        // Deletions, amendments and additions in one transaction: the table is in line or as it was.
        const QString error = SaveTableDelta(diff.Delta, aTableName);
        if (error.isEmpty()) {
            const int batchSize = InsertBatchSize(aTableName);
            // With 1200 added and batches of 500, the lines report 500, 1000 and 1200.
            for (int done = 0; done < diff.Inserted;) {
                done += std::min(batchSize, diff.Inserted - done);
                WriteLog(QStringLiteral("本地表:") + aTableName + QStringLiteral("数据新增") + IntText(done) +
                             QStringLiteral("条"),
                         0);
            }
            inLine = true;
        } else {
            // The whole delta was refused, so the table stays pending and is retried later.
            FLastTableError = error;
            if (diff.Inserted > 0)
                WriteLog(QStringLiteral("本地表:") + aTableName + QStringLiteral("数据新增 有异常:") + error,
                         0);
        }
    } catch (const std::exception& e) {
        // Raised comparison errors land here, including a missing key and values that do not fit.
        FLastTableError = ExceptionMessage(e);
        WriteLog(QStringLiteral("更新基础表信息有异常：") + ExceptionMessage(e), 0);
    }
    if (inLine) ShowLog(QStringLiteral("同步表:") + aTableName + QStringLiteral(" Complete!"));
    batch.Close();
    // True only when the delta was saved without error.
    return inLine;
}

}  // namespace nuv
