// The pool under the local, in-memory and remote pools: owns its objects, keeps a number of them free,
// lends them with scoped loans, makes temporary ones when none is free, and keeps an optional bound on the
// total. Any thread. The lock only guards the lists: objects are made, prepared, visited and destroyed
// without it, so a slow object (a network connection) never holds up the other borrowers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace nuv {

struct TPoolLimits {
    // Free objects kept ready; an object that comes back while this many are free is destroyed.
    std::int32_t KeepFree = 0;
    // Objects the pool may own at once (free, lent, temporary, being made); 0: no bound.
    std::int32_t MaxCount = 0;
};

template <class T>
class TObjectPool {
  public:
    using TFactory = std::function<std::unique_ptr<T>()>;
    // Read at every decision, so that a change of the settings takes effect at once.
    using TLimitsSource = std::function<TPoolLimits()>;
    using TPrepare = std::function<void(T&)>;

    enum class TReturn { Kept, Destroyed, NotLent };

    // One lent object; gives it back when it goes out of scope. Move-only.
    class TLoan {
      public:
        TLoan() = default;
        TLoan(TLoan&& aOther) noexcept { *this = std::move(aOther); }
        TLoan& operator=(TLoan&& aOther) noexcept {
            if (this != &aOther) {
                Reset();
                FPool = std::exchange(aOther.FPool, nullptr);
                FObject = std::exchange(aOther.FObject, nullptr);
                FTemporary = std::exchange(aOther.FTemporary, false);
            }
            return *this;
        }
        ~TLoan() { Reset(); }
        TLoan(const TLoan&) = delete;
        TLoan& operator=(const TLoan&) = delete;

        T* Get() const { return FObject; }
        T* operator->() const { return FObject; }
        T& operator*() const { return *FObject; }
        explicit operator bool() const { return FObject != nullptr; }
        // Made because no object was free; destroyed when it comes back.
        bool Temporary() const { return FTemporary; }

        // Gives the object back now.
        void Reset() {
            if (FPool && FObject) FPool->Return(FObject);
            Forget();
        }
        // Destroys the object instead of giving it back (it failed half-way, or it is too old).
        void Discard() {
            if (FPool && FObject) FPool->Discard(FObject);
            Forget();
        }
        // Ends the scope without giving the object back: the caller gives it back with Return().
        T* Release() {
            T* object = FObject;
            Forget();
            return object;
        }

      private:
        friend class TObjectPool;
        TLoan(TObjectPool* aPool, T* aObject, bool aTemporary)
            : FPool(aPool), FObject(aObject), FTemporary(aTemporary) {}
        void Forget() {
            FPool = nullptr;
            FObject = nullptr;
            FTemporary = false;
        }

        TObjectPool* FPool = nullptr;
        T* FObject = nullptr;
        bool FTemporary = false;
    };

    TObjectPool(TFactory aFactory, TLimitsSource aLimits)
        : FFactory(std::move(aFactory)), FLimits(std::move(aLimits)) {}
    // Destroys the free objects, then the lent and temporary ones. REQUIRES: no borrower uses them any
    // more (shutdown frees what is still out).
    ~TObjectPool() {
        std::vector<std::unique_ptr<T>> all;
        {
            std::lock_guard<std::mutex> guard(FLock);
            for (auto* list : {&FFree, &FLent, &FTemporary})
                for (auto& object : *list) all.push_back(std::move(object));
            FFree.clear();
            FLent.clear();
            FTemporary.clear();
            FCount = 0;
        }
        for (auto& object : all) object.reset();
    }
    TObjectPool(const TObjectPool&) = delete;
    TObjectPool& operator=(const TObjectPool&) = delete;

