// What the scheduler, the jobs and the manual commands share: the due times and counters of the timed
// steps, the pause, the base-table list, and the two screen logs with the status bar they write to.
// Engine thread only.
#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>

#include "platform/dataset/MemDataSet.h"

namespace nuv {

// The screen: the two panes, the status bar, and the chance to run what was posted to the engine
// meanwhile (a manual command can so run inside a pass).
class TScreenLog {
  public:
    virtual ~TScreenLog() = default;
    // The main pane: "HH:mm:ss:" + aStr; the line also shows in status panel 0; then pending commands run.
    virtual void ViewLog(const QString& aStr) = 0;
    // The checkout pane: aStr as it is (callers put the time in front), also in status panel 0.
    virtual void ViewAccountsLog(const QString& aStr) = 0;
    virtual void SetStatusText(int aPanel, const QString& aText) = 0;
    // Shows the pause item's check.
    virtual void ShowPaused(bool aPaused) = 0;
    // Runs what was posted to the engine thread meanwhile.
    virtual void ProcessMessages() = 0;
};

// A due time on the shell's monotonic clock (TShellState::MonoNow, milliseconds). Empty: never run, due at
// once. The wall clock plays no part: a clock set back or forward (also by this program) stalls nothing.
using TDue = std::optional<std::int64_t>;

// The window's scheduler fields. The due times run on the monotonic clock; the wall clock decides only
// the time-of-day windows and the daily jobs (their date stamps).
struct TShellState {
    TDue FCheckDataSnapMiddleWareDateTime;
    TDue FReConnectDateTime;
    TDue FAworkOneDayDateTime;
    TDue FUploadUpdateLogDateTime;
    TDue FSaveNotBusinessDateTime;
    TDue FSynDisposeDatetime;
    TDue FSynAworkCheckoutDatetime;
    TDue FSynMicroPayDatetime;
    TDue FSynBuckupDeleteBusinessDataDatetime;
    TDue FSynBusineeDateTime;
    TDue FSynRoomDateTime;
    TDue FClearModifyLogDateTime;
    TDue FSaveBusinessDateTime;
    TDue FUploadMoneyLogDateTime;
    // The base-table job's countdown: the monotonic time at which it synchronizes next.
    TDue BaseTableLastDateTime;
    std::int32_t BaseTableInterval = 1;
    std::int32_t FBackupBusinessMinute = 0;
    std::int32_t FBackupNotBusinessMinute = 0;
    std::int64_t tBusinessMinute = 0;
    std::int64_t tNotBusinessMinute = 0;
    std::int64_t tDeleteCheckOut = 0;
    bool FDBTypeIsMySQL = false;
    // The pause item mniStop is checked.
    bool Paused = false;
    // The syncable base tables (T_SYN_BASETABLE).
    dataset::TMemDataSet cdsBaseTable;
    // The daily jobs' last runs in this process (MonoNow), for a date stamp that a clock set back left in
    // the future.
    TDue LastClearModifyLog;
    TDue LastAutoUpdateBaseTables;
    TDue LastDisposeUploadWindow;

    // Milliseconds on the monotonic clock since this state first read it: the clock's 32-bit tick, widened
    // as it goes (it is read every pass, far more often than the tick wraps).
    std::int64_t MonoNow();
    // aDue := now: the next pass runs the step.
    void MakeDue(TDue& aDue) { aDue = MonoNow(); }
    // Milliseconds until aDue (0 when it has passed or was never set).
    std::int64_t MsUntil(const TDue& aDue);

    // Watches the wall clock against the monotonic one, pass by pass: when they moved apart by more than
    // kClockJumpMs since the last look, oFrom and oTo are the wall times the clock jumped between (oTo is
    // now), and the result is true. The first look only takes its bearings.
    bool WallClockJumped(QDateTime& oFrom, QDateTime& oTo);
    static constexpr std::int64_t kClockJumpMs = 5000;

    // Each job's last run as the scheduler saw it, by job name, for the report to headquarters.
    struct TJobRun {
        QDateTime At;
        std::int64_t Ms = 0;
        bool Ok = true;
        QString Error;
    };
    std::map<QString, TJobRun> JobRuns;
    // The tick of the last report to headquarters; none made yet while StatusReported is false.
    bool StatusReported = false;
    std::uint32_t StatusReportTicks = 0;
    // The backlog as last counted: the checkouts waiting for upload (-1: the count failed) and the oldest
    // one's age in seconds (-1: none, or not known); the tick of the count, none made while BacklogCounted
    // is false.
    std::int32_t BacklogWaiting = -1;
    std::int32_t BacklogOldestSeconds = -1;
    bool BacklogCounted = false;
    std::uint32_t BacklogTicks = 0;

    // Back to the state at creation: nothing has run, nothing counted, not paused (the list stays).
    void ResetSchedule();

  private:
    bool FMonoStarted = false;
    std::uint32_t FLastTick = 0;
    std::int64_t FMono = 0;
    // The wall clock and the monotonic clock at the last look of WallClockJumped.
    QDateTime FWallSeen;
    std::int64_t FMonoSeen = 0;
};

// A daily job whose date stamp reads aStamp (yyyy-MM-dd) runs today (aToday) when the stamp is an earlier
// day. A stamp of a later day was written while the clock was ahead: the job then waits for that day, but
// never longer than a day of running time since its last run in this process (aLastRun) or since the start.
bool DailyJobDue(const QString& aStamp, const QString& aToday, const TDue& aLastRun, std::int64_t aNowMono);

// "HH:mm:ss" of the clock's current time.
QString TimeNowText();

}  // namespace nuv
