#include "hq/HqServerUnt.h"

#include "config/NuvDesUnt.h"
#include "data/DBConnectionUnt.h"
#include "data/DBPoolUnt.h"
#include "data/RemoteServeUnt.h"
#include "hq/HqDatabaseUnt.h"
#include "hq/HqPasswordUnt.h"
#include "hq/HqRegistryUnt.h"
#include "hq/HqSessionsUnt.h"
#include "platform/db/DbError.h"
#include "platform/db/SqlConnection.h"
#include "platform/rpc/RpcBaseMethods.h"
#include "platform/rpc/RpcError.h"
#include "platform/rpc/RpcServerHost.h"
#include "util/NuvLoggerUnt.h"

#include <openssl/crypto.h>

namespace nuv::hq {

using rpc::ERpcError;
using rpc::TRpcErrorCode;

namespace {
bool SameSecret(const QString& aA, const QString& aB) {
    const QByteArray a = aA.toUtf8();
    const QByteArray b = aB.toUtf8();
    return a.size() == b.size() &&
           CRYPTO_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

// The installation id inside the enciphered "ShopID" / "aSerialNumber"; empty when it does not decipher.
QString DecipherInstallationId(const QString& aCipherText) {
    if (aCipherText.isEmpty()) return QString();
    try {
        return VardDecryText(aCipherText, SettingsKey());
    } catch (const std::exception&) {
        return QString();
    }
}

// A connection module of the thread's pool, lent until the loan goes.
db::TSqlConnection& Borrow(TDBPool& aPool, std::unique_ptr<TDBConnectionLoan>& aLoan) {
    if (!aLoan) aLoan = std::make_unique<TDBConnectionLoan>(&aPool);
    if (!*aLoan || !(*aLoan)->Connected())
        throw db::EDbException(
            QStringLiteral("the headquarters database cannot be opened (see the server's log)"));
    return (*aLoan)->dbConn();
}

class TCallContext final : public rpc::TRpcCallContext {
  public:
    TCallContext(const rpc::TRpcSession& aSession, rpc::TRpcParams& aParams, TDBPool& aPool)
        : FSession(aSession), FParams(aParams), FPool(aPool) {}
    const rpc::TRpcSession& Session() const override { return FSession; }
    rpc::TRpcParams& Params() override { return FParams; }
    db::TSqlConnection& Database() override { return Borrow(FPool, FLoan); }

  private:
    const rpc::TRpcSession& FSession;
    rpc::TRpcParams& FParams;
    TDBPool& FPool;
    std::unique_ptr<TDBConnectionLoan> FLoan;
};
}  // namespace

class THqServer::TBackend final : public rpc::TRpcBackend {
  public:
    explicit TBackend(THqServer& aServer) : FServer(aServer) {}

    QString Connect(const rpc::TConnectInfo& aInfo) override {
        const THqConfig& config = FServer.FConfig;
        // Unknown users cost the same as wrong passwords, so that timing does not tell which names exist.
        const QString stored = config.UserHash(aInfo.UserName);
        const bool passwordOk =
            VerifyPassword(aInfo.Password, stored.isEmpty() ? DummyHash() : stored) && !stored.isEmpty();
        if (!passwordOk) Refuse(aInfo, QStringLiteral("wrong user name or password"));
        if (!config.AppTypes.contains(aInfo.AppType))
            Refuse(aInfo, QStringLiteral("application type \"%1\" is not accepted").arg(aInfo.AppType));
        if (!aInfo.HasMiddleWaresKey || aInfo.MiddleWaresKey.isEmpty())
            Refuse(aInfo, QStringLiteral("the middleware key is missing"));
        if (!KeyAccepted(aInfo)) Refuse(aInfo, QStringLiteral("wrong middleware key"));

        rpc::TRpcSession session;
        session.UserName = aInfo.UserName;
        session.InstallationID = DecipherInstallationId(aInfo.ShopID);
        session.AppType = aInfo.AppType;
        session.Version = aInfo.Version;
        session.Peer = aInfo.Peer;
        return FServer.FSessions->Create(session);
    }

