/*
 * Fills a TRuleOps with one std::function per sync operation. Each one builds a fresh rule object,
 * configures it and makes one call. The base-table operations are the exception: they share one
 * TBaseTableDataSets through a shared_ptr captured in all three lambdas, so that object outlives
 * each call. Most business-data operations go through WithBusinessRule, which sets only the log
 * callback before running the call. TRuleOps::Default is the way in.
 */
#include "shell/RuleOpsUnt.h"

#include <QSet>
#include <QStringList>

#include <mutex>

#include "data/EngineContextUnt.h"
#include "jobs/AttendanceDataUnt.h"
#include "jobs/BusinessDataRuleUnt.h"
#include "jobs/RoomForShowJobUnt.h"
#include "jobs/SynAworkCheckoutRuleUnt.h"
#include "jobs/SynAworkDataUnt.h"
#include "jobs/SynBuckupDeleteBusinessDataUnt.h"
#include "jobs/SynDisposeRuleUnt.h"
#include "jobs/SynMicroPayUnt.h"
#include "jobs/SynMoneyLogUnt.h"
#include "jobs/SynUploadUpdateLogUnt.h"
#include "platform/dataset/MemDataSet.h"
#include "sync/BaseTableContrastRuleUnt.h"
#include "sync/BatchSynServerRuleUnt.h"
#include "sync/ShopStatusRuleUnt.h"
#include "sync/SynLocalBaseRuleUnt.h"
#include "sync/SynServerRuleUnt.h"
#include "sync/SystemRuleUnt.h"
#include "util/NuvLoggerUnt.h"

