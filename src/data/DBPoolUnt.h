// The local connection pool: hands out connection modules to the shop database, one per helper
// operation, and keeps LocalPoolSize of them open while idle. Lock, Unlock and NotifyDBConnLose may be
// called from any thread; a lent module is used on the thread that owns the pool's connections.
#pragma once

#include "data/ObjectPoolUnt.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace nuv {

class TDBConnection;
class TEngineContext;
struct TDBConnectionSettings;

class TDBPool {
  public:
    // For the calling thread's engine context (raises ENuvException when it runs none), or for aContext:
    // the pool sizes come from it.
    TDBPool();
    explicit TDBPool(TEngineContext& aContext);
    // Closes and frees every free module, then every lent one. REQUIRES: no loan is still out.
    ~TDBPool();
    TDBPool(const TDBPool&) = delete;
    TDBPool& operator=(const TDBPool&) = delete;

    // Fills the free list up to LocalPoolSize, connecting each new module. Takes no lock: call it
    // before any borrower exists.
    void Init();
    // A module ready for use: the free one given back last (reconnected when closed), or a temporary one when
    // none is free; nullptr only when MaxPoolCount refuses or creating a module failed.
    TDBConnection* Lock();
    // Takes back what Lock returned; nullptr is ignored.
    void Unlock(TDBConnection* Value);
    // A new module with the pool's settings and lost-connection notice, not connected, owned by the
    // caller and not counted; nullptr when MaxPoolCount refuses.
    std::unique_ptr<TDBConnection> NewObj();
    // A module reports a lost connection: closes the free modules, at most once every 5000 ms.
    void NotifyDBConnLose(TDBConnection* Sender);
    // Modules made from now on connect with these settings instead of reading the program folder's files
    // (the headquarters server). Call it before Init.
    void SetConnectionSettings(const TDBConnectionSettings& aSettings);

    // While it lasts, Lock on the calling thread lends aModule instead of one of the pool's, and Unlock takes
    // it back without keeping it: a thread beside the one that owns the pool's connections works through a
    // connection of its own (a connection serves only the thread that opened it). aModule stays the
    // caller's; nested loans on the thread share it.
    class TThreadModule {
      public:
        TThreadModule(TDBPool& aPool, TDBConnection& aModule);
        ~TThreadModule();
        TThreadModule(const TThreadModule&) = delete;
        TThreadModule& operator=(const TThreadModule&) = delete;

      private:
        const TDBPool* FPreviousPool;
        TDBConnection* FPreviousModule;
    };

    // Modules created and not yet destroyed: free, lent and temporary ones.
    std::int32_t Count() const;
    int FreeCount() const;
    int UsedCount() const;

  private:
    std::unique_ptr<TDBConnection> MakeModule();

    TEngineContext& FContext;

    // Guards the settings and the time of the last mass disconnect; never held while connecting.
    mutable std::mutex FStateLock;
    std::uint32_t FDisAllConnTime = 0;
    // Ticks may start near 0 (the fake clock, a fresh process), so "never swept" is kept apart from
    // the time of the last sweep.
    bool FDisAllConnDone = false;
    std::unique_ptr<TDBConnectionSettings> FSettings;
    TObjectPool<TDBConnection> FModules;
};

// Loans that found no connection to give (the database refused or could not be reached, or MaxPoolCount
// refused), counted in the server state of the pools' contexts (shared by a server's workers).
struct TDBPoolFailures {
    std::atomic<std::int64_t> Count{0};
};

// A scoped loan of one module: Lock in the constructor, Unlock in the destructor.
class TDBConnectionLoan {
  public:
    explicit TDBConnectionLoan(TDBPool* aPool);
    ~TDBConnectionLoan();
    TDBConnectionLoan(const TDBConnectionLoan&) = delete;
    TDBConnectionLoan& operator=(const TDBConnectionLoan&) = delete;

    TDBConnection* Get() const { return FModule; }
    TDBConnection* operator->() const { return FModule; }
    explicit operator bool() const { return FModule != nullptr; }

  private:
    TDBPool* FPool;
    TDBConnection* FModule;
};

// The local pool of the calling thread's engine context; nullptr when there is none.
TDBPool* DBPool();

}  // namespace nuv
