// A fixed set of worker threads fed from one bounded queue: the server host runs the calls of the shops
// on them, so that every call waits its turn instead of being refused, and each worker keeps its own
// database connections for its whole life. Post from any thread; Stop and Join from the controlling thread.
#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace nuv::rpc {

class TRpcWorkQueue {
  public:
    // A job: Run on a worker; Drop instead when the queue stops before the job started.
    struct TJob {
        std::function<void()> Run;
        std::function<void()> Drop;
    };

    // aThreads workers (at least 1); at most aLimit jobs wait (at least 1).
    TRpcWorkQueue(const QString& aName, int aThreads, int aLimit);
    // Stops (dropping what still waits) and joins the workers.
    ~TRpcWorkQueue();
    TRpcWorkQueue(const TRpcWorkQueue&) = delete;
    TRpcWorkQueue& operator=(const TRpcWorkQueue&) = delete;

    // Queues the job; false (and the job untouched) when aLimit jobs wait already or the queue stopped.
    bool Post(TJob& aJob);
    // Refuses new jobs and drops the waiting ones (their Drop runs on the calling thread).
    void StopAccepting();
    // Waits until no job runs, at most aMs; true when none runs any more.
    bool WaitIdle(int aMs);
    // Lets the workers end once their running job returns and joins them, waiting at most aMs (a
    // negative aMs: as long as it takes). Workers still in a job then are detached: they end on their own
    // when the job returns. True when every worker was joined.
    bool Join(int aMs = -1);

    int Waiting() const;
    int Running() const;
    int Limit() const;

  private:
    struct TState;
    std::shared_ptr<TState> F;
};

}  // namespace nuv::rpc
