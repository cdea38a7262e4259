/*
 * Reads the headquarters server's INI file into a THqConfig, checking each value as it is read and
 * raising ENuvException at the first bad one, with the file, section and key named. Load fills the
 * struct once. DatabaseParams, ServerOptions and WebOptions then turn its plain fields into the
 * option types of the database layer, the RPC server host and the web listener. The user lookups
 * compare names case-insensitively. StartWarnings checks the loaded values and the file's
 * permissions for risky setups, and AddHqUser writes one hashed password into [Users], restricting
 * the file to its owner before and after the write.
 */
#include "hq/HqConfigUnt.h"

#include "config/IniFileUnt.h"
#include "hq/HqPasswordUnt.h"
#include "platform/rpc/RpcPeer.h"
#include "util/NuvException.h"

#include <QFile>
#include <QFileInfo>

namespace nuv::hq {

namespace {
// Section names shared by Load and AddHqUser; kUsers is both read at load and written when a user
// is added.
const QString kDatabase = QStringLiteral("Database");
const QString kListen = QStringLiteral("Listen");
const QString kTls = QStringLiteral("TLS");
const QString kAuth = QStringLiteral("Auth");
const QString kUsers = QStringLiteral("Users");

// Every configuration error goes through here, so each message starts with the file it came from;
// being noreturn lets DatabaseParams fall out of its catch block without a value to return.
[[noreturn]] void Bad(const QString& aFile, const QString& aWhat) {
    throw ENuvException(QStringLiteral("nuvhq configuration \"%1\": %2").arg(aFile, aWhat));
}

// Trims each comma-separated item and drops the empty ones, so "a, ,b," gives ["a", "b"] and an
// empty value gives an empty list; duplicates are kept.
QStringList SplitList(const QString& aValue) {
    QStringList out;
    for (const QString& part : aValue.split(QLatin1Char(','))) {
        const QString item = part.trimmed();
        if (!item.isEmpty()) out << item;
    }
    return out;
}

// Falls back to aDefault only when the key is absent. A present value that is empty, not a whole
// number or outside the inclusive range [aMin, aMax] raises; for example Threads = 0 fails with
// "must be a number from 1 to 256".
int ReadBounded(const TIniFile& aIni, const QString& aSection, const QString& aKey, int aDefault, int aMin,
                int aMax) {
    if (!aIni.ValueExists(aSection, aKey)) return aDefault;
    bool ok = false;
    // Surrounding blanks are trimmed before parsing, so "8 " reads as 8 while "8x" fails.
    const int value = aIni.ReadString(aSection, aKey, QString()).trimmed().toInt(&ok);
    if (!ok || value < aMin || value > aMax)
        Bad(aIni.FileName(),
            QStringLiteral("[%1] %2 must be a number from %3 to %4").arg(aSection, aKey).arg(aMin).arg(aMax));
    return value;
}
}  // namespace

// Sections are checked in a fixed order, so the first bad key in that order is the one reported.
// Omitted keys take the member initialisers of THqConfig, which most calls below pass in as their
// default.
THqConfig THqConfig::Load(const QString& aFileName) {
    if (!QFileInfo(aFileName).isFile()) Bad(aFileName, QStringLiteral("the file does not exist"));
    const TIniFile ini(aFileName);
    THqConfig c;
    c.FileName = aFileName;

    c.Driver = ini.ReadString(kDatabase, QStringLiteral("Driver"), QString()).trimmed();
    if (c.Driver.isEmpty())
        Bad(aFileName, QStringLiteral("[Database] Driver is missing (SQLITE, PG or MSSQL)"));
    // Rejected here so that a loaded configuration always has a known driver; DatabaseParams
    // checks again only because Driver is a public field.
    if (!db::DriverKindFromName(c.Driver))
        Bad(aFileName, QStringLiteral("[Database] Driver \"%1\" is not SQLITE, PG or MSSQL").arg(c.Driver));
    c.Database = ini.ReadString(kDatabase, QStringLiteral("Database"), QString()).trimmed();
    if (c.Database.isEmpty()) Bad(aFileName, QStringLiteral("[Database] Database is missing"));
    // The user name and password are not trimmed, so blanks in them are kept.
    c.DBUserName = ini.ReadString(kDatabase, QStringLiteral("UserName"), QString());
    c.DBPassword = ini.ReadString(kDatabase, QStringLiteral("Password"), QString());
    // Only 0 or 1 is accepted; an absent key gives 1, that is prepared statements on.
    c.PreparedStatements = ReadBounded(ini, kDatabase, QStringLiteral("PreparedStatements"), 1, 0, 1) == 1;

    c.ListenHost = ini.ReadString(kListen, QStringLiteral("Host"), QStringLiteral("127.0.0.1")).trimmed();
    if (c.ListenHost.isEmpty()) c.ListenHost = QStringLiteral("127.0.0.1");
    // Unlike the other keys, Port must be written out even to mean "any free port", so the default
    // 0 in the next call is never used.
    if (!ini.ValueExists(kListen, QStringLiteral("Port")))
        Bad(aFileName, QStringLiteral("[Listen] Port is missing (0 takes any free port)"));
    c.ListenPort = ReadBounded(ini, kListen, QStringLiteral("Port"), 0, 0, 65535);
    c.Threads = ReadBounded(ini, kListen, QStringLiteral("Threads"), c.Threads, 1, 256);
    c.QueueLimit = ReadBounded(ini, kListen, QStringLiteral("QueueLimit"), c.QueueLimit, 1, 1000000);
    c.ConnectThreads = ReadBounded(ini, kListen, QStringLiteral("ConnectThreads"), c.ConnectThreads, 1, 64);
    c.ConnectQueueLimit =
        ReadBounded(ini, kListen, QStringLiteral("ConnectQueueLimit"), c.ConnectQueueLimit, 1, 1000000);
    // The cap of 2047 keeps the byte count ServerOptions derives within int: 2047 * 1024 * 1024 =
    // 2146435072, below 2147483647.
    c.MaxRequestMB = ReadBounded(ini, kListen, QStringLiteral("MaxRequestMB"), c.MaxRequestMB, 1, 2047);
    c.MaxDecodedMB = ReadBounded(ini, kListen, QStringLiteral("MaxDecodedMB"), c.MaxDecodedMB, 1, 65536);
    c.TrustedProxies = SplitList(ini.ReadString(kListen, QStringLiteral("TrustedProxies"), QString()));
    QString badProxy;
    // On failure badProxy holds the offending entry for the message; the list itself stays stored
    // as strings.
    if (!rpc::TRpcAddressSet::Parse(c.TrustedProxies, &badProxy))
        Bad(aFileName, QStringLiteral("[Listen] TrustedProxies: \"%1\" is no address or CIDR block (such as "
                                      "10.0.0.5 or 10.0.0.0/24)")
                           .arg(badProxy));
    // The upper bound is one week, 604800 seconds; the milliseconds ServerOptions derives,
    // 604800000, still fit in int.
    c.MaxConnectionAgeSeconds = ReadBounded(ini, kListen, QStringLiteral("MaxConnectionAgeSeconds"),
                                            c.MaxConnectionAgeSeconds, 0, 7 * 24 * 3600);
    c.MaxConnectionAgeGraceSeconds = ReadBounded(ini, kListen, QStringLiteral("MaxConnectionAgeGraceSeconds"),
                                                 c.MaxConnectionAgeGraceSeconds, 0, 24 * 3600);
    c.InstanceName = ini.ReadString(kListen, QStringLiteral("InstanceName"), QString()).trimmed();
    // The length counts UTF-16 code units of the trimmed name.
    if (c.InstanceName.size() > 100)
        Bad(aFileName, QStringLiteral("[Listen] InstanceName is longer than 100 characters"));

    const QString fleet = QStringLiteral("Fleet");
    c.FleetFlushSeconds =
        ReadBounded(ini, fleet, QStringLiteral("FlushSeconds"), c.FleetFlushSeconds, 1, 300);
    c.FleetHistoryDays = ReadBounded(ini, fleet, QStringLiteral("HistoryDays"), c.FleetHistoryDays, 1, 400);

    c.TlsCertificate = ini.ReadString(kTls, QStringLiteral("Certificate"), QString()).trimmed();
    c.TlsKey = ini.ReadString(kTls, QStringLiteral("Key"), QString()).trimmed();
    c.TlsClientCA = ini.ReadString(kTls, QStringLiteral("ClientCA"), QString()).trimmed();
    // Certificate needs Key, and ClientCA needs Certificate.
    if (!c.TlsCertificate.isEmpty() && c.TlsKey.isEmpty())
        Bad(aFileName, QStringLiteral("[TLS] Key is missing while Certificate is set"));
    if (c.TlsCertificate.isEmpty() && !c.TlsClientCA.isEmpty())
        Bad(aFileName, QStringLiteral("[TLS] ClientCA needs Certificate and Key"));

    c.MiddleWaresKeys = SplitList(ini.ReadString(kAuth, QStringLiteral("MiddleWaresKeys"), QString()));
    // The default list is replaced only when the key exists: an absent key keeps
    // "Synchronization", while a present but empty value leaves no application type at all.
    if (ini.ValueExists(kAuth, QStringLiteral("AppTypes")))
        c.AppTypes = SplitList(ini.ReadString(kAuth, QStringLiteral("AppTypes"), QString()));
    c.SessionIdleMinutes =
        ReadBounded(ini, kAuth, QStringLiteral("SessionIdleMinutes"), c.SessionIdleMinutes, 1, 7 * 24 * 60);
    c.MaxSessionsPerComputer = ReadBounded(ini, kAuth, QStringLiteral("MaxSessionsPerComputer"),
                                           c.MaxSessionsPerComputer, 1, 100000);
    c.SessionCacheSeconds =
        ReadBounded(ini, kAuth, QStringLiteral("SessionCacheSeconds"), c.SessionCacheSeconds, 0, 300);
    // The default here is the literal 0, so the option is off unless the file sets it to 1.
    c.AcceptInstallationIdAsKey =
        ReadBounded(ini, kAuth, QStringLiteral("AcceptInstallationIdAsKey"), 0, 0, 1) == 1;

    c.MaxFailedConnects =
        ReadBounded(ini, kAuth, QStringLiteral("MaxFailedConnects"), c.MaxFailedConnects, 1, 1000000);
    c.FailedConnectSeconds =
        ReadBounded(ini, kAuth, QStringLiteral("FailedConnectSeconds"), c.FailedConnectSeconds, 1, 86400);
    c.MaxFailedConnectsPerAddress = ReadBounded(ini, kAuth, QStringLiteral("MaxFailedConnectsPerAddress"),
                                                c.MaxFailedConnectsPerAddress, 1, 1000000);
    c.ChainUsers = SplitList(ini.ReadString(kAuth, QStringLiteral("ChainUsers"), QString()));
    c.MaxAutoIDCount = ReadBounded(ini, QStringLiteral("Limits"), QStringLiteral("MaxAutoIDCount"),
                                   c.MaxAutoIDCount, 1, 1000000000);
    c.MaxAutoIDRaise = ReadBounded(ini, QStringLiteral("Limits"), QStringLiteral("MaxAutoIDRaise"),
                                   c.MaxAutoIDRaise, 1, 1000000000);

    const QString web = QStringLiteral("Web");
    // An absent or empty [Web] Port turns the page and metrics off instead of raising, unlike
    // [Listen] Port; WebPort is read only when the page is on.
    c.WebEnabled = ini.ValueExists(web, QStringLiteral("Port")) &&
                   !ini.ReadString(web, QStringLiteral("Port"), QString()).trimmed().isEmpty();
    if (c.WebEnabled) c.WebPort = ReadBounded(ini, web, QStringLiteral("Port"), 0, 0, 65535);
    c.WebHost = ini.ReadString(web, QStringLiteral("Host"), QStringLiteral("127.0.0.1")).trimmed();
    if (c.WebHost.isEmpty()) c.WebHost = QStringLiteral("127.0.0.1");
    // An absent key copies ChainUsers, while a present but empty one lets no user see the page.
    c.WebUsers = ini.ValueExists(web, QStringLiteral("Users"))
                     ? SplitList(ini.ReadString(web, QStringLiteral("Users"), QString()))
                     : c.ChainUsers;
    c.WebStaleMinutes =
        ReadBounded(ini, web, QStringLiteral("StaleMinutes"), c.WebStaleMinutes, 1, 7 * 24 * 60);
    c.WebRefreshSeconds =
        ReadBounded(ini, web, QStringLiteral("RefreshSeconds"), c.WebRefreshSeconds, 1, 3600);
    c.WebMaxConnections =
        ReadBounded(ini, web, QStringLiteral("MaxConnections"), c.WebMaxConnections, 4, 10000);
    // The upper bound is the MaxConnections just read, so this must come after it; with
    // MaxConnections = 20, the default of 16 still passes but 32 is out of range.
    c.WebConnectionsPerAddress = ReadBounded(ini, web, QStringLiteral("ConnectionsPerAddress"),
                                             c.WebConnectionsPerAddress, 1, c.WebMaxConnections);
    c.WebOfflineMinutes =
        ReadBounded(ini, web, QStringLiteral("OfflineMinutes"), c.WebOfflineMinutes, 1, 7 * 24 * 60);
    c.WebBacklogMinutes =
        ReadBounded(ini, web, QStringLiteral("BacklogMinutes"), c.WebBacklogMinutes, 1, 7 * 24 * 60);
    c.WebOnlineSeconds =
        ReadBounded(ini, web, QStringLiteral("OnlineSeconds"), c.WebOnlineSeconds, 10, 86400);

    // Names are stored lowercased, so two keys that differ only in case end up as one entry, and
    // the one read later overwrites the other.
    for (const QString& user : ini.ReadSection(kUsers))
        c.Users[user.toLower()] = ini.ReadString(kUsers, user, QString());
    const QString userShops = QStringLiteral("UserShops");
    for (const QString& user : ini.ReadSection(userShops))
        c.UserShops[user.toLower()] = SplitList(ini.ReadString(userShops, user, QString()));
    return c;
}

// Each driver's Database string is read in its own form, and the file's user name and password are
// laid over the result.
db::TConnectParams THqConfig::DatabaseParams() const {
    const auto kind = db::DriverKindFromName(Driver);
    if (!kind)
        Bad(FileName, QStringLiteral("[Database] Driver \"%1\" is not SQLITE, PG or MSSQL").arg(Driver));
    db::TConnectParams p;
    switch (*kind) {
        case db::TDriverKind::SQLite:
            p.Kind = db::TDriverKind::SQLite;
            p.Database = Database;
            break;
        case db::TDriverKind::PostgreSQL:
            try {
                // The whole string is parsed as a libpq connection string, and any std::exception
                // from that is turned into a configuration error naming the file.
                p = db::TConnectParams::FromPgConnInfo(Database);
            } catch (const std::exception& e) {
                Bad(FileName, QStringLiteral("[Database] Database is not a valid connection string: %1")
                                  .arg(ExceptionMessage(e)));
            }
            break;
        case db::TDriverKind::SqlServer: {
            // Splits at the first colon: "srv:db" gives server "srv" and database "db", and
            // "srv:db:x" gives database "db:x". A missing colon (-1), a leading one (":db") and a
            // trailing one ("srv:") are all rejected.
            const int colon = static_cast<int>(Database.indexOf(QLatin1Char(':')));
            if (colon <= 0 || colon == Database.size() - 1)
                Bad(FileName, QStringLiteral("[Database] Database must be \"server:database\" for MSSQL"));
            p.Kind = db::TDriverKind::SqlServer;
            p.Server = Database.left(colon);
            p.Database = Database.mid(colon + 1);
            break;
        }
    }
    // The file's user name and password override those of the connection string only when they are
    // non-empty.
    if (!DBUserName.isEmpty()) p.User = DBUserName;
    if (!DBPassword.isEmpty()) p.Password = DBPassword;
    p.PreparedStatements = PreparedStatements;
    return p;
}

rpc::TRpcServerOptions THqConfig::ServerOptions() const {
    rpc::TRpcServerOptions o;
    o.Host = ListenHost;
    o.Port = ListenPort;
    o.Tls.CertificateFile = TlsCertificate;
    o.Tls.KeyFile = TlsKey;
    o.Tls.ClientCAFile = TlsClientCA;
    o.MaxThreads = Threads;
    o.QueueLimit = QueueLimit;
    o.ConnectThreads = ConnectThreads;
    o.ConnectQueueLimit = ConnectQueueLimit;
    // MaxRequestMB is bounded at load, so this product cannot overflow.
    o.MaxReceiveBytes = MaxRequestMB * 1024 * 1024;
    o.TrustedProxies = TrustedProxies;
    o.MaxConnectionAgeMs = MaxConnectionAgeSeconds * 1000;
    o.MaxConnectionAgeGraceMs = MaxConnectionAgeGraceSeconds * 1000;
    return o;
}

THqWebOptions THqConfig::WebOptions() const {
    THqWebOptions o;
    o.Host = WebHost;
    o.Port = WebPort;
    o.Users = WebUsers;
    o.StaleMinutes = WebStaleMinutes;
    o.OfflineMinutes = WebOfflineMinutes;
    o.BacklogMinutes = WebBacklogMinutes;
    o.OnlineSeconds = WebOnlineSeconds;
    o.RefreshSeconds = WebRefreshSeconds;
    // Taken from [Fleet], so the page judges an instance's silence by the same period the
    // instances write at; the fields not set here keep the defaults of THqWebOptions.
    o.FlushSeconds = FleetFlushSeconds;
    o.MaxConnections = WebMaxConnections;
    o.MaxConnectionsPerAddress = WebConnectionsPerAddress;
    o.Tls.CertificateFile = TlsCertificate;
    o.Tls.KeyFile = TlsKey;
    o.Tls.ClientCAFile = TlsClientCA;
    return o;
}

// A linear scan over the stored names; an empty result means the user has no entry.
QString THqConfig::UserHash(const QString& aUserName) const {
    for (const auto& [name, hash] : Users)
        if (name.compare(aUserName, Qt::CaseInsensitive) == 0) return hash;
    return QString();
}

bool THqConfig::IsChainUser(const QString& aUserName) const {
    return ChainUsers.contains(aUserName, Qt::CaseInsensitive);
}

// Users without a [UserShops] entry get an empty list, which means not bound.
QStringList THqConfig::ShopsOfUser(const QString& aUserName) const {
    for (const auto& [name, shops] : UserShops)
        if (name.compare(aUserName, Qt::CaseInsensitive) == 0) return shops;
    return {};
}

QStringList THqConfig::StartWarnings() const {
    QStringList out;
    const QFileInfo file(FileName);
    if (!FileName.isEmpty() && file.exists() &&
        (file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)))
        out << QStringLiteral(
                   "the configuration file \"%1\" holds password hashes and the database password "
                   "but is readable by other users: chmod 600 it")
                   .arg(FileName);
    const QString host = ListenHost.trimmed().toLower();
    const bool loopback = host == QLatin1String("127.0.0.1") || host == QLatin1String("::1") ||
                          host == QLatin1String("localhost") || host.startsWith(QLatin1String("127."));
    if (!loopback && TlsCertificate.isEmpty())
        out << QStringLiteral(
                   "listening on %1 without TLS: passwords and data cross the network in clear "
                   "([TLS] Certificate and Key)")
                   .arg(ListenHost);
    if (AcceptInstallationIdAsKey)
        out << QStringLiteral(
            "[Auth] AcceptInstallationIdAsKey is on: a registered computer without a key is admitted by its "
            "installation id, which anyone may know; give every computer a key (nuvctl hq register) and turn "
            "it off");
    return out;
}