namespace nuv {
namespace {

// A TBusinessDataRule for one operation, its checkout pane set to aLog.
template <typename TOp>
void WithBusinessRule(const TFuncViewLog& aLog, TOp&& aOp) {
    // A new rule is made for each call, so nothing carries over between business operations
    // through the rule itself.
    TBusinessDataRule rule;
    rule.OnDisplayBusinessDataLog = aLog;
    aOp(rule);
}

}  // namespace

namespace {

TRuleOps Build() {
    TRuleOps ops;
    // The base-table datasets live as long as the operations: the counter snapshot then makes each
    // exchange carry only what changed since the last successful one.
    auto baseTables = std::make_shared<TBaseTableDataSets>();
    ops.ProcessSynTable = [baseTables](const dataset::TMemDataSet& aBaseTables, std::int32_t aFromIndex,
                                       bool aIsMySQL, const TFuncViewLog& aLog) {
        // Each call builds a new contrast rule over the shared datasets, so only the datasets
        // persist between calls.
        TBaseTableContrastRule rule(*baseTables);
        rule.SetDBTypeIsMySQL(aIsMySQL);
        rule.SetFuncViewLog(aLog);
        dataset::TMemDataSet tables;
        // ProcessSynTable runs on a local dataset loaded from aBaseTables' data packet, not on
        // aBaseTables itself.
        tables.SetData(aBaseTables.DataPacket());
        rule.ProcessSynTable(tables, aFromIndex);
    };
    // No log callback is set here, unlike the other two base-table operations.
    ops.ProcessTable = [baseTables](const QString& aTable, std::int32_t aIsFilterShopId) {
        TBaseTableContrastRule rule(*baseTables);
        rule.ProcessTable(aTable, aIsFilterShopId);
    };
    ops.BatchSynAutoID = [baseTables](const TFuncViewLog& aLog) {
        TBaseTableContrastRule rule(*baseTables);
        rule.SetFuncViewLog(aLog);
        rule.BatchSynAutoID();
    };

    // Reminders go through a free function rather than through a rule object.
    ops.DownloadReminders = [](const TFuncViewLog& aLog) { RunAworkDataDownload(aLog); };
    ops.UploadUpdateLog = [](const QString& aShopID, const TFuncViewLog& aLog) {
        TUploadUpdateLog rule;
        rule.FFuncViewLog = aLog;
        rule.UploadData(aShopID);
    };
    ops.UploadMoneyLog = [](const QString& aShopID, const TFuncViewLog& aLog) {
        TUploadMoneyLog rule;
        rule.FFuncViewLog = aLog;
        // Of the uploads set up here, only the money log returns its rule's result.
        return rule.UploadData(aShopID);
    };
    ops.UploadMicroPay = [](const QString& aShopID) {
        TSynMicroPay rule;
        rule.UploadData(aShopID);
    };
    ops.UploadDeletedBusinessBackup = [](const QString& aShopID) {
        TSynBuckupDeleteBusinessData rule;
        rule.UploadData(aShopID);
    };
    // Attendance takes no shop id; the rule gets only the log.
    ops.UploadAttendance = [](const TFuncViewLog& aLog) {
        TAttendanceDataRule rule;
        rule.SetFuncViewLog(aLog);
        rule.UploadData();
    };

    // Both directions of the dispose sync return the rule's result, unlike the reminder-checkout
    // pair below them.
    ops.DisposeLocalToServer = [](const QString& aShopID) {
        TSynDisposeRule rule;
        return rule.LocalDataSaveToServer(aShopID);
    };
    ops.DisposeServerToLocal = [](const QString& aShopID) {
        TSynDisposeRule rule;
        return rule.ServerDataSaveToLocal(aShopID);
    };
    ops.AworkCheckoutServerToLocal = [](const QString& aShopID) {
        TSynAworkCheckoutRule rule;
        rule.ServerDataSaveToLocal(aShopID);
    };
    ops.AworkCheckoutLocalToServer = [](const QString& aShopID) {
        TSynAworkCheckoutRule rule;
        rule.LocalDataSaveToServer(aShopID);
    };
    // The pause callback is passed on unchanged to UpLoadRoomForShow.
    ops.UploadRoomState = [](const QString& aShopID, const TFuncViewLog& aAccountsLog,
                             const std::function<void()>& aPause) {
        UpLoadRoomForShow(aShopID, aAccountsLog, aPause);
    };

    ops.UpLoadBusinessData = [](const TFuncViewLog& aLog, const QString& aType) {
        // The inner lambda captures its argument by reference; this holds because WithBusinessRule
        // runs it before returning.
        WithBusinessRule(aLog, [&](TBusinessDataRule& aRule) { aRule.UpLoadBusinessData(aType); });
    };
    ops.CheckUpLoadBusinessData = [](const TFuncViewLog& aLog, const QString& aType) {
        WithBusinessRule(aLog, [&](TBusinessDataRule& aRule) { aRule.CheckUpLoadBusinessData(aType); });
    };
    ops.UpLoadSatisfyCardData = [](const TFuncViewLog& aLog) {
        WithBusinessRule(aLog, [](TBusinessDataRule& aRule) { aRule.UpLoadSatisfyCardData(); });
    };
    ops.CheckUpLoadSatisfyCardData = [](const TFuncViewLog& aLog) {
        WithBusinessRule(aLog, [](TBusinessDataRule& aRule) { aRule.CheckUpLoadSatisfyCardData(); });
    };
    ops.UpLoadDestineData = [](const TFuncViewLog& aLog) {
        WithBusinessRule(aLog, [](TBusinessDataRule& aRule) { aRule.UpLoadDestineData(); });
    };
    ops.CheckUpLoadDestineData = [](const TFuncViewLog& aLog) {
        WithBusinessRule(aLog, [](TBusinessDataRule& aRule) { aRule.CheckUpLoadDestineData(); });
    };
    ops.UpdateLastSynDateTime = [](const TFuncViewLog& aLog) {
        WithBusinessRule(aLog, [](TBusinessDataRule& aRule) { aRule.UpdateLastSynDateTime(); });
    };
    ops.CheckUpLoadForLocalAndServer = [](const TFuncViewLog& aLog, const QString& aDate) {
        WithBusinessRule(aLog, [&](TBusinessDataRule& aRule) { aRule.CheckUpLoadForLocalAndServer(aDate); });
    };
    ops.CheckAndUpLoadFreeTeaToServer = [](const TFuncViewLog& aLog, const QString& aMonth) {
        WithBusinessRule(aLog,
                         [&](TBusinessDataRule& aRule) { aRule.CheckAndUpLoadFreeTeaToServer(aMonth); });
    };

    ops.UpLoadStateData = [](const TFuncViewLog& aLog) {
        WithBusinessRule(aLog, [](TBusinessDataRule& aRule) { aRule.UpLoadStateData(); });
    };
    ops.UpLoadWorkerQueueData = [](const TFuncViewLog& aLog) {
        WithBusinessRule(aLog, [](TBusinessDataRule& aRule) { aRule.UpLoadWorkerQueueData(); });
    };
    ops.DeleteCheckOutDataBySelf = [](const TFuncViewLog& aLog) {
        WithBusinessRule(aLog, [](TBusinessDataRule& aRule) { aRule.DeleteCheckOutDataBySelf(); });
    };
    ops.BatchBackupByBusiness = [](const TFuncViewLog& aLog) {
        WithBusinessRule(aLog, [](TBusinessDataRule& aRule) { aRule.BatchBackupByBusiness(); });
    };
    ops.RemoveRemoteReceive = [](const TFuncViewLog& aLog) {
        WithBusinessRule(aLog, [](TBusinessDataRule& aRule) { aRule.RemoveRemoteReceive(); });
    };
    ops.UpLoadSatisfyCardBaseData = [](const TFuncViewLog& aLog) {
        WithBusinessRule(aLog, [](TBusinessDataRule& aRule) { aRule.UpLoadSatisfyCardBaseData(); });
    };
    ops.UploadDataForBackupByBusiness = [](const TFuncViewLog& aLog) {
        WithBusinessRule(aLog, [](TBusinessDataRule& aRule) { aRule.UploadDataForBackupByBusiness(); });
    };
    ops.DownLoadDataForBackupByBusiness = [](const TFuncViewLog& aLog) {
        WithBusinessRule(aLog, [](TBusinessDataRule& aRule) { aRule.DownLoadDataForBackupByBusiness(); });
    };
    ops.DownLoadDataForState = [](const TFuncViewLog& aLog) {
        WithBusinessRule(aLog, [](TBusinessDataRule& aRule) { aRule.DownLoadDataForState(); });
    };
    ops.DownLoadDataForWorkerQueue = [](const TFuncViewLog& aLog) {
        WithBusinessRule(aLog, [](TBusinessDataRule& aRule) { aRule.DownLoadDataForWorkerQueue(); });
    };
    ops.DownLoadChangedBillData = [](const TFuncViewLog& aLog) {
        WithBusinessRule(aLog, [](TBusinessDataRule& aRule) { aRule.DownLoadChangedBillData(); });
    };
    ops.DownLoadBusinessData = [](const TFuncViewLog& aLog, const QString& aType) {
        WithBusinessRule(aLog, [&](TBusinessDataRule& aRule) { aRule.DownLoadBusinessData(aType); });
    };
    // This check needs no log, so it builds the rule directly instead of going through
    // WithBusinessRule.
    ops.CheckIsEmptyDataBase = [] {
        TBusinessDataRule rule;
        return rule.CheckIsEmptyDataBase();
    };

    // The server, system and local-base queries from here on each build a rule and return its
    // result as it stands.
    ops.GetChain = [] {
        TSynServerRule rule;
        return rule.GetChain();
    };
    ops.LocalSynchDateTime = [] {
        TSystemRule rule;
        return rule.SynchDateTime();
    };
    ops.ServerSynchDateTime = [] {
        TSynServerRule rule;
        return rule.SynchDateTime();
    };
    ops.DeleteModifyDataByServer = [](const QString& aShopID, std::int32_t aSysIndex) {
        TSynServerRule rule;
        return rule.DeleteModifyDataByServer(aShopID, aSysIndex);
    };
    ops.UpdateEverySignelDay = [](const QString& aShopID) {
        TSystemRule rule;
        // The second argument is always false for calls through this operation.
        return rule.UpdateEverySignelDay(aShopID, false);
    };
    ops.GetExecSqlLog = [] {
        TSynLocalBaseRule rule;
        return rule.GetExecSqlLog();
    };
    ops.GetLocalSynBaseTable = [](const QString& aShopID) {
        TSynLocalBaseRule rule;
        return rule.GetLocalSynBaseTable(aShopID);
    };
    ops.GetLocalUpdateIndexById = [](const QString& aId) {
        TSynLocalBaseRule rule;
        return rule.GetLocalUpdateIndexById(aId);
    };
    // The results come back through the two out-parameters; nothing is returned.
    ops.GetLocalBacklog = [](std::int32_t& oWaiting, std::int32_t& oOldestSeconds) {
        TShopStatusRule rule;
        rule.GetLocalBacklog(oWaiting, oOldestSeconds);
    };
    ops.ReportShopStatus = [](const QString& aShopID, std::int32_t aWaiting, std::int32_t aOldestSeconds,
                              const QString& aJobs, const QString& aVersion) {
        TShopStatusRule rule;
        rule.ReportStatus(aShopID, aWaiting, aOldestSeconds, aJobs, aVersion);
    };
    return ops;
}

}  // namespace

// Each call builds a new set with its own base-table datasets, so the sharing covers only copies
// of one result.
TRuleOps TRuleOps::Default() {
    return Build();
}

}  // namespace nuv
