// "nuvctl schema ddl|init|upgrade" run as a process: both databases on SQLite and PostgreSQL.
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>

#include "TestDatabase.h"

using namespace nuv;
using namespace nuv::db;

namespace {

// Runs the nuvctl program at NUVCTL_PATH as a child process and checks what its schema ddl, init
// and upgrade commands print, return and leave in the database. Nuvctl gathers each run's exit
// code and its UTF-8 standard output and error into a TRun. CheckDatabase then opens the made
// database itself and holds it against the catalogue. The tests expect exit 0 on success, 1 when
// the command refuses to work on the given database, and 2 for an unknown role or dialect or a
// missing --database.
struct TRun {
    int Exit = -1;
    QString Out;
    QString Err;
};

TRun Nuvctl(const QStringList& aArgs) {
    QProcess p;
    p.start(QStringLiteral(NUVCTL_PATH), aArgs);
    // A run that outlasts 60 seconds fails this expectation but is still returned, so the checks
    // that follow report what it had produced by then.
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// What init must have made: the role's tables, the counters and the triggers.
void CheckDatabase(const TConnectParams& aParams, schema::TRole aRole) {
    TSqlConnection conn;
    conn.Open(aParams);
    for (const schema::TTableDef& t : schema::Catalogue()) {
        // FindTable gives nullptr for an absent table, so a missing table of the role and an extra
        // table from another role both fail here.
        const bool there = conn.FindTable(t.Name) != nullptr;
        EXPECT_EQ(there, t.InRole(aRole)) << t.Name.toStdString();
    }
    // The insert and delete leave T_RECEIVE as it was; only the trigger's entry in T_MODIFYLOG
    // records them, so reading "DELETE" there shows that init made the triggers.
    conn.Exec("insert into T_RECEIVE (F_ID) values ('R1')");
    conn.Exec("delete from T_RECEIVE");
    EXPECT_EQ(conn.SelectOne("select F_TYPE from T_MODIFYLOG").toString(), "DELETE");
}

TEST(NuvctlSchema, PrintsTheDdlOfEachRoleAndDialect) {
    const TRun mssql = Nuvctl({"schema", "ddl", "--role", "hq", "--dialect", "mssql"});
    EXPECT_EQ(mssql.Exit, 0) << mssql.Err.toStdString();
    EXPECT_TRUE(mssql.Out.contains("CREATE TRIGGER TR_T_GOODS_MLOG ON T_GOODS"));
    EXPECT_TRUE(mssql.Out.contains("CREATE TABLE T_COMPUTERLIST"));
    const TRun shop = Nuvctl({"schema", "ddl", "--role", "shop", "--dialect", "pg"});
    EXPECT_EQ(shop.Exit, 0);
    EXPECT_FALSE(shop.Out.contains("T_COMPUTERLIST"));
    EXPECT_TRUE(shop.Out.contains("CREATE TABLE T_AworkData"));
    // An unknown role and an unknown dialect both give 2, which is kept apart from the 1 of a
    // refused init below.
    EXPECT_EQ(Nuvctl({"schema", "ddl", "--role", "branch", "--dialect", "pg"}).Exit, 2);
    EXPECT_EQ(Nuvctl({"schema", "ddl", "--role", "hq", "--dialect", "oracle"}).Exit, 2);
}

TEST(NuvctlSchema, InitBuildsBothDatabasesOnSqlite) {
    test::TempDir dir;
    for (schema::TRole role : {schema::TRole::Shop, schema::TRole::Hq}) {
        // Each role gets its own file in the temporary directory, named after the role with ".db"
        // added.
        const QString file = dir.File(schema::RoleName(role) + ".db");
        const TRun run = Nuvctl(
            {"schema", "init", "--role", schema::RoleName(role), "--driver", "sqlite", "--database", file});
        ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
        TConnectParams p;
        p.Database = file;
        CheckDatabase(p, role);
        // A second init refuses and leaves the database as it is.
        const TRun again = Nuvctl(
            {"schema", "init", "--role", schema::RoleName(role), "--driver", "sqlite", "--database", file});
        // Exit 1, not 2: the arguments are valid, and the refusal comes from the file already
        // holding a database.
        EXPECT_EQ(again.Exit, 1);
        EXPECT_TRUE(again.Err.contains("already holds")) << again.Err.toStdString();
    }
}

TEST(NuvctlSchema, InitBuildsBothDatabasesOnPostgres) {
    NUV_REQUIRE_PG();
    for (schema::TRole role : {schema::TRole::Shop, schema::TRole::Hq}) {
        test::TTestDatabase db(TDriverKind::PostgreSQL);
        // Swaps the dbname of the shared connection string for this test's fresh database, so
        // nuvctl and CheckDatabase work on the same one; "host=h dbname=main" becomes "host=h
        // dbname=" followed by the test database's name.
        const QString conninfo = test::PgConnInfo().replace(QRegularExpression("dbname=\\S+"), "") +
                                 QStringLiteral(" dbname=") + db.Params().Database;
        const TRun run = Nuvctl(
            {"schema", "init", "--role", schema::RoleName(role), "--driver", "pg", "--database", conninfo});
        ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
        CheckDatabase(db.Params(), role);
    }
}

TEST(NuvctlSchema, UpgradeMergesDuplicateCountersOfAnEarlierDatabaseOnce) {
    test::TempDir dir;
    const QString file = dir.File("hq.db");
    ASSERT_EQ(Nuvctl({"schema", "init", "--role", "hq", "--driver", "sqlite", "--database", file}).Exit, 0);
    {
        TConnectParams p;
        p.Database = file;
        TSqlConnection conn;
        conn.Open(p);
        // As an earlier version left it: no unique key, a counter listed twice.
        conn.QueryRaw("DROP INDEX UX_T_AUTOID_F_ID_F_SHOPID");
        conn.QueryRaw("DROP INDEX UX_T_AUTOID_F_ID");
        conn.Exec("insert into T_AUTOID (F_ID, F_SHOPID, F_VALUE) values ('T_A', 'S1', 4), ('T_A', 'S1', 9)");
    }
    const QStringList args{"schema", "upgrade", "--role", "hq", "--driver", "sqlite", "--database", file};
    TRun run = Nuvctl(args);
    EXPECT_EQ(run.Exit, 0) << run.Err.toStdString();
    // The report lists the duplicate values highest first (9, 4) and keeps 9, the highest.
    EXPECT_TRUE(
        run.Out.startsWith("T_AUTOID: counter T_A of shop S1 was listed 2 times (values 9, 4); merged "
                           "into one row at 9\n"))
        << run.Out.toStdString();
    // The same arguments again find nothing left to merge or make.
    run = Nuvctl(args);
    EXPECT_EQ(run.Out, "the hq database is up to date\n");
    // Leaving out --database is an argument error, so 2.
    EXPECT_EQ(Nuvctl({"schema", "upgrade", "--role", "hq", "--driver", "sqlite"}).Exit, 2);
    run = Nuvctl(
        {"schema", "upgrade", "--role", "hq", "--driver", "sqlite", "--database", dir.File("none.db")});
    EXPECT_EQ(run.Exit, 1) << "a missing file is not made";
}

}  // namespace
