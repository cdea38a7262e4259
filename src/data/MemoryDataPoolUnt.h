// The in-memory dataset pool: keeps LocalPoolSize TCdsDSSM modules ready for rules that work on small
// tables in memory and empties each module when it comes back. Lock and Unlock may be called from any
// thread; a lent module is used by one rule at a time.
#pragma once

#include "data/ObjectPoolUnt.h"

#include <cstdint>
#include <memory>

namespace nuv {

class TEngineContext;

class TCdsDSSM;

class TMemoryDataPool {
  public:
    // For the calling thread's engine context (raises ENuvException when it runs none), or for aContext:
    // the pool sizes come from it.
    TMemoryDataPool();
    explicit TMemoryDataPool(TEngineContext& aContext);
    // Frees every free module, then every lent one. REQUIRES: no loan is still out.
    ~TMemoryDataPool();
    TMemoryDataPool(const TMemoryDataPool&) = delete;
    TMemoryDataPool& operator=(const TMemoryDataPool&) = delete;

    // Fills the free list up to LocalPoolSize. Takes no lock: call it before any borrower exists.
    void Init();
    // The first free module, or a temporary one when none is free; nullptr when MaxPoolCount refuses
    // or creating one failed.
    TCdsDSSM* Lock();
    // Empties the module and takes it back; nullptr is ignored.
    void Unlock(TCdsDSSM* Value);
    // A new module, owned by the caller and not counted; nullptr when MaxPoolCount refuses.
    std::unique_ptr<TCdsDSSM> NewObj();

    std::int32_t Count() const;
    int FreeCount() const;
    int UsedCount() const;

  private:
    TEngineContext& FContext;
    TObjectPool<TCdsDSSM> FModules;
};

// A scoped loan of one module: Lock in the constructor, Unlock in the destructor.
class TCdsDSSMLoan {
  public:
    explicit TCdsDSSMLoan(TMemoryDataPool* aPool);
    ~TCdsDSSMLoan();
    TCdsDSSMLoan(const TCdsDSSMLoan&) = delete;
    TCdsDSSMLoan& operator=(const TCdsDSSMLoan&) = delete;

    TCdsDSSM* Get() const { return FModule; }
    TCdsDSSM* operator->() const { return FModule; }
    explicit operator bool() const { return FModule != nullptr; }

  private:
    TMemoryDataPool* FPool;
    TCdsDSSM* FModule;
};

// The in-memory pool of the calling thread's engine context; nullptr when there is none.
TMemoryDataPool* MemoryDataPool();

}  // namespace nuv
