// The configuration of the headquarters server (nuvhq): an INI file with the database, the listening
// address, TLS, the accepted middleware keys and application types, and the users with salted password
// hashes. Loaded once at start; a loaded value is plain data, any thread.
#pragma once

#include "hq/HqWebGuardUnt.h"
#include "platform/db/ConnectParams.h"
#include "platform/rpc/RpcServerHost.h"

#include <QString>
#include <QStringList>

#include <map>

namespace nuv::hq {

// The fleet page and metrics listener ([Web]).
struct THqWebOptions {
    QString Host = QStringLiteral("127.0.0.1");
    // 0: any free port.
    int Port = 0;
    // Users of the [Users] section who may see the page and the metrics.
    QStringList Users;
    // A shop whose last business run is older than this many minutes is shown as a problem.
    int StaleMinutes = 30;
    // A shop not heard of for this many minutes is offline past bearing; a shop whose oldest waiting
    // checkout is older than BacklogMinutes is a problem. Both are thresholds of the alert rules too.
    int OfflineMinutes = 10;
    int BacklogMinutes = 60;
    // A shop heard of by any instance within this many seconds is online.
    int OnlineSeconds = 120;
    // How often the page asks for fresh figures, seconds.
    int RefreshSeconds = 5;
    // How often the instances write their figures ([Fleet] FlushSeconds): an instance silent for three
    // of them is shown as gone.
    int FlushSeconds = 5;
    // The same certificate, key and client CA as the shops' listener; TLS is on when set.
    rpc::TRpcServerTls Tls;
    // Bounds on what clients may hold: open connections in all and from one address, of which the last
    // OperatorConnections are kept for addresses from which a user of the page logged in lately; the
    // bytes and lines of a request head, the time to send one (and for the TLS handshake before the
    // first), how long an idle kept-alive connection stays open, and the memory of one connection.
    int MaxConnections = 256;
    int MaxConnectionsPerAddress = 16;
    int OperatorConnections = 32;
    int MaxHeadBytes = 16384;
    int MaxHeaderLines = 64;
    int RequestTimeoutMs = 10000;
    int IdleTimeoutMs = 30000;
    int ConnectionMemoryBytes = 65536;
    // Failed logins per user and address, and the rates of password hashing.
    THqWebGuardOptions Guard;
};

struct THqConfig {
    QString FileName;

    // [Database] Driver (SQLITE, PG or MSSQL), Database (a file path for SQLite, a libpq connection
    // string for PostgreSQL, "server:database" for SQL Server), UserName, Password.
    QString Driver;
    QString Database;
    QString DBUserName;
    QString DBPassword;
    // [Database] PreparedStatements (default 1): PostgreSQL statements are prepared once per connection
    // and kept. 0 sends each statement with its values written in by the driver's quoting instead, so that
    // nothing outlives a transaction: needed behind a pooler that hands each transaction another server
    // connection (pgbouncer in transaction mode), where nuvhq refuses to start with 1.
    bool PreparedStatements = true;

    // [Listen] Host (default 127.0.0.1), Port (0: any free port), Threads (the workers that run calls,
    // default 8), QueueLimit (calls that may wait for a worker before one is refused as busy, default
    // 10000), ConnectThreads (workers for connects, default 2), ConnectQueueLimit (connects that may wait
    // for those workers before one is refused as busy, default 1000), MaxRequestMB (default 256),
    // MaxDecodedMB (the most memory one data packet may take once decoded, default 256).
    QString ListenHost = QStringLiteral("127.0.0.1");
    int ListenPort = 0;
    int Threads = 8;
    int QueueLimit = 10000;
    int ConnectThreads = 2;
    int ConnectQueueLimit = 1000;
    int MaxRequestMB = 256;
    int MaxDecodedMB = 256;
    // [Listen] TrustedProxies (comma-separated addresses and CIDR blocks of the load balancers in front;
    // empty by default: none): a call from one of them counts as coming from the client address the balancer
    // appended to "x-forwarded-for" (lockouts, the session's address, the logs); any other caller's header
    // is ignored.
    QStringList TrustedProxies;
    // [Listen] MaxConnectionAgeSeconds (default 300; 0: no maximum) and MaxConnectionAgeGraceSeconds
    // (default 60): a shop's connection is closed at that age, after its running calls had the grace to
    // end, and the shop connects again (through the balancer, to any instance).
    int MaxConnectionAgeSeconds = 300;
    int MaxConnectionAgeGraceSeconds = 60;
    // [Listen] InstanceName: how this instance names itself in the fleet's figures and its metrics (at
    // most 100 characters); empty: the machine's host name and the bound port ("hq1:8211").
    QString InstanceName;

    // [Fleet] FlushSeconds (default 5): how often this instance adds what it counted to the fleet's
    // figures in the database; HistoryDays (default 8): how long hourly figures are kept.
    int FleetFlushSeconds = 5;
    int FleetHistoryDays = 8;

