/*
 * Drives the shop engine on its thread. Startup runs the checks, pool creation and creation steps,
 * then arms a single-shot one-second timer whose OnTimer runs one scheduler pass and rearms it.
 * Commands arrive through Post and run in RunCommand. FInPass and FCommandDepth track what is
 * running, so a pass never starts inside a command and an exit request waits until both are done.
 * Screen output leaves only as signals, for whoever connects, such as the command channel.
 */
#include "shell/EngineUnt.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>

#include "config/AppPaths.h"
#include "config/AppSettingsUnt.h"
#include "config/NuvAppInfoUnt.h"
#include "config/NuvSystemUnt.h"
#include "data/DBConnectionUnt.h"
#include "data/DBPoolUnt.h"
#include "data/DSConnectPoolUnt.h"
#include "data/EngineContextUnt.h"
#include "data/MemoryDataPoolUnt.h"
#include "data/SettingsCheckUnt.h"
#include "platform/db/SqlConnection.h"
#include "shell/ProcessUnt.h"
#include "util/NuvClock.h"
#include "util/NuvException.h"
#include "util/NuvLoggerUnt.h"
#include "util/UserPrompt.h"

namespace nuv {
namespace {

const QString kCaption = QStringLiteral("Nuv软件提示");

}  // namespace

TEngine::TEngine(TEngineContext& aContext, TRuleOps aOps)
    : FContext(aContext),
      FOps(std::move(aOps)),
      FJobs(FState, *this, FOps, FContext),
      FScheduler(FState, *this, FJobs, FContext) {
    // Single-shot, so the next pass is scheduled only after the previous one returns: passes never
    // overlap, and a long pass delays the next one instead of piling up timeouts.
    FTimer.setParent(this);
    FTimer.setSingleShot(true);
    FTimer.setInterval(1000);
    connect(&FTimer, &QTimer::timeout, this, &TEngine::OnTimer);
}

TEngine::~TEngine() = default;

// --- Screen -------------------------------------------------------------------------------------------

void TEngine::ViewLog(const QString& aStr) {
    // The line is stamped with the time and also becomes status panel 0; processEvents then lets
    // queued events, such as timer timeouts and posted commands, run inside the caller.
    const QString line = TimeNowText() + QLatin1Char(':') + aStr;
    Q_EMIT InfoLine(line);
    SetStatusText(0, line);
    ProcessMessages();
}

void TEngine::ViewAccountsLog(const QString& aStr) {
    Q_EMIT AccountsLine(aStr);
    SetStatusText(0, aStr);
}

void TEngine::SetStatusText(int aPanel, const QString& aText) {
    // Out-of-range panels are ignored, and an unchanged text emits nothing, so repeated status
    // lines do not flood the listeners.
    if (aPanel < 0 || aPanel >= kStatusPanels || FStatus[aPanel] == aText) return;
    FStatus[aPanel] = aText;
    Q_EMIT StatusText(aPanel, aText);
}

void TEngine::ShowPaused(bool aPaused) {
    if (FPausedShown == aPaused) return;
    FPausedShown = aPaused;
    Q_EMIT PausedChanged(aPaused);
}

void TEngine::ProcessMessages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TEngine::HandleAppException(const std::exception& aError) {
    ViewLog(TimeNowText() + QStringLiteral(":发生异常消息,") + ExceptionMessage(aError));
    LogError(QStringLiteral("发生异常:"), aError);
}

// --- Start-up -----------------------------------------------------------------------------------------

bool TEngine::CheckSettings() {
    // A setting that is plainly wrong stops the start-up with one line that names it; a peer that does not
    // answer (a database server) is said once and the program goes on, its connections trying again.
    for (TSettingCheck (*check)() :
         {CheckSystemIni, CheckDatabaseSettings, CheckServerSettings, CheckDatabase}) {
        // The checks run in this order. A Setting fault stops at once, with kSettingsExitCode and
        // a message box; any other fault is shown and logged, and the next check still runs.
        const TSettingCheck fault = check();
        if (!fault) continue;
        if (fault.Fault == TSettingFault::Setting) {
            FExitCode = kSettingsExitCode;
            UserPrompt().MessageBox(fault.Line, kCaption, mb::OK | mb::IconError);
            return false;
        }
        ViewLog(fault.Line);
        LogError(fault.Line);
    }
    if (const QString notice = DefaultDatabaseNotice(); !notice.isEmpty()) {
        ViewLog(notice);
        LogInfo(notice);
    }
    return true;
}

bool TEngine::CreatePoolsAndIdentify(bool aCreatePools) {
    // Exit code 1 is preset so every early false return below reports a failure; CheckSettings may
    // replace it with kSettingsExitCode.
    FExitCode = 1;
    if (aCreatePools) {
        if (!CheckSettings()) return false;
        try {
            // A pool the context already holds is kept; only missing ones are created, initialised
            // and handed to the context to own.
            if (!FContext.LocalPool()) {
                auto pool = std::make_unique<TDBPool>(FContext);
                pool->Init();
                FContext.OwnLocalPool(std::move(pool));
            }
            if (!FContext.MemoryPool()) {
                auto pool = std::make_unique<TMemoryDataPool>(FContext);
                pool->Init();
                FContext.OwnMemoryPool(std::move(pool));
            }
            if (!FContext.RemotePool()) {
                auto pool = std::make_unique<TDSConnectionPool>(FContext);
                pool->Init();
                FContext.OwnRemotePool(std::move(pool));
            }
        } catch (const std::exception& e) {
            UserPrompt().MessageBox(ExceptionMessage(e), kCaption, mb::OK | mb::IconError);
            return false;
        }
        // The pause lets the keep-alive thread make its first connection.
        QThread::msleep(1000);
    }
    try {
        TNuvSystem system;
        system.CheckDateFormat();
        system.SetupWin98();
        TNuvAppInfo().SetDataBaseFileName(true);
        FContext.DataBaseFile = DataBaseFile();
    } catch (const std::exception& e) {
        UserPrompt().MessageBox(ExceptionMessage(e), kCaption, mb::OK | mb::IconError);
        return false;
    }
    try {
        // GetChain needs headquarters: a failure here stops the start-up, unlike the unanswered
        // peers in CheckSettings, which only get a line.
        FOps.GetChain();
    } catch (const std::exception& e) {
        UserPrompt().MessageBox(
            QStringLiteral("无法连接远程服务器验证店内设置！发生异常:") + ExceptionMessage(e), kCaption,
            mb::OK | mb::IconInformation);
        return false;
    }
    if (FContext.CurrentShopID().isEmpty()) {
        UserPrompt().MessageBox(
            QStringLiteral("总部没有登记本机所属的门店,无法同步任何门店的数据,程序将退出。\r本机标识:") +
                InstallationID(),
            kCaption, mb::OK | mb::IconInformation);
        return false;
    }
    return true;
}

bool TEngine::CreateMainWindowSteps() {
    try {
        FJobs.LoadParametersAndBaseTables();
        QString version;
        TNuvAppInfo().GetVersion(version);
        Q_EMIT CaptionChanged(QCoreApplication::applicationFilePath() + QStringLiteral("版本:") + version);
        if (!FContext.CurrentShopID().isEmpty())
            SetStatusText(3, QLatin1Char(' ') + FContext.CurrentShopID() + QLatin1Char(' ') +
                                 FContext.CurrentShopName());
        TAppSettings settings;
        if (settings.DataBaseType() == 2 || settings.DataBaseType() == 3)
            SetStatusText(3, TNuvAppInfo().GetLocalInternetIP(QStringLiteral("DataBase")));

        QString message;
        if (!FJobs.CheckScripts(message)) {
            UserPrompt().MessageBox(message, kCaption, mb::OK | mb::IconInformation);
            KillProcessesByName(MiddleWareExeName());
            return false;
        }
        const QString middleware = MiddleWareExePath();
        // The middleware is started only when its file exists and it is not running yet, and
        // SynStartByUpdate runs before it starts.
        if (QFileInfo::exists(middleware) && !IsExeRunning(middleware)) {
            FJobs.SynStartByUpdate();
            StartExecutable(middleware);
        }
        FJobs.SyncServerClock();
    } catch (const std::exception& e) {
        // The remaining creation steps are skipped; the window opens all the same.
        HandleAppException(e);
    }
    return true;
}

TStartResult TEngine::Startup(bool aCreatePools) {
    // On failure, what was started is undone here and Finished carries FExitCode.
    // CreateMainWindowSteps is skipped when the first step fails; when it fails itself, the code
    // is still the preset 1.
    if (!CreatePoolsAndIdentify(aCreatePools) || !CreateMainWindowSteps()) {
        FTimer.stop();
        FExited = true;
        FContext.ReleasePools();
        Q_EMIT Finished(FExitCode);
        return TStartResult::Stopped;
    }
    StartTimer();
    return TStartResult::Running;
}

void TEngine::StartTimer() {
    if (!FExited && !FExitPending) FTimer.start();
}

// --- Scheduler and commands ---------------------------------------------------------------------------

void TEngine::OnTimer() {
    // A command that lets posted work run (its screen lines) must not find a pass starting below it: the
    // same job could then run twice at once. The pass waits for the command's end.
    if (FCommandDepth > 0) {
        StartTimer();
        return;
    }
    FInPass = true;
    FContext.SchedulerBusy = true;
    try {
        FScheduler.RunPass();
        // Also while headquarters cannot be reached, when the backlog grows: the pass then stops early.
        FJobs.ShowBacklog();
    } catch (const std::exception& e) {
        HandleAppException(e);
    }
    FContext.SchedulerBusy = false;
    FInPass = false;
    // An exit requested during the pass ends the program here unless a command is still running;
    // that command's RunCommand then calls DoExit.
    if (FExitPending && FCommandDepth == 0)
        DoExit();
    else
        StartTimer();
}

// A pass on demand: it neither shows the backlog nor checks for a pending exit nor rearms the
// timer, and it returns RunPass's result.
int TEngine::RunOnePass() {
    FInPass = true;
    FContext.SchedulerBusy = true;
    const int raised = FScheduler.RunPass();
    FContext.SchedulerBusy = false;
    FInPass = false;
    return raised;
}

bool TEngine::RunJobNow(TJob aJob) {
    // As a pass would see it: the pause follows the connection; the countdown has run out.
    FState.Paused = !FContext.RemoteConnected.load();
    if (aJob == TJob::SynBaseTables) FState.BaseTableLastDateTime = FState.MonoNow() - 1;
    return FScheduler.RunJobNow(aJob);
}

void TEngine::Post(std::function<void(TShellJobs&)> aCommand) {
    // Queued even when called on the engine thread, so the command always runs later from the
    // event loop, never inside the caller's stack.
    QMetaObject::invokeMethod(
        this, [this, command = std::move(aCommand)] { RunCommand(command); }, Qt::QueuedConnection);
}

void TEngine::RunCommand(const std::function<void(TShellJobs&)>& aCommand) {
    // After the exit, posted commands are dropped without running.
    if (FExited) return;
    // The depth counts nested commands: a command that processes events can let another posted
    // command start inside it.
    ++FCommandDepth;
    try {
        aCommand(FJobs);
    } catch (const std::exception& e) {
        HandleAppException(e);
    } catch (...) {
        HandleAppException(ENuvException(QStringLiteral("未知异常")));
    }
    --FCommandDepth;
    // The last command to finish carries out an exit requested while it ran, unless a pass is
    // running, which then does it.
    if (FExitPending && FCommandDepth == 0 && !FInPass) DoExit();
}

void TEngine::RequestExit() {
    // From another thread the request is posted again to the engine's thread, so the flags are
    // only touched there.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this] { RequestExit(); }, Qt::QueuedConnection);
        return;
    }
    if (FExited) return;
    FExitPending = true;
    // A running pass or command finishes first; it then ends the program.
    if (FInPass || FCommandDepth > 0) return;
    DoExit();
}

