// The engine context: the state one shop's synchronization engine runs with (the flags fixed at start-up,
// the pool sizes, the shop's identity, the parameter records, the scheduler's busy mark) and its three
// pools. The engine owns one and hands it to its rules; a rule made without one takes the context its
// thread runs (TEngineScope), so the engine thread, each headquarters worker and each simulated shop of a
// load run has its own. Written on the engine thread; the shop identity, RemoteConnected and SchedulerBusy
// may be read from any thread (the window, the keep-alive thread).
#pragma once

#include <QString>

#include "data/ParameterRecordsUnt.h"
#include "platform/db/StatementFaults.h"

namespace nuv::db {
class TRowScope;
}

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace nuv {

class TDBPool;
class TMemoryDataPool;
class TDSConnectionPool;

// Driver kind of the local database (the values are the stored ones).
enum class TDBDriveType : std::uint8_t {
    MySql = 0,
    InterBase = 1,
    DataSnap = 2,
    UnknownDB = 3,
    SQL_Server = 4
};

// Sizes shared by the local, in-memory and remote pools. MaxPoolCount is 0 (no bound) or not smaller
// than the pool sizes.
struct TPoolSettings {
    std::int32_t LocalPoolSize = 2;
    std::int32_t RemotePoolSize = 2;
    std::int32_t MaxPoolCount = 0;
    std::int32_t RemoteIdleMinutes = 30;
};

// State that belongs to one server or one shop engine rather than to one thread: headquarters' per-thread
// contexts share their server's (the syncable-table list, the counter sets last exchanged with each shop),
// so two servers in one process keep theirs apart; a shop's context has its own (the open receipts backed
// up), so the shops of a load run keep theirs apart. Each kind of state is made on first use. Any thread.
class TServerState {
  public:
    template <typename T>
    T& Get() {
        std::lock_guard<std::mutex> guard(FLock);
        std::shared_ptr<void>& slot = FItems[std::type_index(typeid(T))];
        if (!slot) slot = std::make_shared<T>();
        return *static_cast<T*>(slot.get());
    }

  private:
    // Guards FItems (the slots; each kind of state guards its own contents).
    std::mutex FLock;
    std::map<std::type_index, std::shared_ptr<void>> FItems;
};

class TEngineContext {
  public:
    TEngineContext();
    // Frees the pools the context owns: in-memory, local, remote.
    ~TEngineContext();
    TEngineContext(const TEngineContext&) = delete;
    TEngineContext& operator=(const TEngineContext&) = delete;

    // The context the calling thread runs (TEngineScope), or nullptr.
    static TEngineContext* Current();
    // As Current(); raises ENuvException when the thread runs none.
    static TEngineContext& Require();
    // For a thread that runs one context for its whole life (a headquarters worker); otherwise use
    // TEngineScope. nullptr: none.
    static void SetCurrent(TEngineContext* aContext);

    // Remote-capable rule methods call headquarters instead of running locally.
    bool RemoteMode = false;
    // With RemoteMode, the methods of the local group run locally; also adds the middleware key to the
    // remote connection parameters and drops a rule's connection after a failed call.
    bool IsLocalHost = false;
    // The clock query of the time sync answers with the local clock instead of asking the database.
    bool UseLocalClock = false;
    // Keep remote connections open between calls ([DataBase] "IsDSKeepConnection", default true).
    bool DSKeepConnection = true;
    // Sent as the remote connection parameter "AppType".
    QString ApplicationType;
    // The program folder and installation id of this shop when the process plays several (each thread
    // that runs the context through TEngineScope or SetCurrent sees them); empty: the process's. Set
    // before the context is run.
    QString ProgramFolder;
    QString InstallationID;
    // The shop database's location, resolved at start-up (TNuvAppInfo::SetDataBaseFileName on a thread
    // running this context); the automatic backup copies it. Seen by DataBaseFile() like the two above.
    QString DataBaseFile;
    TDBDriveType LocalDriverType = TDBDriveType::SQL_Server;
    TPoolSettings PoolSettings;
    // Tests only: the fault seam of every connection the local pool opens afterwards (none: nullptr).
    std::shared_ptr<db::TStatementFaults> StatementFaults;
    // Headquarters: the rows the call being served may reach (the shop session's scope); every connection
    // of the local pool follows it. nullptr: no confinement (the shop program, headquarters' own tools).
    // Set and cleared by the thread that runs the context.
    std::shared_ptr<const db::TRowScope> RowScope;
    // Set by every successful remote connect, cleared by every disconnect (remote pool, keep-alive thread).
    std::atomic<bool> RemoteConnected{false};
    // The highest headquarters modify-log sequence number applied to this shop's database (-1: never).
    std::int32_t LocalModifyLogIndex = -1;
    // The parameter records, loaded from the shop database by LoadSystemParameters and LoadShopParameters.
    TSystemParameter SystemParameters;
    TShopWorkerQueueParameter ShopParameters;
    // True while a scheduler pass runs.
    std::atomic<bool> SchedulerBusy{false};

    // This shop's ID and name as headquarters knows them; empty while the shop is not identified.
    QString CurrentShopID() const;
    QString CurrentShopName() const;
    void SetCurrentShop(const QString& aID, const QString& aName);

    // The values the synchronization program fixes at start-up: remote mode with the local group local,
    // the local clock, "Synchronization", SQL Server as the driver kind and the pool sizes 2, 2, 0, 30.
    void SetSynchronizationStartupFlags();

    // The pools the rules of this context use; nullptr while there is none. A pool handed over with the
    // Own... form belongs to the context; the Set... form only points at one that outlives its use here.
    TDBPool* LocalPool() const { return FLocalPool; }
    TMemoryDataPool* MemoryPool() const { return FMemoryPool; }
    TDSConnectionPool* RemotePool() const { return FRemotePool; }
    void SetLocalPool(TDBPool* aPool) { FLocalPool = aPool; }
    void SetMemoryPool(TMemoryDataPool* aPool) { FMemoryPool = aPool; }
    void SetRemotePool(TDSConnectionPool* aPool) { FRemotePool = aPool; }
    // The server state this context works with: its own, or the one it shares with aOther (set before
    // the context is used by another thread).
    TServerState& ServerState() const { return *FServerState; }
    void ShareServerStateOf(const TEngineContext& aOther) { FServerState = aOther.FServerState; }
    void OwnLocalPool(std::unique_ptr<TDBPool> aPool);
    void OwnMemoryPool(std::unique_ptr<TMemoryDataPool> aPool);
    void OwnRemotePool(std::unique_ptr<TDSConnectionPool> aPool);
    // Frees the owned pools in the order in-memory, local, remote, and forgets the others.
    void ReleasePools();

  private:
    // Guards FCurrentShopID and FCurrentShopName, which the window and the keep-alive thread read.
    mutable std::mutex FShopLock;
    QString FCurrentShopID;
    QString FCurrentShopName;
    TDBPool* FLocalPool = nullptr;
    TMemoryDataPool* FMemoryPool = nullptr;
    TDSConnectionPool* FRemotePool = nullptr;
    std::unique_ptr<TDBPool> FOwnedLocal;
    std::unique_ptr<TMemoryDataPool> FOwnedMemory;
    std::unique_ptr<TDSConnectionPool> FOwnedRemote;
    std::shared_ptr<TServerState> FServerState = std::make_shared<TServerState>();
};

// Makes a context the calling thread's for a scope (with its program folder and installation id) and
// restores the previous one afterwards.
class TEngineScope {
  public:
    explicit TEngineScope(TEngineContext& aContext);
    ~TEngineScope();
    TEngineScope(const TEngineScope&) = delete;
    TEngineScope& operator=(const TEngineScope&) = delete;

  private:
    TEngineContext* FPrevious;
    QString FPreviousFolder;
    QString FPreviousInstallationID;
    QString FPreviousDataBaseFile;
};

}  // namespace nuv
