// The manual commands of the window (tray menu, pane menu, button strip, forced-upload panel).
#include "data/EngineContextUnt.h"
#include "data/ParametersUnt.h"
#include "shell/ShellJobsUnt.h"
#include "shell/ShellStateUnt.h"
#include "util/NuvClock.h"
#include "util/NuvLoggerUnt.h"

namespace nuv {

void TShellJobs::ReloadSettings() {
    // System parameters load first, then the shop's parameters for Shop(), then the base-table
    // list the scheduler's base-table steps use.
    LoadSystemParameters();
    LoadShopParameters(Shop());
    LoadSynBaseTables();
}

void TShellJobs::UpdateBaseTablesNow() {
    // Only makes the countdown due. The sync itself runs later, inside a scheduler pass.
    FState.MakeDue(FState.BaseTableLastDateTime);
}

void TShellJobs::TogglePause() {
    // Pausing lasts only until the next RunPass, which overwrites Paused from the connection
    // state. Status slot 0 is used here, while the scheduler writes the connection text to slot 1.
    FState.Paused = !FState.Paused;
    FScreen.ShowPaused(FState.Paused);
    if (FState.Paused) {
        FScreen.ViewLog(TimeNowText() + QStringLiteral("同步操作已经暂停.."));
        FScreen.SetStatusText(0, QStringLiteral("暂停同步"));
    } else {
        FScreen.ViewLog(TimeNowText() + QStringLiteral("同步操作已经开启.."));
        FScreen.SetStatusText(0, QStringLiteral("开始同步"));
    }
}

void TShellJobs::SaveBusinessNow() {
    // Like the other Now commands, this only makes the step's due time due. The job runs on the
    // next pass under that step's error handler and due-time advance.
    FState.MakeDue(FState.FSaveBusinessDateTime);
}

void TShellJobs::UploadMoneyLogNow() {
    FState.MakeDue(FState.FUploadMoneyLogDateTime);
}

void TShellJobs::DownloadDispose() {
    // Runs directly rather than through the scheduler, so an exception from the rule reaches the
    // caller without going through a step handler.
    const bool ok = FOps.DisposeServerToLocal(Shop());
    FScreen.ViewLog(ok ? QStringLiteral("下载排班表成功!") : QStringLiteral("下载排班表失败!"));
}

void TShellJobs::UploadDisposeNow() {
    FState.MakeDue(FState.FSynDisposeDatetime);
}

void TShellJobs::UploadBusinessData() {
    const TFuncViewLog log = ViewAccountsLogFunc();
    // Both prepaid-bill types are uploaded before the business backup upload.
    FOps.UpLoadBusinessData(log, QStringLiteral("会员预结账单"));
    FOps.UpLoadBusinessData(log, QStringLiteral("非会员预结账单"));
    FOps.UploadDataForBackupByBusiness(log);
}

void TShellJobs::DownloadBusinessData() {
    const TFuncViewLog log = ViewAccountsLogFunc();
    FOps.DownLoadBusinessData(log, QStringLiteral("会员预结账单"));
    FOps.DownLoadBusinessData(log, QStringLiteral("非会员预结账单"));
    FOps.DownLoadDataForBackupByBusiness(log);
}

void TShellJobs::UploadQueueData() {
    // An empty log function means no progress lines are shown.
    FOps.UpLoadStateData({});
    FOps.UpLoadWorkerQueueData({});
}

void TShellJobs::DownloadQueueData() {
    FOps.DownLoadDataForState({});
    FOps.DownLoadDataForWorkerQueue({});
    // The download also fetches the daily checkout bill type after the state and worker-queue
    // data.
    FOps.DownLoadBusinessData({}, QStringLiteral("每日结账单"));
}

void TShellJobs::ForcedCheckoutUpload(const QString& aDate) {
    try {
        FScreen.ViewAccountsLog(TimeNowText() +
                                QStringLiteral(": --  结账单数:服务器和本地结账单数检测开始  --"));
        // aDate is passed unchanged, and an empty text means no date. Only std::exception is
        // caught here; the error is logged at Info level, while ForcedFreeTeaUpload logs at Error
        // level.
        FOps.CheckUpLoadForLocalAndServer(ViewAccountsLogFunc(), aDate);
        FScreen.ViewAccountsLog(TimeNowText() +
                                QStringLiteral(": --  结账单数:服务器和本地结账单数检测结束  --"));
    } catch (const std::exception& e) {
        FScreen.ViewLog(TimeNowText() + QStringLiteral("结账单数:服务器和本地结账单数检测有错误产生:") +
                        QString::fromUtf8(e.what()));
        LogInfo(QStringLiteral("结账单数-服务器和本地结账单数检测有错误产生:"), e);
    }
}

void TShellJobs::ForcedFreeTeaUpload(const QString& aMonth) {
    // A blank or whitespace-only month returns without any screen line.
    if (aMonth.trimmed().isEmpty()) return;
    try {
        FScreen.ViewAccountsLog(TimeNowText() + QStringLiteral(": --  免费茶水:强制上传检测开始  --"));
        FOps.CheckAndUpLoadFreeTeaToServer(ViewAccountsLogFunc(), aMonth);
        FScreen.ViewAccountsLog(TimeNowText() + QStringLiteral(": --  免费茶水:强制上传检测结束  --"));
    } catch (const std::exception& e) {
        FScreen.ViewLog(TimeNowText() + QStringLiteral("免费茶水:强制上传检测有错误产生:") +
                        QString::fromUtf8(e.what()));
        LogError(QStringLiteral("免费茶水-强制上传检测有错误产生:"), e);
    }
}

void TShellJobs::ForcedBaseTableSync(const QString& aText) {
    if (aText.isEmpty()) return;
    QString name = aText;
    // Two display names are mapped to their table names; any other text is looked up as a table
    // name as it stands.
    if (aText == QStringLiteral("用户"))
        name = QStringLiteral("T_USER");
    else if (aText == QStringLiteral("卡类型"))
        name = QStringLiteral("T_CARDTYPE");
    dataset::TMemDataSet& cds = FState.cdsBaseTable;
    // An inactive dataset or a name with no matching F_TABLENAME row shows the not-found line and
    // stops.
    if (!cds.Active() || !cds.Locate(u"F_TABLENAME", dataset::TValue(name))) {
        FScreen.ViewLog(TimeNowText() + QStringLiteral(" **** 表[") + name +
                        QStringLiteral("]不存在！请检查输入的基础表是否正确 ****"));
        return;
    }
    // Reads the row Locate positioned on, so it must run after a successful Locate.
    const QString table = cds.FieldByName(u"F_TABLENAME").AsString();
    const std::int32_t isFilterShopId =
        cds.FieldByName(u"F_ISFILTERSHOPID").IsNull() ? 0 : cds.FieldByName(u"F_ISFILTERSHOPID").AsInteger();
    FScreen.ViewLog(TimeNowText() + QStringLiteral(": --  基础表") + name +
                    QStringLiteral(":强制同步开始  --"));
    // Not wrapped in a try block, so an exception from ProcessTable skips the end line and reaches
    // the caller.
    FOps.ProcessTable(table, isFilterShopId);
    FScreen.ViewLog(TimeNowText() + QStringLiteral(": --  基础表") + name +
                    QStringLiteral(":强制同步结束  --"));
}

}  // namespace nuv
