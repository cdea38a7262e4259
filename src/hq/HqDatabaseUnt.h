// Per-thread database access of the headquarters server: every worker thread gets its own engine context
// (rules run locally) with its own local pool of connection modules (filled with the server's database
// settings) and the in-memory pool the workers share, and runs it as the thread's context, so rule code
// and handlers only ever use connections opened on their thread.
// EnterThread / LeaveThread: any thread, for itself.
#pragma once

#include "data/DBConnectionUnt.h"
#include "data/EngineContextUnt.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace nuv {
class TDBPool;
class TMemoryDataPool;
}  // namespace nuv

namespace nuv::hq {

class THqDatabase {
  public:
    explicit THqDatabase(TDBConnectionSettings aSettings);
    // Pools of threads that still run are freed when those threads end.
    ~THqDatabase();
    THqDatabase(const THqDatabase&) = delete;
    THqDatabase& operator=(const THqDatabase&) = delete;

    // The calling thread's pool of this database, made and filled on first use, in the thread's engine
    // context of this database, which becomes the context the thread runs.
    TDBPool& EnterThread();
    // Frees the calling thread's pool of this database (and unsets it as the thread's DBPool()).
    void LeaveThread();
    // Pools made so far, over all threads (for tests).
    int PoolsMade() const { return FPoolsMade.load(); }

    // The connection modules of the threads' pools of this database now. Any thread.
    struct TPoolUse {
        int Pools = 0;
        int Open = 0;
        int InUse = 0;
        // Loans that found no connection, since this object was made.
        std::int64_t Failures = 0;
    };
    TPoolUse PoolUse() const;

    // The live pools of every thread, shared with the threads' entries, which leave it as they go
    // (also when they outlive this object).
    struct TRegistry;

    const TDBConnectionSettings& Settings() const { return FSettings; }
    // PostgreSQL: the database has row-level security for shops; connections opened from now on take the
    // shop's role in a shop's transactions. Call before the server starts.
    void EnableRowSecurity() { FSettings.Params.RowSecurity = true; }
    // What every worker's context starts from and takes again at each EnterThread: the pool sizes and
    // UseLocalClock (the clock query answers from this machine's clock instead of the database's).
    // Set it before the server starts, or between calls.
    TEngineContext& Shared() { return FShared; }

  private:
    TDBConnectionSettings FSettings;
    // Tells this object's entries in the per-thread tables apart from those of an earlier one.
    std::uint64_t FId;
    std::atomic<int> FPoolsMade{0};
    std::shared_ptr<TRegistry> FRegistry;
    TEngineContext FShared;
    std::unique_ptr<TMemoryDataPool> FMemoryPool;
};

// The settings of the server's database from its configuration's [Database] section.
TDBConnectionSettings HqConnectionSettings(const db::TConnectParams& aParams);

}  // namespace nuv::hq
