/*
 * Builds a headquarters database of the chosen kind and a shop SQLite database in a temporary
 * folder, writes the shop folder's settings files and environment variables, and hands memory and
 * local pools to the test engine. With TStart::Now it then starts the in-process server and a
 * remote pool. The destructor detaches each pool from the engine before destroying it, then resets
 * the engine's flags. StartServerOn replaces any running server and rewrites dsDataBase.Connection
 * with the new port. HqRows and PacketRows turn query results and packets into text that tests
 * compare.
 */
#include "HqFixture.h"
#include "TestEngine.h"

#include "config/NuvDesUnt.h"
#include "data/DBPoolUnt.h"
#include "data/DSConnectPoolUnt.h"
#include "data/EngineContextUnt.h"
#include "data/MemoryDataPoolUnt.h"
#include "hq/HqConfigUnt.h"
#include "hq/HqDatabaseUnt.h"
#include "hq/HqPasswordUnt.h"
#include "hq/HqRegistryUnt.h"
#include "hq/HqRuleHandlersUnt.h"
#include "hq/HqServerUnt.h"
#include "schema/SchemaDdl.h"
#include "schema/SchemaHints.h"
#include "sync/BatchSynServerRuleUnt.h"
#include "sync/SysBaseTablesUnt.h"

#include <QDir>
#include <QSqlQuery>
#include <QSqlRecord>

#include <chrono>

