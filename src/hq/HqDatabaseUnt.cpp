#include "hq/HqDatabaseUnt.h"

#include "data/DBPoolUnt.h"
#include "data/EngineContextUnt.h"
#include "data/MemoryDataPoolUnt.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace nuv::hq {

struct THqDatabase::TRegistry {
    // Guards Pools: workers add and remove their own, PoolUse reads them all.
    std::mutex Lock;
    std::set<const TDBPool*> Pools;
};

namespace {
std::atomic<std::uint64_t> GNextId{1};

// A worker's engine context of one THqDatabase, listed in that database's registry while it lives.
struct TThreadEntry {
    std::unique_ptr<TEngineContext> Context;
    std::shared_ptr<THqDatabase::TRegistry> Registry;
    ~TThreadEntry() {
        if (Registry && Context) {
            std::lock_guard<std::mutex> guard(Registry->Lock);
            Registry->Pools.erase(Context->LocalPool());
        }
    }
};

// A worker's engine contexts: rules run locally on this thread's own connections.
struct TThreadPools {
    std::map<std::uint64_t, TThreadEntry> Pools;
    ~TThreadPools() {
        TEngineContext::SetCurrent(nullptr);
        Pools.clear();
    }
};

// This thread's pools, one per THqDatabase (by id); freed when the thread ends.
TThreadPools& ThreadPools() {
    thread_local TThreadPools pools;
    return pools;
}
}  // namespace

TDBConnectionSettings HqConnectionSettings(const db::TConnectParams& aParams) {
    TDBConnectionSettings s;
    switch (aParams.Kind) {
        case db::TDriverKind::SQLite:
            s.DriverID = QStringLiteral("SQLITE");
            break;
        case db::TDriverKind::PostgreSQL:
            s.DriverID = QStringLiteral("PG");
            break;
        case db::TDriverKind::SqlServer:
            s.DriverID = QStringLiteral("MSSQL");
            break;
    }
    s.Params = aParams;
    // No value a statement makes at headquarters need be larger; a caller's "randomblob(900000000)" fails
    // at once instead of taking the memory.
    if (s.Params.MaxValueBytes == 0) s.Params.MaxValueBytes = 64 << 20;
    s.VendorLib = QString::fromLatin1(DefaultVendorLib);
    return s;
}

THqDatabase::THqDatabase(TDBConnectionSettings aSettings)
    : FSettings(std::move(aSettings)), FId(GNextId.fetch_add(1)), FRegistry(std::make_shared<TRegistry>()) {
    // The in-memory modules are shared by the workers: the pool lends each to one rule at a time.
    FMemoryPool = std::make_unique<TMemoryDataPool>(FShared);
    FMemoryPool->Init();
    // The workers' connections share one fault seam, idle unless a test arms it.
    FShared.StatementFaults = std::make_shared<db::TStatementFaults>();
}

THqDatabase::~THqDatabase() {
    LeaveThread();
}

TDBPool& THqDatabase::EnterThread() {
    TThreadEntry& entry = ThreadPools().Pools[FId];
    std::unique_ptr<TEngineContext>& slot = entry.Context;
    if (!slot) {
        auto context = std::make_unique<TEngineContext>();
        context->PoolSettings = FShared.PoolSettings;
        context->StatementFaults = FShared.StatementFaults;
        context->ShareServerStateOf(FShared);
        auto pool = std::make_unique<TDBPool>(*context);
        pool->SetConnectionSettings(FSettings);
        pool->Init();
        context->OwnLocalPool(std::move(pool));
        context->SetMemoryPool(FMemoryPool.get());
        ++FPoolsMade;
        slot = std::move(context);
        entry.Registry = FRegistry;
        std::lock_guard<std::mutex> guard(FRegistry->Lock);
        FRegistry->Pools.insert(slot->LocalPool());
    }
    slot->UseLocalClock = FShared.UseLocalClock;
    TEngineContext::SetCurrent(slot.get());
    return *slot->LocalPool();
}

void THqDatabase::LeaveThread() {
    auto& pools = ThreadPools().Pools;
    const auto it = pools.find(FId);
    if (it == pools.end()) return;
    if (TEngineContext::Current() == it->second.Context.get()) TEngineContext::SetCurrent(nullptr);
    pools.erase(it);
}

THqDatabase::TPoolUse THqDatabase::PoolUse() const {
    TPoolUse use;
    use.Failures = FShared.ServerState().Get<TDBPoolFailures>().Count.load();
    std::lock_guard<std::mutex> guard(FRegistry->Lock);
    for (const TDBPool* pool : FRegistry->Pools) {
        ++use.Pools;
        use.Open += pool->Count();
        use.InUse += pool->UsedCount();
    }
    return use;
}

}  // namespace nuv::hq
