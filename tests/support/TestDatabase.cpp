/*
 * Sets up a test database: for SQLite only parameters for a file created on first open, for
 * PostgreSQL a uniquely named database created through an admin connection built from NUV_TEST_PG
 * and dropped in the destructor. Connect opens a fresh connection from the kept parameters, and
 * the location methods format them the way the program's config files name a database.
 */
#include "TestDatabase.h"

#include <QCoreApplication>

#include <atomic>

#include "schema/SchemaDdl.h"
#include "schema/SchemaHints.h"

namespace nuv::test {

namespace {
std::atomic<int> GSerial{0};

db::TConnectParams AdminParams() {
    return db::TConnectParams::FromPgConnInfo(PgConnInfo());
}
}  // namespace

std::string KindName(db::TDriverKind aKind) {
    return db::DriverKindName(aKind).toStdString();
}

TTestDatabase::TTestDatabase(db::TDriverKind aKind, const QString& aSqliteFile) {
    schema::InstallSchemaHints();
    if (aKind == db::TDriverKind::SQLite) {
        FParams.Kind = aKind;
        // An empty path means test.db in this object's own temporary folder.
        FParams.Database = aSqliteFile.isEmpty() ? FDir.File(QStringLiteral("test.db")) : aSqliteFile;
        FParams.CreateIfMissing = true;
        // A locked file is waited on for up to 5 seconds.
        FParams.BusyTimeoutMs = 5000;
        return;
    }
    FPgName =
        QStringLiteral("nuvtest_%1_%2").arg(QCoreApplication::applicationPid()).arg(GSerial.fetch_add(1));
    db::TSqlConnection admin;
    admin.Open(AdminParams());
    // Drops a leftover of the same name first; FORCE ends any connections still on it.
    admin.ExecNative(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(FPgName));
    // template0 with UTF8 yields an empty database whatever template1 holds.
    admin.ExecNative(QStringLiteral("CREATE DATABASE %1 TEMPLATE template0 ENCODING 'UTF8'").arg(FPgName));
    // Same server and credentials as the admin connection; only the database name changes.
    FParams = AdminParams();
    FParams.Database = FPgName;
}

TTestDatabase::~TTestDatabase() {
    // SQLite has nothing to drop; the file goes away with FDir.
    if (FPgName.isEmpty()) return;
    // Errors are swallowed so the destructor never throws.
    try {
        db::TSqlConnection admin;
        admin.Open(AdminParams());
        admin.ExecNative(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(FPgName));
    } catch (...) {
        // A database left behind is harmless: the test server is thrown away.
    }
}

std::unique_ptr<db::TSqlConnection> TTestDatabase::Connect() const {
    auto conn = std::make_unique<db::TSqlConnection>();
    conn->Open(FParams);
    return conn;
}

void TTestDatabase::CreateSchema(schema::TRole aRole) const {
    auto conn = Connect();
    schema::CreateSchema(*conn, aRole);
}

QString TTestDatabase::HqLocation() const {
    if (FPgName.isEmpty()) return FParams.Database;
    QString location = QStringLiteral("host=%1 port=%2 user=%3 dbname=%4")
                           .arg(FParams.Server)
                           .arg(FParams.Port ? FParams.Port : 5432)
                           .arg(FParams.User, FPgName);
    if (!FParams.Password.isEmpty()) location += QStringLiteral(" password=") + FParams.Password;
    return location;
}

QString TTestDatabase::ShopLocation() const {
    if (FPgName.isEmpty()) return FParams.Database;
    // For example server localhost, port 0 and name nuvtest_1_0 give "localhost,5432:nuvtest_1_0".
    return QStringLiteral("%1,%2:%3")
        .arg(FParams.Server)
        .arg(FParams.Port ? FParams.Port : 5432)
        .arg(FPgName);
}

}  // namespace nuv::test
