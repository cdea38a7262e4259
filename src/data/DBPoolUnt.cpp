#include "data/DBPoolUnt.h"

#include "data/DBConnectionUnt.h"
#include "data/GlobalsUnt.h"
#include "util/NuvClock.h"
#include "util/NuvException.h"
#include "util/NuvLoggerUnt.h"

#include <algorithm>
#include <atomic>

namespace nuv {
namespace {

std::atomic<TDBPool*> GDBPool{nullptr};
thread_local TDBPool* GThreadDBPool = nullptr;

// Marks a module that lives outside both lists and is destroyed when it comes back.
constexpr int TemporaryTag = 5;
// A mass disconnect happens at most once in this many milliseconds.
constexpr std::uint32_t DisconnectAllIntervalMs = 5000;

bool RemoveFrom(std::vector<TDBConnection*>& aList, TDBConnection* aModule) {
    auto it = std::find(aList.begin(), aList.end(), aModule);
    if (it == aList.end()) return false;
    aList.erase(it);
    return true;
}

}  // namespace

TDBPool* DBPool() {
    if (GThreadDBPool) return GThreadDBPool;
    return GDBPool.load();
}
void SetDBPool(TDBPool* aPool) {
    GDBPool.store(aPool);
}
void SetThreadDBPool(TDBPool* aPool) {
    GThreadDBPool = aPool;
}

TDBPool::TDBPool() = default;

TDBPool::~TDBPool() {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    for (auto* list : {&FFreelist, &FUsedList}) {
        for (TDBConnection* module : *list) {
            try {
                module->DisConnectDB();
            } catch (const std::exception& e) {
                LogError(QStringLiteral("TDBPool.Destroy"), e);
            }
            delete module;
            --FCount;
        }
        list->clear();
    }
}

TDBConnection* TDBPool::NewObj() {
    if (PoolSettings.MaxPoolCount != 0 && FCount >= PoolSettings.MaxPoolCount) return nullptr;
    auto* module = FSettings ? new TDBConnection(*FSettings) : new TDBConnection();
    module->OnNotifyDBConnLose = [this](TDBConnection* aSender) { NotifyDBConnLose(aSender); };
    ++FCount;
    return module;
}

void TDBPool::Init() {
    while (static_cast<std::int32_t>(FFreelist.size()) < PoolSettings.LocalPoolSize) {
        TDBConnection* module = NewObj();
        if (!module) break;  // a bound below the pool size: nothing more can be made
        module->TimeStamp = Clock().Ticks();
        module->ConnectDB();
        FFreelist.push_back(module);
    }
}

TDBConnection* TDBPool::Lock() {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    TDBConnection* module = nullptr;
    try {
        if (!FFreelist.empty()) {
            module = FFreelist.front();
            FFreelist.erase(FFreelist.begin());
            FUsedList.push_back(module);
            if (!module->Connected()) module->ConnectDB();
        } else {
            module = NewObj();
            if (module) {
                module->Tag = TemporaryTag;
                module->ConnectDB();
            }
        }
    } catch (const std::exception& e) {
        LogError(QStringLiteral("TDBPool.Lock"), e);
        if (module) {
            // A module that failed half-way is not handed out; keep the pool's books straight.
            RemoveFrom(FUsedList, module);
            delete module;
            --FCount;
        }
        return nullptr;
    }
    return module;
}

void TDBPool::Unlock(TDBConnection* Value) {
    if (!Value) return;
    std::lock_guard<std::recursive_mutex> guard(FLock);
    try {
        if (Value->Tag == TemporaryTag) {
            Value->DisConnectDB();
            delete Value;
            --FCount;
        } else if (!RemoveFrom(FUsedList, Value)) {
            // Not lent by this pool (or given back twice): taking it would own it twice.
            throw ENuvException(QStringLiteral("归还的数据库连接不属于连接池"));
        } else if (static_cast<std::int32_t>(FFreelist.size()) < PoolSettings.LocalPoolSize) {
            Value->TimeStamp = Clock().Ticks();
            FFreelist.push_back(Value);
        } else {
            Value->DisConnectDB();
            delete Value;
            --FCount;
        }
    } catch (const std::exception& e) {
        LogError(QStringLiteral("TDBPool.Unlock"), e);
    }
}

void TDBPool::SetConnectionSettings(const TDBConnectionSettings& aSettings) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    FSettings = std::make_unique<TDBConnectionSettings>(aSettings);
}

void TDBPool::NotifyDBConnLose(TDBConnection* /*Sender*/) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (!FDisAllConnDone || TicksSince(FDisAllConnTime) > DisconnectAllIntervalMs) {
        try {
            for (auto it = FFreelist.rbegin(); it != FFreelist.rend(); ++it) (*it)->DisConnectDB();
        } catch (const std::exception& e) {
            LogError(QStringLiteral("TDBPool.NotifyDBConnLose"), e);
        }
        FDisAllConnTime = Clock().Ticks();
        FDisAllConnDone = true;
    }
}

std::int32_t TDBPool::Count() const {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    return FCount;
}

int TDBPool::FreeCount() const {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    return static_cast<int>(FFreelist.size());
}

int TDBPool::UsedCount() const {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    return static_cast<int>(FUsedList.size());
}

TDBConnectionLoan::TDBConnectionLoan(TDBPool* aPool)
    : FPool(aPool), FModule(aPool ? aPool->Lock() : nullptr) {}

TDBConnectionLoan::~TDBConnectionLoan() {
    if (FPool) FPool->Unlock(FModule);
}

}  // namespace nuv
