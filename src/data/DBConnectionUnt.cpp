/*
 * Reads the database connection settings from "unDataBase.Connection" and System.ini in the
 * program folder, and owns the one SQL connection built from them. LoadDBConnectionSettings picks
 * the driver kind, reads the location (deciphering it when Encry is 1), splits it into server and
 * database, shapes them for the driver kind and adds user and password from TNuvAppInfo. The
 * default TDBConnection loads these at construction and keeps any failure message; ConnectDB then
 * raises that message inside itself, so every failure ends in the log rather than at the caller.
 * Lost-connection events go to OnNotifyDBConnLose, and driver errors go to the log.
 */
#include "data/DBConnectionUnt.h"

#include "config/AppPaths.h"
#include "config/IniFileUnt.h"
#include "config/NameValueFileUnt.h"
#include "config/NuvAppInfoUnt.h"
#include "config/NuvDesUnt.h"
#include "platform/db/DbError.h"
#include "platform/db/SqlConnection.h"
#include "util/NuvException.h"
#include "util/NuvLoggerUnt.h"

#include <QDir>
#include <QFileInfo>

namespace nuv {
namespace {

const QString ConnectionFileName = QStringLiteral("unDataBase.Connection");
const QString IniFileName = QStringLiteral("System.ini");
const QString DefaultLocation = QStringLiteral("127.0.0.1:KELDANUVDB");

// "DriverName" of "unDataBase.Connection": the shops always ran SQL Server, so that is the default.
db::TDriverKind DriverKindOf(const QString& aDriverName, QString& oDriverID) {
    // A blank DriverName gives SQL Server with ID "MSSQL"; a name that DriverKindFromName does not
    // know raises.
    const QString name = aDriverName.trimmed();
    if (name.isEmpty()) {
        oDriverID = QStringLiteral("MSSQL");
        return db::TDriverKind::SqlServer;
    }
    const auto kind = db::DriverKindFromName(name);
    if (!kind) throw ENuvException(QStringLiteral("不支持的数据库驱动:") + name);
    switch (*kind) {
        case db::TDriverKind::SQLite:
            oDriverID = QStringLiteral("SQLITE");
            break;
        case db::TDriverKind::PostgreSQL:
            oDriverID = QStringLiteral("PG");
            break;
        case db::TDriverKind::SqlServer:
            oDriverID = QStringLiteral("MSSQL");
            break;
    }
    return *kind;
}

}  // namespace

QString DefaultDatabaseLocation() {
    return DefaultLocation;
}

// A set password is written as "*****" and an empty one as nothing, and Port appears only when it
// is not 0, so the list can go to the log.
QStringList TDBConnectionSettings::LogParams() const {
    QStringList list;
    list << QStringLiteral("DriverID=") + DriverID;
    list << QStringLiteral("Server=") + Params.Server;
    if (Params.Port != 0) list << QStringLiteral("Port=") + QString::number(Params.Port);
    list << QStringLiteral("Database=") + Params.Database;
    list << QStringLiteral("User_Name=") + Params.User;
    list << QStringLiteral("Password=") + (Params.Password.isEmpty() ? QString() : QStringLiteral("*****"));
    return list;
}

// A leading part counts as a server only when it contains a dot or a second colon follows:
// "db.shop:Main" gives server "db.shop", "SRV:C:\d\x.db" gives server "SRV" and database
// "C:\d\x.db", while "C:\d\x.db" and "SRV:Main" stay whole as the database with no server.
void SplitDataBaseLocation(const QString& aFile, QString& oServer, QString& oDatabase) {
    const int first = aFile.indexOf(QLatin1Char(':'));
    if (first < 0) {
        oServer.clear();
        oDatabase = aFile;
        return;
    }
    const bool second = aFile.indexOf(QLatin1Char(':'), first + 1) >= 0;
    if (second || aFile.left(first).contains(QLatin1Char('.'))) {
        oServer = aFile.left(first);
        oDatabase = aFile.mid(first + 1);
    } else {
        oServer.clear();
        oDatabase = aFile;
    }
}

TDBConnectionSettings LoadDBConnectionSettings() {
    const QString connectionFile = ProgramFile(ConnectionFileName);
    // Both files must exist; a missing one raises with its full path.
    if (!QFileInfo::exists(connectionFile)) {
        throw ENuvException(QStringLiteral("未找到数据库连接配置文件:") + connectionFile);
    }
    const QString iniFile = ProgramFile(IniFileName);
    if (!QFileInfo::exists(iniFile)) throw ENuvException(QStringLiteral("配置文件不存在:") + iniFile);

    const TIniFile ini(iniFile);
    TNameValueList lines;
    lines.LoadFromFile(connectionFile);
    TDBConnectionSettings settings;
    settings.Params.Kind = DriverKindOf(lines.Value(QStringLiteral("DriverName")), settings.DriverID);

    const int encry = ini.ReadInteger(QStringLiteral("DataBase"), QStringLiteral("Encry"), 0);
    QString file = ini.ReadString(QStringLiteral("DataBase"), QStringLiteral("File"), QString());
    // Encry applies only to a written value; the default location is used as it stands, and a
    // deciphering failure raises EVardDesError to the caller.
    if (file.trimmed().isEmpty()) {
        // A file database has no sensible default: a name made up here would be an empty or wrong one.
        if (settings.Params.Kind == db::TDriverKind::SQLite) {
            throw ENuvException(
                QStringLiteral("System.ini [DataBase] 没有设置 File,不知道本店数据库文件在哪里:") + iniFile);
        }
        file = DefaultLocation;
    } else if (encry == 1) {
        file = VardDecryText(file, SettingsKey());
    }

    QString server;
    QString database;
    SplitDataBaseLocation(file, server, database);

    switch (settings.Params.Kind) {
        case db::TDriverKind::SQLite:
            // A file path; a relative one lives in the program folder, whatever the working folder is.
            settings.Params.Database =
                QDir::isRelativePath(database) ? ProgramFolder() + database : QDir::cleanPath(database);
            break;
        case db::TDriverKind::PostgreSQL: {
            // "host,port" as SQL Server writes it.
            const int comma = server.indexOf(QLatin1Char(','));
            settings.Params.Server = comma < 0 ? server : server.left(comma).trimmed();
            if (comma >= 0) {
                bool ok = false;
                settings.Params.Port = server.mid(comma + 1).trimmed().toInt(&ok);
                if (!ok || settings.Params.Port <= 0 || settings.Params.Port > 65535) {
                    throw ENuvException(QStringLiteral("数据库服务器端口无效:") + server);
                }
            }
            settings.Params.Database = database;
            break;
        }
        case db::TDriverKind::SqlServer:
            // SQL Server takes the server text as written, any ",port" included; ODBCDriver
            // replaces the default only when it is not empty.
            settings.Params.Server = server;
            settings.Params.Database = database;
            if (const QString odbc = lines.Value(QStringLiteral("ODBCDriver")); !odbc.isEmpty()) {
                settings.Params.OdbcDriver = odbc;
            }
            break;
    }
    // User and password come from System.ini for every driver kind, SQLite included.
    const TNuvAppInfo appInfo(ProgramFolder());
    settings.Params.User = appInfo.GetDBUserName();
    settings.Params.Password = appInfo.GetDBPassword();

    const QString vendorLib = lines.Value(QStringLiteral("VendorLib"));
    settings.VendorLib = vendorLib.isEmpty() ? QString::fromLatin1(DefaultVendorLib) : vendorLib;
    return settings;
}

// VendorLib is preset so that it has a value even when loading the settings fails.
TDBConnection::TDBConnection() : FConn(std::make_unique<db::TSqlConnection>()) {
    FSettings.VendorLib = QString::fromLatin1(DefaultVendorLib);
    FConn->SetOnConnectionLost([this] { dbConnLost(); });
    FConn->SetOnError([this](const db::EDbException& aError) { dbConnError(aError); });
    try {
        DataModuleCreate();
    } catch (const std::exception& e) {
        // No window's error handler to hand it to: the entry is what remains, and ConnectDB repeats it.
        FSettingsError = ExceptionMessage(e);
        LogError(QStringLiteral("TDBConnection.DataModuleCreate"), e);
    }
}

// These settings are taken as given: no file is read, and ConnectDB can open at once.
TDBConnection::TDBConnection(const TDBConnectionSettings& aSettings)
    : FConn(std::make_unique<db::TSqlConnection>()), FSettings(aSettings), FHasSettings(true) {
    FConn->SetOnConnectionLost([this] { dbConnLost(); });
    FConn->SetOnError([this](const db::EDbException& aError) { dbConnError(aError); });
}

TDBConnection::~TDBConnection() {
    // The catch keeps any exception from leaving the destructor.
    try {
        FConn->Close();
    } catch (const std::exception& e) {
        LogError(QStringLiteral("TDBConnection.Destroy"), e);
    }
}

void TDBConnection::DataModuleCreate() {
    // Any open connection is closed before reloading; when loading raises, FSettings and
    // FHasSettings keep their earlier values.
    FConn->Close();
    FSettings = LoadDBConnectionSettings();
    FHasSettings = true;
}

void TDBConnection::ConnectDB() {
    try {
        // When the settings never loaded, the saved message is raised so each attempt logs it
        // again; an open connection is left as it is, so repeated calls do nothing once connected.
        if (!FHasSettings) throw ENuvException(FSettingsError);
        if (!FConn->IsOpen()) FConn->Open(FSettings.Params);
    } catch (const std::exception& e) {
        // Only std::exception is caught; the second entry gives the parameters with the password
        // masked.
        LogError(QStringLiteral("TDBConnection.ConnectDB"), e);
        LogError(QStringLiteral("TDBConnection.ConnectDB ") +
                 FSettings.LogParams().join(QStringLiteral(";")));
    }
}

void TDBConnection::DisConnectDB() {
    FConn->Close();
}

bool TDBConnection::GetConnected() const {
    return FConn->IsOpen();
}

void TDBConnection::dbConnLost() {
    // With no handler set, a lost connection is ignored here.
    if (OnNotifyDBConnLose) OnNotifyDBConnLose(this);
}

void TDBConnection::dbConnError(const db::EDbException& aError) {
    // Driver errors are logged only; nothing is raised from this handler.
    LogError(QStringLiteral("TDBConnection.dbConnError"), aError);
}

}  // namespace nuv