    // [TLS] Certificate, Key, ClientCA (PEM files; TLS is on when Certificate is set).
    QString TlsCertificate;
    QString TlsKey;
    QString TlsClientCA;

    // [Auth] MiddleWaresKeys (comma-separated): keys of headquarters' own tools (ChainUsers); a shop
    // computer presents the key that "nuvctl hq register" issued to it. AppTypes (comma-separated, default
    // "Synchronization"), SessionIdleMinutes (default 30), MaxSessionsPerComputer (sessions one user may
    // hold from one computer; default 32), SessionCacheSeconds (how long an instance serves a session from
    // its own cache before asking the database again, which also writes its last use; a session ended on
    // another instance is refused here within that time; 0 asks at every call; default 5).
    QStringList MiddleWaresKeys;
    QStringList AppTypes = {QStringLiteral("Synchronization")};
    int SessionIdleMinutes = 30;
    int MaxSessionsPerComputer = 32;
    int SessionCacheSeconds = 5;
    // [Auth] AcceptInstallationIdAsKey (default 0): for the migration of shops registered before computers
    // had keys, a registered computer without a key is admitted with its installation id (or a key of
    // MiddleWaresKeys) as its key. Anyone who knows a computer's id can then act as its shop: warned at
    // start and on the fleet page.
    bool AcceptInstallationIdAsKey = false;
    // [Auth] MaxFailedConnects (default 10) failed connects of one user from one address within
    // FailedConnectSeconds (default 60) make further connects of that user from there refused at once for
    // that long; MaxFailedConnectsPerAddress (default 100) failed connects from one address within that
    // time, whatever the users, do the same for every user there (guessing passwords across users).
    int MaxFailedConnects = 10;
    int FailedConnectSeconds = 60;
    int MaxFailedConnectsPerAddress = 100;
    // [Auth] ChainUsers (comma-separated): users of headquarters' own tools whose sessions may name any
    // shop; every other session is confined to the shop of its registered computer.
    QStringList ChainUsers;

    // Tests only (no key in the file): false leaves a shop's statements unchecked by nuvhq itself, so that a
    // test shows the database's row-level security holding alone.
    bool ConfineInCode = true;

    // [Limits] MaxAutoIDCount: the most numbers one automatic-ID reservation may take (default 1000).
    int MaxAutoIDCount = 1000;
    // [Limits] MaxAutoIDRaise: the most one counter exchange (BatchSynAutoID) may raise a shop's counter,
    // and the room every counter it raises keeps below the largest 32-bit number (default 1000000).
    int MaxAutoIDRaise = 1000000;

    // [Web] Host (default 127.0.0.1), Port (without it the fleet page and metrics are off; 0: any free
    // port), Users (comma-separated users of [Users] who may see them; default [Auth] ChainUsers),
    // StaleMinutes (default 30), RefreshSeconds (default 5), MaxConnections (default 256),
    // ConnectionsPerAddress (default 16). TLS as [TLS]; without TLS only on loopback.
    bool WebEnabled = false;
    QString WebHost = QStringLiteral("127.0.0.1");
    int WebPort = 0;
    QStringList WebUsers;
    int WebStaleMinutes = 30;
    int WebRefreshSeconds = 5;
    int WebMaxConnections = 256;
    int WebConnectionsPerAddress = 16;
    // [Web] OfflineMinutes (default 10), BacklogMinutes (default 60), OnlineSeconds (default 120).
    int WebOfflineMinutes = 10;
    int WebBacklogMinutes = 60;
    int WebOnlineSeconds = 120;

    // [UserShops] name = comma-separated shop ids: that user may connect only from computers of those
    // shops (optional; users not listed are not bound).
    std::map<QString, QStringList> UserShops;

    // [Users] name = salted password hash (see HqPasswordUnt.h).
    std::map<QString, QString> Users;

    // Reads the file. Raises ENuvException naming the file and the key for a missing file, a missing or
    // unknown driver, a missing database location or port, or a value out of range.
    static THqConfig Load(const QString& aFileName);

    // The database to open, from the [Database] section. Raises ENuvException for a bad location.
    db::TConnectParams DatabaseParams() const;
    // The listening options of the server host.
    rpc::TRpcServerOptions ServerOptions() const;
    // The options of the fleet page and metrics listener.
    THqWebOptions WebOptions() const;
    // The stored hash of a user (user names compare case-insensitively); empty when there is none.
    QString UserHash(const QString& aUserName) const;
    bool IsChainUser(const QString& aUserName) const;
    // The shops a user is bound to; empty when not bound.
    QStringList ShopsOfUser(const QString& aUserName) const;
    // Warnings for the start: a configuration file readable by others, a public address without TLS, shops
    // admitted by their installation id.
    QStringList StartWarnings() const;
};

// Adds or replaces a user in the [Users] section of the file (created when missing) with a fresh salted
// hash of aPassword. Raises ENuvException for an empty or unusable user name, an empty password or a
// file that cannot be written.
void AddHqUser(const QString& aFileName, const QString& aUserName, const QString& aPassword);

}  // namespace nuv::hq