// Rejects names that would not survive as an INI key: '=' separates key from value, a leading '['
// or a ']' could read as a section header, a leading ';' as a comment, and a line break would
// split the line. Comparing with the untrimmed input rejects surrounding blanks.
void AddHqUser(const QString& aFileName, const QString& aUserName, const QString& aPassword) {
    const QString user = aUserName.trimmed();
    if (user.isEmpty() || user != aUserName || user.contains(QLatin1Char('=')) ||
        user.contains(QLatin1Char(']')) || user.contains(QLatin1Char('\n')) ||
        user.contains(QLatin1Char('\r')) || user.startsWith(QLatin1Char(';')) ||
        user.startsWith(QLatin1Char('[')))
        throw ENuvException(QStringLiteral("user name \"%1\" cannot be stored: it must be non-empty, without "
                                           "surrounding blanks, '=', ']' or line breaks")
                                .arg(aUserName));
    if (aPassword.isEmpty()) throw ENuvException(QStringLiteral("the password must not be empty"));
    // The file holds password hashes and the database password: readable by its owner only, whether it
    // is new or was there before (and before the hash goes in).
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // An empty file is created first so that its permissions can be narrowed before any hash is
    // written into it.
    if (!QFileInfo::exists(aFileName)) {
        QFile file(aFileName);
        if (!file.open(QIODevice::WriteOnly))
            throw ENuvException(QStringLiteral("cannot write the configuration file \"%1\"").arg(aFileName));
        file.close();
    }
    if (!QFile::setPermissions(aFileName, ownerOnly))
        throw ENuvException(
            QStringLiteral("cannot make the configuration file \"%1\" readable by its owner only")
                .arg(aFileName));
    TIniFile ini(aFileName);
    // Each call stores a freshly salted hash from HashPassword, so adding the same password twice
    // gives different stored values.
    if (!ini.WriteString(kUsers, user, HashPassword(aPassword)))
        throw ENuvException(QStringLiteral("cannot write the configuration file \"%1\"").arg(aFileName));
    // A write that replaces the file may have made it with the default mode.
    QFile::setPermissions(aFileName, ownerOnly);
}

}  // namespace nuv::hq
