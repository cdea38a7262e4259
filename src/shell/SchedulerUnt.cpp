/*
 * Runs the shell's timed jobs in a fixed pass. Steps() lists each job with the TShellState member
 * that holds its next due time, its interval and its error texts, and RunPass walks that list once
 * per call. RunStep skips a step whose due time has not yet passed on the monotonic clock;
 * otherwise it calls TJobRunner::RunJob, advances the due time only on success and records the
 * outcome in FState.JobRuns. RunJobNow goes through the same RunStep but ignores the due time.
 * JobName and JobByName map a TJob to kJobNames by its enum value, so that array must stay in
 * TJob's order.
 */
#include "shell/SchedulerUnt.h"

#include <QDate>

#include <array>
#include <exception>

#include "data/EngineContextUnt.h"
#include "shell/ShellStateUnt.h"
#include "util/DateFormatUnt.h"
#include "util/NuvClock.h"
#include "util/NuvException.h"
#include "util/NuvLoggerUnt.h"

namespace nuv {

// One row of the pass table. Due is read and written as FState.*Due, so each step keeps its own
// next due time inside the shared state.
struct TScheduler::TStep {
    TJob Job;
    TDue TShellState::*Due;   // nullptr: the step runs every pass
    std::int64_t IntervalMs;  // -1: SystemParameters.ReConnectTime minutes
    const char* ScreenText;
    const char* FileText;  // nullptr: no file entry
    TLogLevel Level;
};

namespace {

using S = TShellState;
constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kMinute = 60 * kSecond;

const QString kQuietFrom = QStringLiteral("18:30:00");
const QString kQuietTo = QStringLiteral("23:00:00");

// Indexed by the TJob value, so the order must match the enum. There are 18 names but only 16 step
// rows, because the two Backup jobs have no row of their own.
const char* const kJobNames[] = {
    "WatchMiddleWare",      "SynLocalClock",         "DownloadReminders",
    "UploadUpdateLog",      "TickNotBusinessBackup", "UploadDispose",
    "SynAworkCheckout",     "UploadMicroPay",        "UploadDeletedBusinessBackup",
    "SynBusinessData",      "UploadRoomState",       "ClearModifyLog",
    "TickBusinessBackup",   "UploadMoneyLog",        "SynBaseTables",
    "AutoUpdateBaseTables", "BackupNotBusinessData", "BackupBusinessData"};

// The steps in pass order; the pause test follows the first, the quiet window covers the third and fourth.
const std::array<TScheduler::TStep, 16>& Steps() {
    // The rows for SynBaseTables and AutoUpdateBaseTables have no due member and run on every
    // pass. Their interval of 0 is never read, because IntervalMs is only reached when Due is set.
    static const std::array<TScheduler::TStep, 16> steps{{
        {TJob::WatchMiddleWare, &S::FCheckDataSnapMiddleWareDateTime, 30 * kSecond,
         "中间件守护有错误产生:", "中间件守护有错误产生", TLogLevel::Info},
        {TJob::SynLocalClock, &S::FReConnectDateTime, -1, "同步本地时间有错误产生:", "同步本地时间有错误产生",
         TLogLevel::Info},
        {TJob::DownloadReminders, &S::FAworkOneDayDateTime, 3600 * kSecond,
         "下载其它提醒数据有错误产生:", "下载其它提醒数据有错误产生", TLogLevel::Info},
        {TJob::UploadUpdateLog, &S::FUploadUpdateLogDateTime, 1800 * kSecond,
         "上传本地日志有错误产生:", "上传本地日志有错误产生", TLogLevel::Info},
        {TJob::TickNotBusinessBackup, &S::FSaveNotBusinessDateTime, kSecond,
         "同步未接帐单数据有错误产生:", "同步未接帐单数据有错误产生", TLogLevel::Error},
        {TJob::UploadDispose, &S::FSynDisposeDatetime, 24 * 60 * kMinute,
         "同步排班表有错误产生:", "同步排班表有错误产生", TLogLevel::Error},
        {TJob::SynAworkCheckout, &S::FSynAworkCheckoutDatetime, 10 * kSecond,
         "同步申请结帐表有错误产生:", "同步申请结帐表有错误产生", TLogLevel::Error},
        {TJob::UploadMicroPay, &S::FSynMicroPayDatetime, 10 * kSecond,
         "同步微支付有错误产生:", "同步微支付有错误产生:", TLogLevel::Error},
        {TJob::UploadDeletedBusinessBackup, &S::FSynBuckupDeleteBusinessDataDatetime, 300 * kSecond,
         "上传删除的营业数据备份有错误产生:", "上传删除的营业数据备份有错误产生", TLogLevel::Error},
        {TJob::SynBusinessData, &S::FSynBusineeDateTime, 10 * kSecond,
         "同步结帐数据有错误产生:", "同步结帐数据有错误产生:", TLogLevel::Error},
        {TJob::UploadRoomState, &S::FSynRoomDateTime, 10 * kSecond,
         "同步上传本地房态信息有错误产生:", "同步上传本地房态信息有错误产生:", TLogLevel::Error},
        {TJob::ClearModifyLog, &S::FClearModifyLogDateTime, 300 * kMinute,
         "清除MODIFY数据有错误产生:", "清除MODIFY数据有错误产生:", TLogLevel::Error},
        {TJob::TickBusinessBackup, &S::FSaveBusinessDateTime, kSecond,
         "备份营业数据有错误产生:", "备份营业数据有错误产生", TLogLevel::Error},
        {TJob::UploadMoneyLog, &S::FUploadMoneyLogDateTime, 600 * kSecond,
         "上传余额日志有错误产生:", "上传余额日志有错误产生:", TLogLevel::Error},
        {TJob::SynBaseTables, nullptr, 0,
         "同步基础信息表有错误产生:", "同步基础信息表有错误产生:", TLogLevel::Error},
        {TJob::AutoUpdateBaseTables, nullptr, 0, "强制同步基础表有错误产生:", nullptr, TLogLevel::Info},
    }};
    return steps;
}

}  // namespace

QString JobName(TJob aJob) {
    // aJob must be one of the 18 TJob values, since the array is indexed directly without a bounds
    // check.
    return QString::fromLatin1(kJobNames[static_cast<int>(aJob)]);
}

bool JobByName(const QString& aName, TJob& oJob) {
    for (int i = 0; i < static_cast<int>(std::size(kJobNames)); ++i) {
        // A linear scan; for example, "synbusinessdata" finds index 9 and yields
        // TJob::SynBusinessData.
        if (aName.compare(QLatin1String(kJobNames[i]), Qt::CaseInsensitive) == 0) {
            oJob = static_cast<TJob>(i);
            return true;
        }
    }
    return false;
}

TScheduler::TScheduler(TShellState& aState, TScreenLog& aScreen, TJobRunner& aJobs, TEngineContext& aContext)
    : FState(aState), FScreen(aScreen), FJobs(aJobs), FContext(aContext) {}

std::int64_t TScheduler::IntervalMs(const TStep& aStep) const {
    if (aStep.IntervalMs >= 0) return aStep.IntervalMs;
    const std::int32_t minutes = FContext.SystemParameters.ReConnectTime;
    // For example, a ReConnectTime of 5 gives 300000 ms, and 0 or a negative value falls back to
    // 300 s.
    return minutes < 1 ? 300 * kSecond : minutes * kMinute;
}

bool TScheduler::RunStep(const TStep& aStep, bool aAlways) {
    if (aStep.Due && !aAlways) {
        const TDue& due = FState.*aStep.Due;
        // A step that is not yet due counts as a success. An empty due value means the step has
        // not run yet, so it runs now, and with <= a step only runs once the monotonic time is
        // strictly past its due time.
        if (due && FState.MonoNow() <= *due) return true;
    }
    QString message;
    std::exception_ptr error;
    // Headquarters learns each job's last run and outcome from the shop's status report.
    TShellState::TJobRun& run = FState.JobRuns[JobName(aStep.Job)];
    // At is wall time for the status report, while Ms is measured with the tick counter, so a
    // clock jump does not distort the duration.
    run.At = Clock().Now();
    const std::uint32_t started = Clock().Ticks();
    try {
        FJobs.RunJob(aStep.Job);
        // Advanced only on success. After a throw, the old due time, which has already passed,
        // stays in place and the next pass retries the step.
        if (aStep.Due) FState.*aStep.Due = FState.MonoNow() + IntervalMs(aStep);
        run.Ms = TicksSince(started);
        run.Ok = true;
        run.Error.clear();
        return true;
    } catch (const std::exception& e) {
        FScreen.ViewLog(TimeNowText() + QString::fromUtf8(aStep.ScreenText) + ErrorTextForScreen(e));
        // Steps without a FileText, such as AutoUpdateBaseTables, only write the screen line.
        if (aStep.FileText) TNuvLogger::Log(aStep.Level, QString::fromUtf8(aStep.FileText), e);
        run.Error = QString::fromUtf8(e.what());
    } catch (...) {
        const QString text = QStringLiteral("未知异常");
        FScreen.ViewLog(TimeNowText() + QString::fromUtf8(aStep.ScreenText) + text);
        if (aStep.FileText) TNuvLogger::Log(aStep.Level, QString::fromUtf8(aStep.FileText) + text);
        run.Error = text;
    }
    run.Ms = TicksSince(started);
    run.Ok = false;
    return false;
}

void TScheduler::ReportClockJump() {
    QDateTime from;
    QDateTime to;
    if (!FState.WallClockJumped(from, to)) return;
    // The due times run on the monotonic clock, so nothing waits for the wall clock to come back; the
    // line says why the times on screen and in the log jump.
    const qint64 seconds = from.secsTo(to);
    // The sign is added only for non-negative jumps. A jump back of 30 seconds prints -30 from the
    // number itself, and a jump forward of 90 prints +90.
    const QString line =
        QStringLiteral("系统时间跳变:%1 -> %2 (%3%4秒),定时任务照常运行")
            .arg(DateTimeText(from), DateTimeText(to), seconds >= 0 ? QStringLiteral("+") : QString())
            .arg(seconds);
    FScreen.ViewLog(line);
    LogInfo(line);
}

int TScheduler::RunPass() {
    const auto& steps = Steps();
    int raised = 0;
    // The pause item follows the connection at the start of every pass; a pause set by hand lasts until here.
    const bool connected = FContext.RemoteConnected.load();
    FScreen.SetStatusText(1, connected ? QStringLiteral("连接DS服务器") : QStringLiteral("断开DS服务器"));
    FState.Paused = !connected;
    FScreen.ShowPaused(FState.Paused);
    ReportClockJump();
    // Taken once before any step runs, so a long pass cannot move in or out of the quiet window
    // partway through.
    const QString timeText = TimeNowText();

    const bool watchRaised = !RunStep(steps[0], false);
    raised += watchRaised ? 1 : 0;
    // When the watch step succeeded and the connection is down, the pass stops after it. If the
    // watch step raised, the remaining steps still run.
    if (!watchRaised && FState.Paused) return raised;
    raised += RunStep(steps[1], false) ? 0 : 1;
    // Both limits belong to the quiet window.
    const bool quiet = timeText >= kQuietFrom && timeText <= kQuietTo;
    for (std::size_t i = 2; i < steps.size(); ++i) {
        // Indices 2 and 3 are DownloadReminders and UploadUpdateLog.
        if (quiet && (i == 2 || i == 3)) continue;
        raised += RunStep(steps[i], false) ? 0 : 1;
    }
    return raised;
}

bool TScheduler::RunJobNow(TJob aJob) {
    for (const TStep& step : Steps())
        if (step.Job == aJob) return RunStep(step, true);
    // The backups proper have no step of their own: they report through the step that ticks them.
    const TJob tick =
        aJob == TJob::BackupBusinessData ? TJob::TickBusinessBackup : TJob::TickNotBusinessBackup;
    for (const TStep& step : Steps()) {
        if (step.Job != tick) continue;
        // The copy keeps the tick step's texts and log level but clears Due, so forcing a backup
        // leaves the tick's own due time alone. For example, BackupBusinessData reports with
        // TickBusinessBackup's texts at Error level.
        TStep own = step;
        own.Job = aJob;
        own.Due = nullptr;
        return RunStep(own, true);
    }
    return false;
}

}  // namespace nuv
