#include "RpcConnection.h"

#include "RpcCallObserver.h"

#include "RpcError.h"
#include "RpcPemFile.h"
#include "RpcStatus.h"
#include "RpcWireCodec.h"
#include "rpc.grpc.pb.h"

#include <grpcpp/grpcpp.h>

#include <QRandomGenerator>

#include <algorithm>
#include <chrono>
#include <thread>

namespace nuv::rpc {

struct TRpcConnection::TChannel {
    std::shared_ptr<grpc::Channel> Channel;
    std::unique_ptr<nuv::wire::ServerMethods::Stub> Stub;
};

namespace {
void SetString(const QString& aValue, std::string* aOut) {
    *aOut = aValue.toStdString();
}

using TDeadline = std::chrono::system_clock::time_point;
using std::chrono::milliseconds;

TDeadline DeadlineIn(int aMs) {
    return std::chrono::system_clock::now() + milliseconds(aMs);
}

// How long a call waits for a link before it is given up as unreachable (within its own deadline).
constexpr int kLinkWaitMs = 2000;

// The waits before another try: 50, 100, 200 ... ms up to 1 s, each moved by up to a fifth either way so
// that shops turned away together do not all come back at the same moment.
class TBackoff {
  public:
    milliseconds Next() {
        const int base = FNextMs;
        FNextMs = std::min(FNextMs * 2, 1000);
        const int spread = base / 5;
        return milliseconds(base - spread + QRandomGenerator::global()->bounded(2 * spread + 1));
    }

  private:
    int FNextMs = 50;
};

// RESOURCE_EXHAUSTED also reports a message over a size limit; that one never succeeds on a retry, and on
// the reply's side the call has run already.
bool IsAdmissionRefusal(const grpc::Status& aStatus) {
    return aStatus.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED &&
           aStatus.error_message().find("larger than max") == std::string::npos;
}

// A call that failed because the channel had no connection to send it on: the channel's picker reports
// this before anything of the call goes out.
bool IsNotSent(const grpc::Status& aStatus) {
    return aStatus.error_code() == grpc::StatusCode::UNAVAILABLE &&
           aStatus.error_message().rfind("failed to connect to all addresses", 0) == 0;
}

// Sleeps aWait unless that would pass aDeadline; false when no time is left for another try.
bool WaitBeforeRetry(milliseconds aWait, TDeadline aDeadline) {
    if (std::chrono::system_clock::now() + aWait >= aDeadline) return false;
    std::this_thread::sleep_for(aWait);
    return true;
}

// Tells the observer, if any, how one connect or call went when it goes out of scope (also when it
// throws). Costs one atomic load when no observer is set.
class TCallReport {
  public:
    explicit TCallReport(bool aConnect) : FObserver(RpcCallObserver()) {
        if (!FObserver) return;
        FEvent.Connect = aConnect;
        FStart = std::chrono::steady_clock::now();
    }
    ~TCallReport() {
        if (!FObserver) return;
        FEvent.Elapsed = std::chrono::steady_clock::now() - FStart;
        FObserver->OnCall(FEvent);
    }
    TCallReport(const TCallReport&) = delete;
    TCallReport& operator=(const TCallReport&) = delete;

    void Refused() { ++FEvent.Refusals; }
    void Busy() { FEvent.Busy = true; }
    void Ok() { FEvent.Ok = true; }

