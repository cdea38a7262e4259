// The one database fixture of the tests: a fresh database of a driver kind, a SQLite file in a temporary
// folder (or at a given path), or a new database on the test PostgreSQL server (NUV_TEST_PG) that is
// dropped afterwards. Test thread only.
#pragma once

#include <QString>

#include <memory>
#include <ostream>

#include "TestSupport.h"
#include "platform/db/SqlConnection.h"
#include "schema/SchemaCatalog.h"

namespace nuv::test {

class TTestDatabase {
  public:
    // Creates an empty database of that kind; a SQLite database lives at aSqliteFile when given.
    // REQUIRES for PostgreSQL: PgConnInfo() is not empty.
    explicit TTestDatabase(db::TDriverKind aKind, const QString& aSqliteFile = QString());
    ~TTestDatabase();
    TTestDatabase(const TTestDatabase&) = delete;
    TTestDatabase& operator=(const TTestDatabase&) = delete;

    db::TDriverKind Kind() const { return FParams.Kind; }
    const db::TConnectParams& Params() const { return FParams; }
    // A new connection to it, opened on the calling thread.
    std::unique_ptr<db::TSqlConnection> Connect() const;
    // Creates the role's tables in it (through the catalogue's DDL).
    void CreateSchema(schema::TRole aRole) const;

    // The database as nuvhq's [Database] Database names it: the file, or a libpq connection string.
    QString HqLocation() const;
    // The database as a shop's System.ini [DataBase] File names a PostgreSQL one: "server,port:name".
    QString ShopLocation() const;
    // The PostgreSQL database name; empty for SQLite.
    const QString& PgName() const { return FPgName; }

  private:
    TempDir FDir;
    db::TConnectParams FParams;
    QString FPgName;  // the database to drop at the end
};

// "SQLite" / "PostgreSQL" for test names.
std::string KindName(db::TDriverKind aKind);

}  // namespace nuv::test

namespace nuv::db {
// Readable parameter values in test names.
inline void PrintTo(TDriverKind aKind, std::ostream* aOut) {
    *aOut << DriverKindName(aKind).toStdString();
}
}  // namespace nuv::db

// For tests parameterized over the backend: skips (or fails in CI) a PostgreSQL case without a server.
#define NUV_REQUIRE_BACKEND(kind)                                           \
    do {                                                                    \
        if ((kind) == ::nuv::db::TDriverKind::PostgreSQL) NUV_REQUIRE_PG(); \
    } while (0)
