/*
 * Runs the shop program's timed jobs and start-up steps against the rule operations, and keeps the
 * monotonic clock their due times use. TShellState widens a 32-bit tick into a running millisecond
 * count that MonoNow, MsUntil and WallClockJumped share. DailyJobDue combines that count with
 * wall-clock date stamps. TShellJobs gets a TJob through RunJob and dispatches to one method per
 * job. Many jobs first check NeedsConnection, write start and end lines to one of the two screen
 * panes, call TRuleOps with the current shop and catch exceptions so that a failure is only
 * logged. LoadParametersAndBaseTables must run before the backup ticks and SynBaseTables, which
 * rely on the counts and rows it sets.
 */
#include "shell/ShellJobsUnt.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>

#include "config/AppPaths.h"
#include "config/AppSettingsUnt.h"
#include "config/IniFileUnt.h"
#include "config/NameValueFileUnt.h"
#include "config/NuvAppInfoUnt.h"
#include "data/EngineContextUnt.h"
#include "data/ParametersUnt.h"
#include "shell/BacklogTextUnt.h"
#include "shell/ProcessUnt.h"
#include "shell/ShellStateUnt.h"
#include "shell/SystemClockUnt.h"
#include "sync/ShopStatusRuleUnt.h"
#include "sync/SynLocalBaseRuleUnt.h"
#include "util/DateFormatUnt.h"
#include "util/NuvClock.h"
#include "util/NuvException.h"
#include "util/NuvLoggerUnt.h"