  private:
    TRpcCallObserver* FObserver;
    TRpcCallEvent FEvent;
    std::chrono::steady_clock::time_point FStart;
};

// The one place where parameters of the list are looked up: the first "Name=" entry counts.
int IndexOfParam(const QStringList& aParams, const QString& aName) {
    const QString prefix = aName + QLatin1Char('=');
    for (int i = 0; i < aParams.size(); ++i)
        if (aParams.at(i).startsWith(prefix, Qt::CaseInsensitive)) return i;
    return -1;
}
}  // namespace

TRpcConnection::TRpcConnection() = default;

TRpcConnection::~TRpcConnection() {
    Close();
}

QString TRpcConnection::ParamValue(const QString& aName) const {
    const int i = IndexOfParam(FParams, aName);
    return i < 0 ? QString() : FParams.at(i).mid(aName.size() + 1);
}

bool TRpcConnection::HasParam(const QString& aName) const {
    return IndexOfParam(FParams, aName) >= 0;
}

QString TRpcConnection::Target() const {
    const QString host = ParamValue(QString::fromLatin1(param::HostName)).trimmed();
    const QString port = ParamValue(QString::fromLatin1(param::Port)).trimmed();
    // An IPv6 literal needs brackets in a target address.
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')))
        return QStringLiteral("[%1]:%2").arg(host, port);
    return host + QLatin1Char(':') + port;
}

void TRpcConnection::Open(int aTimeoutMs) {
    Close();
    TCallReport report(true);
    const QString host = ParamValue(QString::fromLatin1(param::HostName)).trimmed();
    bool portOk = false;
    const int port = ParamValue(QString::fromLatin1(param::Port)).trimmed().toInt(&portOk);
    if (host.isEmpty() || !portOk || port <= 0 || port > 65535)
        throw ERpcError(TRpcErrorCode::Unavailable,
                        QStringLiteral("the headquarters server address \"%1\" is not a valid host and port")
                            .arg(Target()));

    std::shared_ptr<grpc::ChannelCredentials> credentials;
    grpc::ChannelArguments args;
    if (FOptions.Tls.Enabled) {
        grpc::SslCredentialsOptions ssl;
        try {
            if (!FOptions.Tls.RootCertificatesFile.isEmpty())
                ssl.pem_root_certs =
                    ReadPemFile(FOptions.Tls.RootCertificatesFile, QStringLiteral("TLS root certificate"));
            if (!FOptions.Tls.CertificateFile.isEmpty()) {
                ssl.pem_cert_chain =
                    ReadPemFile(FOptions.Tls.CertificateFile, QStringLiteral("TLS client certificate"));
                ssl.pem_private_key = ReadPemFile(FOptions.Tls.KeyFile, QStringLiteral("TLS client key"));
            }
        } catch (const ENuvException& e) {
            throw ERpcError(TRpcErrorCode::Other, e.Message());
        }
        credentials = grpc::SslCredentials(ssl);
        if (!FOptions.Tls.TargetName.isEmpty())
            args.SetSslTargetNameOverride(FOptions.Tls.TargetName.toStdString());
    } else {
        credentials = grpc::InsecureChannelCredentials();
    }
    args.SetMaxReceiveMessageSize(FOptions.MaxReceiveBytes);
    args.SetMaxSendMessageSize(-1);
    // A connection of the pool is its own TCP connection: closing it must really drop it, and a broken
    // one must not take the other pooled connections with it.
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    // Transport keep-alive, also between calls: a link that goes silent (packets dropped, nothing closed)
    // fails the calls on it and the next call connects again, instead of waiting on a dead TCP connection.
    args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, std::max(kKeepAliveMinIntervalMs, FOptions.KeepAliveTimeMs));
    args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, std::max(1, FOptions.KeepAliveTimeoutMs));
    args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
    args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
    // A server that is back after a restart is found again quickly by a call waiting for the link.
    args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 100);
    args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 1000);

    auto channel = std::make_unique<TChannel>();
    channel->Channel = grpc::CreateCustomChannel(Target().toStdString(), credentials, args);
    channel->Stub = nuv::wire::ServerMethods::NewStub(channel->Channel);

    nuv::wire::ConnectRequest request;
    SetString(ParamValue(QString::fromLatin1(param::UserName)), request.mutable_user_name());
    SetString(ParamValue(QString::fromLatin1(param::Password)), request.mutable_password());
    SetString(ParamValue(QString::fromLatin1(param::ShopID)), request.mutable_shop_id());
    SetString(ParamValue(QString::fromLatin1(param::AppType)), request.mutable_app_type());
    SetString(ParamValue(QString::fromLatin1(param::CommunicationProtocol)),
              request.mutable_communication_protocol());
    SetString(ParamValue(QString::fromLatin1(param::DatasnapContext)), request.mutable_context());
    if (HasParam(QString::fromLatin1(param::MiddleWaresKey)))
        SetString(ParamValue(QString::fromLatin1(param::MiddleWaresKey)), request.mutable_middlewares_key());
    if (HasParam(QString::fromLatin1(param::Version)))
        SetString(ParamValue(QString::fromLatin1(param::Version)), request.mutable_version());

    const int timeoutMs = aTimeoutMs > 0                  ? aTimeoutMs
                          : FOptions.ConnectTimeoutMs > 0 ? FOptions.ConnectTimeoutMs
                                                          : kDefaultConnectTimeoutMs;
    const TDeadline deadline = DeadlineIn(timeoutMs);
    nuv::wire::ConnectReply reply;
    TBackoff backoff;
    for (;;) {
        grpc::ClientContext context;
        context.set_deadline(deadline);
        reply.Clear();
        const grpc::Status status = channel->Stub->Connect(&context, request, &reply);
        if (status.ok()) break;
        // Turned away by the server's admission before the connect ran: trying again opens one session.
        if (IsAdmissionRefusal(status)) {
            report.Refused();
            if (WaitBeforeRetry(backoff.Next(), deadline)) continue;
            report.Busy();
        }
        const TRpcErrorCode code = FromStatusCode(status.error_code());
        if (code == TRpcErrorCode::Timeout)
            throw ERpcError(code, QStringLiteral("the headquarters server at %1 did not answer within %2 ms")
                                      .arg(Target())
                                      .arg(timeoutMs));
        if (code == TRpcErrorCode::Unavailable)
            throw ERpcError(code, QStringLiteral("cannot reach the headquarters server at %1: %2")
                                      .arg(Target(), StatusMessage(status)));
        throw ERpcError(code, StatusMessage(status));
    }
    if (reply.session().empty())
        throw ERpcError(TRpcErrorCode::Other,
                        QStringLiteral("the headquarters server at %1 gave no session").arg(Target()));
    FChannel = std::move(channel);
    FSession = QString::fromStdString(reply.session());
    FServerVersion = QString::fromStdString(reply.server_version());
    report.Ok();
}

