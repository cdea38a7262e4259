// The scheduler pass: once a second the timed steps run in a fixed order, each when its due time has
// passed, with the quiet window of the evening, the pause mirroring the connection, and one error handler
// per step (screen line, file entry, due time kept so the next pass tries again). Engine thread.
#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>

namespace nuv {

class TEngineContext;
class TScreenLog;
struct TShellState;

// The jobs the scheduler and the commands run, by their names.
enum class TJob {
    WatchMiddleWare,
    SynLocalClock,
    DownloadReminders,
    UploadUpdateLog,
    TickNotBusinessBackup,
    UploadDispose,
    SynAworkCheckout,
    UploadMicroPay,
    UploadDeletedBusinessBackup,
    SynBusinessData,
    UploadRoomState,
    ClearModifyLog,
    TickBusinessBackup,
    UploadMoneyLog,
    SynBaseTables,
    AutoUpdateBaseTables,
    BackupNotBusinessData,
    BackupBusinessData
};

QString JobName(TJob aJob);
// false when aName names no job (compared case-insensitively).
bool JobByName(const QString& aName, TJob& oJob);

class TJobRunner {
  public:
    virtual ~TJobRunner() = default;
    // Runs the job; its errors reach the caller.
    virtual void RunJob(TJob aJob) = 0;
};

class TScheduler {
  public:
    TScheduler(TShellState& aState, TScreenLog& aScreen, TJobRunner& aJobs, TEngineContext& aContext);

    // One pass; returns the number of steps that raised.
    int RunPass();
    // Runs the job under its step's error handler as if it were due (the base-table countdown run out);
    // false when it raised. Due times are advanced as a pass would.
    bool RunJobNow(TJob aJob);

    // One timed step of the pass (SchedulerUnt.cpp lists them).
    struct TStep;

  private:
    // One line on screen and in the log when the wall clock jumped since the last pass.
    void ReportClockJump();
    bool RunStep(const TStep& aStep, bool aAlways);
    std::int64_t IntervalMs(const TStep& aStep) const;

    TShellState& FState;
    TScreenLog& FScreen;
    TJobRunner& FJobs;
    TEngineContext& FContext;
};

}  // namespace nuv