namespace nuv {

// CheckDisposeUploadWindow compares this text as a string, so it relies on the fixed-width
// "HH:mm:ss" form.
QString TimeNowText() {
    return TimeText(Clock().Now().time());
}

void TShellState::ResetSchedule() {
    // Emptying every due time and daily last-run makes each step count as never run, so the next
    // pass finds it due at once.
    for (TDue* due :
         {&FCheckDataSnapMiddleWareDateTime, &FReConnectDateTime, &FAworkOneDayDateTime,
          &FUploadUpdateLogDateTime, &FSaveNotBusinessDateTime, &FSynDisposeDatetime,
          &FSynAworkCheckoutDatetime, &FSynMicroPayDatetime, &FSynBuckupDeleteBusinessDataDatetime,
          &FSynBusineeDateTime, &FSynRoomDateTime, &FClearModifyLogDateTime, &FSaveBusinessDateTime,
          &FUploadMoneyLogDateTime, &BaseTableLastDateTime, &LastClearModifyLog, &LastAutoUpdateBaseTables,
          &LastDisposeUploadWindow})
        due->reset();
    // The backup step minutes, the driver kind and cdsBaseTable are kept. The counters restart, so
    // the first backup comes one full interval after the reset.
    BaseTableInterval = 1;
    tBusinessMinute = 0;
    tNotBusinessMinute = 0;
    tDeleteCheckOut = 0;
    Paused = false;
    JobRuns.clear();
    StatusReported = false;
    BacklogCounted = false;
}

// Precondition: this must be called more often than the 32-bit tick wraps, which happens after
// about 49.7 days of milliseconds.
std::int64_t TShellState::MonoNow() {
    const std::uint32_t tick = Clock().Ticks();
    // The first call only records the tick, so the count starts at zero.
    if (!FMonoStarted) {
        FMonoStarted = true;
        FLastTick = tick;
    }
    // The subtraction is unsigned 32-bit, so a wrap still gives the true step. With a last tick of
    // 4294967000 and a new tick of 296, the step is 592.
    FMono += static_cast<std::uint32_t>(tick - FLastTick);
    FLastTick = tick;
    return FMono;
}

std::int64_t TShellState::MsUntil(const TDue& aDue) {
    // An empty due gives 0 (due now). A due time that has passed is clamped to 0 rather than going
    // negative.
    if (!aDue) return 0;
    return std::max<std::int64_t>(0, *aDue - MonoNow());
}

bool TShellState::WallClockJumped(QDateTime& oFrom, QDateTime& oTo) {
    const std::int64_t mono = MonoNow();
    const QDateTime wall = Clock().Now();
    // The old values are copied before the fields are overwritten, so every call, including one
    // that reports a jump, becomes the baseline for the next look.
    const QDateTime seen = FWallSeen;
    const std::int64_t monoSeen = FMonoSeen;
    FWallSeen = wall;
    FMonoSeen = mono;
    if (!seen.isValid()) return false;
    // Drift is the wall time elapsed minus the monotonic time elapsed. If 10 s pass on the
    // monotonic clock while the wall clock moves 70 s, drift is 60000 and the function returns
    // true. oFrom is then the old wall time plus 10 s.
    const std::int64_t drift = seen.msecsTo(wall) - (mono - monoSeen);
    if (std::llabs(drift) <= kClockJumpMs) return false;
    // Where the wall clock would be had it kept going with the monotonic one.
    oFrom = seen.addMSecs(mono - monoSeen);
    oTo = wall;
    return true;
}

// Worked cases: a stamp for yesterday runs; a stamp for today waits. A stamp for tomorrow runs
// only once 86,400,000 ms of monotonic time have passed since aLastRun, or since MonoNow's start
// when aLastRun is empty.
bool DailyJobDue(const QString& aStamp, const QString& aToday, const TDue& aLastRun, std::int64_t aNowMono) {
    const QDate stamp = QDate::fromString(aStamp.trimmed(), QStringLiteral("yyyy-MM-dd"));
    const QDate today = QDate::fromString(aToday, QStringLiteral("yyyy-MM-dd"));
    // An empty or unparsable stamp, or an unparsable aToday, makes the job run.
    if (!stamp.isValid() || !today.isValid() || stamp < today) return true;
    if (stamp == today) return false;
    constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;
    return aNowMono - aLastRun.value_or(0) >= kDayMs;
}

QString ConnectionFailureText(const std::exception& aError) {
    const QString message = ExceptionMessage(aError);
    // A caller such as SynBusinessData drops the first two characters with mid(2), so both texts
    // begin with a two-character ": " prefix.
    if (IsDiskFullMessage(message)) return QStringLiteral(": 磁盘已满,无法写入:") + message;
    return QStringLiteral(": 连接断开,或是其它错误!");
}

QString MiddleWareExeName() {
    const TIniFile ini(ProgramFile(QStringLiteral("System.ini")));
    const QString name =
        ini.ReadString(QStringLiteral("DataBase"), QStringLiteral("SnapMiddleWareExe"), QString()).trimmed();
    // A missing or blank key in System.ini falls back to the default name.
    return name.isEmpty() ? QStringLiteral("NuvSnap服务器.exe") : name;
}

QString MiddleWareExePath() {
    return ProgramFile(MiddleWareExeName());
}

TShellJobs::TShellJobs(TShellState& aState, TScreenLog& aScreen, TRuleOps& aOps, TEngineContext& aContext)
    : FState(aState), FScreen(aScreen), FOps(aOps), FContext(aContext) {}

TFuncViewLog TShellJobs::ViewLogFunc() const {
    // The returned function holds the screen's address, not this object, so it stays usable only
    // as long as the screen lives.
    TScreenLog* screen = &FScreen;
    return [screen](const QString& aText) { screen->ViewLog(aText); };
}

TFuncViewLog TShellJobs::ViewAccountsLogFunc() const {
    TScreenLog* screen = &FScreen;
    return [screen](const QString& aText) { screen->ViewAccountsLog(aText); };
}

bool TShellJobs::NeedsConnection() const {
    // A paused shell or a lost remote link skips the job; the connected flag is read with an
    // atomic load.
    return !FState.Paused && FContext.RemoteConnected.load();
}

QString TShellJobs::Shop() const {
    return FContext.CurrentShopID();
}

// The scheduler's single entry point, with one case per job. Exceptions that a job does not catch
// itself pass to the caller.
void TShellJobs::RunJob(TJob aJob) {
    switch (aJob) {
        case TJob::WatchMiddleWare:
            return WatchMiddleWare();
        case TJob::SynLocalClock:
            return SynLocalClock();
        case TJob::DownloadReminders:
            return DownloadReminders();
        case TJob::UploadUpdateLog:
            return UploadUpdateLog();
        case TJob::TickNotBusinessBackup:
            return TickNotBusinessBackup();
        case TJob::UploadDispose:
            return UploadDispose();
        case TJob::SynAworkCheckout:
            return SynAworkCheckout();
        case TJob::UploadMicroPay:
            return UploadMicroPay();
        case TJob::UploadDeletedBusinessBackup:
            return UploadDeletedBusinessBackup();
        case TJob::SynBusinessData:
            return SynBusinessData();
        case TJob::UploadRoomState:
            return UploadRoomState();
        case TJob::ClearModifyLog:
            return ClearModifyLog();
        case TJob::TickBusinessBackup:
            return TickBusinessBackup();
        case TJob::UploadMoneyLog:
            return UploadMoneyLog();
        case TJob::SynBaseTables:
            return SynBaseTables();
        case TJob::AutoUpdateBaseTables:
            return AutoUpdateBaseTables();
        case TJob::BackupNotBusinessData:
            return BackupNotBusinessData();
        case TJob::BackupBusinessData:
            return BackupBusinessData();
    }
}

void TShellJobs::WatchMiddleWare() {
    // This job ignores Paused. It starts the executable only when the file exists and is not
    // already running.
    if (!FContext.RemoteConnected.load()) return;
    TAppSettings settings;
    if (!settings.IsSnapMiddleWareWatch()) return;
    const QString path = MiddleWareExePath();
    if (QFileInfo::exists(path) && !IsExeRunning(path)) StartExecutable(path);
}

void TShellJobs::SynLocalClock() {
    const QString text = FOps.LocalSynchDateTime();
    const QDateTime now = Clock().Now();
    QDateTime value = ParseDateTimeText(text);
    if (!value.isValid()) value = now;
    // Integer division by 60 means the clock is set only when the difference is at least 120 s. A
    // difference of 119 s gives 1 and leaves the clock alone. An invalid answer equals now and
    // changes nothing, but the time is still logged.
    if (std::llabs(now.secsTo(value) / 60) > 1) SystemClock().SetLocalTime(value);
    FScreen.ViewLog(QStringLiteral("时间：") + DateTimeText(value));
}

void TShellJobs::DownloadReminders() {
    if (!NeedsConnection()) return;
    try {
        // The run shows its own first line, "下载其它提醒数据!".
        FOps.DownloadReminders(ViewLogFunc());
    } catch (const std::exception& e) {
        LogInfo(QStringLiteral("下载其它提醒数据::"), e);
    }
}

void TShellJobs::UploadUpdateLog() {
    if (!NeedsConnection()) return;
    try {
        FScreen.ViewLog(QStringLiteral("上传更新日志..."));
        FOps.UploadUpdateLog(Shop(), ViewLogFunc());
    } catch (const std::exception& e) {
        LogInfo(QStringLiteral("上传更新日志:"), e);
    }
}

void TShellJobs::TickNotBusinessBackup() {
    if (!NeedsConnection()) return;
    // The counter advances on each connected call even when backups are off, because
    // FBackupNotBusinessMinute is 0.
    FState.tNotBusinessMinute += 1;
    if (FState.FBackupNotBusinessMinute == 0) return;
    try {
        // With an interval of 15, the backup runs on the 15th tick, and BackupNotBusinessData sets
        // the counter back to 0. The checkout deletion runs on every 120th tick, and only while
        // backups are on.
        if (FState.tNotBusinessMinute % FState.FBackupNotBusinessMinute == 0) BackupNotBusinessData();
        FState.tDeleteCheckOut += 1;
        if (FState.tDeleteCheckOut % 120 == 0) {
            FOps.DeleteCheckOutDataBySelf(ViewLogFunc());
            FState.tDeleteCheckOut = 0;
        }
    } catch (...) {
        // The next step tries again; a backup failure is not the user's business, but the log's.
        TNuvLogger::LogUnhandled(std::current_exception());
    }
}

void TShellJobs::BackupNotBusinessData() {
    FScreen.ViewLog(TimeNowText() + QStringLiteral(": ☆ 备份非营业数据开始！☆"));
    try {
        // State data goes up before worker-queue data. A throw in the first skips the second, but
        // the end line and the counter reset below still run.
        FOps.UpLoadStateData(ViewLogFunc());
        FOps.UpLoadWorkerQueueData(ViewLogFunc());
    } catch (const std::exception& e) {
        FScreen.ViewLog(TimeNowText() + ConnectionFailureText(e));
        LogError(QStringLiteral("连接断开,或是其它错误:"), e);
    }
    FScreen.ViewLog(TimeNowText() + QStringLiteral(": ☆ 备份非营业数据结束！☆"));
    // The reset also happens when the method is called directly, so a manual backup restarts the
    // interval.
    FState.tNotBusinessMinute = 0;
}

void TShellJobs::TickBusinessBackup() {
    if (!NeedsConnection()) return;
    FState.tBusinessMinute += 1;
    // A zero interval disables the backup. Otherwise it fires when the counter reaches a multiple,
    // and BackupBusinessData sets it back to 0.
    if (FState.FBackupBusinessMinute == 0 || FState.tBusinessMinute % FState.FBackupBusinessMinute != 0)
        return;
    try {
        BackupBusinessData();
    } catch (...) {
        // As above: the next multiple tries again.
        TNuvLogger::LogUnhandled(std::current_exception());
    }
}

void TShellJobs::BackupBusinessData() {
    FScreen.ViewLog(TimeNowText() + QStringLiteral(": ★ 备份营业数据开始！★"));
    try {
        // The business batch backup runs before the remote-receive removal. On failure both are
        // skipped together, and the end line and counter reset still follow.
        FOps.BatchBackupByBusiness(ViewLogFunc());
        FOps.RemoveRemoteReceive(ViewLogFunc());
    } catch (const std::exception& e) {
        FScreen.ViewLog(TimeNowText() + ConnectionFailureText(e));
        LogError(QStringLiteral("连接断开,或是其它错误:"), e);
    }
    FScreen.ViewLog(TimeNowText() + QStringLiteral(": ★ 备份营业数据结束！★"));
    FState.tBusinessMinute = 0;
}

void TShellJobs::UploadDispose() {
    if (!NeedsConnection()) return;
    try {
        const bool ok = FOps.DisposeLocalToServer(Shop());
        FScreen.ViewLog(ok ? QStringLiteral("上传排班表成功!") : QStringLiteral("上传排班表失败!"));
    } catch (const std::exception& e) {
        LogInfo(QStringLiteral("上传排班表:"), e);
    }
}

void TShellJobs::CheckDisposeUploadWindow() {
    const QString time = TimeNowText();
    // Both ends of the window are exclusive, so "17:30:00" itself does not qualify. This is only
    // checked while SynBusinessData runs, which requires a connection and no pause.
    if (!(time > QLatin1String("17:30:00") && time < QLatin1String("17:40:00"))) return;
    TAppSettings settings;
    const QString today = TodayText();
    if (!DailyJobDue(settings.DisposeUploadDate(), today, FState.LastDisposeUploadWindow, FState.MonoNow()))
        return;
    // The date stamp is written before the upload is made due, so a later call the same day
    // returns at DailyJobDue. MakeDue lets the scheduler run UploadDispose on its next pass.
    settings.SetDisposeUploadDate(today);
    FState.MakeDue(FState.FSynDisposeDatetime);
    FState.LastDisposeUploadWindow = FState.MonoNow();
}

void TShellJobs::SynAworkCheckout() {
    if (!NeedsConnection()) return;
    try {
        FScreen.ViewLog(QStringLiteral("同步申请结帐表开始!"));
        FOps.AworkCheckoutServerToLocal(Shop());
        FOps.AworkCheckoutLocalToServer(Shop());
        FScreen.ViewLog(QStringLiteral("同步申请结帐表结束!"));
    } catch (const std::exception& e) {
        LogError(QStringLiteral("同步申请结帐表-错误:"), e);
    }
}

// There is no connection check and no catch here: an exception from the operation leaves through
// RunJob.
void TShellJobs::UploadMicroPay() {
    FScreen.ViewLog(QStringLiteral("上传微支付记录..."));
    FOps.UploadMicroPay(Shop());
}

// As with UploadMicroPay, exceptions pass to RunJob's caller.
void TShellJobs::UploadDeletedBusinessBackup() {
    FScreen.ViewLog(QStringLiteral("上传删除的营业数据备份..."));
    FOps.UploadDeletedBusinessBackup(Shop());
}

void TShellJobs::SynBusinessData() {
    if (!NeedsConnection()) return;
    // One step of the business run. It holds start and end screen texts, the pane they go to, the
    // operation, the on-screen error prefix, and the log text with its level.
    struct TGroup {
        const char* Start;
        const char* End;
        bool MainPane;
        std::function<void(const TFuncViewLog&)> Run;
        const char* ScreenError;
        const char* FileText;
        TLogLevel Level;
    };
    // The four bill types are uploaded in this fixed order. A throw on one type skips the rest of
    // the group.
    const auto upload = [this](const TFuncViewLog& aLog) {
        for (const char* type : {"会员预结账单", "非会员预结账单", "非会员结账单", "会员结账单"})
            FOps.UpLoadBusinessData(aLog, QString::fromUtf8(type));
    };
    const auto check = [this](const TFuncViewLog& aLog) {
        FOps.CheckUpLoadBusinessData(aLog, QStringLiteral("非会员结账单"));
        FOps.CheckUpLoadBusinessData(aLog, QStringLiteral("会员结账单"));
    };
    try {
        CheckDisposeUploadWindow();
        // Each group's failure is caught inside the loop, so later groups still run. The outer
        // catch covers the window check, group setup, the final stamp and the status report.
        std::vector<TGroup> groups{
            {": --  改单记录检测中  --", ": -- 改单记录检测结束 --", false, FOps.DownLoadChangedBillData,
             "改单记录检测:有错误产生:", "改单记录检测:", TLogLevel::Error},
            {":结帐单同步中...", ":结帐单同步结束...", false, upload,
             "结帐单同步:有错误产生:", "结帐单同步:", TLogLevel::Info},
            {": --  结帐单检测中  --", ": -- 结帐单检测结束 --", false, check,
             "结账单检测:有错误产生:", "结账单检测:", TLogLevel::Info},
            {":ID表同步中...", ":ID表同步结束...", true, FOps.BatchSynAutoID,
             "ID表同步:有错误产生:", "ID表同步:", TLogLevel::Error},
        };
        // The two satisfy-card groups are added only when the shop parameter is positive. Both
        // come before the reservation groups.
        if (FContext.ShopParameters.IsUseSatisfyCard > 0) {
            groups.push_back({":满意卡同步中...", ":满意卡同步结束...", false, FOps.UpLoadSatisfyCardData,
                              "满意卡同步:有错误产生:", "满意卡同步:", TLogLevel::Info});
            groups.push_back({": --  满意卡检测中  --", ": -- 满意卡检测结束 --", false,
                              FOps.CheckUpLoadSatisfyCardData,
                              "满意卡检测:有错误产生:", "满意卡检测:", TLogLevel::Info});
        }
        groups.push_back({":预约记录同步中...", ":预约记录同步结束...", false, FOps.UpLoadDestineData,
                          "预约记录同步:有错误产生:", "预约记录同步:", TLogLevel::Info});
        groups.push_back({": --  预约记录检测中  --", ": -- 预约记录检测结束 --", false,
                          FOps.CheckUpLoadDestineData,
                          "预约记录检测:有错误产生:", "预约记录检测:", TLogLevel::Info});

        for (const TGroup& group : groups) {
            const auto line = [&](const char* aText) {
                const QString text = TimeNowText() + QString::fromUtf8(aText);
                if (group.MainPane)
                    FScreen.ViewLog(text);
                else
                    FScreen.ViewAccountsLog(text);
            };
            try {
                line(group.Start);
                // The automatic-ID rule logs to the main pane, the business rule to the checkout pane.
                group.Run(group.MainPane ? ViewLogFunc() : ViewAccountsLogFunc());
                line(group.End);
            } catch (const std::exception& e) {
                // Errors always go to the main pane, whichever pane the group uses for its start
                // and end lines.
                FScreen.ViewLog(TimeNowText() + QString::fromUtf8(group.ScreenError) + ErrorTextForScreen(e));
                TNuvLogger::Log(group.Level, QString::fromUtf8(group.FileText), e);
            }
        }
        // This runs after all groups, including any that failed. An empty argument is passed.
        FOps.UpdateLastSynDateTime({});
        ReportStatus();
    } catch (const std::exception& e) {
        LogInfo(QStringLiteral("连接断开,或是其它错误:"), e);
        // mid(2) drops the leading ": " so the text follows the time directly on the checkout
        // pane.
        FScreen.ViewAccountsLog(TimeNowText() + ConnectionFailureText(e).mid(2));
    }
}

void TShellJobs::ShowBacklog(bool aNow) {
    // Outside aNow, a count taken within the last 10000 ms is reused. The tick is stored before
    // the attempt, so a failed count also waits out the interval.
    if (!aNow && FState.BacklogCounted && TicksSince(FState.BacklogTicks) < kBacklogMs) return;
    FState.BacklogCounted = true;
    FState.BacklogTicks = Clock().Ticks();
    try {
        // These stay at -1 unless GetLocalBacklog writes them, and -1 is shown as unknown.
        std::int32_t waiting = -1;
        std::int32_t oldest = -1;
        FOps.GetLocalBacklog(waiting, oldest);
        FState.BacklogWaiting = waiting;
        FState.BacklogOldestSeconds = oldest;
        // Clearing the flag lets the next failure after a success be logged again.
        FBacklogCountFailed = false;
    } catch (const std::exception& e) {
        FState.BacklogWaiting = -1;
        FState.BacklogOldestSeconds = -1;
        // The panel says it; the log once per run of failures, not every ten seconds.
        if (!FBacklogCountFailed) LogInfo(QStringLiteral("统计待上传结账单失败:"), e);
        FBacklogCountFailed = true;
    }
    FScreen.SetStatusText(kBacklogPanel, BacklogText(FState.BacklogWaiting, FState.BacklogOldestSeconds));
}

void TShellJobs::ReportStatus() {
    // Once a minute is enough for the fleet page and the alerts; the business run is every ten seconds.
    constexpr std::uint32_t kReportMs = 60000;
    // The tick is recorded before sending, so a failed report also waits a minute before retrying.
    if (FState.StatusReported && TicksSince(FState.StatusReportTicks) < kReportMs) return;
    FState.StatusReported = true;
    FState.StatusReportTicks = Clock().Ticks();
    // The figures just after the upload, for headquarters and for the status bar alike; a count that
    // failed goes up as unknown, with the jobs' runs all the same.
    ShowBacklog(true);
    try {
        const std::int32_t waiting = FState.BacklogWaiting;
        const std::int32_t oldest = FState.BacklogOldestSeconds;
        QJsonArray jobs;
        // std::map iterates in name order, so the array lists jobs alphabetically. Each entry
        // looks like {"job":…,"at":"yyyy-MM-dd HH:mm:ss","ms":120,"ok":true}, with "error" only
        // when ok is false.
        for (const auto& [name, run] : FState.JobRuns) {
            QJsonObject job;
            job[QStringLiteral("job")] = name;
            job[QStringLiteral("at")] = run.At.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            job[QStringLiteral("ms")] = static_cast<qint64>(run.Ms);
            job[QStringLiteral("ok")] = run.Ok;
            // The error text is cut to kMaxJobError characters.
            if (!run.Ok) job[QStringLiteral("error")] = run.Error.left(TShopStatusRule::kMaxJobError);
            jobs.append(job);
        }
        QString version;
        TNuvAppInfo().GetVersion(version);
        FOps.ReportShopStatus(Shop(), waiting, oldest,
                              QString::fromUtf8(QJsonDocument(jobs).toJson(QJsonDocument::Compact)), version);
        FStatusReportFailed = false;
    } catch (const std::exception& e) {
        // Only the fleet page misses it: one entry per run of failures, not one a minute.
        if (!FStatusReportFailed) LogInfo(QStringLiteral("status report to headquarters failed"), e);
        FStatusReportFailed = true;
    }
}

void TShellJobs::UploadRoomState() {
    TShellState* state = &FState;
    TScreenLog* screen = &FScreen;
    // The operation may call this callback to pause the shell. Afterwards NeedsConnection returns
    // false and SynBaseTables returns at once until the pause is lifted.
    FOps.UploadRoomState(Shop(), ViewAccountsLogFunc(), [state, screen] {
        state->Paused = true;
        screen->ShowPaused(true);
    });
}

void TShellJobs::ClearModifyLog() {
    TAppSettings settings;
    const QString today = TodayText();
    if (!DailyJobDue(settings.ClearModifyLogDate(today), today, FState.LastClearModifyLog, FState.MonoNow()))
        return;
    // Entries up to 1000 below the current index are deleted, so an index of 5000 passes 4000. At
    // 1000 or below nothing is deleted, but the day is still stamped.
    if (FContext.LocalModifyLogIndex > 1000)
        FOps.DeleteModifyDataByServer(Shop(), FContext.LocalModifyLogIndex - 1000);
    settings.SetClearModifyLogDate(today);
    FState.LastClearModifyLog = FState.MonoNow();
}

void TShellJobs::UploadMoneyLog() {
    if (!NeedsConnection()) return;
    try {
        FScreen.ViewLog(QStringLiteral("上传余额日志..."));
        const bool ok = FOps.UploadMoneyLog(Shop(), ViewLogFunc());
        FScreen.ViewLog(ok ? QStringLiteral("余额日志上传成功") : QStringLiteral("余额日志上传失败"));
    } catch (const std::exception& e) {
        LogInfo(QStringLiteral("上传余额日志:"), e);
    }
}

void TShellJobs::SynBaseTables() {
    if (FState.Paused) return;
    const auto restart = [this] {
        // The countdown restarts BaseTableInterval minutes from now, so an interval of 1 gives
        // 60000 ms.
        FState.BaseTableLastDateTime = FState.MonoNow() + 60000LL * FState.BaseTableInterval;
    };
    try {
        const qint64 left = FState.MsUntil(FState.BaseTableLastDateTime);
        FScreen.SetStatusText(
            0, QStringLiteral("离下次同步还有") + TimeText(QTime(0, 0).addMSecs(left % 86400000)));
        // Letting posted commands run here means a manual command can change the state in the
        // middle of this job.
        FScreen.ProcessMessages();
        if (!FContext.RemoteConnected.load()) {
            FScreen.SetStatusText(1, QStringLiteral("断开DS服务器"));
            // While disconnected, the countdown keeps restarting, so after reconnecting the sync
            // waits a full interval.
            restart();
            FScreen.ProcessMessages();
            return;
        }
        FScreen.SetStatusText(1, QStringLiteral("连接DS服务器"));
        FScreen.ProcessMessages();
        // An empty countdown is due at once. Otherwise the sync waits until the monotonic time
        // passes it.
        if (FState.BaseTableLastDateTime && FState.MonoNow() <= *FState.BaseTableLastDateTime) return;

        FScreen.ViewLog(TimeNowText() + QStringLiteral(":基础表同步中..."));
        // If LoadSynBaseTables got no rows, the set is closed and only the warning is shown.
        // Attendance still uploads.
        if (FState.cdsBaseTable.Active() && !FState.cdsBaseTable.IsEmpty()) {
            FScreen.ProcessMessages();
            FOps.ProcessSynTable(FState.cdsBaseTable, FContext.LocalModifyLogIndex, FState.FDBTypeIsMySQL,
                                 ViewLogFunc());
        } else {
            FScreen.ViewLog(QStringLiteral("没有基础表同步信息！ 无法同步基础信息请检查。"));
        }
        FScreen.ViewLog(TimeNowText() + QStringLiteral(":基础表本次同步结束..."));
        FScreen.ViewLog(TimeNowText() + QStringLiteral(":考勤同步中..."));
        FScreen.ProcessMessages();
        FOps.UploadAttendance(ViewLogFunc());
        FScreen.ViewLog(TimeNowText() + QStringLiteral(":考勤同步结束..."));
        if (FContext.ShopParameters.IsUpLoadSatisfyCard) {
            // A satisfy-card failure is reported under its own name and does not skip the restart
            // below.
            try {
                FScreen.ViewLog(TimeNowText() + QStringLiteral(": ☆ 自动备份满意卡提成设置数据开始！☆"));
                FOps.UpLoadSatisfyCardBaseData(ViewLogFunc());
            } catch (const std::exception& e) {
                FScreen.ViewLog(TimeNowText() + ConnectionFailureText(e));
                LogError(QStringLiteral("同步满意卡提成设置:"), e);
            }
        }
        restart();
    } catch (const std::exception& e) {
        // Under this job's own name, and a full disk named as such.
        LogError(QStringLiteral("同步基础信息表有错误产生:"), e);
        FScreen.ViewLog(TimeNowText() + QStringLiteral("同步基础信息表有错误产生:") + ErrorTextForScreen(e));
        // A failure also restarts the countdown, so the retry comes after an interval rather than
        // on the next pass.
        restart();
    }
}

void TShellJobs::AutoUpdateBaseTables() {
    TAppSettings settings;
    // Only the exact text "0" turns this off; any other value, including an empty one, leaves it
    // on.
    if (settings.IsAutoUpateBaseTable() == QLatin1String("0")) return;
    const QString today = TodayText();
    if (!DailyJobDue(settings.LastUpateBaseTableDate(today), today, FState.LastAutoUpdateBaseTables,
                     FState.MonoNow()))
        return;
    FScreen.ViewLog(TimeNowText() + QStringLiteral("######## 自动同步基础表开始 ########"));
    // -1 is passed in place of LocalModifyLogIndex, together with an empty log function.
    FOps.ProcessSynTable(FState.cdsBaseTable, -1, FState.FDBTypeIsMySQL, {});
    FScreen.ViewLog(TimeNowText() + QStringLiteral("######## 自动同步基础表结束 ########"));
    settings.SetLastUpateBaseTableDate(today);
    FState.LastAutoUpdateBaseTables = FState.MonoNow();
}

// --- Window creation -----------------------------------------------------------------------------------

void TShellJobs::LoadParametersAndBaseTables() {
    // System parameters load before shop parameters. The backup step counts are copied from the
    // shop parameters, so they must be loaded first.
    LoadSystemParameters();
    LoadShopParameters(Shop());
    FState.FBackupBusinessMinute = FContext.ShopParameters.InputSaveBusinessDataMinute;
    FState.FBackupNotBusinessMinute = FContext.ShopParameters.InputSaveNotBusinessDataMinute;
    FState.tBusinessMinute = 0;
    FState.tNotBusinessMinute = 0;
    FState.tDeleteCheckOut = 0;
    TNameValueList connection;
    connection.LoadFromFile(ProgramFile(QStringLiteral("unDataBase.Connection")));
    // The driver name is compared in upper case, so "mysql" also counts. A missing key gives
    // false.
    FState.FDBTypeIsMySQL =
        connection.Value(QStringLiteral("DriverName")).toUpper() == QLatin1String("MYSQL");
    LoadSynBaseTables();
    FState.BaseTableInterval = 1;
    // The first base-table sync is scheduled one interval after creation.
    FState.BaseTableLastDateTime = FState.MonoNow() + 60000LL * FState.BaseTableInterval;
}

void TShellJobs::LoadSynBaseTables() {
    const std::optional<dataset::TDataPacket> rows = FOps.GetLocalSynBaseTable(Shop());
    // Closing first means a missing result leaves the set inactive rather than holding stale rows.
    FState.cdsBaseTable.Close();
    if (rows) FState.cdsBaseTable.SetData(*rows);
    FContext.LocalModifyLogIndex = FOps.GetLocalUpdateIndexById(QStringLiteral("T_MODIFYLOG"));
}

bool TShellJobs::CheckScripts(QString& oMessage) {
    const std::optional<dataset::TDataPacket> log = FOps.GetExecSqlLog();
    // With no execution log, start-up is allowed.
    if (!log) return true;
    const TExecSqlLogCheck check = TSynLocalBaseRule::CheckExecSqlLog(*log);
    if (check.CanStart) return true;
    // \r separates the lines of the message shown to the user.
    oMessage =
        QStringLiteral(
            "执行脚本出现异常！软件无法继续使用。\r请联系Nuv软件 TEL:4001357913 QQ:204860517\r脚本版本:") +
        check.Version + QStringLiteral("\r") + QStringLiteral("错误信息:") + check.ErrorMsg;
    return false;
}

void TShellJobs::SynStartByUpdate() {
    // The tables are synced first. The downloads follow only for an empty database, in this order,
    // with the daily checkout last.
    FOps.ProcessSynTable(FState.cdsBaseTable, FContext.LocalModifyLogIndex, FState.FDBTypeIsMySQL,
                         ViewLogFunc());
    if (!FOps.CheckIsEmptyDataBase()) return;
    const TFuncViewLog log = ViewAccountsLogFunc();
    FOps.DownLoadBusinessData(log, QStringLiteral("会员预结账单"));
    FOps.DownLoadBusinessData(log, QStringLiteral("非会员预结账单"));
    FOps.DownLoadDataForBackupByBusiness(log);
    FOps.DownLoadDataForState(log);
    FOps.DownLoadDataForWorkerQueue(log);
    FOps.DownLoadBusinessData(log, QStringLiteral("每日结账单"));
}

void TShellJobs::SyncServerClock() {
    const std::uint32_t asked = Clock().Ticks();
    const QString text = FOps.ServerSynchDateTime();
    FSynchBeginTick = Clock().Ticks();
    // Unsigned subtraction keeps the round trip correct across a tick wrap. Asked at tick 1000 and
    // answered at 1600, the round trip is 600.
    const std::uint32_t roundTrip = FSynchBeginTick - asked;
    FServerDateTime = ParseDateTimeText(text);
    if (!FServerDateTime.isValid()) {
        // An unparsable answer takes the local time, so ApplyServerClock finds no difference and
        // leaves the clock alone.
        FServerDateTime = Clock().Now();
    } else {
        // Headquarters read its clock somewhere during the call, and its text drops the milliseconds:
        // its time now is best taken as the middle of both. An answer that took long says too little
        // about the time to set a clock by it (a slow link would set the shop's clock back).
        FServerDateTime = FServerDateTime.addMSecs(500 + roundTrip / 2);
        // FServerDateTime is still stored when the round trip is too long; only setting the clock
        // is skipped.
        if (roundTrip > kMaxClockRoundTripMs) return;
    }
    ApplyServerClock();
}

void TShellJobs::ApplyServerClock() {
    // Adding the ticks since the answer lets this be called later and still give the server's
    // current time.
    const QDateTime value = FServerDateTime.addMSecs(TicksSince(FSynchBeginTick));
    const QDateTime now = Clock().Now();
    if (std::llabs(now.msecsTo(value)) <= 1000) return;
    // Whole seconds, as the text form carries them.
    SystemClock().SetLocalTime(ParseDateTimeText(DateTimeText(value)));
}

}  // namespace nuv
