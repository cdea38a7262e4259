#include "RpcServerHost.h"

#include "RpcCatalogue.h"
#include "RpcConnection.h"
#include "RpcError.h"
#include "RpcPeer.h"
#include "RpcPemFile.h"
#include "RpcStatus.h"
#include "RpcWireCodec.h"
#include "RpcWorkQueue.h"
#include "rpc.grpc.pb.h"
#include "util/CallCancelUnt.h"
#include "util/NuvLoggerUnt.h"

#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

namespace nuv::rpc {

namespace {
// How long a stop waits for a worker whose call it cancelled before leaving it behind.
constexpr int kLeaveBehindMs = 500;

grpc::Status Refuse(TRpcErrorCode aCode, const QString& aMessage) {
    return grpc::Status(ToStatusCode(aCode), aMessage.toStdString());
}

QString Text(const std::string& aValue) {
    return QString::fromStdString(aValue);
}
}  // namespace

namespace {
// One call between its arrival and its answer. The answer is given exactly once: by the worker that ran
// it, or by a stop that refused or cancelled it first; after that the worker no longer touches the
// request or the reply (gRPC frees them with the answer).
struct TCall {
    grpc::ServerUnaryReactor* Reactor = nullptr;
    // Guards Answered: the reactor is finished exactly once.
    std::mutex Lock;
    bool Answered = false;
    // For the backend's record of the call: set before the call is queued, read when it ends.
    std::chrono::steady_clock::time_point Arrived = std::chrono::steady_clock::now();
    bool Connect = false;
    bool HasSession = false;
    TRpcSession Session;
    const TMethodDef* Method = nullptr;
    // When the caller stops waiting (none: max); past it the call is cancelled (see TService::Watch).
    std::chrono::steady_clock::time_point Deadline = std::chrono::steady_clock::time_point::max();
    // Cancelled by a stop after its grace or at its deadline: the statement it waits on is interrupted.
    TCallCancel Cancel;

    // Answers unless answered already; false when it was.
    bool Answer(const grpc::Status& aStatus) {
        std::lock_guard<std::mutex> guard(Lock);
        if (Answered) return false;
        Answered = true;
        Reactor->Finish(aStatus);
        return true;
    }
};

class TService final : public nuv::wire::ServerMethods::CallbackService {
  public:
    TService(TRpcBackend& aBackend, const TRpcServerOptions& aOptions, TRpcAddressSet aTrusted)
        : FBackend(aBackend),
          FTrusted(std::move(aTrusted)),
          FQueuedBytesLimit(aOptions.QueuedBytesLimit),
          FCalls(QStringLiteral("call workers"), aOptions.MaxThreads, aOptions.QueueLimit),
          FConnects(QStringLiteral("connect workers"), aOptions.ConnectThreads, aOptions.ConnectQueueLimit),
          FWatch([this] { Watch(); }) {}

    ~TService() override { EndWatch(); }

