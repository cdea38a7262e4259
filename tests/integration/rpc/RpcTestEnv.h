// A headquarters server running in this process on 127.0.0.1 (port 0) over a fresh headquarters database
// (a SQLite file, or a new PostgreSQL database on the test server) made from the schema, and a shop
// program folder whose settings files reach it. Test thread only.
#pragma once

#include "TestDrivers.h"

#include "TestEngine.h"

#include "TestSupport.h"
#include "hq/HqConfigUnt.h"
#include "platform/db/SqlConnection.h"
#include "platform/rpc/RpcConnection.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace nuv::hq {
class THqServer;
}

namespace nuv::test {

class TRpcEnv {
  public:
    static constexpr char kInstallationId[] = "PC-RPC-0001";
    static constexpr char kUser[] = "shop01";
    static constexpr char kPassword[] = "pw-Secret-1";
    static constexpr char kKey[] = "mw-Key-Secret";
    static constexpr char kShop[] = "S01";

    // REQUIRES for PostgreSQL: PgConnInfo() is not empty. The server is configured (user, key) but not
    // started; the shop folder holds System.ini with that user and key, and NUVSYNC_HOME and
    // NUVSYNC_INSTALLATION_ID point at it.
    explicit TRpcEnv(db::TDriverKind aKind = db::TDriverKind::SQLite);
    ~TRpcEnv();
    TRpcEnv(const TRpcEnv&) = delete;
    TRpcEnv& operator=(const TRpcEnv&) = delete;

    hq::THqConfig& Config() { return FConfig; }
    // Runs on every new server between its construction and Start (handlers for a test).
    std::function<void(hq::THqServer&)> BeforeStart;
    // Starts a server with Config() (on aPort; 0 the first time picks one) and writes
    // "dsDataBase.Connection" of the shop folder for it. The previous server object is replaced.
    hq::THqServer& StartServer(int aPort = 0);
    void StopServer();
    hq::THqServer& Server() { return *FServer; }
    int Port() const { return FPort; }

    // The test's own connection to the headquarters database.
    db::TSqlConnection& Hq() { return *FHq; }
    const QString& ShopFolder() const { return FShopFolder; }
    // Rewrites System.ini of the shop folder; an empty aKey leaves [MiddleWare] Key empty.
    void WriteSystemIni(const QString& aUser, const QString& aPassword, const QString& aKey);

    // The connection parameters a shop sends, for a direct client connection.
    QStringList ClientParams(const QString& aUser = kUser, const QString& aPassword = kPassword,
                             const std::optional<QString>& aKey = QString::fromLatin1(kKey),
                             const QString& aAppType = QStringLiteral("Synchronization")) const;
    // An open client connection with ClientParams().
    std::unique_ptr<rpc::TRpcConnection> Connect() const;

  private:
    // The test thread's engine: declared first, so it outlives everything else here.
    TTestEngine FEngine;
    db::TDriverKind FKind;
    TempDir FDir;
    QString FShopFolder;
    std::optional<ScopedEnv> FHome;
    std::optional<ScopedEnv> FInstallation;
    QString FPgDatabase;
    db::TConnectParams FAdmin;
    hq::THqConfig FConfig;
    int FPort = 0;
    std::unique_ptr<db::TSqlConnection> FHq;
    std::unique_ptr<hq::THqServer> FServer;
};

}  // namespace nuv::test
