// The remote connection pool: connections to the headquarters server, lent for one remote call each,
// kept open between calls and pinged by a keep-alive thread while DSKeepConnection is on.
// Lock and Unlock may be called from any thread; a lent connection is used by its borrower only, and
// the keep-alive thread touches only free connections, each taken out of the free list while it is pinged,
// so that no network I/O happens under the pool lock.
#pragma once

#include "data/ObjectPoolUnt.h"
#include "platform/rpc/RpcCommand.h"
#include "platform/rpc/RpcConnection.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace nuv {

class TDSConnectionPool;
class TEngineContext;

// The "Tag" of a temporary connection: lent when the free list was empty, destroyed when it comes back.
inline constexpr int kTemporaryConnectionTag = 5;

class TDSConnection {
  public:
    // Sets the connection up with the parameter list of aPool; the first connection of a pool reads the
    // settings files and fills the pool's list. No network traffic. Raises ENuvException
    // "配置文件不存在:" + path when "dsDataBase.Connection" or "System.ini" is missing.
    explicit TDSConnection(TDSConnectionPool& aPool);
    // Closes the connection.
    ~TDSConnection();
    TDSConnection(const TDSConnection&) = delete;
    TDSConnection& operator=(const TDSConnection&) = delete;

    // Ensures an open connection: kept open with DSKeepConnection, made afresh without it, within
    // aTimeoutMs (0: the connect timeout of the settings). False when the server could not be reached or
    // refused the session (the reason is in LastError()), and, without trying, while the pool backs off
    // after failed connects (LastError() is then the last failure's reason, so a caller fails exactly as
    // it would have after trying).
    bool ConnectServer(int aTimeoutMs = 0);
    // Closes the connection; RemoteConnected := false.
    void DisconnectServer();
    // ConnectServer, then a new command object of the open connection; nullptr when connecting failed.
    // The caller owns the command and frees it before giving the connection back.
    std::unique_ptr<rpc::TRpcCommand> Connection();

    bool Connected() const { return FSQLConnection.Connected(); }
    std::uint32_t TimeStamp() const { return FTimeStamp; }
    void SetTimeStamp(std::uint32_t aTicks) { FTimeStamp = aTicks; }
    int Tag() const { return FTag; }
    void SetTag(int aTag) { FTag = aTag; }
    // The reason of the last failed connect (no secrets); empty after a successful one.
    const QString& LastError() const { return FLastError; }

    rpc::TRpcConnection& SQLConnection() { return FSQLConnection; }
    const QStringList& Params() const { return FSQLConnection.Params(); }

  private:
    TEngineContext& FContext;
    TDSConnectionPool& FPool;
    rpc::TRpcConnection FSQLConnection;
    std::uint32_t FTimeStamp = 0;
    int FTag = 0;
    QString FLastError;
};

class TDSKeepAliveThread;

class TDSConnectionPool {
  public:
    // Empty lists, parameters not read yet; with DSKeepConnection on, starts the keep-alive thread,
    // which sleeps aKeepAliveSleep between sweeps.
    explicit TDSConnectionPool(std::chrono::milliseconds aKeepAliveSleep = std::chrono::milliseconds(500));
    // The same for aContext instead of the calling thread's context (which the first form requires).
    explicit TDSConnectionPool(TEngineContext& aContext,
                               std::chrono::milliseconds aKeepAliveSleep = std::chrono::milliseconds(500));
    // The context whose settings the pool follows and whose RemoteConnected its connections keep.
    TEngineContext& Context() const { return FContext; }
    // Stops the keep-alive thread, then frees every free and every lent connection.
    ~TDSConnectionPool();
    TDSConnectionPool(const TDSConnectionPool&) = delete;
    TDSConnectionPool& operator=(const TDSConnectionPool&) = delete;

    // Creates RemotePoolSize connections into the free list, unconnected. Set-up errors reach the caller.
    void Init();
    // Lends the first free connection, or a new temporary one when none is free; does not connect it.
    // nullptr only when MaxPoolCount refuses. Never waits for a connection to come back.
    TDSConnection* Lock();
    // Takes a connection back; nullptr is ignored.
    void Unlock(TDSConnection* Value);
    // A new connection set up like the pool's, owned by the caller and not counted; nullptr when
    // MaxPoolCount refuses.
    std::unique_ptr<TDSConnection> NewObj();

    // Connections created and not yet destroyed.
    std::int32_t Count() const;
    int FreeCount() const;
    int UsedCount() const;
    // The free list in its order (a snapshot, for inspection).
    std::vector<TDSConnection*> FreeList() const;
    // Connections lent by Lock since the pool was made (for inspection: calls meant to share one
    // connection take one).
    std::uint64_t LockCount() const { return FLockCount.load(std::memory_order_relaxed); }

