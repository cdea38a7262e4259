// A fault seam for tests: a hook run before every statement (and transaction start and commit) of the
// connections that share one object. The hook may raise EDbException (the statement fails as a database
// error would), wait (a stalled database) or change data from another connection (another writer).
// Any thread; the hook runs on the connection's thread. Costs one atomic load per statement when unset.
#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <mutex>

#include "platform/db/SqlParams.h"

namespace nuv::db {

class TStatementFaults {
  public:
    // aSql is the statement as the database receives it; "BEGIN" and "COMMIT" stand for a transaction's
    // start and commit where the driver does not send them as statements.
    using THook = std::function<void(const QString& aSql)>;

    // Replaces the hook; an empty one removes it.
    void Set(THook aHook) {
        std::lock_guard<std::mutex> guard(FLock);
        FHook = std::move(aHook);
        FArmed.store(static_cast<bool>(FHook), std::memory_order_release);
    }

    void Run(const QString& aSql) const {
        if (!FArmed.load(std::memory_order_acquire)) return;
        THook hook;
        {
            std::lock_guard<std::mutex> guard(FLock);
            hook = FHook;
        }
        if (hook) hook(aSql);
    }

    // Sees the statements of the rendered path as the program wrote them (SQL Server text, before the
    // dialect renders it and the parameters are bound), with their parameters: what SQL Server would
    // receive, for tests that check the texts. Replaces the hook; an empty one removes it.
    using TWrittenHook = std::function<void(const QString& aSqlServerText, const TSqlParams& aParams)>;
    void SetWritten(TWrittenHook aHook) {
        std::lock_guard<std::mutex> guard(FLock);
        FWritten = std::move(aHook);
        FWrittenArmed.store(static_cast<bool>(FWritten), std::memory_order_release);
    }
    void RunWritten(const QString& aSqlServerText, const TSqlParams& aParams) const {
        if (!FWrittenArmed.load(std::memory_order_acquire)) return;
        TWrittenHook hook;
        {
            std::lock_guard<std::mutex> guard(FLock);
            hook = FWritten;
        }
        if (hook) hook(aSqlServerText, aParams);
    }

  private:
    std::atomic<bool> FArmed{false};
    std::atomic<bool> FWrittenArmed{false};
    // Guards FHook and FWritten; the armed flags spare an unarmed statement the lock.
    mutable std::mutex FLock;
    THook FHook;
    TWrittenHook FWritten;
};

}  // namespace nuv::db
