#include "data/MemoryDataPoolUnt.h"

#include "data/CdsDSSMUnt.h"
#include "data/GlobalsUnt.h"
#include "util/NuvException.h"
#include "util/NuvLoggerUnt.h"

#include <algorithm>
#include <atomic>

namespace nuv {
namespace {

std::atomic<TMemoryDataPool*> GMemoryDataPool{nullptr};

constexpr int TemporaryTag = 5;

bool RemoveFrom(std::vector<TCdsDSSM*>& aList, TCdsDSSM* aModule) {
    auto it = std::find(aList.begin(), aList.end(), aModule);
    if (it == aList.end()) return false;
    aList.erase(it);
    return true;
}

}  // namespace

TMemoryDataPool* MemoryDataPool() {
    return GMemoryDataPool.load();
}
void SetMemoryDataPool(TMemoryDataPool* aPool) {
    GMemoryDataPool.store(aPool);
}

TMemoryDataPool::TMemoryDataPool() = default;

TMemoryDataPool::~TMemoryDataPool() {
    std::lock_guard<std::mutex> guard(FMutex);
    for (auto* list : {&FFreelist, &FUsedList}) {
        for (TCdsDSSM* module : *list) {
            delete module;
            --FCount;
        }
        list->clear();
    }
}

TCdsDSSM* TMemoryDataPool::NewObj() {
    if (PoolSettings.MaxPoolCount != 0 && FCount >= PoolSettings.MaxPoolCount) return nullptr;
    auto* module = new TCdsDSSM();
    ++FCount;
    return module;
}

void TMemoryDataPool::Init() {
    while (static_cast<std::int32_t>(FFreelist.size()) < PoolSettings.LocalPoolSize) {
        TCdsDSSM* module = NewObj();
        if (!module) break;  // a bound below the pool size: nothing more can be made
        FFreelist.push_back(module);
    }
}

TCdsDSSM* TMemoryDataPool::Lock() {
    std::lock_guard<std::mutex> guard(FMutex);
    try {
        if (!FFreelist.empty()) {
            TCdsDSSM* module = FFreelist.front();
            FFreelist.erase(FFreelist.begin());
            FUsedList.push_back(module);
            return module;
        }
        TCdsDSSM* module = NewObj();
        if (module) module->Tag = TemporaryTag;
        return module;
    } catch (const std::exception& e) {
        TNuvLogger::Log(TLogLevel::Custom1, QStringLiteral("TMemoryDataPool.Lock"), e);
        return nullptr;
    }
}

void TMemoryDataPool::Unlock(TCdsDSSM* Value) {
    if (!Value) return;
    std::lock_guard<std::mutex> guard(FMutex);
    try {
        if (Value->Tag != TemporaryTag &&
            std::find(FUsedList.begin(), FUsedList.end(), Value) == FUsedList.end()) {
            // Not lent by this pool (or given back twice): taking it would own it twice.
            throw ENuvException(QStringLiteral("归还的内存数据模块不属于内存数据池"));
        }
        Value->CleanMemory();
        if (Value->Tag == TemporaryTag) {
            delete Value;
            --FCount;
        } else if (static_cast<std::int32_t>(FFreelist.size()) < PoolSettings.LocalPoolSize) {
            RemoveFrom(FUsedList, Value);
            FFreelist.push_back(Value);
        } else {
            RemoveFrom(FUsedList, Value);
            delete Value;
            --FCount;
        }
    } catch (const std::exception& e) {
        TNuvLogger::Log(TLogLevel::Custom1, QStringLiteral("TMemoryDataPool.Unlock"), e);
    }
}

std::int32_t TMemoryDataPool::Count() const {
    std::lock_guard<std::mutex> guard(FMutex);
    return FCount;
}

int TMemoryDataPool::FreeCount() const {
    std::lock_guard<std::mutex> guard(FMutex);
    return static_cast<int>(FFreelist.size());
}

int TMemoryDataPool::UsedCount() const {
    std::lock_guard<std::mutex> guard(FMutex);
    return static_cast<int>(FUsedList.size());
}

TCdsDSSMLoan::TCdsDSSMLoan(TMemoryDataPool* aPool) : FPool(aPool), FModule(aPool ? aPool->Lock() : nullptr) {}

TCdsDSSMLoan::~TCdsDSSMLoan() {
    if (FPool) FPool->Unlock(FModule);
}

}  // namespace nuv
