// The connection module of the local pool: one connection to the shop database with its settings,
// read afresh from "unDataBase.Connection" and System.ini when the module is made. Used by one borrower
// at a time, on the thread that connected it.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/db/ConnectParams.h"

namespace nuv::db {
class TSqlConnection;
class EDbException;
}  // namespace nuv::db

namespace nuv {

class TDBConnection;

// Told by a module whose connection was lost; the pool closes its free modules.
using TNotifyDBConnLose = std::function<void(TDBConnection* Sender)>;

// The vendor client library when "unDataBase.Connection" names none.
inline constexpr char DefaultVendorLib[] = "sqlncli10.dll";

struct TDBConnectionSettings {
    // "DriverName" of "unDataBase.Connection" as the module understood it: "MSSQL" (also when absent),
    // "SQLITE" or "PG".
    QString DriverID;
    db::TConnectParams Params;
    // "VendorLib" of "unDataBase.Connection", or DefaultVendorLib when empty or absent. Kept for the
    // record: our drivers load their own client libraries.
    QString VendorLib;
    // The parameter list in the order the module sets it, the password masked.
    QStringList LogParams() const;
};

// Splits a [DataBase] "File" text into server and database: no ":" gives the whole text as database;
// two or more ":" split at the first; exactly one splits only when the text before it holds a "."
// (an address), else the whole text is the database (a machine name, a drive letter).
void SplitDataBaseLocation(const QString& aFile, QString& oServer, QString& oDatabase);

// Reads the settings of the program folder as a new module does. Raises ENuvException
// "未找到数据库连接配置文件:" + path or "配置文件不存在:" + path when a file is missing, the errors of
// deciphering [DataBase] "File" or of an unknown "DriverName", and for SQLite a missing "File" (a server
// database then takes DefaultDatabaseLocation()).
TDBConnectionSettings LoadDBConnectionSettings();
// The database a server product uses when System.ini names none ("127.0.0.1:KELDANUVDB").
QString DefaultDatabaseLocation();

class TDBConnection {
  public:
    // Loads the connection settings (the module's creation event). A failure is logged as an error
    // entry and leaves the module without settings: every ConnectDB then fails and is logged.
    TDBConnection();
    // A module with the given settings instead of the program folder's files (the headquarters server,
    // whose database comes from its own configuration).
    explicit TDBConnection(const TDBConnectionSettings& aSettings);
    ~TDBConnection();
    TDBConnection(const TDBConnection&) = delete;
    TDBConnection& operator=(const TDBConnection&) = delete;

    // Opens the connection. Never raises: a failure writes two error entries "TDBConnection.ConnectDB"
    // (the error, then the parameter list with the password masked) and leaves the module closed.
    void ConnectDB();
    void DisConnectDB();
    bool GetConnected() const;
    bool Connected() const { return GetConnected(); }

    // The connection; statements on a closed one raise EDbException.
    db::TSqlConnection& dbConn() { return *FConn; }
    bool HasSettings() const { return FHasSettings; }
    const TDBConnectionSettings& Settings() const { return FSettings; }
    const QString& VendorLib() const { return FSettings.VendorLib; }

    // Tick of the module's last return to the free list.
    std::uint32_t TimeStamp = 0;
    // 5 on a temporary module, 0 otherwise.
    int Tag = 0;
    TNotifyDBConnLose OnNotifyDBConnLose;

    // Event handlers wired to the connection.
    void dbConnLost();
    void dbConnError(const db::EDbException& aError);

  private:
    void DataModuleCreate();

    std::unique_ptr<db::TSqlConnection> FConn;
    TDBConnectionSettings FSettings;
    bool FHasSettings = false;
    QString FSettingsError;
};

}  // namespace nuv
