// The engine of the shop program: on its own thread (the engine thread) it creates the pools, learns the
// shop's identity, runs the one-second scheduler, the manual commands posted to it and the exit. The
// window and the headless front only show what it signals and post commands to it. Lives on the engine
// thread; Post and RequestExit may be called from any thread.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

#include "shell/BacklogTextUnt.h"
#include "shell/RuleOpsUnt.h"
#include "shell/SchedulerUnt.h"
#include "shell/ShellJobsUnt.h"
#include "shell/ShellStateUnt.h"

namespace nuv {

class TEngineContext;

// How a start-up ended.
enum class TStartResult { Running, Stopped };

// The exit code of a start-up stopped by a setting that stays wrong until someone changes it (EX_CONFIG):
// the service manager does not start the program again for it.
inline constexpr int kSettingsExitCode = 78;

class TEngine : public QObject, public TScreenLog {
    Q_OBJECT
  public:
    // aContext outlives the engine and is run by the engine thread.
    explicit TEngine(TEngineContext& aContext, TRuleOps aOps = TRuleOps::Default());
    ~TEngine() override;

    // Start-up on the engine thread: with aCreatePools the three pools are made first (a context that
    // already has them keeps them); then the shop's identity and the window's creation steps. Stopped: the
    // user was told why, the pools are released and Finished(1) is signalled.
    TStartResult Startup(bool aCreatePools = true);
    // The pools and the shop's identity only (steps up to the shop identity); false with the message shown.
    // With aCreatePools the settings are checked first (CheckSettings).
    bool CreatePoolsAndIdentify(bool aCreatePools);
    // The shop folder's settings: false, with the one line that names the fault shown, when one is plainly
    // wrong; a database server that does not answer is shown and logged, and the start-up goes on.
    bool CheckSettings();
    // The exit code of a start-up that stopped: kSettingsExitCode for a setting, else 1.
    int ExitCode() const { return FExitCode; }
    // The window's creation steps: parameters, base tables, script check, middleware, server clock. False
    // when the script check stops the program.
    bool CreateMainWindowSteps();
    void StartTimer();

    // Runs aCommand on the engine thread: at once when it is idle, else at the next point where the
    // running pass lets posted work run. What the command raises goes to the application-wide handler.
    void Post(std::function<void(TShellJobs&)> aCommand);
    // The confirmed exit: waits for a running pass or command, stops the timer, writes the end-of-day
    // snapshot, checkpoints and backs up the database, releases the pools and signals Finished(0).
    void RequestExit();
    // --once / --job: one pass, or one job as if due; the number of steps that raised.
    int RunOnePass();
    bool RunJobNow(TJob aJob);
    // Releases the pools without the end-of-day work (--once, --job).
    void ReleaseQuietly();

    // The application-wide exception handler: a line with the time twice on the main pane and one error
    // entry in the file.
    void HandleAppException(const std::exception& aError);

    TShellState& State() { return FState; }
    TShellJobs& Jobs() { return FJobs; }
    TEngineContext& Context() { return FContext; }
    bool InPass() const { return FInPass; }
    bool Exited() const { return FExited; }

    // TScreenLog
    void ViewLog(const QString& aStr) override;
    void ViewAccountsLog(const QString& aStr) override;
    void SetStatusText(int aPanel, const QString& aText) override;
    void ShowPaused(bool aPaused) override;
    void ProcessMessages() override;

  Q_SIGNALS:
    void InfoLine(const QString& aLine);
    void AccountsLine(const QString& aLine);
    void StatusText(int aPanel, const QString& aText);
    void PausedChanged(bool aPaused);
    void CaptionChanged(const QString& aCaption);
    void Finished(int aExitCode);

  private:
    void OnTimer();
    void RunCommand(const std::function<void(TShellJobs&)>& aCommand);
    void DoExit();
    void CheckpointDatabase();
    // The exit backup; what failed is shown and logged with its cause.
    void BackupDatabase();

    TEngineContext& FContext;
    TRuleOps FOps;
    TShellState FState;
    TShellJobs FJobs;
    TScheduler FScheduler;
    QTimer FTimer;
    QString FStatus[kStatusPanels];
    bool FPausedShown = false;
    bool FInPass = false;
    int FCommandDepth = 0;
    bool FExitPending = false;
    bool FExited = false;
    int FExitCode = 1;
};

}  // namespace nuv
