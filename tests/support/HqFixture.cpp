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
#include "hq/HqRuleHandlersUnt.h"
#include "hq/HqServerUnt.h"
#include "schema/SchemaDdl.h"
#include "schema/SchemaHints.h"
#include "sync/BatchSynServerRuleUnt.h"
#include "sync/SysBaseTablesUnt.h"

#include <QDir>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>

#include <chrono>

namespace nuv::test {

THqFixture::THqFixture(db::TDriverKind aKind) : FKind(aKind) {
    schema::InstallSchemaHints();
    const QString shopFolder = FDir.File("shop") + "/";
    QDir().mkpath(shopFolder);

    db::TConnectParams hqParams;
    if (aKind == db::TDriverKind::SQLite) {
        hqParams.Kind = db::TDriverKind::SQLite;
        hqParams.Database = FDir.File("hq.db");
        hqParams.CreateIfMissing = true;
        FHqLocation = hqParams.Database;
    } else {
        FAdmin = db::TConnectParams::FromPgConnInfo(PgConnInfo());
        FPgDatabase = "nuv_h5b_" + QUuid::createUuid().toString(QUuid::Id128).left(16);
        db::TSqlConnection admin;
        admin.Open(FAdmin);
        admin.ExecNative("CREATE DATABASE " + FPgDatabase);
        admin.Close();
        hqParams = FAdmin;
        hqParams.Database = FPgDatabase;
        FHqLocation = QString("host=%1 port=%2 user=%3 dbname=%4")
                          .arg(FAdmin.Server)
                          .arg(FAdmin.Port ? FAdmin.Port : 5432)
                          .arg(FAdmin.User, FPgDatabase);
        if (!FAdmin.Password.isEmpty()) FHqLocation += " password=" + FAdmin.Password;
    }
    FHq = std::make_unique<db::TSqlConnection>();
    FHq->Open(hqParams);
    schema::CreateSchema(*FHq, schema::TRole::Hq);

    db::TConnectParams shopParams;
    shopParams.Kind = db::TDriverKind::SQLite;
    shopParams.Database = shopFolder + "shop.db";
    shopParams.CreateIfMissing = true;
    FShop = std::make_unique<db::TSqlConnection>();
    FShop->Open(shopParams);
    schema::CreateSchema(*FShop, schema::TRole::Shop);

    WriteFileBytes(shopFolder + "unDataBase.Connection", "DriverName=SQLITE\r\nVendorLib=\r\n");
    WriteFileBytes(shopFolder + "System.ini",
                   "[DataBase]\r\nFile=shop.db\r\n[DataSnap]\r\nUserName=" + QByteArray(kUser) +
                       "\r\nPassword=" + QByteArray(kPassword) + "\r\n[MiddleWare]\r\nKey=" +
                       VardEncryText(kMiddleWaresKey, SettingsKey()).toUtf8() + "\r\n");
    FHome.emplace("NUVSYNC_HOME", shopFolder.toUtf8());
    FInstallation.emplace("NUVSYNC_INSTALLATION_ID", QByteArray(kInstallationId));

    // The shop program as start-up leaves it, before the remote pool (which needs the server's port).
    Engine().SetSynchronizationStartupFlags();
    FMemoryPool = std::make_unique<TMemoryDataPool>();
    FMemoryPool->Init();
    Engine().SetMemoryPool(FMemoryPool.get());
    FLocalPool = std::make_unique<TDBPool>();
    FLocalPool->Init();
    Engine().SetLocalPool(FLocalPool.get());

    StartServerOn(0);
    WriteFileBytes(shopFolder + "dsDataBase.Connection",
                   "HostName=127.0.0.1\r\nPort=" + QByteArray::number(FPort) + "\r\n");
    // The keep-alive thread stays asleep: whether a rule opened a connection must show in the pool.
    FRemotePool = std::make_unique<TDSConnectionPool>(std::chrono::hours(1));
    FRemotePool->Init();
    Engine().SetRemotePool(FRemotePool.get());
}

THqFixture::~THqFixture() {
    Engine().SetRemotePool(nullptr);
    FRemotePool.reset();
    FServer.reset();
    Engine().SetLocalPool(nullptr);
    FLocalPool.reset();
    Engine().SetMemoryPool(nullptr);
    FMemoryPool.reset();
    Engine().RemoteMode = false;
    Engine().IsLocalHost = false;
    Engine().UseLocalClock = false;
    Engine().RemoteConnected = false;
    Engine().SetCurrentShop(QString(), QString());
    SysBaseTables().Clear();
    AutoIDShopSets().Clear();
    FHq.reset();
    FShop.reset();
    if (!FPgDatabase.isEmpty()) {
        try {
            db::TSqlConnection admin;
            admin.Open(FAdmin);
            admin.ExecNative("DROP DATABASE IF EXISTS " + FPgDatabase + " WITH (FORCE)");
        } catch (const std::exception&) {
            // A database left behind on the throw-away server does no harm.
        }
    }
}

void THqFixture::StartServerOn(int aPort, const std::function<void(rpc::TRpcDispatcher&)>& aChangeHandlers) {
    hq::THqConfig config;
    config.Driver = FKind == db::TDriverKind::SQLite ? "SQLITE" : "PG";
    config.Database = FHqLocation;
    config.ListenPort = aPort;
    config.Users[kUser] = hq::HashPassword(kPassword, 1000);
    config.MiddleWaresKeys = {kMiddleWaresKey};
    // The tests play every shop from one computer, as headquarters' own tools may.
    config.ChainUsers = {kUser};
    FServer = std::make_unique<hq::THqServer>(config);
    // Headquarters answers the clock query from this process's clock, so tests can fake it.
    FServer->Database().Shared().UseLocalClock = true;
    hq::InstallRuleHandlers(*FServer);
    if (aChangeHandlers) aChangeHandlers(FServer->Dispatcher());
    FServer->Start();
    FPort = FServer->Port();
}

void THqFixture::StopServer() {
    FServer.reset();
}

void THqFixture::StartServer(const std::function<void(rpc::TRpcDispatcher&)>& aChangeHandlers) {
    StartServerOn(FPort, aChangeHandlers);
}

QString THqFixture::HqRows(const QString& aTable, const QString& aColumns, const QString& aOrder) {
    QSqlQuery query = FHq->Query("select " + aColumns + " from " + aTable + " order by " + aOrder);
    QStringList lines;
    while (query.next()) {
        QStringList fields;
        const QSqlRecord record = query.record();
        for (int i = 0; i < record.count(); ++i) {
            const QVariant value = query.value(i);
            fields << record.fieldName(i).toUpper() + "=" +
                          (value.isNull() ? QString("NULL") : value.toString());
        }
        lines << fields.join(' ');
    }
    return lines.join('\n');
}

QString PacketRows(const TPacketVariant& aPacket, const QStringList& aFields) {
    if (!aPacket) return "<none>";
    QStringList lines;
    for (int row = 0; row < aPacket->RowCount(); ++row) {
        QStringList values;
        for (const QString& field : aFields) {
            const dataset::TValue& value = aPacket->Value(row, field);
            values << (value.IsNull() ? QString("NULL") : value.AsString());
        }
        lines << values.join('|');
    }
    return lines.join('\n');
}

}  // namespace nuv::test
