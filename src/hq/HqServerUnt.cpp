#include "hq/HqServerUnt.h"

#include "config/NuvDesUnt.h"
#include "data/DBConnectionUnt.h"
#include "data/DBPoolUnt.h"
#include "data/RemoteServeUnt.h"
#include "hq/HqDatabaseUnt.h"
#include "hq/HqFleetFlushUnt.h"
#include "hq/HqMetricsUnt.h"
#include "hq/HqPasswordUnt.h"
#include "hq/HqRegistryUnt.h"
#include "hq/HqRowScopeUnt.h"
#include "hq/HqSessionStoreUnt.h"
#include "hq/HqSessionsUnt.h"
#include "hq/HqShopScopeUnt.h"
#include "platform/dataset/DataPacket.h"
#include "platform/dataset/DeltaBundle.h"
#include "platform/db/DbError.h"
#include "platform/db/SqlConnection.h"
#include "platform/rpc/RpcBaseMethods.h"
#include "platform/rpc/RpcCatalogue.h"
#include "platform/rpc/RpcError.h"
#include "platform/rpc/RpcServerHost.h"
#include "sync/BatchSynServerRuleUnt.h"
#include "sync/SynServerRuleBusinessUnt.h"
#include "sync/SystemRuleUnt.h"
#include "util/NuvLoggerUnt.h"

#include <QHostInfo>

#include <openssl/crypto.h>

