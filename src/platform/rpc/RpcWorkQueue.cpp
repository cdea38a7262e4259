/*
 * A fixed pool of worker threads that runs posted jobs from one bounded FIFO queue. Post adds a
 * job unless the queue is closed or full; workers take jobs in order and run them outside the
 * lock. Shutdown is StopAccepting, which closes the queue and hands each waiting job to its Drop.
 * Join follows: it tells the workers to quit, waits for them and detaches any still held by a job
 * after the wait.
 */
#include "RpcWorkQueue.h"

#include "util/NuvException.h"
#include "util/NuvLoggerUnt.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace nuv::rpc {

// Shared with the workers, so that a worker detached at a stop never outlives what it touches.
struct TRpcWorkQueue::TState {
    QString Name;
    int Limit = 1;
    // Guards every member below; Wake tells the workers of a job or the quit, Changed those who wait.
    std::mutex Lock;
    std::condition_variable Wake;
    std::condition_variable Changed;
    std::deque<TJob> Jobs;
    int Running = 0;
    int Alive = 0;
    bool Accepting = true;
    bool Quit = false;
    std::vector<std::thread> Threads;

    // The worker holds its own shared_ptr to the state, so a detached worker keeps that state
    // alive after the queue object is destroyed.
    static void Work(const std::shared_ptr<TState>& aState) {
        TState& s = *aState;
        for (;;) {
            TJob job;
            {
                std::unique_lock<std::mutex> lock(s.Lock);
                s.Wake.wait(lock, [&] { return s.Quit || !s.Jobs.empty(); });
                // Quit ends a worker only once the queue is empty, so jobs still waiting when Quit
                // is set are run first.
                if (s.Jobs.empty()) break;
                job = std::move(s.Jobs.front());
                s.Jobs.pop_front();
                ++s.Running;
            }
            try {
                if (job.Run) job.Run();
            } catch (const std::exception& e) {
                // A job reports its own failures; whatever escapes must not end the worker.
                LogError(QStringLiteral("%1: a job failed").arg(s.Name), e);
            } catch (...) {
                LogError(QStringLiteral("%1: a job failed with an unknown exception").arg(s.Name));
            }
            // The job is released before the lock is retaken and Running drops. Its captured data
            // is thus freed before WaitIdle can report the queue idle.
            job = TJob();
            std::lock_guard<std::mutex> guard(s.Lock);
            --s.Running;
            s.Changed.notify_all();
        }
        std::lock_guard<std::mutex> guard(s.Lock);
        --s.Alive;
        s.Changed.notify_all();
    }
};

TRpcWorkQueue::TRpcWorkQueue(const QString& aName, int aThreads, int aLimit) : F(std::make_shared<TState>()) {
    F->Name = aName;
    // The limit and the thread count are at least 1, so a limit of 0, for example, still lets one
    // job wait.
    F->Limit = std::max(1, aLimit);
    const int threads = std::max(1, aThreads);
    F->Alive = threads;
    F->Threads.reserve(static_cast<std::size_t>(threads));
    for (int i = 0; i < threads; ++i) F->Threads.emplace_back([state = F] { TState::Work(state); });
}

TRpcWorkQueue::~TRpcWorkQueue() {
    StopAccepting();
    Join();
}

bool TRpcWorkQueue::Post(TJob& aJob) {
    std::lock_guard<std::mutex> guard(F->Lock);
    // The queue is full when Limit jobs are waiting; running jobs do not count. On refusal aJob is
    // not moved from and stays with the caller.
    if (!F->Accepting || static_cast<int>(F->Jobs.size()) >= F->Limit) return false;
    F->Jobs.push_back(std::move(aJob));
    F->Wake.notify_one();
    return true;
}

void TRpcWorkQueue::StopAccepting() {
    std::deque<TJob> dropped;
    {
        std::lock_guard<std::mutex> guard(F->Lock);
        F->Accepting = false;
        // The waiting jobs are taken out under the lock, but their Drop handlers run after the
        // lock is released, so a handler can call queue methods without deadlocking.
        dropped.swap(F->Jobs);
    }
    for (TJob& job : dropped) {
        try {
            if (job.Drop) job.Drop();
        } catch (const std::exception& e) {
            LogError(QStringLiteral("%1: dropping a waiting job failed").arg(F->Name), e);
        }
    }
}

bool TRpcWorkQueue::WaitIdle(int aMs) {
    std::unique_lock<std::mutex> lock(F->Lock);
    return F->Changed.wait_for(lock, std::chrono::milliseconds(std::max(0, aMs)),
                               [&] { return F->Running == 0 && F->Jobs.empty(); });
}

bool TRpcWorkQueue::Join(int aMs) {
    std::vector<std::thread> threads;
    bool all = true;
    {
        std::unique_lock<std::mutex> lock(F->Lock);
        F->Quit = true;
        F->Wake.notify_all();
        const auto ended = [&] { return F->Alive == 0; };
        // With a non-negative aMs this waits up to that long for every worker to end; a negative
        // aMs waits without limit further below.
        if (aMs >= 0) all = F->Changed.wait_for(lock, std::chrono::milliseconds(aMs), ended);
        // Workers without a job are on their way out: only one held by its job is ever left behind.
        if (!all && F->Running == 0) {
            F->Changed.wait(lock, ended);
            all = true;
        }
        if (aMs < 0) F->Changed.wait(lock, ended);
        threads.swap(F->Threads);
    }
    for (std::thread& t : threads) {
        if (!t.joinable()) continue;
        // Threads are detached only when the timed wait ran out while a worker was still in its
        // job; the shared state stays alive for that worker.
        if (all || aMs < 0)
            t.join();
        else
            t.detach();
    }
    return all;
}

int TRpcWorkQueue::Waiting() const {
    std::lock_guard<std::mutex> guard(F->Lock);
    return static_cast<int>(F->Jobs.size());
}

int TRpcWorkQueue::Running() const {
    std::lock_guard<std::mutex> guard(F->Lock);
    return F->Running;
}

int TRpcWorkQueue::Limit() const {
    // Limit is set only in the constructor, so it is read without the lock.
    return F->Limit;
}

}  // namespace nuv::rpc
