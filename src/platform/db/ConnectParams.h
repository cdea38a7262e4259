// Which database to open and how: driver kind, location, credentials, options. Plain value; any thread.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace nuv::db {

enum class TDriverKind { SQLite, PostgreSQL, SqlServer };

// "sqlite", "pg", "mssql".
QString DriverKindName(TDriverKind aKind);
// Accepts "sqlite"; "pg", "postgres", "postgresql"; "mssql", "sqlserver", "odbc" (any case). nullopt
// otherwise.
std::optional<TDriverKind> DriverKindFromName(const QString& aName);

struct TConnectParams {
    TDriverKind Kind = TDriverKind::SQLite;
    // SQLite: unused. PostgreSQL: host name or address. SQL Server: host, "host,port" or "host\instance".
    QString Server;
    // SQLite: the file path (":memory:" for a private in-memory database). Otherwise the database name.
    QString Database;
    QString User;
    QString Password;
    int Port = 0;  // 0: the driver's default
    // PostgreSQL: further libpq options ("sslmode=require;connect_timeout=5").
    // SQL Server: further ODBC attributes appended to the connection string ("TDS_Version=7.4").
    QString Options;
    // SQL Server: the ODBC driver name as registered with unixODBC.
    QString OdbcDriver = QStringLiteral("FreeTDS");
    // SQLite: how long a statement waits for another writer's lock before it fails.
    int BusyTimeoutMs = 10000;
    // SQLite: create the file when it does not exist. Off by default: a missing shop database is an error,
    // not a reason to start an empty one.
    bool CreateIfMissing = false;
    // SQLite: the file is opened read-only (QSQLITE_OPEN_READONLY) and the session refuses writes
    // (query_only), for statements that arrive from outside. The other kinds ignore it.
    bool ReadOnly = false;
    // SQLite: the largest text or blob a statement may make (sqlite3_limit SQLITE_LIMIT_LENGTH); 0 leaves
    // the library's own limit. Headquarters bounds what a caller's statement can allocate.
    int MaxValueBytes = 0;
    // PostgreSQL: the database has row-level security for shops (RowScope.h): statements under a row scope
    // run in a transaction that takes the shop's role.
    bool RowSecurity = false;
    // PostgreSQL: statements with values are prepared (named server-side statements, kept per connection).
    // false: each is sent as one text with its values written in as literals by the driver's quoting
    // (TSqlConnection::Literal), so that no statement outlives its transaction (a pooler that gives every
    // transaction another server connection).
    bool PreparedStatements = true;

    // Parameters of a libpq connection string ("host=127.0.0.1 port=5432 user=postgres dbname=hq").
    // Unknown keys go to Options. Throws EBadInput on a malformed string.
    static TConnectParams FromPgConnInfo(const QString& aConnInfo);

    // The parameter list for log entries, password masked ("Password=*****").
    QString ToLogText() const;
};

}  // namespace nuv::db
