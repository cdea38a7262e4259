// A headquarters server running in this process on 127.0.0.1 (port 0) over a real database (a SQLite file,
// or a fresh PostgreSQL database on the test server) created from the schema, with the synchronization's
// handlers installed; and a shop program folder whose settings reach it, with the shop's own SQLite
// database and the three pools of a running shop program. Test thread only.
#pragma once

#include "TestDrivers.h"

#include "TestEngine.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "TestSupport.h"
#include "data/DBHelperUnt.h"
#include "platform/db/SqlConnection.h"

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

    // REQUIRES for PostgreSQL: PgConnInfo() is not empty.
    explicit THqFixture(db::TDriverKind aKind);
    ~THqFixture();
    THqFixture(const THqFixture&) = delete;
    THqFixture& operator=(const THqFixture&) = delete;

    db::TDriverKind Kind() const { return FKind; }
    hq::THqServer& Server() { return *FServer; }
    // The test's own connections: another program working on headquarters' and on the shop's database.
    db::TSqlConnection& Hq() { return *FHq; }
    db::TSqlConnection& Shop() { return *FShop; }
    int HqExec(const QString& aSql, const db::TSqlParams& aParams = {}) { return FHq->Exec(aSql, aParams); }
    QVariant HqValue(const QString& aSql, const db::TSqlParams& aParams = {}) {
        return FHq->SelectOne(aSql, aParams);
    }
    TDSConnectionPool& RemotePool() { return *FRemotePool; }

    // Stops the server (a headquarters that went away) and starts it again on the same port, optionally
    // with changed handlers.
    void StopServer();
    void StartServer(const std::function<void(rpc::TRpcDispatcher&)>& aChangeHandlers = {});

    // Rows of a table at headquarters as "F_A=.. F_B=.." lines of the named columns, ordered by aOrder.
    QString HqRows(const QString& aTable, const QString& aColumns, const QString& aOrder);

  private:
    void StartServerOn(int aPort, const std::function<void(rpc::TRpcDispatcher&)>& aChangeHandlers = {});

    // The test thread's engine: declared first, so it outlives the pools and the server.
    TTestEngine FEngine;
    db::TDriverKind FKind;
    TempDir FDir;
    std::optional<ScopedEnv> FHome;
    std::optional<ScopedEnv> FInstallation;
    QString FPgDatabase;
    db::TConnectParams FAdmin;
    QString FHqLocation;
    int FPort = 0;
    std::unique_ptr<db::TSqlConnection> FHq;
    std::unique_ptr<db::TSqlConnection> FShop;
    std::unique_ptr<hq::THqServer> FServer;
    std::unique_ptr<TMemoryDataPool> FMemoryPool;
    std::unique_ptr<TDBPool> FLocalPool;
    std::unique_ptr<TDSConnectionPool> FRemotePool;
};

// The values of the named fields of every row, "a|b|c" per row, rows joined by "\n" in packet order;
// "<none>" for no packet. Nulls show as NULL.
QString PacketRows(const TPacketVariant& aPacket, const QStringList& aFields);

}  // namespace nuv::test
