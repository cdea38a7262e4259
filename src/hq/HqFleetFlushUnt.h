// Hands what this nuvhq instance counted to the fleet's figures in the database at a bounded rate: a
// thread of its own takes the counts every FlushSeconds and writes them in one transaction, with the
// instance's own row, the backlog of the shops' latest reports and, now and then, the pruning. A write
// that fails is kept (bounded) and tried again with the next. Start and Stop from the controlling thread;
// Flush from any thread (one flush at a time).
#pragma once

#include "hq/HqFleetStoreUnt.h"

#include <QDateTime>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace nuv::hq {

class THqDatabase;
class THqMetrics;

class THqFleetRecorder {
  public:
    struct TOptions {
        int FlushSeconds = 5;
        int HistoryDays = 8;
    };
    // The sessions and shops online of the instance now, for its row.
    using TGauges = std::function<std::pair<int, int>()>;

    // REQUIRES: aMetrics and aDatabase outlive this object.
    THqFleetRecorder(THqMetrics& aMetrics, THqDatabase& aDatabase, TOptions aOptions, TGauges aGauges);
    // Stops when running.
    ~THqFleetRecorder();
    THqFleetRecorder(const THqFleetRecorder&) = delete;
    THqFleetRecorder& operator=(const THqFleetRecorder&) = delete;

    // Starts flushing as aInstance.
    void Start(const QString& aInstance);
    // Flushes a last time and stops.
    void Stop();
    QString Instance() const;

    // Takes what was counted and writes it now, through the calling thread's connections; false (logged,
    // kept for the next flush) when the database refused it.
    bool Flush();

  private:
    void Run();
    bool FlushLocked();

    THqMetrics& FMetrics;
    THqDatabase& FDatabase;
    const TOptions FOptions;
    TGauges FGauges;

    // Held for a whole flush; guards FInstance to FFailing.
    mutable std::mutex FFlushLock;
    QString FInstance;
    QDateTime FStarted;
    THqFleetBatch FWaiting;
    QDateTime FReportsSince;
    QDateTime FLastPrune;
    bool FFailing = false;

    // Guards FStopping; FWake ends the thread's wait early.
    std::mutex FRunLock;
    std::condition_variable FWake;
    bool FStopping = false;
    std::thread FThread;
};

}  // namespace nuv::hq