void TRpcConnection::Close() {
    if (FChannel && !FSession.isEmpty()) {
        // Best effort: a server that went away forgets the session on its own when it expires.
        grpc::ClientContext context;
        context.set_deadline(DeadlineIn(1000));
        nuv::wire::DisconnectRequest request;
        SetString(FSession, request.mutable_session());
        nuv::wire::DisconnectReply reply;
        (void)FChannel->Stub->Disconnect(&context, request, &reply);
    }
    FSession.clear();
    FServerVersion.clear();
    FChannel.reset();
}

void TRpcConnection::Drop() {
    FSession.clear();
    FServerVersion.clear();
    FChannel.reset();
}

bool TRpcConnection::LinkReady() const {
    return FChannel && FChannel->Channel->GetState(false) == GRPC_CHANNEL_READY;
}

void TRpcConnection::Execute(TRpcParams& aParams, int aTimeoutMs) {
    TCallReport report(false);
    if (!Connected() || !FChannel)
        throw ERpcError(TRpcErrorCode::NoSession, QStringLiteral("not connected to the headquarters server"));
    nuv::wire::ExecuteRequest request;
    SetString(FSession, request.mutable_session());
    SetString(aParams.Command(), request.mutable_command());
    ParamsToWire(aParams, true, *request.mutable_params());

    const int timeoutMs = aTimeoutMs > 0               ? aTimeoutMs
                          : FOptions.CallTimeoutMs > 0 ? FOptions.CallTimeoutMs
                                                       : kDefaultCallTimeoutMs;
    const TDeadline deadline = DeadlineIn(timeoutMs);
    const TDeadline linkWaitEnd = std::min(deadline, DeadlineIn(kLinkWaitMs));
    TBackoff backoff;
    nuv::wire::ExecuteReply reply;
    grpc::Status status;
    for (;;) {
        // The call is sent only over a working link. While the channel has none, nothing of this call has
        // left the process, so waiting for the link and then sending cannot run it twice.
        if (FChannel->Channel->GetState(true) != GRPC_CHANNEL_READY &&
            !FChannel->Channel->WaitForConnected(
                std::min(linkWaitEnd, DeadlineIn(static_cast<int>(backoff.Next().count()))))) {
            if (std::chrono::system_clock::now() < linkWaitEnd) continue;
            Drop();
            throw ERpcError(
                TRpcErrorCode::Unavailable,
                QStringLiteral("cannot reach the headquarters server at %1 (no connection within %2 ms)")
                    .arg(Target())
                    .arg(std::min(timeoutMs, kLinkWaitMs)));
        }
        grpc::ClientContext context;
        context.set_deadline(deadline);
        reply.Clear();
        status = FChannel->Stub->Execute(&context, request, &reply);
        if (status.ok()) break;
        // The link broke between the look at it and the call, which then found no connection to go out on.
        if (IsNotSent(status) && std::chrono::system_clock::now() < linkWaitEnd) continue;
        // The server's admission turned the call away before it ran (too many calls at once): trying again
        // cannot run it twice. Any other failure may come after the server ran the call, so it is final.
        if (IsAdmissionRefusal(status)) {
            report.Refused();
            if (WaitBeforeRetry(backoff.Next(), deadline)) continue;
            report.Busy();
        }
        break;
    }
    if (!status.ok()) {
        const TRpcErrorCode code = FromStatusCode(status.error_code());
        switch (code) {
            case TRpcErrorCode::Timeout:
                // Nothing tells whether the link or the server is stuck: the next use starts afresh.
                Drop();
                throw ERpcError(code,
                                QStringLiteral("the headquarters server at %1 did not answer within %2 ms")
                                    .arg(Target())
                                    .arg(timeoutMs));
            case TRpcErrorCode::Unavailable: {
                const QString target = Target();
                Drop();
                throw ERpcError(code,
                                QStringLiteral("lost the connection to the headquarters server at %1: %2")
                                    .arg(target, StatusMessage(status)));
            }
            case TRpcErrorCode::NoSession:
            case TRpcErrorCode::AuthenticationFailed:
                // The session is gone: the next use must connect again.
                Drop();
                break;
            default:
                break;
        }
        if (IsAdmissionRefusal(status))
            throw ERpcError(code, QStringLiteral("the headquarters server at %1 is busy: %2")
                                      .arg(Target(), StatusMessage(status)));
        throw ERpcError(code, StatusMessage(status));
    }
    for (int i = 0; i < aParams.Count(); ++i)
        if (aParams.At(i).Direction() != TParamDirection::Input) aParams.At(i).Clear();
    BindResults(reply.results(), aParams);
    report.Ok();
}

}  // namespace nuv::rpc