    // The connection parameter list shared by all connections ("Name=Value").
    QStringList Params() const;
    void SetParams(const QStringList& aParams);
    bool ParamsInited() const;
    void SetParamsInited(bool aValue);
    // Transport settings read with the parameters (TLS, timeouts).
    rpc::TRpcClientOptions ClientOptions() const;
    void SetClientOptions(const rpc::TRpcClientOptions& aOptions);
    // How long the keep-alive thread's ping (and its reconnect) of one free connection may take.
    int KeepAlivePingTimeoutMs() const;
    void SetKeepAlivePingTimeoutMs(int aMs);

    // Back-off of connects, shared by the pool's connections (they all reach one server), so that shops
    // do not hammer a headquarters that is away: after a failed connect the next goes out at once (one
    // failure may be a blip); after the k-th failure in a row (k >= 2) none goes out for a random time
    // between half and all of ReconnectDelay * 2^(k-2), at most ReconnectMaxDelay ("dsDataBase.Connection",
    // RemoteLinkSettingsUnt.h). A success ends it. On the injectable clock's ticks.
    // Whether a connect may go out now; when not, oReason is the last failure's reason.
    bool ConnectAllowed(QString& oReason);
    void ConnectFailed(const QString& aReason);
    void ConnectSucceeded();
    // The next connect goes out at once whatever the back-off (the failures stay counted).
    void RetryNow();
    // Failed connects in a row (0 since a success), and the milliseconds until the next may go out.
    int ConnectFailures() const;
    std::uint32_t BackoffLeftMs() const;

    // nullptr while DSKeepConnection is off.
    TDSKeepAliveThread* KeepAliveThread() const { return FKeepAlive.get(); }

  private:
    friend class TDSConnection;
    friend class TDSKeepAliveThread;

    TEngineContext& FContext;
    // Reads the settings files once: the parameter list and the transport options.
    void EnsureParams();

    // Guards FParams, FParamsInited, FClientOptions and FKeepAlivePingTimeoutMs (read once from the files).
    mutable std::mutex FSettingsLock;
    QStringList FParams;
    bool FParamsInited = false;
    rpc::TRpcClientOptions FClientOptions;
    int FKeepAlivePingTimeoutMs = 5000;
    // Read with the parameters; the defaults of RemoteLinkSettingsUnt.h until then.
    int FReconnectDelayMs = 1000;
    int FReconnectMaxDelayMs = 30000;
    // Guards the back-off: failures in a row, the last one's reason, when it ended and how long it bars
    // connects.
    mutable std::mutex FBackoffLock;
    int FFailures = 0;
    QString FLastFailure;
    std::uint32_t FFailedAt = 0;
    std::uint32_t FBackoffMs = 0;
    TObjectPool<TDSConnection> FConnections;
    std::atomic<std::uint64_t> FLockCount{0};
    std::unique_ptr<TDSKeepAliveThread> FKeepAlive;
};

// Pings free connections idle for 5 s, reconnects dropped ones and replaces those that have not worked
// for RemoteIdleMinutes, once per sleep period. Errors never leave the thread.
class TDSKeepAliveThread {
  public:
    TDSKeepAliveThread(TDSConnectionPool& aPool, std::chrono::milliseconds aSleep);
    // Terminates and waits for the thread.
    ~TDSKeepAliveThread();
    TDSKeepAliveThread(const TDSKeepAliveThread&) = delete;
    TDSKeepAliveThread& operator=(const TDSKeepAliveThread&) = delete;

    void Terminate();
    // One sweep over the free list (the thread's loop body; tests call it directly). Each connection is
    // taken out of the free list while it is handled, so borrowers meanwhile get the others or temporary
    // ones; the ping and the reconnect have a short deadline.
    void Sweep();
    // Sweeps completed since the start (tests wait on it instead of on time).
    std::uint64_t SweepCount() const;

  private:
    void Execute();

    TDSConnectionPool& FPool;
    std::chrono::milliseconds FSleep;
    // Guards FTerminated and FSweeps; FWake ends the thread's sleep early.
    mutable std::mutex FStateLock;
    std::condition_variable FWake;
    bool FTerminated = false;
    std::uint64_t FSweeps = 0;
    std::thread FThread;
};

// A scoped loan of one remote connection: Lock in the constructor, Unlock in the destructor.
class TDSConnectionLoan {
  public:
    explicit TDSConnectionLoan(TDSConnectionPool* aPool);
    ~TDSConnectionLoan();
    TDSConnectionLoan(const TDSConnectionLoan&) = delete;
    TDSConnectionLoan& operator=(const TDSConnectionLoan&) = delete;

    TDSConnection* Get() const { return FConnection; }
    TDSConnection* operator->() const { return FConnection; }
    explicit operator bool() const { return FConnection != nullptr; }

  private:
    TDSConnectionPool* FPool;
    TDSConnection* FConnection;
};

// The remote pool of the calling thread's engine context; nullptr when there is none.
TDSConnectionPool* DSConnectionPool();

}  // namespace nuv
