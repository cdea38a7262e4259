// A program folder for the data-access tests: System.ini and "unDataBase.Connection" naming a real
// database (a SQLite file in the folder, or a fresh PostgreSQL database on the test server), NUVSYNC_HOME
// pointed at it, and a connection of the test's own to that database. Test thread only.
#pragma once

#include "TestDrivers.h"

#include <QString>

#include <memory>
#include <optional>

#include "TestDatabase.h"
#include "TestSupport.h"
#include "platform/db/SqlConnection.h"

namespace nuv::test {

class TShopFolder {
  public:
    // REQUIRES for PostgreSQL: PgConnInfo() is not empty.
    explicit TShopFolder(db::TDriverKind aKind);
    ~TShopFolder();
    TShopFolder(const TShopFolder&) = delete;
    TShopFolder& operator=(const TShopFolder&) = delete;

    db::TDriverKind Kind() const { return FKind; }
    // With a trailing '/'.
    QString Folder() const { return FDir.Path() + "/"; }
    QString File(const QString& aName) const { return FDir.File(aName); }

    // The test's own connection: another program working on the same database.
    db::TSqlConnection& Side() { return *FSide; }
    // Runs SQL Server text on the side connection.
    int Exec(const QString& aSql, const db::TSqlParams& aParams = {});
    QVariant Value(const QString& aSql, const db::TSqlParams& aParams = {});

    // The tables the tests use: parameters, script log, sync tables and two plain tables T_HA, T_HB.
    void CreateTables();
    // PostgreSQL: ends every other connection to this database, as a server restart would.
    void TerminateOtherBackends();

  private:
    db::TDriverKind FKind;
    TempDir FDir;
    std::optional<ScopedEnv> FHome;
    std::unique_ptr<TTestDatabase> FDatabase;
    std::unique_ptr<db::TSqlConnection> FSide;
};

}  // namespace nuv::test