void TEngine::DoExit() {
    // FExited is set first, so a second exit, including one reached through event processing in
    // the steps below, returns at once.
    if (FExited) return;
    FExited = true;
    FTimer.stop();
    // The checkpoint runs before the backup so the copy holds the whole database, and both run
    // before ReleasePools because the checkpoint borrows a local connection; the log is flushed
    // before Finished reports 0.
    FOps.UpdateEverySignelDay(FContext.CurrentShopID());
    CheckpointDatabase();
    BackupDatabase();
    LogInfo(QStringLiteral("同步服务器关闭..."));
    FContext.ReleasePools();
    TNuvLogger::Flush();
    Q_EMIT Finished(0);
}

// Ends like DoExit, but without the daily update, the checkpoint, the backup and the Finished
// signal.
void TEngine::ReleaseQuietly() {
    FExited = true;
    FTimer.stop();
    FContext.ReleasePools();
    TNuvLogger::Flush();
}

void TEngine::BackupDatabase() {
    const TBackupReport report = TNuvSystem().AutoBackupDatabase(7);
    // Copies are only logged; problems are also shown on the screen and, all together, in one
    // message box.
    for (const QString& copy : report.Copies) LogInfo(QStringLiteral("数据库已备份:") + copy);
    for (const QString& problem : report.Problems) {
        ViewLog(problem);
        LogError(problem);
    }
    // The person at the shop should see it before the window goes.
    if (!report.Problems.isEmpty())
        UserPrompt().MessageBox(report.Problems.join(QStringLiteral("\r")), kCaption,
                                mb::OK | mb::IconWarning);
}

void TEngine::CheckpointDatabase() {
    // A copy of the database file alone must hold everything: fold SQLite's write-ahead log into it first.
    try {
        TDBConnectionLoan loan(FContext.LocalPool());
        // With no connection to borrow, the checkpoint is skipped quietly; other failures are only
        // logged, so the exit goes on.
        if (!loan) return;
        db::TSqlConnection& conn = loan->dbConn();
        // Only SQLite has a write-ahead log to fold in, so other drivers skip this; TRUNCATE also
        // empties the log file afterwards.
        if (conn.Kind() == db::TDriverKind::SQLite)
            conn.Exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    } catch (const std::exception& e) {
        LogError(QStringLiteral("数据库检查点失败:"), e);
    }
}

}  // namespace nuv
