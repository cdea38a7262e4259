// The scheduled jobs and the manual commands of the shop program: each creates what it needs for one call,
// writes its progress to the screen logs and calls the rule operations in a fixed order with the current
// shop. Also the window's creation steps that load the parameters, the base-table list and the script
// check. Engine thread.
#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <exception>

#include "shell/RuleOpsUnt.h"
#include "shell/SchedulerUnt.h"
#include "sync/ConstrastRuleUnt.h"

namespace nuv {

class TEngineContext;
class TScreenLog;
struct TShellState;

// The middleware executable in the program folder: [DataBase] "SnapMiddleWareExe", default
// "NuvSnap服务器.exe".
QString MiddleWareExeName();
// The screen text of the backup jobs' connection failure (": 连接断开,或是其它错误!"); a full disk is named
// as such, with the message.
QString ConnectionFailureText(const std::exception& aError);
QString MiddleWareExePath();

class TShellJobs : public TJobRunner {
  public:
    TShellJobs(TShellState& aState, TScreenLog& aScreen, TRuleOps& aOps, TEngineContext& aContext);

    void RunJob(TJob aJob) override;

    // --- Jobs -----------------------------------------------------------------------------------------
    void WatchMiddleWare();
    void SynLocalClock();
    void DownloadReminders();
    void UploadUpdateLog();
    void TickNotBusinessBackup();
    void BackupNotBusinessData();
    void TickBusinessBackup();
    void BackupBusinessData();
    void UploadDispose();
    void CheckDisposeUploadWindow();
    void SynAworkCheckout();
    void UploadMicroPay();
    void UploadDeletedBusinessBackup();
    void SynBusinessData();
    void UploadRoomState();
    void ClearModifyLog();
    void UploadMoneyLog();
    void SynBaseTables();
    void AutoUpdateBaseTables();

    // --- Window creation ----------------------------------------------------------------------------------
    // Parameters, backup step counts, the driver kind, the base-table list and the countdown.
    void LoadParametersAndBaseTables();
    void LoadSynBaseTables();
    // The script execution log: false (the program must not go on) when the last script failed; the
    // message is then in oMessage.
    bool CheckScripts(QString& oMessage);
    // The first full run when this program starts the middleware.
    void SynStartByUpdate();
    // Reads headquarters' time and sets the machine's clock to it when they differ by more than a second.
    void SyncServerClock();
    void ApplyServerClock();

    // --- Manual commands ----------------------------------------------------------------------------------
    void ReloadSettings();                            // "更新基础表信息"
    void UpdateBaseTablesNow();                       // "立即更新", "立即同步基础信息"
    void TogglePause();                               // "暂停"
    void SaveBusinessNow();                           // "立即备份营业数据"
    void UploadMoneyLogNow();                         // "立即上传余额日志"
    void DownloadDispose();                           // "下载排班表"
    void UploadDisposeNow();                          // "上传排班表"
    void UploadBusinessData();                        // "上传营业数据"
    void DownloadBusinessData();                      // "下载营业数据"
    void UploadQueueData();                           // "上传排钟信息"
    void DownloadQueueData();                         // "下载排钟信息"
    void ForcedCheckoutUpload(const QString& aDate);  // first panel row
    void ForcedFreeTeaUpload(const QString& aMonth);  // second panel row; nothing for an empty month
    void ForcedBaseTableSync(const QString& aText);   // third panel row

    TFuncViewLog ViewLogFunc() const;
    TFuncViewLog ViewAccountsLogFunc() const;

    // Counts the checkouts waiting for upload and shows them with the oldest one's age in the status bar's
    // backlog panel: at most once in kBacklogMs (one indexed count), at once with aNow. A failed count shows
    // as such and is logged once per run of failures.
    void ShowBacklog(bool aNow = false);
    static constexpr std::uint32_t kBacklogMs = 10000;

  private:
    bool NeedsConnection() const;
    QString Shop() const;
    // Tells headquarters the checkouts waiting for upload and the jobs' last runs, at most once a minute.
    void ReportStatus();

    TShellState& FState;
    TScreenLog& FScreen;
    TRuleOps& FOps;
    TEngineContext& FContext;
    // The longest round trip of the server-clock read that the machine's clock is set by.
    static constexpr std::uint32_t kMaxClockRoundTripMs = 2000;
    QDateTime FServerDateTime;
    std::uint32_t FSynchBeginTick = 0;
    bool FStatusReportFailed = false;
    bool FBacklogCountFailed = false;
};

}  // namespace nuv
