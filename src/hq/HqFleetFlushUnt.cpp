/*
 * Runs this instance's fleet figures to the database on a thread of its own. Start records the
 * instance name and start time and launches Run, which waits FlushSeconds (or until Stop wakes it)
 * and then flushes, once more on the way out. Each flush merges the metrics' new counts with any
 * batch kept from a failed write and writes them with the instance row; it then folds the shops'
 * reports into the history and, at most every kPruneSeconds, deletes old figures, apart from the
 * write. FFlushLock serializes flushes from Run and from outside callers.
 */
#include "hq/HqFleetFlushUnt.h"

#include "data/DBConnectionUnt.h"
#include "data/DBPoolUnt.h"
#include "hq/HqDatabaseUnt.h"
#include "hq/HqMetricsUnt.h"
#include "util/NuvClock.h"
#include "util/NuvException.h"
#include "util/NuvLoggerUnt.h"

#include <chrono>
#include <tuple>

namespace nuv::hq {

namespace {
// Old figures are deleted at most this often by one instance.
constexpr int kPruneSeconds = 600;
// Reports are read again this far back: another instance's clock may run a little behind this one's.
constexpr int kReportOverlapSeconds = 60;
}  // namespace

THqFleetRecorder::THqFleetRecorder(THqMetrics& aMetrics, THqDatabase& aDatabase, TOptions aOptions,
                                   TGauges aGauges)
    : FMetrics(aMetrics), FDatabase(aDatabase), FOptions(aOptions), FGauges(std::move(aGauges)) {}

THqFleetRecorder::~THqFleetRecorder() {
    Stop();
}

void THqFleetRecorder::Start(const QString& aInstance) {
    // Joins a thread left by an earlier Start before FThread is assigned again; assigning to a
    // joinable std::thread ends the program.
    Stop();
    {
        std::lock_guard<std::mutex> guard(FFlushLock);
        FInstance = aInstance;
        FStarted = Clock().Now();
        // Only the first Start sets the reports window (an hour back); a later Start keeps the
        // position already reached.
        if (!FReportsSince.isValid()) FReportsSince = FStarted.addSecs(-3600);
    }
    {
        std::lock_guard<std::mutex> guard(FRunLock);
        FStopping = false;
    }
    FThread = std::thread([this] { Run(); });
}

void THqFleetRecorder::Stop() {
    if (!FThread.joinable()) return;
    {
        std::lock_guard<std::mutex> guard(FRunLock);
        FStopping = true;
    }
    FWake.notify_all();
    FThread.join();
}

QString THqFleetRecorder::Instance() const {
    std::lock_guard<std::mutex> guard(FFlushLock);
    return FInstance;
}

void THqFleetRecorder::Run() {
    for (;;) {
        bool stopping = false;
        {
            std::unique_lock<std::mutex> guard(FRunLock);
            // The predicate is checked before waiting, so a Stop that notified before the wait
            // began still ends it at once.
            FWake.wait_for(guard, std::chrono::seconds(FOptions.FlushSeconds), [this] { return FStopping; });
            stopping = FStopping;
        }
        // The last flush on the way out counts what the final calls added.
        Flush();
        if (stopping) break;
    }
    // The pool was made by EnterThread inside FlushLocked on this thread, so it is freed here, on
    // the same thread.
    FDatabase.LeaveThread();
}

bool THqFleetRecorder::Flush() {
    std::lock_guard<std::mutex> guard(FFlushLock);
    return FlushLocked();
}

bool THqFleetRecorder::FlushLocked() {
    // Before Start nothing is taken, so the counts stay in the metrics until there is a name to
    // write them under.
    if (FInstance.isEmpty()) return false;
    THqFleetBatch batch;
    batch.Add(FMetrics.TakeFleetDelta());
    batch.Add(FWaiting);
    FWaiting = THqFleetBatch();
    const QDateTime now = Clock().Now();
    THqInstanceRow row;
    row.Name = FInstance;
    row.Started = FStarted;
    row.LastFlush = now;
    row.Version = QStringLiteral(NUV_VERSION);
    if (FGauges) std::tie(row.Sessions, row.ShopsOnline) = FGauges();
    try {
        TDBConnectionLoan loan(&FDatabase.EnterThread());
        if (!loan || !loan->Connected())
            throw ENuvException(QStringLiteral("the headquarters database cannot be opened (see the log)"));
        db::TSqlConnection& conn = loan->dbConn();
        WriteFleetBatch(conn, batch, row);
        if (FFailing) LogInfo(QStringLiteral("fleet figures: written to the database again"));
        FFailing = false;
        // Beside the counts: neither failing below costs them.
        try {
            const QDateTime latest = SampleShopReports(conn, FReportsSince.addSecs(-kReportOverlapSeconds));
            // Moves only forward: with no new report the call returns the since it was given, 60
            // seconds behind. Example: FReportsSince 10:00:00, read from 09:59:00, newest report
            // 10:00:30 gives 10:00:30; no rows gives 09:59:00, which is not taken.
            if (latest > FReportsSince) FReportsSince = latest;
            if (!FLastPrune.isValid() || FLastPrune.secsTo(now) >= kPruneSeconds) {
                // Set before pruning, so a prune that throws is not tried again until another
                // kPruneSeconds have passed.
                FLastPrune = now;
                PruneFleetFigures(conn, now, FOptions.HistoryDays);
            }
        } catch (const std::exception& e) {
            LogError(QStringLiteral("fleet figures: the shops' reports cannot be taken into the history"), e);
        }
        return true;
    } catch (const std::exception& e) {
        // Kept for the next flush, as much of it as the database would still keep.
        batch.Trim(now, FOptions.HistoryDays);
        FWaiting = std::move(batch);
        // Logged only on the first failure of a run; the success branch logs the recovery.
        if (!FFailing)
            LogError(QStringLiteral("fleet figures: cannot write to the database; kept for the next try"), e);
        FFailing = true;
        return false;
    }
}

}  // namespace nuv::hq