    grpc::ServerUnaryReactor* Connect(grpc::CallbackServerContext* aContext,
                                      const nuv::wire::ConnectRequest* aRequest,
                                      nuv::wire::ConnectReply* aReply) override {
        auto call = Begin(aContext);
        call->Connect = true;
        TConnectInfo info;
        info.UserName = Text(aRequest->user_name());
        info.Password = Text(aRequest->password());
        info.ShopID = Text(aRequest->shop_id());
        info.AppType = Text(aRequest->app_type());
        info.CommunicationProtocol = Text(aRequest->communication_protocol());
        info.Context = Text(aRequest->context());
        info.HasMiddleWaresKey = aRequest->has_middlewares_key();
        info.MiddleWaresKey = Text(aRequest->middlewares_key());
        info.HasVersion = aRequest->has_version();
        info.Version = Text(aRequest->version());
        info.Peer = Peer(*aContext);
        TRpcWorkQueue::TJob job;
        job.Run = [this, call, aContext, aReply, info = std::move(info)] {
            if (Abandoned(call, aContext)) return;
            nuv::wire::ConnectReply reply;
            grpc::Status status = grpc::Status::OK;
            TRpcOutcome outcome = TRpcOutcome::Ok;
            TRpcErrorCode code = TRpcErrorCode::Other;
            try {
                const QString session = FBackend.Connect(info);
                reply.set_session(session.toStdString());
                reply.set_server_version(FBackend.ServerVersion().toStdString());
            } catch (const ERpcError& e) {
                status = Refuse(e.Code(), e.Message());
                code = e.Code();
                outcome = OutcomeOf(code);
            } catch (const std::exception& e) {
                LogError(QStringLiteral("connect from %1 failed").arg(LogClientText(info.Peer)), e);
                status = Refuse(TRpcErrorCode::Other, QStringLiteral("the server could not open a session"));
                outcome = TRpcOutcome::Error;
            }
            // Recorded before the answer, so that what a caller has seen is already counted.
            Report(*call, outcome, code, status);
            Finish(call, status, [&] { aReply->Swap(&reply); });
        };
        Queue(FConnects, call, job, static_cast<std::int64_t>(aRequest->ByteSizeLong()));
        return call->Reactor;
    }

    grpc::ServerUnaryReactor* Disconnect(grpc::CallbackServerContext* aContext,
                                         const nuv::wire::DisconnectRequest* aRequest,
                                         nuv::wire::DisconnectReply*) override {
        // Ending a session may reach the database: a connect worker does it, and the caller hears back
        // once it is done.
        grpc::ServerUnaryReactor* reactor = aContext->DefaultReactor();
        TRpcWorkQueue::TJob job;
        job.Run = [this, reactor, session = Text(aRequest->session()), peer = Peer(*aContext)] {
            try {
                FBackend.Disconnect(session, peer);
            } catch (const std::exception& e) {
                // Ending a session that is already gone is not an error for the caller.
                LogError(QStringLiteral("disconnect from %1 failed").arg(LogClientText(peer)), e);
            }
            reactor->Finish(grpc::Status::OK);
        };
        job.Drop = [reactor] {
            reactor->Finish(grpc::Status(grpc::StatusCode::UNAVAILABLE, "the server is stopping"));
        };
        if (!FConnects.Post(job))
            reactor->Finish(grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, "the server is busy"));
        return reactor;
    }

    grpc::ServerUnaryReactor* Execute(grpc::CallbackServerContext* aContext,
                                      const nuv::wire::ExecuteRequest* aRequest,
                                      nuv::wire::ExecuteReply* aReply) override {
        auto call = Begin(aContext);
        // The catalogue is frozen once read: the entry names the call in the record even when it is
        // refused here (RunExecute refuses an unknown one).
        call->Method = MethodCatalogue().Find(Text(aRequest->command()));
        // The session is checked before the call waits, so that calls the backend can refuse at once never
        // take a place; one it cannot vouch for here is checked by the worker before the call runs.
        TRpcSession session;
        TRpcBackend::TSessionCheck check = TRpcBackend::TSessionCheck::Refused;
        const QString peer = Peer(*aContext);
        try {
            check = FBackend.QuickFindSession(Text(aRequest->session()), peer, session);
        } catch (const std::exception& e) {
            SessionCheckFailed(*call, Text(aRequest->command()), e);
            return call->Reactor;
        }
        if (check == TRpcBackend::TSessionCheck::Refused) {
            NoSession(*call, Text(aRequest->command()), peer);
            return call->Reactor;
        }
        const bool found = check == TRpcBackend::TSessionCheck::Found;
        if (found) {
            call->Session = std::move(session);
            call->HasSession = true;
        }
        // What the worker needs to check the session (read now: the request is gRPC's once answered).
        struct TAsk {
            QString Session, Peer, Command;
        };
        std::shared_ptr<const TAsk> ask;
        if (!found)
            ask = std::make_shared<const TAsk>(
                TAsk{Text(aRequest->session()), peer, Text(aRequest->command())});
        TRpcWorkQueue::TJob job;
        job.Run = [this, call, aContext, aRequest, aReply, ask] {
            if (Abandoned(call, aContext)) return;
            // A session that only the backend's slower source knows: checked here, before the call runs.
            if (ask) {
                TRpcSession session;
                bool live = false;
                try {
                    live = FBackend.FindSession(ask->Session, ask->Peer, session);
                } catch (const std::exception& e) {
                    SessionCheckFailed(*call, ask->Command, e);
                    return;
                }
                if (!live) {
                    NoSession(*call, ask->Command, ask->Peer);
                    return;
                }
                // The watch reads these of running calls under the same lock.
                std::lock_guard<std::mutex> guard(FRunningLock);
                call->Session = std::move(session);
                call->HasSession = true;
            }
            nuv::wire::ExecuteReply reply;
            TRpcOutcome outcome = TRpcOutcome::Ok;
            TRpcErrorCode code = TRpcErrorCode::Other;
            const grpc::Status status = RunExecute(call, call->Session, *aRequest, reply, outcome, code);
            // Recorded before the answer, so that what a caller has seen is already counted.
            Report(*call, outcome, code, status);
            Finish(call, status, [&] { aReply->Swap(&reply); });
        };
        Queue(FCalls, call, job, static_cast<std::int64_t>(aRequest->ByteSizeLong()));
        return call->Reactor;
    }

