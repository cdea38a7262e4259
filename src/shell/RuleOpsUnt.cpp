#include "shell/RuleOpsUnt.h"

#include <QSet>
#include <QStringList>

#include <mutex>

#include "data/EngineContextUnt.h"
#include "platform/dataset/MemDataSet.h"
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

// The counter exchange with headquarters: the shop's counters go up, and those headquarters has higher or
// the shop lacks come down and are saved in the shop database.
void ExchangeCounters(const TFuncViewLog& aLog) {
    TEngineContext& context = TEngineContext::Require();
    const QString shop = context.CurrentShopID();
    TConstrastRule log;
    log.FFuncViewLog = aLog;
    TBatchSynServerRule rule;
    const TPacketVariant local = rule.GetLocalAutoID(shop);
    if (!local) return;
    std::int32_t errorCount = -1;
    QString message;
    const TPacketVariant server =
        rule.BatchSynAutoID(shop, local->RowCount() > 0 ? local : TPacketVariant(), errorCount, message);
    if (errorCount != 0) {
        log.WriteLog(QStringLiteral("AUTOID表服务器同步出错；") + message, 0);
        return;
    }
    if (!server || server->RowCount() == 0) return;
    dataset::TMemDataSet cdsLocal;
    cdsLocal.SetData(*local);
    dataset::TMemDataSet cdsServer;
    cdsServer.SetData(*server);
    for (cdsServer.First(); !cdsServer.Eof(); cdsServer.Next()) {
        const dataset::TValue id = cdsServer.FieldByName(u"F_ID").Value();
        const dataset::TValue shopId = cdsServer.FieldByName(u"F_SHOPID").Value();
        const std::int64_t value = cdsServer.FieldByName(u"F_VALUE").AsLargeInt();
        if (cdsLocal.Locate(u"F_ID;F_SHOPID", {id, shopId})) {
            if (cdsLocal.FieldByName(u"F_VALUE").AsLargeInt() < value) {
                cdsLocal.Edit();
                cdsLocal.FieldByName(u"F_VALUE").SetAsInteger(value);
                cdsLocal.Post();
            }
        } else {
            cdsLocal.Append();
            for (const char* field : {"F_ID", "F_TYPE", "F_VALUE", "F_FORMAT", "F_REMARK", "F_SHOPID"})
                cdsLocal.FieldByName(field).SetValue(cdsServer.FieldByName(field).Value());
            cdsLocal.Post();
        }
    }
    if (cdsLocal.ChangeCount() == 0) return;
    rule.SaveDataToLocal(cdsLocal.Delta(), QStringLiteral("T_AUTOID"), errorCount, message);
    if (errorCount != 0) log.WriteLog(QStringLiteral("AUTOID表本地同步保存出错；") + message, 0);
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
    NUV_STAND_IN(ProcessSynTable);
    NUV_STAND_IN(ProcessTable);
    NUV_STAND_IN(DownloadReminders);
    NUV_STAND_IN(UploadUpdateLog);
    NUV_STAND_IN(UploadMoneyLog, bool);
    NUV_STAND_IN(UploadMicroPay);
    NUV_STAND_IN(UploadDeletedBusinessBackup);
    NUV_STAND_IN(UploadAttendance);
    NUV_STAND_IN(DisposeLocalToServer, bool);
    NUV_STAND_IN(DisposeServerToLocal, bool);
    NUV_STAND_IN(AworkCheckoutServerToLocal);
    NUV_STAND_IN(AworkCheckoutLocalToServer);
    NUV_STAND_IN(UploadRoomState);
    NUV_STAND_IN(DownLoadChangedBillData);
    NUV_STAND_IN(UpLoadBusinessData);
    NUV_STAND_IN(CheckUpLoadBusinessData);
    NUV_STAND_IN(UpLoadSatisfyCardData);
    NUV_STAND_IN(CheckUpLoadSatisfyCardData);
    NUV_STAND_IN(UpLoadDestineData);
    NUV_STAND_IN(CheckUpLoadDestineData);
    NUV_STAND_IN(UpdateLastSynDateTime);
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
    NUV_STAND_IN(CheckUpLoadForLocalAndServer);
    NUV_STAND_IN(CheckAndUpLoadFreeTeaToServer);
    NUV_STAND_IN(CheckIsEmptyDataBase, bool);

    ops.BatchSynAutoID = &ExchangeCounters;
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