    void Disconnect(const QString& aSession) override { FServer.FSessions->Remove(aSession); }

    bool FindSession(const QString& aSession, rpc::TRpcSession& aOut) override {
        return FServer.FSessions->Find(aSession, aOut);
    }

    void Execute(const rpc::TRpcSession& aSession, rpc::TRpcParams& aParams) override {
        const rpc::TRpcHandler* handler = FServer.FDispatcher.Find(aParams.Command());
        if (!handler)
            throw ERpcError(
                TRpcErrorCode::NotImplemented,
                QStringLiteral("server method \"%1\" is not served by this server").arg(aParams.Command()));
        TCallContext context(aSession, aParams, FServer.FDatabase->EnterThread());
        try {
            (*handler)(context);
        } catch (const std::exception& e) {
            LogError(QStringLiteral("%1(%2) from %3 (%4) failed")
                         .arg(aParams.Command(), aParams.InputsForLog(), aSession.Peer, aSession.UserName),
                     e);
            throw;
        }
    }

  private:
    [[noreturn]] void Refuse(const rpc::TConnectInfo& aInfo, const QString& aReason) {
        // The reason names no secret: neither the password nor the key that was sent.
        LogError(QStringLiteral("connect refused from %1 (user \"%2\", application type \"%3\"): %4")
                     .arg(aInfo.Peer, aInfo.UserName, aInfo.AppType, aReason));
        throw ERpcError(TRpcErrorCode::AuthenticationFailed,
                        QStringLiteral("connect refused: %1").arg(aReason));
    }

    bool KeyAccepted(const rpc::TConnectInfo& aInfo) {
        const THqConfig& config = FServer.FConfig;
        if (!config.MiddleWaresKeys.isEmpty()) {
            bool found = false;
            for (const QString& key : config.MiddleWaresKeys)
                found = SameSecret(key, aInfo.MiddleWaresKey) || found;
            return found;
        }
        // Without configured keys a shop sends its installation id: it must be a registered computer.
        try {
            std::unique_ptr<TDBConnectionLoan> loan;
            return !RegisteredShop(Borrow(FServer.FDatabase->EnterThread(), loan), aInfo.MiddleWaresKey)
                        .isEmpty();
        } catch (const std::exception& e) {
            LogError(QStringLiteral("connect from %1: the computer registry cannot be read").arg(aInfo.Peer),
                     e);
            throw ERpcError(TRpcErrorCode::Other,
                            QStringLiteral("the server cannot check the middleware key now"));
        }
    }

    static const QString& DummyHash() {
        static const QString hash = HashPassword(QStringLiteral("no such user"));
        return hash;
    }

    THqServer& FServer;
};

THqServer::THqServer(THqConfig aConfig)
    : FConfig(std::move(aConfig)),
      FSessions(std::make_unique<THqSessions>(FConfig.SessionIdleMinutes)),
      FDatabase(std::make_unique<THqDatabase>(HqConnectionSettings(FConfig.DatabaseParams()))),
      FBackend(std::make_unique<TBackend>(*this)) {
    Serve(FDispatcher, rpc::kCheckSum);
}

THqServer::~THqServer() {
    Stop(0);
}

void THqServer::Start() {
    if (FHost && FHost->Running())
        throw ENuvException(QStringLiteral("the headquarters server is already running"));
    FHost = std::make_unique<rpc::TRpcServerHost>(*FBackend, FConfig.ServerOptions());
    FHost->Start();
}

void THqServer::Stop(int aGraceMs) {
    if (!FHost) return;
    FHost->Stop(aGraceMs);
    FHost.reset();
    FSessions = std::make_unique<THqSessions>(FConfig.SessionIdleMinutes);
}

bool THqServer::Running() const {
    return FHost && FHost->Running();
}

int THqServer::Port() const {
    return FHost ? FHost->Port() : 0;
}

QString THqServer::Host() const {
    return FConfig.ListenHost;
}

}  // namespace nuv::hq
