// Per-thread connections to the headquarters database: each worker thread of the server opens its own
// connection on first use and keeps it until the thread ends or the connection is lost. A connection is
// only ever used on the thread that opened it. ThreadConnection: any thread (for itself).
#pragma once

#include "platform/db/ConnectParams.h"

#include <atomic>
#include <cstdint>

namespace nuv::db {
class TSqlConnection;
}

namespace nuv::hq {

class THqDatabase {
  public:
    explicit THqDatabase(db::TConnectParams aParams);
    // Connections of threads that are still running are closed when those threads end.
    ~THqDatabase();
    THqDatabase(const THqDatabase&) = delete;
    THqDatabase& operator=(const THqDatabase&) = delete;

    // The calling thread's connection, opened now when it has none or its connection was lost.
    // Raises the database layer's exception when the database cannot be opened.
    db::TSqlConnection& ThreadConnection();
    // Closes the calling thread's connection (the next ThreadConnection opens a fresh one).
    void DropThreadConnection();
    // Connections opened so far, over all threads (for tests and the status line).
    int OpenedCount() const { return FOpened.load(); }

    const db::TConnectParams& Params() const { return FParams; }

  private:
    db::TConnectParams FParams;
    // Tells this object's entries in the per-thread tables apart from those of an earlier one.
    std::uint64_t FId;
    std::atomic<int> FOpened{0};
};

}  // namespace nuv::hq