#include <optional>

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
        const QString stored = config.UserHash(aInfo.UserName);
        bool passwordOk = !stored.isEmpty() && FLogins.Verified(aInfo.UserName, aInfo.Password, stored);
        // A user that keeps failing from an address, or an address where many users fail, is turned away
        // before any password is hashed; a login that succeeded lately still gets in (the shop may share
        // the address with the one that fails).
        if (const int seconds = FGuard.BlockedSeconds(aInfo.Peer, aInfo.UserName); seconds > 0 && !passwordOk)
            throw ERpcError(TRpcErrorCode::AuthenticationFailed,
                            QStringLiteral("connect refused: too many failed connects from this address; try "
                                           "again in %1 s")
                                .arg(seconds));
        // Unknown users cost the same as wrong passwords, so that timing does not tell which names exist.
        if (!passwordOk) {
            passwordOk =
                VerifyPassword(aInfo.Password, stored.isEmpty() ? DummyHash() : stored) && !stored.isEmpty();
            if (passwordOk) FLogins.Remember(aInfo.UserName, aInfo.Password, stored);
        }
        if (!passwordOk) Refuse(aInfo, QStringLiteral("wrong user name or password"));
        if (!config.AppTypes.contains(aInfo.AppType))
            Refuse(aInfo, QStringLiteral("application type \"%1\" is not accepted")
                              .arg(LogClientText(aInfo.AppType, 60)));
        if (!aInfo.HasMiddleWaresKey || aInfo.MiddleWaresKey.isEmpty())
            Refuse(aInfo, QStringLiteral("the middleware key is missing"));

        rpc::TRpcSession session;
        session.UserName = aInfo.UserName;
        session.ChainWide = config.IsChainUser(aInfo.UserName);
        // The computer the caller says it is; its key proves it, and its registration names the shop. No
        // parameter chooses the shop.
        session.InstallationID = DecipherInstallationId(aInfo.ShopID);
        if (session.InstallationID.isEmpty() && config.AcceptInstallationIdAsKey)
            session.InstallationID = aInfo.MiddleWaresKey;
        const std::optional<TRegisteredComputer> computer = ComputerOf(aInfo, session.InstallationID);
        if (!KeyAccepted(aInfo, session, computer)) Refuse(aInfo, QStringLiteral("wrong middleware key"));
        session.ShopID = computer ? computer->ShopID : QString();
        if (!session.ChainWide && session.ShopID.isEmpty())
            Refuse(aInfo, QStringLiteral("this computer is not registered for a shop"));
        const QStringList boundShops = config.ShopsOfUser(aInfo.UserName);
        if (!boundShops.isEmpty() && !boundShops.contains(session.ShopID, Qt::CaseInsensitive))
            Refuse(aInfo,
                   QStringLiteral("this user may not connect from a computer of %1")
                       .arg(session.ShopID.isEmpty() ? QStringLiteral("no registered shop")
                                                     : QStringLiteral("shop \"%1\"").arg(session.ShopID)));
        session.AppType = aInfo.AppType;
        session.Version = aInfo.Version;
        session.Peer = aInfo.Peer;
        FGuard.Succeeded(aInfo.Peer, aInfo.UserName);
        return FServer.FSessions->Create(session);
    }

    void Disconnect(const QString& aSession, const QString& aPeer) override {
        rpc::TRpcSession session;
        if (FServer.FSessions->Find(aSession, aPeer, session)) FServer.FSessions->Remove(aSession);
    }

    bool FindSession(const QString& aSession, const QString& aPeer, rpc::TRpcSession& aOut) override {
        return FServer.FSessions->Find(aSession, aPeer, aOut);
    }

    // The cache answers on gRPC's thread; a session it cannot vouch for is looked up by the call's worker.
    TSessionCheck QuickFindSession(const QString& aSession, const QString& aPeer,
                                   rpc::TRpcSession& aOut) override {
        switch (FServer.FSessions->FindCached(aSession, aPeer, aOut)) {
            case THqSessions::TCached::Found:
                return TSessionCheck::Found;
            case THqSessions::TCached::Refused:
                return TSessionCheck::Refused;
            case THqSessions::TCached::AskStore:
                break;
        }
        return TSessionCheck::AskWorker;
    }

    void Execute(const rpc::TRpcSession& aSession, rpc::TRpcParams& aParams) override {
        const rpc::TRpcHandler* handler = FServer.FDispatcher.Find(aParams.Command());
        if (!handler)
            throw ERpcError(TRpcErrorCode::NotImplemented,
                            QStringLiteral("server method \"%1\" is not served by this server")
                                .arg(LogClientText(aParams.Command())));
        try {
            if (!aSession.ChainWide && aSession.ShopID.isEmpty())
                throw ERpcError(TRpcErrorCode::InvalidCall,
                                QStringLiteral("this session belongs to no registered shop"));
            CheckLimits(aParams);
            CheckShopScope(aSession, aParams);
        } catch (const std::exception& e) {
            LogError(QStringLiteral("refused %1(%2) from %3 (%4, %5)")
                         .arg(aParams.Command(), aParams.InputsForLog(), LogClientText(aSession.Peer),
                              LogClientText(aSession.UserName, 60), ShopForLog(aSession)),
                     e);
            throw;
        }
        TCallContext context(aSession, aParams, FServer.FDatabase->EnterThread());
        // A shop's session reaches only the rows the access map gives it, whatever the method: every
        // statement of the call is confined (platform/db/RowScope.h).
        TEngineContext& engine = *TEngineContext::Current();
        std::optional<TRowScopeGuard> scope;
        if (!aSession.ChainWide)
            scope.emplace(engine,
                          THqRowScope::ForShop(aSession.ShopID, engine, FServer.FConfig.ConfineInCode));
        try {
            if (!aSession.ChainWide &&
                aParams.Command() == QLatin1String(kGetShopIDFromComputerList.Command)) {
                AnswerOwnComputer(aSession, aParams);
                return;
            }
            (*handler)(context);
        } catch (const std::exception& e) {
            LogError(QStringLiteral("%1(%2) from %3 (%4, %5) failed")
                         .arg(aParams.Command(), aParams.InputsForLog(), LogClientText(aSession.Peer),
                              LogClientText(aSession.UserName, 60), ShopForLog(aSession)),
                     e);
            throw;
        }
        if (aParams.Command() == QLatin1String(kSaveByAllDeltaForServer.Command))
            CountCheckouts(aSession, aParams);
    }

    void CallEnded(const rpc::TRpcCallRecord& aRecord) noexcept override {
        try {
            FServer.FMetrics->Record(aRecord);
        } catch (const std::exception&) {
            // Counting must never fail a call (only an allocation can fail here).
        }
    }

  private:
    // The registry is out of a shop's reach: a shop asks it only for its own computer, whose shop the
    // session already knows. Another computer is answered as unlisted.
    static void AnswerOwnComputer(const rpc::TRpcSession& aSession, rpc::TRpcParams& aParams) {
        const rpc::TRpcParam* serial = aParams.FindParam(QStringLiteral("aSerialNumber"));
        const QString installation =
            serial && !serial->IsNull() ? DecipherInstallationId(serial->GetAsString()) : QString();
        const bool own = !installation.isEmpty() && installation == aSession.InstallationID;
        if (!own)
            LogError(
                QStringLiteral("%1 from %2 (shop %3) asked for another computer's shop; answered as unlisted")
                    .arg(aParams.Command(), LogClientText(aSession.Peer), aSession.ShopID));
        aParams.ParamByName(QString::fromLatin1(rpc::kReturnParameter))
            .SetAsString(own ? aSession.ShopID : QString());
    }

    // The checkouts of a committed business save, for the fleet's figures: the ids of the T_CHECKOUT
    // rows the bundle inserted or changed, by the shop of each row (the session's when a row names
    // none), and how many it inserted.
    void CountCheckouts(const rpc::TRpcSession& aSession, const rpc::TRpcParams& aParams) noexcept {
        try {
            const rpc::TRpcParam* errors = aParams.FindParam(QStringLiteral("oErrorCount"));
            const rpc::TRpcParam* data = aParams.FindParam(QStringLiteral("aAllData"));
            if (!errors || errors->IsNull() || errors->GetAsInt32() != 0 || !data || data->IsNull()) return;
            const std::optional<dataset::TDataPacket> checkouts =
                dataset::FindBundleDelta(data->GetAsVariant(), u"T_CHECKOUT");
            if (!checkouts) return;
            const int idField = checkouts->FieldIndex(u"F_ID");
            const int shopField = checkouts->FieldIndex(u"F_SHOPID");
            if (idField < 0) return;
            std::map<QString, QStringList> byShop;
            std::map<QString, int> inserted;
            for (const dataset::TPacketRow& row : checkouts->Rows()) {
                if (row.Kind == dataset::TRowKind::Deleted || row.Values.empty()) continue;
                const dataset::TValue& id = row.Values[static_cast<std::size_t>(idField)];
                if (id.IsNull()) continue;
                QString shop = shopField >= 0 && !row.Values[static_cast<std::size_t>(shopField)].IsNull()
                                   ? row.Values[static_cast<std::size_t>(shopField)].AsString().trimmed()
                                   : QString();
                if (shop.isEmpty()) shop = aSession.ShopID;
                byShop[shop] << id.AsString();
                // A checkout arrives once as an insert (its key is unique); later saves of it are changes.
                if (row.Kind == dataset::TRowKind::Inserted) ++inserted[shop];
            }
            for (const auto& [shop, ids] : byShop)
                FServer.FMetrics->RecordCheckouts(shop, ids, inserted[shop]);
        } catch (const std::exception& e) {
            LogError(QStringLiteral("counting the checkouts of a save failed"), e);
        }
    }

    static QString ShopForLog(const rpc::TRpcSession& aSession) {
        if (aSession.ChainWide) return QStringLiteral("all shops");
        return aSession.ShopID.isEmpty() ? QStringLiteral("no shop")
                                         : QStringLiteral("shop ") + aSession.ShopID;
    }

    // Counts a reservation may take: one call must not use up a counter that every shop shares. A count
    // below 1 is refused by the reservation itself, with its own message.
    void CheckLimits(const rpc::TRpcParams& aParams) const {
        const rpc::TRpcParam* count = aParams.FindParam(QStringLiteral("aCount"));
        if (!count || count->Direction() != rpc::TParamDirection::Input ||
            count->Kind() != rpc::TParamKind::Int32)
            return;
        const std::int32_t value = count->GetAsInt32();
        const int max = FServer.FConfig.MaxAutoIDCount;
        if (value > max)
            throw ERpcError(
                TRpcErrorCode::InvalidCall,
                QStringLiteral("%1: aCount must be from 1 to %2 ([Limits] MaxAutoIDCount), not %3")
                    .arg(aParams.Command())
                    .arg(max)
                    .arg(value));
    }

    // The registry's row of the computer; nothing when it is not registered.
    std::optional<TRegisteredComputer> ComputerOf(const rpc::TConnectInfo& aInfo,
                                                  const QString& aInstallationID) {
        if (aInstallationID.isEmpty()) return std::nullopt;
        try {
            std::unique_ptr<TDBConnectionLoan> loan;
            return FindComputer(Borrow(FServer.FDatabase->EnterThread(), loan), aInstallationID);
        } catch (const std::exception& e) {
            LogError(QStringLiteral("connect from %1: the computer registry cannot be read")
                         .arg(LogClientText(aInfo.Peer)),
                     e);
            throw ERpcError(TRpcErrorCode::Other, QStringLiteral("the server cannot check the computer now"));
        }
    }

    [[noreturn]] void Refuse(const rpc::TConnectInfo& aInfo, const QString& aReason) {
        switch (FGuard.Failed(aInfo.Peer, aInfo.UserName)) {
            case THqConnectGuard::TTurned::User:
                LogError(
                    QStringLiteral("connects of user \"%1\" from %2 are refused for %3 s after %4 failed "
                                   "connects")
                        .arg(LogClientText(aInfo.UserName, 60),
                             LogClientText(THqConnectGuard::AddressOf(aInfo.Peer)))
                        .arg(FServer.FConfig.FailedConnectSeconds)
                        .arg(FServer.FConfig.MaxFailedConnects));
                break;
            case THqConnectGuard::TTurned::Address:
                LogError(
                    QStringLiteral("connects from %1 are refused for up to %2 s after %3 failed connects "
                                   "of any users ([Auth] MaxFailedConnectsPerAddress)")
                        .arg(LogClientText(THqConnectGuard::AddressOf(aInfo.Peer)))
                        .arg(FServer.FConfig.FailedConnectSeconds)
                        .arg(FServer.FConfig.MaxFailedConnectsPerAddress));
                break;
            case THqConnectGuard::TTurned::Nothing:
                break;
        }
        // The reason names no secret: neither the password nor the key that was sent.
        LogError(QStringLiteral("connect refused from %1 (user \"%2\", application type \"%3\"): %4")
                     .arg(LogClientText(aInfo.Peer), LogClientText(aInfo.UserName, 60),
                          LogClientText(aInfo.AppType, 60), aReason));
        throw ERpcError(TRpcErrorCode::AuthenticationFailed,
                        QStringLiteral("connect refused: %1").arg(aReason));
    }

    // Whether the key proves the session's computer. A computer's own key (issued by "nuvctl hq register")
    // always does; headquarters' tools may also use a key of [Auth] MiddleWaresKeys; a registered computer
    // without a key gets in with its installation id or such a key only while AcceptInstallationIdAsKey
    // is on (the migration of shops registered before keys existed).
    bool KeyAccepted(const rpc::TConnectInfo& aInfo, const rpc::TRpcSession& aSession,
                     const std::optional<TRegisteredComputer>& aComputer) {
        const THqConfig& config = FServer.FConfig;
        const QString& key = aInfo.MiddleWaresKey;
        if (aComputer && !aComputer->KeyHash.isEmpty()) {
            if (ComputerKeyMatches(key, aComputer->KeyHash)) return true;
            // Headquarters' tools may name a computer without holding its key.
            return aSession.ChainWide && SharedKey(key);
        }
        if (aSession.ChainWide && SharedKey(key)) return true;
        if (!aComputer || !config.AcceptInstallationIdAsKey) return false;
        const bool accepted = SameSecret(key, aSession.InstallationID) || SharedKey(key);
        if (accepted)
            LogInfo(QStringLiteral("computer \"%1\" of shop %2 connected without a key of its own "
                                   "([Auth] AcceptInstallationIdAsKey)")
                        .arg(LogClientText(aSession.InstallationID, 60), aComputer->ShopID));
        return accepted;
    }

    bool SharedKey(const QString& aKey) const {
        bool found = false;
        for (const QString& k : FServer.FConfig.MiddleWaresKeys) found = SameSecret(k, aKey) || found;
        return found;
    }

    static const QString& DummyHash() {
        static const QString hash = HashPassword(QStringLiteral("no such user"));
        return hash;
    }

    THqServer& FServer;
    THqConnectGuard FGuard{FServer.FConfig.MaxFailedConnects, FServer.FConfig.FailedConnectSeconds,
                           FServer.FConfig.MaxFailedConnectsPerAddress};
    // A shop that connects again within ten minutes does not cost another password hashing.
    THqLoginCache FLogins{600};
};

