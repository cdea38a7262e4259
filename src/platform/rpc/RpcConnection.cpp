#include "RpcConnection.h"

#include "RpcError.h"
#include "RpcPemFile.h"
#include "RpcStatus.h"
#include "RpcWireCodec.h"
#include "rpc.grpc.pb.h"

#include <grpcpp/grpcpp.h>

#include <chrono>

namespace nuv::rpc {

struct TRpcConnection::TChannel {
    std::shared_ptr<grpc::Channel> Channel;
    std::unique_ptr<nuv::wire::ServerMethods::Stub> Stub;
};

namespace {
void SetString(const QString& aValue, std::string* aOut) {
    *aOut = aValue.toStdString();
}

std::chrono::system_clock::time_point DeadlineIn(int aMs) {
    return std::chrono::system_clock::now() + std::chrono::milliseconds(aMs);
}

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

void TRpcConnection::Open() {
    Close();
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

    grpc::ClientContext context;
    context.set_deadline(DeadlineIn(FOptions.ConnectTimeoutMs));
    nuv::wire::ConnectReply reply;
    const grpc::Status status = channel->Stub->Connect(&context, request, &reply);
    if (!status.ok()) {
        const TRpcErrorCode code = FromStatusCode(status.error_code());
        if (code == TRpcErrorCode::Unavailable || code == TRpcErrorCode::Timeout)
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

void TRpcConnection::Execute(TRpcParams& aParams) {
    if (!Connected() || !FChannel)
        throw ERpcError(TRpcErrorCode::NoSession, QStringLiteral("not connected to the headquarters server"));
    nuv::wire::ExecuteRequest request;
    SetString(FSession, request.mutable_session());
    SetString(aParams.Command(), request.mutable_command());
    ParamsToWire(aParams, true, *request.mutable_params());

    grpc::ClientContext context;
    if (FOptions.CallTimeoutMs > 0) context.set_deadline(DeadlineIn(FOptions.CallTimeoutMs));
    nuv::wire::ExecuteReply reply;
    const grpc::Status status = FChannel->Stub->Execute(&context, request, &reply);
    if (!status.ok()) {
        const TRpcErrorCode code = FromStatusCode(status.error_code());
        // The link or the session is gone: the next use must connect again.
        if (code == TRpcErrorCode::Unavailable || code == TRpcErrorCode::NoSession ||
            code == TRpcErrorCode::AuthenticationFailed) {
            FSession.clear();
            FChannel.reset();
        }
        throw ERpcError(code, StatusMessage(status));
    }
    for (int i = 0; i < aParams.Count(); ++i)
        if (aParams.At(i).Direction() != TParamDirection::Input) aParams.At(i).Clear();
    BindResults(reply.results(), aParams);
}

}  // namespace nuv::rpc
