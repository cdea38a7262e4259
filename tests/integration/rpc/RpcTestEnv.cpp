/*
 * Builds a throw-away headquarters for RPC tests: a SQLite file in a temporary folder, or a newly
 * created PostgreSQL database, given the headquarters schema and two shops, plus a shop folder
 * whose settings files and environment variables point at it. The constructor only configures the
 * server. StartServer then builds it, installs the rule handlers, runs the BeforeStart hook,
 * starts it and records the bound port in the shop folder. ClientParams and Connect rely on that
 * port, so they belong after StartServer. The destructor releases the server before the database
 * connection, resets the shared engine flags and drops any PostgreSQL database it created.
 */
#include "RpcTestEnv.h"
#include "TestEngine.h"

#include "hq/HqRuleHandlersUnt.h"

#include "config/NuvDesUnt.h"
#include "data/EngineContextUnt.h"
#include "hq/HqPasswordUnt.h"
#include "hq/HqServerUnt.h"
#include "schema/SchemaDdl.h"
#include "schema/SchemaHints.h"

#include <QDir>
#include <QUuid>

namespace nuv::test {

TRpcEnv::TRpcEnv(db::TDriverKind aKind) : FKind(aKind) {
    schema::InstallSchemaHints();
    // The trailing slash lets later code append bare file names such as "System.ini" to get paths
    // inside the folder.
    FShopFolder = FDir.File(QStringLiteral("shop")) + QLatin1Char('/');
    QDir().mkpath(FShopFolder);

    db::TConnectParams hqParams;
    if (aKind == db::TDriverKind::SQLite) {
        hqParams.Kind = db::TDriverKind::SQLite;
        hqParams.Database = FDir.File(QStringLiteral("hq.db"));
        hqParams.CreateIfMissing = true;
        FConfig.Driver = QStringLiteral("SQLITE");
        FConfig.Database = hqParams.Database;
    } else {
        FAdmin = db::TConnectParams::FromPgConnInfo(PgConnInfo());
        // Id128 yields 32 lowercase hex digits without braces, and the first 16 are kept. This
        // gives each run its own database name that can be spliced unquoted into the CREATE and
        // DROP statements.
        FPgDatabase = QStringLiteral("nuv_h5a_") + QUuid::createUuid().toString(QUuid::Id128).left(16);
        db::TSqlConnection admin;
        admin.Open(FAdmin);
        admin.ExecNative(
            QStringLiteral("CREATE DATABASE %1 TEMPLATE template0 ENCODING 'UTF8'").arg(FPgDatabase));
        admin.Close();
        hqParams = FAdmin;
        hqParams.Database = FPgDatabase;
        FConfig.Driver = QStringLiteral("PG");
        // A port of 0 falls back to 5432. For example, server "db", port 0 and user "u" give
        // "host=db port=5432 user=u dbname=nuv_h5a_…".
        FConfig.Database = QStringLiteral("host=%1 port=%2 user=%3 dbname=%4")
                               .arg(FAdmin.Server)
                               .arg(FAdmin.Port ? FAdmin.Port : 5432)
                               .arg(FAdmin.User, FPgDatabase);
        if (!FAdmin.Password.isEmpty()) FConfig.Database += QStringLiteral(" password=") + FAdmin.Password;
    }
    FHq = std::make_unique<db::TSqlConnection>();
    FHq->Open(hqParams);
    schema::CreateSchema(*FHq, schema::TRole::Hq);
    FHq->Exec(QStringLiteral("insert into T_SHOP (F_ID, F_NAME) values ('S01', '一号店')"));
    FHq->Exec(QStringLiteral("insert into T_SHOP (F_ID, F_NAME) values ('S02', '二号店')"));

    FConfig.ListenHost = QStringLiteral("127.0.0.1");
    // The server config keeps only the hashed password, while System.ini and ClientParams send the
    // plain one.
    FConfig.Users[QString::fromLatin1(kUser)] = hq::HashPassword(QString::fromLatin1(kPassword), 1000);
    FConfig.MiddleWaresKeys = {QString::fromLatin1(kKey)};
    FConfig.Threads = 4;

    WriteSystemIni(QString::fromLatin1(kUser), QString::fromLatin1(kPassword), QString::fromLatin1(kKey));
    // These variables are set only after System.ini exists, so anything reading NUVSYNC_HOME finds
    // a complete folder.
    FHome.emplace("NUVSYNC_HOME", FShopFolder.toUtf8());
    FInstallation.emplace("NUVSYNC_INSTALLATION_ID", QByteArray(kInstallationId));
    Engine().SetSynchronizationStartupFlags();
    Engine().DSKeepConnection = true;
    Engine().RemoteConnected = false;
}

TRpcEnv::~TRpcEnv() {
    // The server goes first because it may use the database, and both go before the PostgreSQL
    // drop. WITH (FORCE) still ends any sessions left open.
    FServer.reset();
    FHq.reset();
    Engine().RemoteMode = false;
    Engine().IsLocalHost = false;
    Engine().DSKeepConnection = true;
    Engine().RemoteConnected = false;
    Engine().PoolSettings = TPoolSettings();
    // Only the PostgreSQL branch sets this name, so SQLite runs skip the drop.
    if (!FPgDatabase.isEmpty()) {
        try {
            db::TSqlConnection admin;
            admin.Open(FAdmin);
            admin.ExecNative(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(FPgDatabase));
        } catch (const std::exception&) {
            // A database left behind on the throw-away server does no harm.
        }
    }
}

hq::THqServer& TRpcEnv::StartServer(int aPort) {
    // The old server is freed before the new one is built, so StartServer(Port()) can bind the
    // same port again.
    FServer.reset();
    FConfig.ListenPort = aPort;
    FServer = std::make_unique<hq::THqServer>(FConfig);
    // Every method served, as nuvhq serves them; a test replaces handlers afterwards.
    hq::InstallRuleHandlers(*FServer);
    if (BeforeStart) BeforeStart(*FServer);
    FServer->Start();
    // The port is read after Start so that an aPort of 0 records the port actually chosen.
    FPort = FServer->Port();
    WriteFileBytes(FShopFolder + QStringLiteral("dsDataBase.Connection"),
                   "HostName=127.0.0.1\r\nPort=" + QByteArray::number(FPort) + "\r\n");
    return *FServer;
}

void TRpcEnv::StopServer() {
    FServer.reset();
}

void TRpcEnv::WriteSystemIni(const QString& aUser, const QString& aPassword, const QString& aKey) {
    // An empty key is written as empty rather than encrypted.
    const QString key = aKey.isEmpty() ? QString() : VardEncryText(aKey, SettingsKey());
    WriteFileBytes(
        FShopFolder + QStringLiteral("System.ini"),
        QStringLiteral("[DataBase]\r\nIsDSKeepConnection=1\r\n[DataSnap]\r\nUserName=%1\r\nPassword=%2\r\n"
                       "[MiddleWare]\r\nKey=%3\r\n")
            .arg(aUser, aPassword, key)
            .toUtf8());
}

QStringList TRpcEnv::ClientParams(const QString& aUser, const QString& aPassword,
                                  const std::optional<QString>& aKey, const QString& aAppType) const {
    QStringList params{
        QStringLiteral("Port=%1").arg(FPort),
        QStringLiteral("HostName=127.0.0.1"),
        QStringLiteral("User_Name=") + aUser,
        QStringLiteral("Password=") + aPassword,
        QStringLiteral("ShopID=") + VardEncryText(QString::fromLatin1(kInstallationId), SettingsKey()),
        QStringLiteral("AppType=") + aAppType,
        QStringLiteral("CommunicationProtocol=tcp/ip"),
        QStringLiteral("DatasnapContext=datasnap/")};
    // With nullopt, both MiddleWaresKey and Version are left out, but an empty string still sends
    // them.
    if (aKey) params << QStringLiteral("MiddleWaresKey=") + *aKey << QStringLiteral("Version=");
    return params;
}

std::unique_ptr<rpc::TRpcConnection> TRpcEnv::Connect() const {
    auto conn = std::make_unique<rpc::TRpcConnection>();
    // ClientParams uses FPort, which stays 0 until StartServer has run.
    conn->SetParams(ClientParams());
    conn->Open();
    return conn;
}

}  // namespace nuv::test
