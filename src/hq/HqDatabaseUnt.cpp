#include "hq/HqDatabaseUnt.h"

#include "data/DBPoolUnt.h"

#include <map>
#include <memory>

namespace nuv::hq {

namespace {
std::atomic<std::uint64_t> GNextId{1};

struct TThreadPools {
    std::map<std::uint64_t, std::unique_ptr<TDBPool>> Pools;
    ~TThreadPools() {
        SetThreadDBPool(nullptr);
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
    s.VendorLib = QString::fromLatin1(DefaultVendorLib);
    return s;
}

THqDatabase::THqDatabase(TDBConnectionSettings aSettings)
    : FSettings(std::move(aSettings)), FId(GNextId.fetch_add(1)) {}

THqDatabase::~THqDatabase() {
    LeaveThread();
}

TDBPool& THqDatabase::EnterThread() {
    std::unique_ptr<TDBPool>& slot = ThreadPools().Pools[FId];
    if (!slot) {
        auto pool = std::make_unique<TDBPool>();
        pool->SetConnectionSettings(FSettings);
        pool->Init();
        ++FPoolsMade;
        slot = std::move(pool);
    }
    SetThreadDBPool(slot.get());
    return *slot;
}

void THqDatabase::LeaveThread() {
    auto& pools = ThreadPools().Pools;
    const auto it = pools.find(FId);
    if (it == pools.end()) return;
    if (DBPool() == it->second.get()) SetThreadDBPool(nullptr);
    pools.erase(it);
}

}  // namespace nuv::hq