THqServer::THqServer(THqConfig aConfig)
    : FConfig(std::move(aConfig)),
      FDatabase(std::make_unique<THqDatabase>(HqConnectionSettings(FConfig.DatabaseParams()))),
      FSessionStore(std::make_unique<THqDbSessionStore>(*FDatabase, FConfig.SessionIdleMinutes)),
      FSessions(NewSessions()),
      FMetrics(std::make_unique<THqMetrics>(rpc::MethodCatalogue())),
      FFleet(std::make_unique<THqFleetRecorder>(
          *FMetrics, *FDatabase,
          THqFleetRecorder::TOptions{FConfig.FleetFlushSeconds, FConfig.FleetHistoryDays},
          [this] {
              const THqGauges g = Gauges();
              return std::make_pair(g.Sessions, g.ShopsOnline);
          })),
      FBackend(std::make_unique<TBackend>(*this)) {
    Serve(FDispatcher, rpc::kCheckSum);
    AutoIDExchangeLimits(FDatabase->Shared()).MaxRaise = FConfig.MaxAutoIDRaise;
}

THqServer::~THqServer() {
    Stop(0);
}

void THqServer::Start() {
    if (FHost && FHost->Running())
        throw ENuvException(QStringLiteral("the headquarters server is already running"));
    dataset::TDataPacket::SetDecodeCeiling(static_cast<std::size_t>(FConfig.MaxDecodedMB) << 20);
    for (const QString& warning : FConfig.StartWarnings()) LogError(QStringLiteral("nuvhq: ") + warning);
    FHost = std::make_unique<rpc::TRpcServerHost>(*FBackend, FConfig.ServerOptions());
    FHost->Start();
    FFleet->Start(FConfig.InstanceName.isEmpty()
                      ? QStringLiteral("%1:%2").arg(QHostInfo::localHostName()).arg(FHost->Port()).left(100)
                      : FConfig.InstanceName);
    FSessionStore->SetInstance(FFleet->Instance());
}

