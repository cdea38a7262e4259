// The gRPC server that hosts the server methods: listens, checks every call's session and parameters
// against the method catalogue and hands it to the backend on one of its worker threads.
// Start and Stop from one controlling thread; the backend is called from several worker threads.
#pragma once

#include "RpcError.h"
#include "RpcParams.h"
#include "RpcSession.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace nuv::rpc {

struct TRpcServerTls {
    // PEM files; TLS is on when CertificateFile is set.
    QString CertificateFile;
    QString KeyFile;
    // When set, clients must present a certificate signed by one of these.
    QString ClientCAFile;
};

struct TRpcServerOptions {
    QString Host = QStringLiteral("127.0.0.1");
    // 0: any free port (Port() tells which).
    int Port = 0;
    TRpcServerTls Tls;
    // The fixed workers that run the calls (each keeps its own database connections).
    int MaxThreads = 8;
    // Calls that may wait for a worker; one more is refused as busy (RESOURCE_EXHAUSTED). Far above the
    // number of shops, so that a busy server makes calls wait instead of refusing them.
    int QueueLimit = 10000;
    // Connects (password hashing) have workers and a queue of their own, so that a flood of them cannot
    // hold up the calls of the shops that are logged in.
    int ConnectThreads = 2;
    int ConnectQueueLimit = 1000;
    // The most request bytes that may wait at once: many large saves waiting must not exhaust memory.
    std::int64_t QueuedBytesLimit = std::int64_t(1) << 30;
    // Largest request accepted, bytes (a delta bundle of a day's checkouts fits easily).
    int MaxReceiveBytes = 256 * 1024 * 1024;
    // Load balancers in front of the server (addresses and CIDR blocks, see RpcPeer.h): a call from one of
    // them is taken to come from the client address it appended to "x-forwarded-for". Empty: none is
    // trusted and the header is ignored. Start refuses an entry that is no address or block.
    QStringList TrustedProxies;
    // A connection is closed once it is this old (gRPC's maximum connection age, with some jitter of its
    // own), after the calls still running on it had up to the grace to end; the client connects again, to
    // whichever instance a balancer gives it, so that shops spread back over instances that were away.
    // 0: connections live as long as their clients keep them.
    int MaxConnectionAgeMs = 300 * 1000;
    int MaxConnectionAgeGraceMs = 60 * 1000;
};

struct TMethodDef;

// How a call ended, as the host answered it.
enum class TRpcOutcome {
    Ok,
    // The method ran and failed.
    Error,
    // Turned away before it ran: no session, refused connect, unknown method or parameters, a check of
    // the server (shop, limits).
    Refused,
    // The queue was full (or too much data waited): refused as busy.
    Busy,
    // Given up by its caller while it waited, or cancelled or dropped by a stop.
    Cancelled
};

// One answered call, handed to TRpcBackend::CallEnded. Valid only during that call.
struct TRpcCallRecord {
    // A connect (Session and Method are then null).
    bool Connect = false;
    // The caller's session; null for a connect or a call without a valid session.
    const TRpcSession* Session = nullptr;
    // The catalogue entry of the call; null for a connect or an unknown method.
    const TMethodDef* Method = nullptr;
    TRpcOutcome Outcome = TRpcOutcome::Ok;
    // The refusal or failure (meaningful unless Ok or Busy).
    TRpcErrorCode Code = TRpcErrorCode::Other;
    // From the call's arrival to its answer, waiting for a worker included.
    std::int64_t Microseconds = 0;
    // The answer's message; empty for Ok.
    QString Message;
};

// What the host asks of the server behind it. Called from worker threads, except QuickFindSession (and
// CallEnded for a refusal before the queue), which run on gRPC's own threads.
class TRpcBackend {
  public:
    virtual ~TRpcBackend() = default;
    // Checks the connection parameters and opens a session; returns its id. Raises ERpcError
    // (AuthenticationFailed) with a message that gives no secret away.
    virtual QString Connect(const TConnectInfo& aInfo) = 0;
    // aPeer: the caller's gRPC peer text ("ipv4:10.0.0.7:5123"), or the client's address behind a trusted
    // balancer ("ipv4:10.0.0.7", see TRpcServerOptions::TrustedProxies), as TConnectInfo::Peer and every
    // record of the call have it; a session answers only the address it was opened from. Runs on a connect
    // worker.
    virtual void Disconnect(const QString& aSession, const QString& aPeer) = 0;
    // The live session of that id (refreshing its idle time); false when there is none, or when aPeer
    // is another address than the one the session was opened from.
    virtual bool FindSession(const QString& aSession, const QString& aPeer, TRpcSession& aOut) = 0;
    // What can be told of a session on gRPC's thread, before the call waits: Found (aOut set) and Refused
    // as FindSession; AskWorker when only a slower source (the database) can tell: the call goes to a
    // worker, which asks FindSession before it runs it. By default FindSession answers here.
    enum class TSessionCheck { Found, Refused, AskWorker };
    virtual TSessionCheck QuickFindSession(const QString& aSession, const QString& aPeer, TRpcSession& aOut) {
        return FindSession(aSession, aPeer, aOut) ? TSessionCheck::Found : TSessionCheck::Refused;
    }
    // Runs a call whose parameters passed the catalogue check. Raises ERpcError or any exception
    // (whose message becomes the server's message).
    virtual void Execute(const TRpcSession& aSession, TRpcParams& aParams) = 0;
    virtual QString ServerVersion() const { return QStringLiteral(NUV_VERSION); }
    // Every connect and call once answered, on the thread that answered it (a worker, or gRPC's own
    // thread for a refusal before the queue). It runs for every call: keep it short and lock-light.
    virtual void CallEnded(const TRpcCallRecord& aRecord) noexcept { static_cast<void>(aRecord); }
};

class TRpcServerHost {
  public:
    // REQUIRES: aBackend outlives the host.
    TRpcServerHost(TRpcBackend& aBackend, TRpcServerOptions aOptions);
    ~TRpcServerHost();
    TRpcServerHost(const TRpcServerHost&) = delete;
    TRpcServerHost& operator=(const TRpcServerHost&) = delete;

    // Starts listening. Raises ENuvException when the address cannot be bound or TLS files cannot be read.
    void Start();
    // Stops accepting calls, refuses the waiting ones (UNAVAILABLE), lets running calls finish for up to
    // aGraceMs and then cancels those still running (their callers get CANCELLED at once). Then waits for
    // the workers to end; with aLeaveStuckWorkers, a worker still held by its cancelled call half a second
    // later is left to end on its own (logged) and false is returned: the host and the backend must then
    // stay alive until the process exits.
    bool Stop(int aGraceMs = 5000, bool aLeaveStuckWorkers = false);
    // Calls waiting for a worker, and running (for tests and the benchmark).
    int Waiting() const;
    int Busy() const;
    // Connects waiting for a connect worker.
    int ConnectsWaiting() const;
    bool Running() const;
    // The port bound by Start (the chosen one when the options said 0).
    int Port() const { return FPort; }
    QString Host() const { return FOptions.Host; }

  private:
    struct TRunning;

    TRpcBackend& FBackend;
    TRpcServerOptions FOptions;
    std::unique_ptr<TRunning> FRunning;
    int FPort = 0;
};

}  // namespace nuv::rpc
