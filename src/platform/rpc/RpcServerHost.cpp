#include "RpcServerHost.h"

#include "RpcCatalogue.h"
#include "RpcConnection.h"
#include "RpcError.h"
#include "RpcPemFile.h"
#include "RpcStatus.h"
#include "RpcWireCodec.h"
#include "rpc.grpc.pb.h"
#include "util/NuvLoggerUnt.h"

#include <grpcpp/grpcpp.h>
#include <grpcpp/resource_quota.h>

#include <algorithm>
#include <chrono>

namespace nuv::rpc {

namespace {
grpc::Status Refuse(TRpcErrorCode aCode, const QString& aMessage) {
    return grpc::Status(ToStatusCode(aCode), aMessage.toStdString());
}

QString Text(const std::string& aValue) {
    return QString::fromStdString(aValue);
}
}  // namespace

namespace {
class TService final : public nuv::wire::ServerMethods::Service {
  public:
    explicit TService(TRpcBackend& aBackend) : FBackend(aBackend) {}

    grpc::Status Connect(grpc::ServerContext* aContext, const nuv::wire::ConnectRequest* aRequest,
                         nuv::wire::ConnectReply* aReply) override {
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
        info.Peer = Text(aContext->peer());
        try {
            const QString session = FBackend.Connect(info);
            aReply->set_session(session.toStdString());
            aReply->set_server_version(FBackend.ServerVersion().toStdString());
            return grpc::Status::OK;
        } catch (const ERpcError& e) {
            return Refuse(e.Code(), e.Message());
        } catch (const std::exception& e) {
            LogError(QStringLiteral("connect from %1 failed").arg(info.Peer), e);
            return Refuse(TRpcErrorCode::Other, QStringLiteral("the server could not open a session"));
        }
    }

    grpc::Status Disconnect(grpc::ServerContext*, const nuv::wire::DisconnectRequest* aRequest,
                            nuv::wire::DisconnectReply*) override {
        try {
            FBackend.Disconnect(Text(aRequest->session()));
        } catch (const std::exception&) {
            // Ending a session that is already gone is not an error for the caller.
        }
        return grpc::Status::OK;
    }

    grpc::Status Execute(grpc::ServerContext* aContext, const nuv::wire::ExecuteRequest* aRequest,
                         nuv::wire::ExecuteReply* aReply) override {
        const QString command = Text(aRequest->command());
        TRpcSession session;
        try {
            if (!FBackend.FindSession(Text(aRequest->session()), session)) {
                LogError(QStringLiteral("refused call of \"%1\" from %2: no valid session")
                             .arg(command, Text(aContext->peer())));
                return Refuse(TRpcErrorCode::NoSession, QStringLiteral("no valid session: connect first"));
            }
        } catch (const std::exception& e) {
            LogError(QStringLiteral("session check for \"%1\" failed").arg(command), e);
            return Refuse(TRpcErrorCode::Other, QStringLiteral("the server could not check the session"));
        }

        const TMethodDef* method = MethodCatalogue().Find(command);
        if (!method) {
            LogError(QStringLiteral("refused call from %1: unknown server method \"%2\"")
                         .arg(session.Peer, command));
            return Refuse(TRpcErrorCode::InvalidCall,
                          QStringLiteral("unknown server method \"%1\"").arg(command));
        }
        TRpcParams params(*method);
        try {
            BindInputs(aRequest->params(), params);
        } catch (const ERpcError& e) {
            LogError(QStringLiteral("refused call from %1: %2").arg(session.Peer, e.Message()));
            return Refuse(e.Code(), e.Message());
        }

        try {
            FBackend.Execute(session, params);
        } catch (const ERpcError& e) {
            return Refuse(e.Code(), e.Message());
        } catch (const ENuvException& e) {
            return Refuse(TRpcErrorCode::ServerError, e.Message());
        } catch (const std::exception& e) {
            return Refuse(TRpcErrorCode::ServerError, ExceptionMessage(e));
        }
        ParamsToWire(params, false, *aReply->mutable_results());
        return grpc::Status::OK;
    }

  private:
    TRpcBackend& FBackend;
};
}  // namespace

struct TRpcServerHost::TRunning {
    explicit TRunning(TRpcBackend& aBackend) : Service(aBackend) {}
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
    auto running = std::make_unique<TRunning>(FBackend);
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
    grpc::ResourceQuota quota("nuv-rpc-server");
    quota.SetMaxThreads(std::max(2, FOptions.MaxThreads));
    builder.SetResourceQuota(quota);
    // Worker threads stay once made: each one keeps its own database connections, so a thread that came
    // and went with every burst of calls would open them again and again.
    builder.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::MIN_POLLERS, 1);
    builder.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::MAX_POLLERS,
                                std::max(2, FOptions.MaxThreads));
    running->Server = builder.BuildAndStart();
    if (!running->Server || port == 0)
        throw ENuvException(
            QStringLiteral("cannot listen on %1 (address in use or not available)").arg(address));
    FPort = port;
    FRunning = std::move(running);
}

void TRpcServerHost::Stop(int aGraceMs) {
    if (!FRunning) return;
    FRunning->Server->Shutdown(std::chrono::system_clock::now() +
                               std::chrono::milliseconds(std::max(0, aGraceMs)));
    FRunning->Server->Wait();
    FRunning.reset();
}

bool TRpcServerHost::Running() const {
    return FRunning != nullptr;
}

}  // namespace nuv::rpc