namespace nuv::test {

THqFixture::THqFixture(db::TDriverKind aKind, TStart aStart) : FKind(aKind) {
    schema::InstallSchemaHints();
    // The trailing '/' lets later paths such as "shop.db" and "System.ini" be appended directly.
    FShopFolder = FDir.File("shop") + "/";
    QDir().mkpath(FShopFolder);

    // Only headquarters follows aKind; the shop database below is always SQLite.
    FHqDatabase = std::make_unique<TTestDatabase>(aKind, FDir.File("hq.db"));
    FHq = FHqDatabase->Connect();
    schema::CreateSchema(*FHq, schema::TRole::Hq);

    db::TConnectParams shopParams;
    shopParams.Kind = db::TDriverKind::SQLite;
    shopParams.Database = FShopFolder + "shop.db";
    shopParams.CreateIfMissing = true;
    FShop = std::make_unique<db::TSqlConnection>();
    FShop->Open(shopParams);
    schema::CreateSchema(*FShop, schema::TRole::Shop);

    // Any kind other than SQLite is written as "PG".
    FConfig.Driver = aKind == db::TDriverKind::SQLite ? "SQLITE" : "PG";
    FConfig.Database = FHqDatabase->HqLocation();
    FConfig.ListenHost = "127.0.0.1";
    // The configuration holds only the hash of kPassword, not the password itself.
    FConfig.Users[kUser] = hq::HashPassword(kPassword, 1000);
    FConfig.MiddleWaresKeys = {kMiddleWaresKey};
    FConfig.Threads = 4;
    if (aStart == TStart::Now) {
        // The shop tests play every shop from one computer, as headquarters' own tools may.
        FConfig.ChainUsers = {kUser};
    } else {
        // The server tests meet a shop user confined to its computer's shop, in a chain of two shops.
        FHq->Exec("insert into T_SHOP (F_ID, F_NAME) values ('S01', '一号店')");
        // Both shops exist before RegisterComputer runs, which is called with aAllowUnknownShop
        // left false.
        FHq->Exec("insert into T_SHOP (F_ID, F_NAME) values ('S02', '二号店')");
        // The test computer is S01's, and kMiddleWaresKey is its key.
        RegisterComputer("S01");
    }

    // Tells the shop program that its local database is SQLite.
    WriteFileBytes(FShopFolder + "unDataBase.Connection", "DriverName=SQLITE\r\nVendorLib=\r\n");
    WriteSystemIni(kUser, kPassword, kMiddleWaresKey);
    // The variables are held in optionals so they are set only here, after the folder's files are
    // written.
    FHome.emplace("NUVSYNC_HOME", FShopFolder.toUtf8());
    FInstallation.emplace("NUVSYNC_INSTALLATION_ID", QByteArray(kInstallationId));

    // The shop program as start-up leaves it, before the remote pool (which needs the server's port).
    Engine().SetSynchronizationStartupFlags();
    // These are set after SetSynchronizationStartupFlags, so these values win over any it chose.
    Engine().DSKeepConnection = true;
    Engine().RemoteConnected = false;
    // The engine shares FShopFaults, so hooks set through ShopFaults() reach the shop's local
    // connections.
    Engine().StatementFaults = FShopFaults;
    // The fixture owns each pool and the engine only gets its pointer, which is why the destructor
    // clears the pointer before the reset.
    FMemoryPool = std::make_unique<TMemoryDataPool>();
    FMemoryPool->Init();
    Engine().SetMemoryPool(FMemoryPool.get());
    FLocalPool = std::make_unique<TDBPool>();
    FLocalPool->Init();
    Engine().SetLocalPool(FLocalPool.get());
    // With TStart::Later, FServer and FRemotePool stay null, so Server(), HqFaults() and
    // RemotePool() must wait until StartServer runs.
    if (aStart == TStart::Later) return;

    // FPort is still 0 here, so the first server gets a free port.
    StartServer();
    // The keep-alive thread stays asleep: whether a rule opened a connection must show in the pool.
    FRemotePool = std::make_unique<TDSConnectionPool>(std::chrono::hours(1));
    FRemotePool->Init();
    Engine().SetRemotePool(FRemotePool.get());
}

// The engine's pointer is cleared before each pool is destroyed, so the engine never holds a
// dangling pool. The remote pool goes before the server it talks to.
THqFixture::~THqFixture() {
    Engine().SetRemotePool(nullptr);
    FRemotePool.reset();
    FServer.reset();
    Engine().SetLocalPool(nullptr);
    FLocalPool.reset();
    Engine().SetMemoryPool(nullptr);
    FMemoryPool.reset();
    // Engine flags return to the values a fresh fixture expects; DSKeepConnection and
    // RemoteConnected match what the constructor sets.
    Engine().RemoteMode = false;
    Engine().IsLocalHost = false;
    Engine().UseLocalClock = false;
    Engine().DSKeepConnection = true;
    Engine().RemoteConnected = false;
    Engine().PoolSettings = TPoolSettings();
    Engine().SetCurrentShop(QString(), QString());
    Engine().StatementFaults.reset();
    // FHq was obtained from FHqDatabase, so the connection is closed before the database goes.
    FHq.reset();
    FShop.reset();
    FHqDatabase.reset();
}

hq::THqServer& THqFixture::StartServerOn(int aPort,
                                         const std::function<void(rpc::TRpcDispatcher&)>& aChangeHandlers) {
    // The old server is destroyed first, so when aPort is its port, the old listener is gone
    // before the new one binds.
    FServer.reset();
    FConfig.ListenPort = aPort;
    FServer = std::make_unique<hq::THqServer>(FConfig);
    // Headquarters answers the clock query from this process's clock, so tests can fake it.
    FServer->Database().Shared().UseLocalClock = true;
    hq::InstallRuleHandlers(*FServer);
    // Handler changes run after InstallRuleHandlers so they can replace installed handlers, and
    // BeforeStart sees the final set.
    if (aChangeHandlers) aChangeHandlers(FServer->Dispatcher());
    if (BeforeStart) BeforeStart(*FServer);
    FServer->Start();
    // Records the port actually bound. For aPort 0 that is the chosen free port, which a later
    // StartServer reuses.
    FPort = FServer->Port();
    WriteFileBytes(FShopFolder + "dsDataBase.Connection",
                   "HostName=127.0.0.1\r\nPort=" + QByteArray::number(FPort) + "\r\n");
    // A real restart takes longer than the shop's back-off after the failed connects; here the server is
    // back at once, and the shop's next call finds it.
    if (FRemotePool) FRemotePool->RetryNow();
    return *FServer;
}

hq::THqServer& THqFixture::StartServer(const std::function<void(rpc::TRpcDispatcher&)>& aChangeHandlers) {
    return StartServerOn(FPort, aChangeHandlers);
}

db::TStatementFaults& THqFixture::HqFaults() {
    // Needs a running server; FServer is dereferenced unchecked.
    return *FServer->Database().Shared().StatementFaults;
}

void THqFixture::RegisterComputer(const QString& aShop, const QString& aInstallationId,
                                  bool aAllowUnknownShop) {
    // The order differs from this method's: installation id comes before the shop.
    hq::RegisterComputer(*FHq, aInstallationId, aShop, aAllowUnknownShop,
                         QString::fromLatin1(kMiddleWaresKey));
}

void THqFixture::StopServer() {
    // Destroying the server stops it; FPort is kept so StartServer comes back on the same port.
    FServer.reset();
}

void THqFixture::WriteSystemIni(const QString& aUser, const QString& aPassword, const QString& aKey) {
    // Uses the same enciphering as the ShopID sent by ClientParams.
    const QString key = aKey.isEmpty() ? QString() : VardEncryText(aKey, SettingsKey());
    WriteFileBytes(
        FShopFolder + "System.ini",
        QString("[DataBase]\r\nFile=shop.db\r\nIsDSKeepConnection=1\r\n[DataSnap]\r\nUserName=%1\r\n"
                "Password=%2\r\n[MiddleWare]\r\nKey=%3\r\n[Synchronization]\r\nSetMachineClock=0\r\n")
            .arg(aUser, aPassword, key)
            .toUtf8());
}

// With aKey as std::nullopt, neither MiddleWaresKey nor Version is sent. An empty string sends
// "MiddleWaresKey=" with no value.
QStringList THqFixture::ClientParams(const QString& aUser, const QString& aPassword,
                                     const std::optional<QString>& aKey, const QString& aAppType) const {
    QStringList params{QString("Port=%1").arg(FPort),
                       "HostName=127.0.0.1",
                       "User_Name=" + aUser,
                       "Password=" + aPassword,
                       "ShopID=" + VardEncryText(QString::fromLatin1(kInstallationId), SettingsKey()),
                       "AppType=" + aAppType,
                       "CommunicationProtocol=tcp/ip",
                       "DatasnapContext=datasnap/"};
    if (aKey) params << "MiddleWaresKey=" + *aKey << "Version=";
    return params;
}

std::unique_ptr<rpc::TRpcConnection> THqFixture::Connect() const {
    auto conn = std::make_unique<rpc::TRpcConnection>();
    conn->SetParams(ClientParams());
    conn->Open();
    return conn;
}

QString THqFixture::HqRows(const QString& aTable, const QString& aColumns, const QString& aOrder) {
    // The SQL is built by concatenation, so aColumns and aOrder are raw SQL text.
    QSqlQuery query = FHq->Query("select " + aColumns + " from " + aTable + " order by " + aOrder);
    QStringList lines;
    while (query.next()) {
        QStringList fields;
        const QSqlRecord record = query.record();
        for (int i = 0; i < record.count(); ++i) {
            const QVariant value = query.value(i);
            // Field names are upper-cased so both drivers print alike, as PostgreSQL reports
            // unquoted names in lower case. For example, a row with f_id 'S01' and a null f_name
            // gives "F_ID=S01 F_NAME=NULL".
            fields << record.fieldName(i).toUpper() + "=" +
                          (value.isNull() ? QString("NULL") : value.toString());
        }
        lines << fields.join(' ');
    }
    // An empty result gives an empty string.
    return lines.join('\n');
}

QString PacketRows(const TPacketVariant& aPacket, const QStringList& aFields) {
    if (!aPacket) return "<none>";
    QStringList lines;
    for (int row = 0; row < aPacket->RowCount(); ++row) {
        QStringList values;
        for (const QString& field : aFields) {
            const dataset::TValue& value = aPacket->Value(row, field);
            // For example, two rows with fields {"F_ID","F_QTY"} give "S01|3\nS02|NULL".
            values << (value.IsNull() ? QString("NULL") : value.AsString());
        }
        lines << values.join('|');
    }
    return lines.join('\n');
}

}  // namespace nuv::test