    void NoSession(TCall& aCall, const QString& aCommand, const QString& aPeer) {
        LogError(QStringLiteral("refused call of \"%1\" from %2: no valid session")
                     .arg(LogClientText(aCommand), LogClientText(aPeer)));
        const grpc::Status status =
            Refuse(TRpcErrorCode::NoSession, QStringLiteral("no valid session: connect first"));
        Report(aCall, TRpcOutcome::Refused, TRpcErrorCode::NoSession, status);
        aCall.Answer(status);
    }

    void SessionCheckFailed(TCall& aCall, const QString& aCommand, const std::exception& aError) {
        LogError(QStringLiteral("session check for \"%1\" failed").arg(LogClientText(aCommand)), aError);
        const grpc::Status status =
            Refuse(TRpcErrorCode::Other, QStringLiteral("the server could not check the session"));
        Report(aCall, TRpcOutcome::Error, TRpcErrorCode::Other, status);
        aCall.Answer(status);
    }

    // Stop: refuses what waits, lets running calls go on for aGraceMs, then answers them as cancelled.
    void StopCalls(int aGraceMs) {
        FConnects.StopAccepting();
        FCalls.StopAccepting();
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, aGraceMs));
        const auto left = [&] {
            return static_cast<int>(std::max<std::int64_t>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                         std::chrono::steady_clock::now())
                       .count()));
        };
        FCalls.WaitIdle(left());
        FConnects.WaitIdle(left());
        std::vector<std::shared_ptr<TCall>> running;
        {
            std::lock_guard<std::mutex> guard(FRunningLock);
            running.assign(FRunning.begin(), FRunning.end());
        }
        int cancelled = 0;
        // The worker still in such a call reports it when it returns.
        for (const auto& call : running) {
            if (call->Answer(grpc::Status(grpc::StatusCode::CANCELLED,
                                          "the server is stopping: the call was cancelled")))
                ++cancelled;
            // The worker gets out of a statement it waits on, so that it can be joined.
            call->Cancel.Cancel();
        }
        if (cancelled > 0)
            LogError(QStringLiteral("server stop: %1 running call(s) cancelled after the grace of %2 ms")
                         .arg(cancelled)
                         .arg(aGraceMs));
    }

    // After the gRPC server ended: the workers end; one still held by its call after aMs is left behind.
    bool JoinWorkers(int aMs) {
        const bool calls = FCalls.Join(aMs);
        const bool connects = FConnects.Join(aMs);
        if (!calls || !connects)
            LogError(QStringLiteral(
                "server stop: a worker is still held by a cancelled call; it ends on its own"));
        return calls && connects;
    }

    int Waiting() const { return FCalls.Waiting(); }
    int Busy() const { return FCalls.Running(); }
    int ConnectsWaiting() const { return FConnects.Waiting(); }

  private:
    // The caller as the backend sees it: gRPC's peer, or the client behind a trusted balancer.
    QString Peer(const grpc::CallbackServerContext& aContext) const {
        const QString peer = Text(aContext.peer());
        if (FTrusted.Empty()) return peer;
        std::vector<std::string_view> forwarded;
        const auto range = aContext.client_metadata().equal_range("x-forwarded-for");
        for (auto it = range.first; it != range.second; ++it)
            forwarded.emplace_back(it->second.data(), it->second.size());
        return ClientPeer(peer, forwarded, FTrusted);
    }

    static TRpcOutcome OutcomeOf(TRpcErrorCode aCode) {
        switch (aCode) {
            case TRpcErrorCode::AuthenticationFailed:
            case TRpcErrorCode::NoSession:
            case TRpcErrorCode::InvalidCall:
            case TRpcErrorCode::NotImplemented:
                return TRpcOutcome::Refused;
            default:
                return TRpcOutcome::Error;
        }
    }

    // Tells the backend how the call ended. Whatever goes wrong there stays there: the answer is given.
    void Report(const TCall& aCall, TRpcOutcome aOutcome, TRpcErrorCode aCode, const grpc::Status& aStatus) {
        TRpcCallRecord record;
        record.Connect = aCall.Connect;
        record.Session = aCall.HasSession ? &aCall.Session : nullptr;
        record.Method = aCall.Method;
        record.Outcome = aOutcome;
        record.Code = aCode;
        record.Microseconds = std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::chrono::steady_clock::now() - aCall.Arrived)
                                  .count();
        if (!aStatus.ok()) record.Message = Text(aStatus.error_message());
        FBackend.CallEnded(record);
    }

    std::shared_ptr<TCall> Begin(grpc::CallbackServerContext* aContext) {
        auto call = std::make_shared<TCall>();
        call->Reactor = aContext->DefaultReactor();
        const auto deadline = aContext->deadline();
        const auto left = deadline - std::chrono::system_clock::now();
        if (deadline != std::chrono::system_clock::time_point::max() && left < std::chrono::hours(24 * 365))
            call->Deadline = std::chrono::steady_clock::now() +
                             std::chrono::duration_cast<std::chrono::steady_clock::duration>(left);
        return call;
    }

    // Cancels running calls whose callers have stopped waiting: an answer would reach nobody, and a
    // statement stuck in the database would hold a worker and its connection. Checked a few times a
    // second; the call's worker answers with the statement's error.
    void Watch() {
        std::unique_lock<std::mutex> guard(FWatchLock);
        while (!FWatchEnd) {
            FWatchWake.wait_for(guard, std::chrono::milliseconds(250));
            if (FWatchEnd) break;
            const auto now = std::chrono::steady_clock::now();
            std::vector<std::pair<std::shared_ptr<TCall>, QString>> late;
            {
                std::lock_guard<std::mutex> running(FRunningLock);
                for (const auto& call : FRunning)
                    if (call->Deadline < now && !call->Cancel.Cancelled())
                        late.emplace_back(
                            call, call->HasSession ? LogClientText(call->Session.Peer) : QStringLiteral("?"));
            }
            for (const auto& [call, peer] : late) {
                LogError(QStringLiteral("call of \"%1\" from %2 cancelled: its caller stopped waiting")
                             .arg(call->Method ? call->Method->Command : QStringLiteral("Connect"), peer));
                call->Cancel.Cancel();
            }
        }
    }

    void EndWatch() {
        {
            std::lock_guard<std::mutex> guard(FWatchLock);
            FWatchEnd = true;
        }
        FWatchWake.notify_all();
        if (FWatch.joinable()) FWatch.join();
    }

    void Queue(TRpcWorkQueue& aQueue, const std::shared_ptr<TCall>& aCall, TRpcWorkQueue::TJob& aJob,
               std::int64_t aBytes) {
        // The request stays in memory while it waits: the bytes waiting are bounded as the calls are.
        if (FQueuedBytes.fetch_add(aBytes) + aBytes > FQueuedBytesLimit && aBytes > 0) {
            FQueuedBytes.fetch_sub(aBytes);
            LogError(QStringLiteral("server busy: %1 MB of requests wait for a worker; a call was refused")
                         .arg(FQueuedBytesLimit >> 20));
            const grpc::Status status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                                      "the server is busy (too much data waiting); try again shortly");
            Report(*aCall, TRpcOutcome::Busy, TRpcErrorCode::Other, status);
            aCall->Answer(status);
            return;
        }
        auto started = std::make_shared<std::atomic<bool>>(false);
        const auto release = [this, started, aBytes] {
            if (!started->exchange(true)) FQueuedBytes.fetch_sub(aBytes);
        };
        aJob.Drop = [this, aCall, release] {
            release();
            const grpc::Status status(grpc::StatusCode::UNAVAILABLE, "the server is stopping");
            Report(*aCall, TRpcOutcome::Cancelled, TRpcErrorCode::Unavailable, status);
            aCall->Answer(status);
        };
        auto run = std::move(aJob.Run);
        aJob.Run = [this, aCall, release, run = std::move(run)] {
            release();
            {
                std::lock_guard<std::mutex> guard(FRunningLock);
                FRunning.insert(aCall);
            }
            const TCallCancelScope cancel(aCall->Cancel);
            run();
            std::lock_guard<std::mutex> guard(FRunningLock);
            FRunning.erase(aCall);
        };
        if (aQueue.Post(aJob)) return;
        release();
        // Only a queue far longer than the fleet is ever full: back-pressure, the caller tries again later.
        LogError(QStringLiteral("server busy: %1 calls wait for a worker; a call was refused")
                     .arg(aQueue.Limit()));
        const grpc::Status status(
            grpc::StatusCode::RESOURCE_EXHAUSTED,
            QStringLiteral("the server is busy (%1 calls are waiting); try again shortly")
                .arg(aQueue.Limit())
                .toStdString());
        Report(*aCall, TRpcOutcome::Busy, TRpcErrorCode::Other, status);
        aCall->Answer(status);
    }

    // Whether the call needs no work any more: answered by a stop, or given up by its caller while it
    // waited (then answered here). The context is touched only while the call has no answer.
    bool Abandoned(const std::shared_ptr<TCall>& aCall, grpc::CallbackServerContext* aContext) {
        {
            std::lock_guard<std::mutex> guard(aCall->Lock);
            if (aCall->Answered) return true;
            if (!aContext->IsCancelled()) return false;
            aCall->Answered = true;
            aCall->Reactor->Finish(grpc::Status::CANCELLED);
        }
        Report(*aCall, TRpcOutcome::Cancelled, TRpcErrorCode::Other,
               grpc::Status(grpc::StatusCode::CANCELLED, "given up by the caller while it waited"));
        return true;
    }

    // Gives the answer unless a stop gave one already; aFill moves the reply in just before.
    template <class TFill = void (*)()>
    static void Finish(
        const std::shared_ptr<TCall>& aCall, const grpc::Status& aStatus, TFill aFill = [] {}) {
        std::lock_guard<std::mutex> guard(aCall->Lock);
        if (aCall->Answered) return;
        aCall->Answered = true;
        if (aStatus.ok()) aFill();
        aCall->Reactor->Finish(aStatus);
    }

    grpc::Status RunExecute(const std::shared_ptr<TCall>& aCall, const TRpcSession& aSession,
                            const nuv::wire::ExecuteRequest& aRequest, nuv::wire::ExecuteReply& aReply,
                            TRpcOutcome& oOutcome, TRpcErrorCode& oCode) {
        oOutcome = TRpcOutcome::Refused;
        oCode = TRpcErrorCode::InvalidCall;
        TRpcParams params;
        {
            // The request belongs to gRPC until the answer: read it while no stop can answer the call.
            std::lock_guard<std::mutex> guard(aCall->Lock);
            if (aCall->Answered) {
                oOutcome = TRpcOutcome::Cancelled;
                return grpc::Status::CANCELLED;
            }
            const QString command = Text(aRequest.command());
            const TMethodDef* method = aCall->Method;
            if (!method) {
                LogError(QStringLiteral("refused call from %1: unknown server method \"%2\"")
                             .arg(LogClientText(aSession.Peer), LogClientText(command)));
                return Refuse(TRpcErrorCode::InvalidCall,
                              QStringLiteral("unknown server method \"%1\"").arg(LogClientText(command)));
            }
            params = TRpcParams(*method);
            try {
                BindInputs(aRequest.params(), params);
            } catch (const ERpcError& e) {
                LogError(QStringLiteral("refused call from %1: %2")
                             .arg(LogClientText(aSession.Peer), e.Message()));
                oCode = e.Code();
                oOutcome = OutcomeOf(oCode);
                return Refuse(e.Code(), e.Message());
            }
        }
        oOutcome = TRpcOutcome::Error;
        oCode = TRpcErrorCode::ServerError;
        try {
            FBackend.Execute(aSession, params);
        } catch (const ERpcError& e) {
            oCode = e.Code();
            oOutcome = OutcomeOf(oCode);
            return Refuse(e.Code(), e.Message());
        } catch (const ENuvException& e) {
            return Refuse(TRpcErrorCode::ServerError, e.Message());
        } catch (const std::exception& e) {
            return Refuse(TRpcErrorCode::ServerError, ExceptionMessage(e));
        }
        ParamsToWire(params, false, *aReply.mutable_results());
        oOutcome = TRpcOutcome::Ok;
        return grpc::Status::OK;
    }

    TRpcBackend& FBackend;
    const TRpcAddressSet FTrusted;
    std::int64_t FQueuedBytesLimit;
    std::atomic<std::int64_t> FQueuedBytes{0};
    // Before the queues: their workers use these from the moment they start until they are joined, so
    // these are made before the workers start and destroyed only after they have stopped.
    // Guards FRunning, the calls the workers run now (a stop and the deadline watch cancel them).
    std::mutex FRunningLock;
    std::set<std::shared_ptr<TCall>> FRunning;
    TRpcWorkQueue FCalls;
    TRpcWorkQueue FConnects;
    // The deadline watch (Watch): after the queues and the running set, which it reads.
    // Guards FWatchEnd; FWatchWake wakes the watch for it.
    std::mutex FWatchLock;
    std::condition_variable FWatchWake;
    bool FWatchEnd = false;
    std::thread FWatch;
};
}  // namespace

