// The shop + headquarters fixture: a headquarters server running in this process on 127.0.0.1 over a real
// database (a SQLite file, or a fresh PostgreSQL database on the test server) created from the schema,
// with every remote method served; and a shop program folder whose settings reach it, with the shop's own
// SQLite database and the three pools of a running shop program. Test thread only.
#pragma once

#include "TestDrivers.h"

#include "TestEngine.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "TestDatabase.h"
#include "TestSupport.h"
#include "data/DBHelperUnt.h"
#include "hq/HqConfigUnt.h"
#include "platform/db/SqlConnection.h"
#include "platform/rpc/RpcConnection.h"

namespace nuv {
class TDBPool;
class TDSConnectionPool;
class TMemoryDataPool;
namespace hq {
class THqServer;
}
namespace rpc {
class TRpcDispatcher;
}
}  // namespace nuv

namespace nuv::test {

class THqFixture {
  public:
    // The installation id of the shop computer (NUVSYNC_INSTALLATION_ID) and the shop user.
    static constexpr char kInstallationId[] = "PC-TEST-0001";
    static constexpr char kUser[] = "shopuser";
    static constexpr char kPassword[] = "s3cret-pw";
    static constexpr char kMiddleWaresKey[] = "mw-key-1";

    // Now: the server runs and the shop's three pools are in place, as in a running shop program; kUser
    // may act for any shop. Later: the server is configured (Config(), BeforeStart) but not started,
    // headquarters knows shops S01 and S02, the test computer is registered for S01 with kMiddleWaresKey
    // as its key, kUser is confined to its computer's shop, and the test makes its own remote connections
    // or pool (server-side tests).
    enum class TStart { Now, Later };

    // REQUIRES for PostgreSQL: PgConnInfo() is not empty.
    explicit THqFixture(db::TDriverKind aKind, TStart aStart = TStart::Now);
    ~THqFixture();
    THqFixture(const THqFixture&) = delete;
    THqFixture& operator=(const THqFixture&) = delete;

    db::TDriverKind Kind() const { return FKind; }
    hq::THqServer& Server() { return *FServer; }
    int Port() const { return FPort; }
    // The test's own connections: another program working on headquarters' and on the shop's database.
    db::TSqlConnection& Hq() { return *FHq; }
    db::TSqlConnection& Shop() { return *FShop; }
    int HqExec(const QString& aSql, const db::TSqlParams& aParams = {}) { return FHq->Exec(aSql, aParams); }
    QVariant HqValue(const QString& aSql, const db::TSqlParams& aParams = {}) {
        return FHq->SelectOne(aSql, aParams);
    }
    // REQUIRES: started with TStart::Now.
    TDSConnectionPool& RemotePool() { return *FRemotePool; }
    // The fault seams of the shop program's local connections and of headquarters' worker connections:
    // a hook set here runs before every statement, transaction start and commit.
    db::TStatementFaults& ShopFaults() { return *FShopFaults; }
    db::TStatementFaults& HqFaults();
    // The shop program folder, with a trailing '/'.
    const QString& ShopFolder() const { return FShopFolder; }

    // The configuration of the next server start: the fixture's database, user and key, every shop
    // playable by kUser from the one test computer (clear ChainUsers to test confinement).
    hq::THqConfig& Config() { return FConfig; }
    // Runs on every new server after the handlers are installed and before it starts.
    std::function<void(hq::THqServer&)> BeforeStart;

    // Starts a server with Config() on the port of the previous one (a free port the first time),
    // optionally with changed handlers, and points the shop's "dsDataBase.Connection" at it. Stopping
    // and starting again plays a headquarters that went away and came back (the fixture's remote pool
    // tries it at once, as if its back-off had run out).
    hq::THqServer& StartServer(const std::function<void(rpc::TRpcDispatcher&)>& aChangeHandlers = {});
    // The same on a given port (0: a free one).
    hq::THqServer& StartServerOn(int aPort,
                                 const std::function<void(rpc::TRpcDispatcher&)>& aChangeHandlers = {});
    void StopServer();

    // Registers a computer (the test's own by default) for a shop at headquarters with kMiddleWaresKey as
    // its key. TStart::Later has registered the test computer for S01.
    void RegisterComputer(const QString& aShop,
                          const QString& aInstallationId = QString::fromLatin1(kInstallationId),
                          bool aAllowUnknownShop = false);
    // Rewrites System.ini of the shop folder; an empty aKey leaves [MiddleWare] Key empty.
    void WriteSystemIni(const QString& aUser, const QString& aPassword, const QString& aKey);
    // The connection parameters a shop sends, for a direct client connection.
    QStringList ClientParams(const QString& aUser = kUser, const QString& aPassword = kPassword,
                             const std::optional<QString>& aKey = QString::fromLatin1(kMiddleWaresKey),
                             const QString& aAppType = QStringLiteral("Synchronization")) const;
    // An open client connection with ClientParams().
    std::unique_ptr<rpc::TRpcConnection> Connect() const;

    // Rows of a table at headquarters as "F_A=.. F_B=.." lines of the named columns, ordered by aOrder.
    QString HqRows(const QString& aTable, const QString& aColumns, const QString& aOrder);

  private:
    // The test thread's engine: declared first, so it outlives the pools and the server.
    TTestEngine FEngine;
    db::TDriverKind FKind;
    TempDir FDir;
    QString FShopFolder;
    std::optional<ScopedEnv> FHome;
    std::optional<ScopedEnv> FInstallation;
    std::unique_ptr<TTestDatabase> FHqDatabase;
    hq::THqConfig FConfig;
    int FPort = 0;
    std::unique_ptr<db::TSqlConnection> FHq;
    std::unique_ptr<db::TSqlConnection> FShop;
    std::unique_ptr<hq::THqServer> FServer;
    std::shared_ptr<db::TStatementFaults> FShopFaults = std::make_shared<db::TStatementFaults>();
    std::unique_ptr<TMemoryDataPool> FMemoryPool;
    std::unique_ptr<TDBPool> FLocalPool;
    std::unique_ptr<TDSConnectionPool> FRemotePool;
};

// The values of the named fields of every row, "a|b|c" per row, rows joined by "\n" in packet order;
// "<none>" for no packet. Nulls show as NULL.
QString PacketRows(const TPacketVariant& aPacket, const QStringList& aFields);

}  // namespace nuv::test
