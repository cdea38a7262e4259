/*
 * Builds a program folder in a temporary directory, points NUVSYNC_HOME at it, writes the driver
 * and database-location files the program reads, and opens a side connection of its own. The
 * constructor goes in order: environment, database, files, ciphered credentials for PostgreSQL,
 * then the connection. CreateTables issues DDL with the date-time column type suited to the
 * driver.
 */
#include "ShopFolder.h"

#include "config/NuvAppInfoUnt.h"

namespace nuv::test {
namespace {

QString DateTimeType(db::TDriverKind aKind) {
    return aKind == db::TDriverKind::SQLite ? "datetime" : "timestamp";
}

}  // namespace

TShopFolder::TShopFolder(db::TDriverKind aKind) : FKind(aKind) {
    // ScopedEnv puts back the earlier value of NUVSYNC_HOME when the folder is destroyed.
    FHome.emplace("NUVSYNC_HOME", FDir.Path().toUtf8());
    FDatabase = std::make_unique<TTestDatabase>(aKind, FDir.File("shop.db"));
    const QByteArray driver = aKind == db::TDriverKind::SQLite ? "SQLITE" : "PG";
    const QString location =
        aKind == db::TDriverKind::SQLite ? QString("shop.db") : FDatabase->ShopLocation();
    // Lines end with CRLF, as in the program's own files.
    WriteFileBytes(FDir.File("unDataBase.Connection"), "DriverName=" + driver + "\r\nVendorLib=\r\n");
    WriteFileBytes(FDir.File("System.ini"), "[DataBase]\r\nFile=" + location.toUtf8() + "\r\n");
    if (aKind == db::TDriverKind::PostgreSQL) {
        TNuvAppInfo info(Folder());
        // The user name, and the password only when it is not empty, are written ciphered through
        // TNuvAppInfo for this folder.
        info.WriteCiphered("DataBase", "UserName", FDatabase->Params().User);
        if (!FDatabase->Params().Password.isEmpty())
            info.WriteCiphered("DataBase", "Password", FDatabase->Params().Password);
    }
    FSide = FDatabase->Connect();
}

TShopFolder::~TShopFolder() {
    // Closes the side connection before the database object goes; the environment and folder are
    // restored afterwards by member destruction.
    FSide.reset();
    FDatabase.reset();
}

int TShopFolder::Exec(const QString& aSql, const db::TSqlParams& aParams) {
    return FSide->Exec(aSql, aParams);
}

QVariant TShopFolder::Value(const QString& aSql, const db::TSqlParams& aParams) {
    return FSide->SelectOne(aSql, aParams);
}

void TShopFolder::CreateTables() {
    // "datetime" on SQLite, "timestamp" on the other kinds.
    const QString dt = DateTimeType(FKind);
    const QStringList ddl = {
        "create table T_SYSTEM (F_ID varchar(50) not null primary key, F_VALUE varchar(3000), "
        "F_REMARK varchar(250), F_TYPE varchar(100))",
        "create table T_WorkerQueueParameter (F_ID varchar(50) not null, F_VALUE varchar(50), "
        "F_REMARK varchar(500), F_SHOPID varchar(10), F_ISHIDE integer, F_TYPE varchar(10))",
        "create table T_SQLUPDATELOG (F_VERSION varchar(50), F_DATETIME " + dt +
            ", F_SHOPID varchar(10), F_STATE smallint, F_REMARK varchar(200), F_ERRORMSG text)",
        "create table T_SYN_BASETABLE (F_TABLENAME varchar(50) not null, F_SHOPID varchar(10), "
        "F_LASTDATETIME " +
            dt +
            ", F_PRIORITY integer not null, F_UPDATEINDEX integer not null, F_REMARK varchar(200), "
            "F_ISFILTERSHOPID integer)",
        "create table T_UPDATEINDEX (F_ID varchar(50) not null primary key, F_VALUE integer)",
        "create table T_HA (F_ID varchar(10) not null primary key, F_NAME varchar(50), F_QTY integer)",
        "create table T_HB (F_ID varchar(10) not null primary key, F_REMARK varchar(100))",
    };
    // Each statement runs on its own, in list order.
    for (const QString& statement : ddl) FSide->Exec(statement);
}

void TShopFolder::TerminateOtherBackends() {
    // Goes through ExecNative since the query is PostgreSQL's own; pg_backend_pid excludes the
    // side connection, so it stays open.
    FSide->ExecNative(
        "select pg_terminate_backend(pid) from pg_stat_activity where datname = current_database() and pid "
        "<> "
        "pg_backend_pid()");
}

}  // namespace nuv::test
