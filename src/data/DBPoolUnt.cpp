#include "data/DBPoolUnt.h"

#include "platform/db/SqlConnection.h"

#include "data/DBConnectionUnt.h"
#include "data/EngineContextUnt.h"
#include "util/NuvClock.h"
#include "util/NuvException.h"
#include "util/NuvLoggerUnt.h"

#include <atomic>

namespace nuv {
namespace {

// Marks a module that the pool made because none was free; it is destroyed when it comes back.
constexpr int TemporaryTag = 5;
// A mass disconnect happens at most once in this many milliseconds.
constexpr std::uint32_t DisconnectAllIntervalMs = 5000;

}  // namespace

TDBPool::TDBPool() : TDBPool(TEngineContext::Require()) {}

TDBPool::TDBPool(TEngineContext& aContext)
    : FContext(aContext),
      FModules(
          [this] { return MakeModule(); },
          [this] {
              return TPoolLimits{FContext.PoolSettings.LocalPoolSize, FContext.PoolSettings.MaxPoolCount};
          }) {}

// The modules close their connections as they are destroyed, free ones first (FModules' order).
TDBPool::~TDBPool() = default;

std::unique_ptr<TDBConnection> TDBPool::MakeModule() {
    std::unique_ptr<TDBConnection> module;
    {
        std::lock_guard<std::mutex> guard(FStateLock);
        module = FSettings ? std::make_unique<TDBConnection>(*FSettings) : std::make_unique<TDBConnection>();
    }
    module->OnNotifyDBConnLose = [this](TDBConnection* aSender) { NotifyDBConnLose(aSender); };
    if (FContext.StatementFaults) module->dbConn().SetStatementFaults(FContext.StatementFaults);
    module->dbConn().SetRowScopeSource(&FContext.RowScope);
    return module;
}

std::unique_ptr<TDBConnection> TDBPool::NewObj() {
    if (FContext.PoolSettings.MaxPoolCount != 0 && FModules.Count() >= FContext.PoolSettings.MaxPoolCount)
        return nullptr;
    return MakeModule();
}

void TDBPool::Init() {
    FModules.Fill([](TDBConnection& aModule) {
        aModule.TimeStamp = Clock().Ticks();
        aModule.ConnectDB();
    });
}

namespace {
// The calling thread's own module (TDBPool::TThreadModule) and the pool it stands in for.
thread_local const TDBPool* GThreadPool = nullptr;
thread_local TDBConnection* GThreadModule = nullptr;
}  // namespace

TDBPool::TThreadModule::TThreadModule(TDBPool& aPool, TDBConnection& aModule)
    : FPreviousPool(GThreadPool), FPreviousModule(GThreadModule) {
    GThreadPool = &aPool;
    GThreadModule = &aModule;
}

TDBPool::TThreadModule::~TThreadModule() {
    GThreadPool = FPreviousPool;
    GThreadModule = FPreviousModule;
}

TDBConnection* TDBPool::Lock() {
    if (GThreadPool == this) {
        if (!GThreadModule->Connected()) GThreadModule->ConnectDB();
        return GThreadModule;
    }
    TObjectPool<TDBConnection>::TLoan loan;
    try {
        loan = FModules.LendRecent();
        if (!loan) {
            FContext.ServerState().Get<TDBPoolFailures>().Count.fetch_add(1, std::memory_order_relaxed);
            return nullptr;
        }
        // Connecting happens outside the pool lock: the module is already this borrower's.
        if (loan.Temporary()) {
            loan->Tag = TemporaryTag;
            loan->ConnectDB();
        } else if (!loan->Connected()) {
            loan->ConnectDB();
        }
        return loan.Release();
    } catch (const std::exception& e) {
        LogError(QStringLiteral("TDBPool.Lock"), e);
        // A module that failed half-way is not handed out.
        loan.Discard();
        FContext.ServerState().Get<TDBPoolFailures>().Count.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
}

void TDBPool::Unlock(TDBConnection* Value) {
    if (!Value || (GThreadPool == this && Value == GThreadModule)) return;
    try {
        // Not lent by this pool (or given back twice): taking it would own it twice.
        if (!FModules.IsLent(Value)) throw ENuvException(QStringLiteral("归还的数据库连接不属于连接池"));
        if (!FModules.IsTemporary(Value)) Value->TimeStamp = Clock().Ticks();
        FModules.Return(Value);
    } catch (const std::exception& e) {
        LogError(QStringLiteral("TDBPool.Unlock"), e);
    }
}

void TDBPool::SetConnectionSettings(const TDBConnectionSettings& aSettings) {
    std::lock_guard<std::mutex> guard(FStateLock);
    FSettings = std::make_unique<TDBConnectionSettings>(aSettings);
}

void TDBPool::NotifyDBConnLose(TDBConnection* /*Sender*/) {
    {
        std::lock_guard<std::mutex> guard(FStateLock);
        if (FDisAllConnDone && TicksSince(FDisAllConnTime) <= DisconnectAllIntervalMs) return;
        FDisAllConnTime = Clock().Ticks();
        FDisAllConnDone = true;
    }
    // Each free module is taken out of the free list while it is closed; lent ones are not touched. A
    // closed free module is opened again by the Lock that next takes it.
    try {
        FModules.VisitFree([](TObjectPool<TDBConnection>::TLoan& aLoan) { aLoan->DisConnectDB(); });
    } catch (const std::exception& e) {
        LogError(QStringLiteral("TDBPool.NotifyDBConnLose"), e);
    }
}

std::int32_t TDBPool::Count() const {
    return FModules.Count();
}

int TDBPool::FreeCount() const {
    return FModules.FreeCount();
}

int TDBPool::UsedCount() const {
    return FModules.LentCount();
}

TDBConnectionLoan::TDBConnectionLoan(TDBPool* aPool)
    : FPool(aPool), FModule(aPool ? aPool->Lock() : nullptr) {}

TDBConnectionLoan::~TDBConnectionLoan() {
    if (FPool) FPool->Unlock(FModule);
}

}  // namespace nuv
