#include "shell/RuleOpsUnt.h"

#include <QSet>
#include <QStringList>

#include <mutex>

#include "data/EngineContextUnt.h"
#include "jobs/AttendanceDataUnt.h"
#include "jobs/BusinessDataRuleUnt.h"
#include "jobs/SynAworkDataUnt.h"
#include "jobs/SynBuckupDeleteBusinessDataUnt.h"
#include "jobs/SynMicroPayUnt.h"
#include "jobs/SynMoneyLogUnt.h"
#include "jobs/SynUploadUpdateLogUnt.h"
#include "platform/dataset/MemDataSet.h"
#include "sync/BaseTableContrastRuleUnt.h"
#include "sync/BatchSynServerRuleUnt.h"
#include "sync/SynLocalBaseRuleUnt.h"
#include "sync/SynServerRuleUnt.h"
#include "sync/SystemRuleUnt.h"
#include "util/NuvLoggerUnt.h"

namespace nuv {
namespace {

void NoteStandIn(const char* aName) {
    static std::mutex lock;
    static QSet<QString> noted;
    const std::lock_guard<std::mutex> guard(lock);
    const QString name = QString::fromUtf8(aName);
    if (noted.contains(name)) return;
    noted.insert(name);
    LogInfo(QStringLiteral("规则操作未接入,本次跳过:") + name);
}

// A TBusinessDataRule for one operation, its checkout pane set to aLog.
template <typename TOp>
void WithBusinessRule(const TFuncViewLog& aLog, TOp&& aOp) {
    TBusinessDataRule rule;
    rule.OnDisplayBusinessDataLog = aLog;
    aOp(rule);
}

}  // namespace

#define NUV_STAND_IN(entry, ...)                          \
    ops.entry = [](auto&&...) __VA_OPT__(->__VA_ARGS__) { \
        NoteStandIn(#entry);                              \
        __VA_OPT__(return __VA_ARGS__{};)                 \
    };                                                    \
    standIns << QStringLiteral(#entry)

namespace {

TRuleOps Build(QStringList& standIns) {
    TRuleOps ops;
    // The base-table datasets live as long as the operations: the counter snapshot then makes each
    // exchange carry only what changed since the last successful one.
    auto baseTables = std::make_shared<TBaseTableDataSets>();
    ops.ProcessSynTable = [baseTables](const dataset::TMemDataSet& aBaseTables, std::int32_t aFromIndex,
                                       bool aIsMySQL, const TFuncViewLog& aLog) {
        TBaseTableContrastRule rule(*baseTables);
        rule.SetDBTypeIsMySQL(aIsMySQL);
        rule.SetFuncViewLog(aLog);
        dataset::TMemDataSet tables;
        tables.SetData(aBaseTables.DataPacket());
        rule.ProcessSynTable(tables, aFromIndex);
    };
    ops.ProcessTable = [baseTables](const QString& aTable, std::int32_t aIsFilterShopId) {
        TBaseTableContrastRule rule(*baseTables);
        rule.ProcessTable(aTable, aIsFilterShopId);
    };
    ops.BatchSynAutoID = [baseTables](const TFuncViewLog& aLog) {
        TBaseTableContrastRule rule(*baseTables);
        rule.SetFuncViewLog(aLog);
        rule.BatchSynAutoID();
    };

    ops.DownloadReminders = [](const TFuncViewLog& aLog) { RunAworkDataDownload(aLog); };
    ops.UploadUpdateLog = [](const QString& aShopID, const TFuncViewLog& aLog) {
        TUploadUpdateLog rule;
        rule.FFuncViewLog = aLog;
        rule.UploadData(aShopID);
    };
    ops.UploadMoneyLog = [](const QString& aShopID, const TFuncViewLog& aLog) {
        TUploadMoneyLog rule;
        rule.FFuncViewLog = aLog;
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
    ops.UploadAttendance = [](const TFuncViewLog& aLog) {
        TAttendanceDataRule rule;
        rule.SetFuncViewLog(aLog);
        rule.UploadData();
    };

    NUV_STAND_IN(DisposeLocalToServer, bool);
    NUV_STAND_IN(DisposeServerToLocal, bool);
    NUV_STAND_IN(AworkCheckoutServerToLocal);
    NUV_STAND_IN(AworkCheckoutLocalToServer);
    NUV_STAND_IN(UploadRoomState);
    NUV_STAND_IN(DownLoadChangedBillData);

    ops.UpLoadBusinessData = [](const TFuncViewLog& aLog, const QString& aType) {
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

    NUV_STAND_IN(UpLoadStateData);
    NUV_STAND_IN(UpLoadWorkerQueueData);
    NUV_STAND_IN(DeleteCheckOutDataBySelf);
    NUV_STAND_IN(BatchBackupByBusiness);
    NUV_STAND_IN(RemoveRemoteReceive);
    NUV_STAND_IN(UpLoadSatisfyCardBaseData);
    NUV_STAND_IN(UploadDataForBackupByBusiness);
    NUV_STAND_IN(DownLoadDataForBackupByBusiness);
    NUV_STAND_IN(DownLoadDataForState);
    NUV_STAND_IN(DownLoadDataForWorkerQueue);
    NUV_STAND_IN(DownLoadBusinessData);
    NUV_STAND_IN(CheckIsEmptyDataBase, bool);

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
    return ops;
}

}  // namespace

TRuleOps TRuleOps::Default() {
    QStringList standIns;
    return Build(standIns);
}

QStringList TRuleOps::StandIns() {
    QStringList standIns;
    Build(standIns);
    return standIns;
}

}  // namespace nuv