struct TRpcServerHost::TRunning {
    TRunning(TRpcBackend& aBackend, const TRpcServerOptions& aOptions, TRpcAddressSet aTrusted)
        : Service(aBackend, aOptions, std::move(aTrusted)) {}
    TService Service;
    std::unique_ptr<grpc::Server> Server;
};

TRpcServerHost::TRpcServerHost(TRpcBackend& aBackend, TRpcServerOptions aOptions)
    : FBackend(aBackend), FOptions(std::move(aOptions)) {}

TRpcServerHost::~TRpcServerHost() {
    Stop(0);
}

void TRpcServerHost::Start() {
    if (FRunning) throw ENuvException(QStringLiteral("the server is already running"));
    QString badProxy;
    std::optional<TRpcAddressSet> trusted = TRpcAddressSet::Parse(FOptions.TrustedProxies, &badProxy);
    if (!trusted)
        throw ENuvException(
            QStringLiteral("trusted proxy \"%1\" is no address or CIDR block").arg(LogClientText(badProxy)));
    std::shared_ptr<grpc::ServerCredentials> credentials;
    if (!FOptions.Tls.CertificateFile.isEmpty()) {
        grpc::SslServerCredentialsOptions ssl;
        grpc::SslServerCredentialsOptions::PemKeyCertPair pair;
        pair.cert_chain = ReadPemFile(FOptions.Tls.CertificateFile, QStringLiteral("TLS certificate"));
        pair.private_key = ReadPemFile(FOptions.Tls.KeyFile, QStringLiteral("TLS key"));
        ssl.pem_key_cert_pairs.push_back(pair);
        if (!FOptions.Tls.ClientCAFile.isEmpty()) {
            ssl.pem_root_certs = ReadPemFile(FOptions.Tls.ClientCAFile, QStringLiteral("TLS client CA"));
            ssl.client_certificate_request = GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY;
        }
        credentials = grpc::SslServerCredentials(ssl);
    } else {
        credentials = grpc::InsecureServerCredentials();
    }

    const QString host = FOptions.Host.isEmpty() ? QStringLiteral("127.0.0.1") : FOptions.Host;
    const QString address = (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('['))
                                 ? QStringLiteral("[%1]").arg(host)
                                 : host) +
                            QLatin1Char(':') + QString::number(FOptions.Port);
    auto running = std::make_unique<TRunning>(FBackend, FOptions, std::move(*trusted));
    grpc::ServerBuilder builder;
    int port = 0;
    builder.AddListeningPort(address.toStdString(), credentials, &port);
    builder.RegisterService(&running->Service);
    builder.SetMaxReceiveMessageSize(FOptions.MaxReceiveBytes);
    builder.SetMaxSendMessageSize(-1);
    // Two servers on one port would share the calls silently; the second one must fail instead.
    builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
    // Shops ping idle links (transport keep-alive) to notice silent ones; refusing those pings would end
    // their connections with "too many pings".
    builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
    builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS,
                               kKeepAliveMinIntervalMs);
    if (FOptions.MaxConnectionAgeMs > 0) {
        builder.AddChannelArgument(GRPC_ARG_MAX_CONNECTION_AGE_MS, FOptions.MaxConnectionAgeMs);
        builder.AddChannelArgument(GRPC_ARG_MAX_CONNECTION_AGE_GRACE_MS,
                                   std::max(0, FOptions.MaxConnectionAgeGraceMs));
    }
    // The calls run on the service's own workers (see TService); gRPC's threads only take them in.
    running->Server = builder.BuildAndStart();
    if (!running->Server || port == 0)
        throw ENuvException(
            QStringLiteral("cannot listen on %1 (address in use or not available)").arg(address));
    FPort = port;
    FRunning = std::move(running);
}

bool TRpcServerHost::Stop(int aGraceMs, bool aLeaveStuckWorkers) {
    if (!FRunning) return true;
    FRunning->Service.StopCalls(aGraceMs);
    // Every call has its answer now: the server ends without waiting further.
    FRunning->Server->Shutdown(std::chrono::system_clock::now());
    FRunning->Server->Wait();
    const bool joined = FRunning->Service.JoinWorkers(aLeaveStuckWorkers ? kLeaveBehindMs : -1);
    if (!joined) {
        // The worker still uses the service: it stays (a small leak) until the process exits.
        static_cast<void>(FRunning.release());
        return false;
    }
    FRunning.reset();
    return true;
}

int TRpcServerHost::Waiting() const {
    return FRunning ? FRunning->Service.Waiting() : 0;
}

int TRpcServerHost::Busy() const {
    return FRunning ? FRunning->Service.Busy() : 0;
}

int TRpcServerHost::ConnectsWaiting() const {
    return FRunning ? FRunning->Service.ConnectsWaiting() : 0;
}

bool TRpcServerHost::Running() const {
    return FRunning != nullptr;
}

}  // namespace nuv::rpc
