// Per-thread database access of the headquarters server: every worker thread gets its own local pool of
// connection modules (filled with the server's database settings) and makes it the pool that DBPool()
// returns on that thread, so rule code and handlers only ever use connections opened on their thread.
// EnterThread / LeaveThread: any thread, for itself.
#pragma once

#include "data/DBConnectionUnt.h"

#include <atomic>
#include <cstdint>

namespace nuv {
class TDBPool;
}

namespace nuv::hq {

class THqDatabase {
  public:
    explicit THqDatabase(TDBConnectionSettings aSettings);
    // Pools of threads that still run are freed when those threads end.
    ~THqDatabase();
    THqDatabase(const THqDatabase&) = delete;
    THqDatabase& operator=(const THqDatabase&) = delete;

    // The calling thread's pool of this database, made and filled on first use; it is also made the
    // pool that DBPool() returns on this thread.
    TDBPool& EnterThread();
    // Frees the calling thread's pool of this database (and unsets it as the thread's DBPool()).
    void LeaveThread();
    // Pools made so far, over all threads (for tests).
    int PoolsMade() const { return FPoolsMade.load(); }

    const TDBConnectionSettings& Settings() const { return FSettings; }

  private:
    TDBConnectionSettings FSettings;
    // Tells this object's entries in the per-thread tables apart from those of an earlier one.
    std::uint64_t FId;
    std::atomic<int> FPoolsMade{0};
};

// The settings of the server's database from its configuration's [Database] section.
TDBConnectionSettings HqConnectionSettings(const db::TConnectParams& aParams);

}  // namespace nuv::hq
