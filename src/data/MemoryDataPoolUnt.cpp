#include "data/MemoryDataPoolUnt.h"

#include "data/CdsDSSMUnt.h"
#include "data/EngineContextUnt.h"
#include "util/NuvException.h"
#include "util/NuvLoggerUnt.h"

#include <atomic>

namespace nuv {
namespace {

// Marks a module that the pool made because none was free; it is destroyed when it comes back.
constexpr int TemporaryTag = 5;

}  // namespace

TMemoryDataPool::TMemoryDataPool() : TMemoryDataPool(TEngineContext::Require()) {}

TMemoryDataPool::TMemoryDataPool(TEngineContext& aContext)
    : FContext(aContext),
      FModules(
          [] { return std::make_unique<TCdsDSSM>(); },
          [this] {
              return TPoolLimits{FContext.PoolSettings.LocalPoolSize, FContext.PoolSettings.MaxPoolCount};
          }) {}

TMemoryDataPool::~TMemoryDataPool() = default;

std::unique_ptr<TCdsDSSM> TMemoryDataPool::NewObj() {
    if (FContext.PoolSettings.MaxPoolCount != 0 && FModules.Count() >= FContext.PoolSettings.MaxPoolCount)
        return nullptr;
    return std::make_unique<TCdsDSSM>();
}

void TMemoryDataPool::Init() {
    FModules.Fill();
}

TCdsDSSM* TMemoryDataPool::Lock() {
    try {
        TObjectPool<TCdsDSSM>::TLoan loan = FModules.Lend();
        if (loan && loan.Temporary()) loan->Tag = TemporaryTag;
        return loan.Release();
    } catch (const std::exception& e) {
        TNuvLogger::Log(TLogLevel::Custom1, QStringLiteral("TMemoryDataPool.Lock"), e);
        return nullptr;
    }
}

void TMemoryDataPool::Unlock(TCdsDSSM* Value) {
    if (!Value) return;
    try {
        // Not lent by this pool (or given back twice): taking it would own it twice.
        if (!FModules.IsLent(Value))
            throw ENuvException(QStringLiteral("归还的内存数据模块不属于内存数据池"));
        // Emptied before anyone else can have it, so that no data leaks from one use to the next.
        try {
            Value->CleanMemory();
        } catch (...) {
            // A module that could not be emptied is not lent again.
            FModules.Discard(Value);
            throw;
        }
        FModules.Return(Value);
    } catch (const std::exception& e) {
        TNuvLogger::Log(TLogLevel::Custom1, QStringLiteral("TMemoryDataPool.Unlock"), e);
    }
}

std::int32_t TMemoryDataPool::Count() const {
    return FModules.Count();
}

int TMemoryDataPool::FreeCount() const {
    return FModules.FreeCount();
}

int TMemoryDataPool::UsedCount() const {
    return FModules.LentCount();
}

TCdsDSSMLoan::TCdsDSSMLoan(TMemoryDataPool* aPool) : FPool(aPool), FModule(aPool ? aPool->Lock() : nullptr) {}

TCdsDSSMLoan::~TCdsDSSMLoan() {
    if (FPool) FPool->Unlock(FModule);
}

}  // namespace nuv