QString THqServer::InstanceName() const {
    return FFleet->Instance();
}

bool THqServer::Stop(int aGraceMs, bool aLeaveStuckWorkers) {
    if (!FHost) return true;
    const bool ended = FHost->Stop(aGraceMs, aLeaveStuckWorkers);
    // After the calls: their counts go into the last flush.
    FFleet->Stop();
    if (!ended) {
        // A worker left behind still uses the host: both stay until the process exits.
        static_cast<void>(FHost.release());
        return false;
    }
    FHost.reset();
    FSessions = NewSessions();
    return true;
}

std::unique_ptr<THqSessions> THqServer::NewSessions() {
    return std::make_unique<THqSessions>(FConfig.SessionIdleMinutes, FConfig.MaxSessionsPerComputer,
                                         FSessionStore.get(), FConfig.SessionCacheSeconds);
}

bool THqServer::Running() const {
    return FHost && FHost->Running();
}

int THqServer::Port() const {
    return FHost ? FHost->Port() : 0;
}

int THqServer::WaitingCalls() const {
    return FHost ? FHost->Waiting() : 0;
}

THqGauges THqServer::Gauges() const {
    THqGauges g;
    const std::map<QString, int> shops = FSessions->ShopCounts();
    g.Sessions = FSessions->Count();
    g.ShopsOnline = static_cast<int>(shops.size());
    if (FHost) {
        g.CallsWaiting = FHost->Waiting();
        g.CallsRunning = FHost->Busy();
        g.ConnectsWaiting = FHost->ConnectsWaiting();
    }
    g.QueueLimit = FConfig.QueueLimit;
    g.Workers = FConfig.Threads;
    const THqDatabase::TPoolUse use = FDatabase->PoolUse();
    g.DbPools = use.Pools;
    g.DbConnectionsOpen = use.Open;
    g.DbConnectionsInUse = use.InUse;
    g.DbConnectionFailures = use.Failures;
    return g;
}

QString THqServer::Host() const {
    return FConfig.ListenHost;
}

}  // namespace nuv::hq