    // Makes free objects until KeepFree are free or the bound refuses; aPrepare runs on each new object
    // before it becomes free. An error of the factory or of aPrepare passes to the caller; that object is
    // dropped.
    void Fill(const TPrepare& aPrepare = {}) {
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(FLock);
                const TPoolLimits limits = FLimits();
                if (static_cast<std::int32_t>(FFree.size()) >= limits.KeepFree || Bounded(limits)) return;
                ++FCount;
            }
            std::unique_ptr<T> object = Make(aPrepare);
            std::lock_guard<std::mutex> guard(FLock);
            FFree.push_back(std::move(object));
        }
    }

    // Makes one free object while fewer than aBelowCount exist and the bound allows (a replacement);
    // aPrepare runs on it first. nullptr when none was made or the free list filled up meanwhile.
    T* AddFree(std::int32_t aBelowCount, const TPrepare& aPrepare = {}) {
        {
            std::lock_guard<std::mutex> guard(FLock);
            if (FCount >= aBelowCount || Bounded(FLimits())) return nullptr;
            ++FCount;
        }
        std::unique_ptr<T> object = Make(aPrepare);
        std::unique_ptr<T> doomed;
        T* added = nullptr;
        {
            std::lock_guard<std::mutex> guard(FLock);
            if (static_cast<std::int32_t>(FFree.size()) < FLimits().KeepFree) {
                added = object.get();
                FFree.push_back(std::move(object));
            } else {
                doomed = std::move(object);
                --FCount;
            }
        }
        return added;
    }

    // Lends the first free object, or a new temporary one when none is free. Never waits for an object to
    // come back. An empty loan when the bound refuses; an error of the factory passes to the caller.
    TLoan Lend() { return LendFrom(false); }
    // As Lend, with the object given back last instead of the first free one: a borrower that runs one
    // short operation after another keeps meeting the same object (its warm caches, its kept statements).
    TLoan LendRecent() { return LendFrom(true); }

  private:
    TLoan LendFrom(bool aRecent) {
        {
            std::lock_guard<std::mutex> guard(FLock);
            if (!FFree.empty()) {
                const auto from = aRecent ? std::prev(FFree.end()) : FFree.begin();
                T* object = from->get();
                FLent.push_back(std::move(*from));
                FFree.erase(from);
                return TLoan(this, object, false);
            }
            if (Bounded(FLimits())) return TLoan();
            ++FCount;
        }
        std::unique_ptr<T> object = Make({});
        T* raw = object.get();
        std::lock_guard<std::mutex> guard(FLock);
        FTemporary.push_back(std::move(object));
        return TLoan(this, raw, true);
    }

  public:
    // Lends aObject when it is still free (a visit of the keep-alive sweep); an empty loan otherwise.
    TLoan LendFree(T* aObject) {
        std::lock_guard<std::mutex> guard(FLock);
        auto it = Find(FFree, aObject);
        if (it == FFree.end()) return TLoan();
        FLent.push_back(std::move(*it));
        FFree.erase(it);
        return TLoan(this, aObject, false);
    }

    // Takes a lent object back: a temporary one is destroyed; another is kept at the end of the free list
    // while fewer than KeepFree are free, and destroyed otherwise. NotLent (given back twice, or not this
    // pool's): nothing happens.
    TReturn Return(T* aObject) {
        std::unique_ptr<T> doomed;  // destroyed after the lock is left
        std::lock_guard<std::mutex> guard(FLock);
        if (auto it = Find(FTemporary, aObject); it != FTemporary.end()) {
            doomed = TakeOut(FTemporary, it);
            --FCount;
            return TReturn::Destroyed;
        }
        auto it = Find(FLent, aObject);
        if (it == FLent.end()) return TReturn::NotLent;
        std::unique_ptr<T> object = TakeOut(FLent, it);
        if (static_cast<std::int32_t>(FFree.size()) < FLimits().KeepFree) {
            FFree.push_back(std::move(object));
            return TReturn::Kept;
        }
        doomed = std::move(object);
        --FCount;
        return TReturn::Destroyed;
    }

    // Destroys a lent object instead of keeping it.
    void Discard(T* aObject) {
        std::unique_ptr<T> doomed;
        std::lock_guard<std::mutex> guard(FLock);
        for (auto* list : {&FLent, &FTemporary}) {
            if (auto it = Find(*list, aObject); it != list->end()) {
                doomed = TakeOut(*list, it);
                --FCount;
                return;
            }
        }
    }

    // Visits the objects free at the start, last first, each lent for its visit so that aVisit runs
    // without the lock while borrowers get the other objects (or temporary ones); a visited object goes
    // back to the end of the free list unless aVisit discards it, so one visit reverses the free list.
    // An error of aVisit ends the visits and passes to the caller; the object in hand still goes back.
    void VisitFree(const std::function<void(TLoan&)>& aVisit) {
        const std::vector<T*> snapshot = FreeList();
        for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
            TLoan loan = LendFree(*it);
            if (loan) aVisit(loan);
        }
    }

    // Lent by this pool and not yet given back (temporary ones included).
    bool IsLent(const T* aObject) const {
        std::lock_guard<std::mutex> guard(FLock);
        return Find(FLent, aObject) != FLent.end() || Find(FTemporary, aObject) != FTemporary.end();
    }
    bool IsTemporary(const T* aObject) const {
        std::lock_guard<std::mutex> guard(FLock);
        return Find(FTemporary, aObject) != FTemporary.end();
    }

    // Objects owned: free, lent, temporary, and being made.
    std::int32_t Count() const {
        std::lock_guard<std::mutex> guard(FLock);
        return FCount;
    }
    int FreeCount() const {
        std::lock_guard<std::mutex> guard(FLock);
        return static_cast<int>(FFree.size());
    }
    // Lent pooled objects (the temporary ones are not counted here).
    int LentCount() const {
        std::lock_guard<std::mutex> guard(FLock);
        return static_cast<int>(FLent.size());
    }
    // The free list in its order (a snapshot, for inspection).
    std::vector<T*> FreeList() const {
        std::lock_guard<std::mutex> guard(FLock);
        std::vector<T*> list;
        list.reserve(FFree.size());
        for (const auto& object : FFree) list.push_back(object.get());
        return list;
    }

  private:
    using TList = std::vector<std::unique_ptr<T>>;

    bool Bounded(const TPoolLimits& aLimits) const {
        return aLimits.MaxCount != 0 && FCount >= aLimits.MaxCount;
    }

    static typename TList::const_iterator Find(const TList& aList, const T* aObject) {
        return std::find_if(aList.begin(), aList.end(), [&](const auto& o) { return o.get() == aObject; });
    }
    static typename TList::iterator Find(TList& aList, const T* aObject) {
        return std::find_if(aList.begin(), aList.end(), [&](const auto& o) { return o.get() == aObject; });
    }
    static std::unique_ptr<T> TakeOut(TList& aList, typename TList::iterator aAt) {
        std::unique_ptr<T> object = std::move(*aAt);
        aList.erase(aAt);
        return object;
    }
    // Makes and prepares one object whose place is counted already; gives the place up when that fails.
    std::unique_ptr<T> Make(const TPrepare& aPrepare) {
        try {
            std::unique_ptr<T> object = FFactory();
            if (!object) throw std::runtime_error("the pool's factory made no object");
            if (aPrepare) aPrepare(*object);
            return object;
        } catch (...) {
            std::lock_guard<std::mutex> guard(FLock);
            --FCount;
            throw;
        }
    }

    const TFactory FFactory;
    const TLimitsSource FLimits;
    // Guards the three lists only: objects are made, prepared and destroyed outside it.
    mutable std::mutex FLock;
    TList FFree;
    TList FLent;
    TList FTemporary;
    std::int32_t FCount = 0;
};

}  // namespace nuv
