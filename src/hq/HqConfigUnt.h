// The configuration of the headquarters server (nuvhq): an INI file with the database, the listening
// address, TLS, the accepted middleware keys and application types, and the users with salted password
// hashes. Loaded once at start; a loaded value is plain data, any thread.
#pragma once

#include "platform/db/ConnectParams.h"
#include "platform/rpc/RpcServerHost.h"

#include <QString>
#include <QStringList>

#include <map>

namespace nuv::hq {

struct THqConfig {
    QString FileName;

    // [Database] Driver (SQLITE, PG or MSSQL), Database (a file path for SQLite, a libpq connection
    // string for PostgreSQL, "server:database" for SQL Server), UserName, Password.
    QString Driver;
    QString Database;
    QString DBUserName;
    QString DBPassword;

    // [Listen] Host (default 127.0.0.1), Port (0: any free port), Threads (default 8),
    // MaxRequestMB (default 256).
    QString ListenHost = QStringLiteral("127.0.0.1");
    int ListenPort = 0;
    int Threads = 8;
    int MaxRequestMB = 256;

    // [TLS] Certificate, Key, ClientCA (PEM files; TLS is on when Certificate is set).
    QString TlsCertificate;
    QString TlsKey;
    QString TlsClientCA;

    // [Auth] MiddleWaresKeys (comma-separated; empty: the key must be the installation id of a
    // registered computer), AppTypes (comma-separated, default "Synchronization"),
    // SessionIdleMinutes (default 30).
    QStringList MiddleWaresKeys;
    QStringList AppTypes = {QStringLiteral("Synchronization")};
    int SessionIdleMinutes = 30;

    // [Users] name = salted password hash (see HqPasswordUnt.h).
    std::map<QString, QString> Users;

    // Reads the file. Raises ENuvException naming the file and the key for a missing file, a missing or
    // unknown driver, a missing database location or port, or a value out of range.
    static THqConfig Load(const QString& aFileName);

    // The database to open, from the [Database] section. Raises ENuvException for a bad location.
    db::TConnectParams DatabaseParams() const;
    // The listening options of the server host.
    rpc::TRpcServerOptions ServerOptions() const;
    // The stored hash of a user (user names compare case-insensitively); empty when there is none.
    QString UserHash(const QString& aUserName) const;
};

// Adds or replaces a user in the [Users] section of the file (created when missing) with a fresh salted
// hash of aPassword. Raises ENuvException for an empty or unusable user name, an empty password or a
// file that cannot be written.
void AddHqUser(const QString& aFileName, const QString& aUserName, const QString& aPassword);

}  // namespace nuv::hq
