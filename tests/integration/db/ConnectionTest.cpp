// The connection on real SQLite files and a real PostgreSQL: statements, transactions, metadata, lost
// connections, scripts and procedures.
#include <gtest/gtest.h>

#include <QSqlQuery>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TestDatabase.h"
#include "platform/db/SelectPacket.h"
#include "platform/db/SqlScript.h"
#include "platform/db/StoredProc.h"
#include "util/CallCancelUnt.h"

using namespace nuv;
using namespace nuv::db;
using nuv::test::TTestDatabase;

namespace {

class ConnectionTest : public ::testing::TestWithParam<TDriverKind> {
  protected:
    void SetUp() override {
        NUV_REQUIRE_BACKEND(GetParam());
        FDb = std::make_unique<TTestDatabase>(GetParam());
        FConn = FDb->Connect();
        FConn->Exec("create table T_X (F_ID varchar(20) not null primary key, F_NAME varchar(50), F_N int)");
    }

    std::unique_ptr<TTestDatabase> FDb;
    std::unique_ptr<TSqlConnection> FConn;
};

TEST_P(ConnectionTest, BindsValuesAndReadsThemBack) {
    // Quotes, Chinese text and a colon inside the value travel as data, not as SQL.
    const QString name = QStringLiteral("O'Brien; drop table T_X; -- 店 :F_N");
    EXPECT_EQ(FConn->Exec("insert into T_X (F_ID, F_NAME, F_N) values (:F_ID, :F_NAME, :F_N)",
                          {{"F_ID", "A1"}, {"F_NAME", name}, {"F_N", 7}}),
              1);
    EXPECT_EQ(FConn->Exec("insert into T_X (F_ID) values (:id)", {{"id", "A2"}}), 1);
    EXPECT_EQ(FConn->SelectOne("select F_NAME from T_X where F_ID = :id", {{"id", "A1"}}).toString(), name);
    const QVariant nullValue = FConn->SelectOne("select F_NAME from T_X where F_ID = 'A2'");
    EXPECT_TRUE(nullValue.isValid());
    EXPECT_TRUE(nullValue.isNull());
    EXPECT_FALSE(FConn->SelectOne("select F_NAME from T_X where F_ID = 'none'").isValid());
    EXPECT_EQ(FConn->Exec("update T_X set F_N = F_N + 1 where F_N is not null"), 1);
    // SQL Server text is rendered for the dialect.
    EXPECT_EQ(FConn->SelectOne("select top 1 F_ID from T_X order by F_ID desc").toString(), "A2");
    EXPECT_THROW(FConn->Exec("select * from T_X where F_ID = :missing"), EBadInput);
    EXPECT_THROW(FConn->Exec("insert into T_X (F_ID) values ('A1')"), EDbException);
}

TEST_P(ConnectionTest, TransactionsCommitAndRollBack) {
    {
        TTransaction tx(*FConn);
        FConn->Exec("insert into T_X (F_ID) values ('T1')");
        EXPECT_THROW(FConn->StartTransaction(), EDbException);  // no nesting
    }                                                           // not committed: rolled back
    EXPECT_EQ(FConn->SelectOne("select count(*) from T_X").toInt(), 0);
    EXPECT_FALSE(FConn->InTransaction());
    {
        TTransaction tx(*FConn);
        FConn->Exec("insert into T_X (F_ID) values ('T2')");
        tx.Commit();
    }
    EXPECT_EQ(FConn->SelectOne("select count(*) from T_X").toInt(), 1);
    // A failed statement inside a transaction: the transaction rolls back as a whole.
    try {
        TTransaction tx(*FConn);
        FConn->Exec("insert into T_X (F_ID) values ('T3')");
        FConn->Exec("insert into T_X (F_ID) values ('T2')");
        tx.Commit();
        FAIL() << "duplicate key accepted";
    } catch (const EDbException&) {
    }
    EXPECT_EQ(FConn->SelectOne("select count(*) from T_X").toInt(), 1);
}

TEST_P(ConnectionTest, ReadsTheCatalogueAndChecksNamesFromOutside) {
    const TTableMeta* t = FConn->FindTable("t_x");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Name.toUpper(), "T_X");
    ASSERT_EQ(t->Columns.size(), 3);
    EXPECT_EQ(t->KeyColumns().size(), 1);
    const TColumnMeta* id = t->Column("f_id");
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->Kind, TColumnKind::String);
    EXPECT_EQ(id->Size, 20);
    EXPECT_TRUE(id->NotNull);
    EXPECT_TRUE(id->PrimaryKey);
    EXPECT_EQ(t->Column("F_N")->Kind, TColumnKind::Int32);
    EXPECT_EQ(FConn->FindTable("T_NONE"), nullptr);
    EXPECT_EQ(FConn->CheckedTable("t_X"), FConn->Dialect().QuoteIdentifier(t->DbName));
    EXPECT_THROW(FConn->CheckedTable("T_X; drop table T_X"), EBadInput);
    EXPECT_THROW(FConn->CheckedColumn("T_X", "F_ID = F_ID or 1"), EBadInput);
    // DDL through the connection refreshes what it knows.
    FConn->Exec("create table T_NONE (F_A int)");
    EXPECT_NE(FConn->FindTable("T_NONE"), nullptr);
    FConn->Exec("alter table T_X add F_MORE varchar(5)");
    EXPECT_NE(FConn->Table("T_X").Column("F_MORE"), nullptr);
}

TEST_P(ConnectionTest, RunsScriptsAndReportsTheFailingStatement) {
    TSqlScriptRunner runner(*FConn);
    const TScriptResult ok = runner.Run(
        "insert into T_X (F_ID, F_NAME) values ('S1', 'a;b');\n-- a comment; with a semicolon\n"
        "insert into T_X (F_ID, F_NAME) values ('S2', '10:00:00');\nupdate T_X set F_N = 1 where F_ID = "
        "'S1';");
    EXPECT_TRUE(ok.Ok());
    EXPECT_EQ(ok.Statements, 3);
    EXPECT_EQ(ok.Executed, 3);
    try {
        runner.Run(
            "insert into T_X (F_ID) values ('S3');\ninsert into T_NOPE values (1);\ninsert into T_X (F_ID) "
            "values ('S4');");
        FAIL() << "a failing statement was reported as success";
    } catch (const EScriptError& e) {
        EXPECT_EQ(e.Error().Statement, 2);
        EXPECT_TRUE(e.Error().Sql.contains("T_NOPE"));
    }
    EXPECT_EQ(FConn->SelectOne("select count(*) from T_X where F_ID = 'S4'").toInt(), 0);
    const TScriptResult all = runner.Run(
        "insert into T_NOPE values (1); insert into T_X (F_ID) values ('S5')", TScriptMode::Continue);
    EXPECT_EQ(all.Executed, 1);
    ASSERT_EQ(all.Errors.size(), 1);
    EXPECT_EQ(all.Errors[0].Statement, 1);
}

TEST_P(ConnectionTest, StoredProcedures) {
    if (GetParam() == TDriverKind::SQLite) {
        try {
            ExecProc(*FConn, "P_ANY", {});
            FAIL();
        } catch (const EDbException& e) {
            EXPECT_TRUE(e.Message().contains("SQLite")) << e.Message().toStdString();
        }
        return;
    }
    TSqlScriptRunner(*FConn).Run(
        "CREATE FUNCTION p_count(f_shopid text, f_min integer) RETURNS integer LANGUAGE sql AS "
        "$$ SELECT count(*)::integer FROM t_x WHERE coalesce(f_n, 0) >= f_min $$",
        TScriptMode::StopOnError, false);
    FConn->Exec("insert into T_X (F_ID, F_N) values ('A', 1), ('B', 5)");
    EXPECT_EQ(ExecProc(*FConn, "P_COUNT", {{"F_MIN", 2}, {"F_SHOPID", "S1"}}).toInt(), 1);
    EXPECT_THROW(ExecProc(*FConn, "P_COUNT", {{"F_OTHER", 2}}), EBadInput);
    EXPECT_THROW(ExecProc(*FConn, "P_NONE", {}), EBadInput);
}

TEST_P(ConnectionTest, IsUsedOnlyOnItsOwnThread) {
    bool refused = false;
    std::thread other([&] {
        try {
            FConn->Exec("select 1");
        } catch (const EDbException&) {
            refused = true;
        }
    });
    other.join();
    EXPECT_TRUE(refused);
}

// A call cancelled by the server (its stop, or its caller gone) gets out of the statement it waits on, runs
// nothing more and keeps nothing: its commit is refused and the transaction rolled back; undoing its work
// and putting settings back still run. Outside a call nothing changes.
TEST_P(ConnectionTest, ACancelledCallIsInterruptedAndKeepsNothing) {
    const QString endless = QStringLiteral(
        "with t(x) as (values (1), (2), (3), (4), (5), (6), (7), (8), (9), (10)) "
        "select count(*) from t a, t b, t c, t d, t e, t f, t g, t h, t i, t j, t k");
    {
        TCallCancel call;
        const TCallCancelScope scope(call);
        std::thread stop([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            call.Cancel();
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(FConn->SelectOne(endless), EDbException);
        stop.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
    {
        TCallCancel call;
        const TCallCancelScope scope(call);
        FConn->StartTransaction();
        FConn->Exec("insert into T_X (F_ID) values ('A1')");
        call.Cancel();
        EXPECT_THROW(FConn->Exec("insert into T_X (F_ID) values ('A2')"), EDbException);
        EXPECT_THROW(FConn->Commit(), EDbException);
        EXPECT_FALSE(FConn->InTransaction());
        FConn->ExecNative(GetParam() == TDriverKind::SQLite ? QStringLiteral("PRAGMA query_only = 0")
                                                            : QStringLiteral("SET statement_timeout = 0"));
    }
    // The connection serves the next call as before.
    EXPECT_EQ(FConn->SelectOne("select count(*) from T_X").toInt(), 0);
    EXPECT_EQ(FConn->Exec("insert into T_X (F_ID) values ('A3')"), 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, ConnectionTest,
                         ::testing::Values(TDriverKind::SQLite, TDriverKind::PostgreSQL),
                         [](const auto& aInfo) { return test::KindName(aInfo.param); });

TEST(SqliteConnection, OpensInWalModeAndWaitsForTheWriterWithinItsTimeout) {
    TTestDatabase db(TDriverKind::SQLite);
    auto writer = db.Connect();
    writer->Exec("create table T_X (F_ID varchar(10) primary key)");
    EXPECT_EQ(writer->SelectOne("PRAGMA journal_mode").toString().toLower(), "wal");

    TConnectParams impatient = db.Params();
    impatient.BusyTimeoutMs = 50;
    TSqlConnection other;
    other.Open(impatient);
    writer->StartTransaction();
    writer->Exec("insert into T_X values ('W')");
    // A reader is not blocked by the open write transaction and does not see it...
    EXPECT_EQ(other.SelectOne("select count(*) from T_X").toInt(), 0);
    // ...a second writer gives up with an error after its busy timeout instead of hanging.
    EXPECT_THROW(other.Exec("insert into T_X values ('O')"), EDbException);
    writer->Commit();
    EXPECT_EQ(other.Exec("insert into T_X values ('O')"), 1);
    EXPECT_EQ(other.SelectOne("select count(*) from T_X").toInt(), 2);
}

TEST(SqliteConnection, RefusesAMissingFileUnlessAskedToCreateIt) {
    test::TempDir dir;
    TConnectParams p;
    p.Database = dir.File("missing.db");
    TSqlConnection conn;
    EXPECT_THROW(conn.Open(p), EDbException);
    EXPECT_FALSE(conn.IsOpen());
    EXPECT_FALSE(QFile::exists(p.Database));
    p.CreateIfMissing = true;
    conn.Open(p);
    EXPECT_TRUE(conn.IsOpen());
}

TEST(PgConnection, ReportsALostConnectionOnceAndOpensAgain) {
    NUV_REQUIRE_PG();
    TTestDatabase db(TDriverKind::PostgreSQL);
    auto conn = db.Connect();
    int lost = 0;
    int errors = 0;
    conn->SetOnConnectionLost([&] { ++lost; });
    conn->SetOnError([&](const EDbException&) { ++errors; });
    const int pid = conn->SelectOne("select pg_backend_pid()").toInt();
    // The server ends this connection's backend (as a restart or a network cut would).
    auto killer = db.Connect();
    EXPECT_TRUE(killer->SelectOne("select pg_terminate_backend(:pid)", {{"pid", pid}}).toBool());
    try {
        conn->Exec("select 1");
        FAIL() << "a dead connection answered";
    } catch (const EDbException& e) {
        EXPECT_TRUE(e.ConnectionLost()) << e.Message().toStdString();
    }
    EXPECT_EQ(lost, 1);
    EXPECT_GE(errors, 1);
    EXPECT_FALSE(conn->IsOpen());
    // A plain statement error is not a lost connection.
    conn->Reopen();
    EXPECT_THROW(conn->Exec("select * from T_NOPE"), EDbException);
    EXPECT_EQ(lost, 1);
    EXPECT_TRUE(conn->IsOpen());
}

// Without prepared statements (a pooler in transaction mode between): values are written into the text by
// the driver's quoting, travel as data whatever they hold, take the type their place gives them as a
// parameter would, and no statement stays prepared on the server.
TEST(PgConnection, WithoutPreparedStatementsValuesAreWrittenInAsDataAndNothingStaysPrepared) {
    NUV_REQUIRE_PG();
    TTestDatabase db(TDriverKind::PostgreSQL);
    TConnectParams params = db.Params();
    params.PreparedStatements = false;
    TSqlConnection conn;
    conn.Open(params);
    EXPECT_FALSE(conn.PreparesStatements());
    conn.Exec(
        "create table T_L (F_ID varchar(20) not null primary key, F_NAME varchar(200), F_N int, F_M "
        "numeric(12, 2), F_D timestamp, F_B bytea)");
    const QStringList names = {QStringLiteral("O'Brien'); drop table T_L; --"),
                               QStringLiteral("back\\slash \\' '' end"),
                               QStringLiteral("店 :F_N ? $1 $$x$$ /* */ E'\\x27'"), QString(),
                               QStringLiteral("\"quoted\";\ttab\nline")};
    const QByteArray bytes("\0'\\x00\xff\"", 8);
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7, 890));
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ(conn.Exec("insert into T_L (F_ID, F_NAME, F_N, F_M, F_D, F_B) values (:id, :name, :n, :m, "
                            ":d, :b)",
                            {{"id", i},
                             {"name", names[i]},
                             {"n", QString::number(i * 10)},
                             {"m", "12.50"},
                             {"d", when},
                             {"b", bytes}}),
                  1);
    conn.Exec("insert into T_L (F_ID, F_NAME) values (:id, :name)", {{"id", "null"}, {"name", QVariant()}});
    for (int i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(i);
        // The integer id went into a text column and the text number into an integer one, as a parameter
        // of a prepared statement would.
        QSqlQuery q = conn.Query("select F_NAME, F_N, F_M, F_D, F_B from T_L where F_ID = :id", {{"id", i}});
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toString(), names[i]);
        EXPECT_EQ(q.value(1).toInt(), i * 10);
        EXPECT_EQ(q.value(2).toString(), QStringLiteral("12.50"));
        EXPECT_EQ(q.value(4).toByteArray(), bytes);
        // Through the kept path as well: nothing is kept.
        auto kept = conn.QueryKept("select count(*) from T_L where F_NAME = :name and F_N >= :n",
                                   {{"name", names[i]}, {"n", 0}});
        ASSERT_TRUE(kept->next());
        EXPECT_EQ(kept->value(0).toInt(), 1);
    }
    EXPECT_TRUE(conn.SelectOne("select F_NAME from T_L where F_ID = :id", {{"id", "null"}}).isNull());
    EXPECT_EQ(conn.SelectOne("select count(*) from T_L where F_D = :d", {{"d", when}}).toInt(), names.size());
    EXPECT_EQ(conn.SelectOne("select count(*) from T_L").toInt(), names.size() + 1);
    EXPECT_EQ(conn.KeptStatementCount(), 0u);
    EXPECT_EQ(conn.SelectOne("select count(*) from pg_prepared_statements").toInt(), 0);
    // A NUL would end the statement's text inside its literal: refused before it is sent.
    EXPECT_THROW(conn.Exec("insert into T_L (F_ID) values (:id)", {{"id", QStringLiteral("a\0b")}}),
                 EBadInput);
    EXPECT_EQ(conn.WithLiterals("select ? where '?' <> ? -- ?", {1, "x'y"}),
              QStringLiteral("select '1' where '?' <> 'x''y' -- ?"));
    EXPECT_THROW(conn.WithLiterals("select ?, ?", {1}), EBadInput);
    EXPECT_THROW(conn.WithLiterals("select ?", {1, 2}), EBadInput);
}

}  // namespace

namespace {

// SelectPacket and SelectPacketReadOnly on the same failing statement: the same exception class and the
// same message, so that callers and logs cannot tell which of the two ran it.
TEST_P(ConnectionTest, SelectPacketAndItsReadOnlyFormFailAlike) {
    const auto outcome = [](const std::function<void()>& aRun) {
        try {
            aRun();
        } catch (const ENuvException& e) {
            return std::string(e.ClassName()) + ": " + e.Message().toStdString();
        }
        return std::string("no error");
    };
    const char* const statements[] = {
        "select * from T_MISSING",   "select F_NOPE from T_X", "select * frm T_X", "select 1/",
        "select abs(1, 2) from T_X",
    };
    for (const char* sql : statements) {
        SCOPED_TRACE(sql);
        const std::string plain = outcome([&] { SelectPacket(*FConn, sql); });
        const std::string readOnly = outcome([&] { SelectPacketReadOnly(*FConn, sql); });
        EXPECT_NE(plain, "no error");
        EXPECT_EQ(plain, readOnly);
        // Neither leaves a transaction or a read-only state behind.
        EXPECT_FALSE(FConn->InTransaction());
        EXPECT_EQ(FConn->Exec("update T_X set F_N = 1 where 1 = 0"), 0);
    }
    // A parameter without a value, and parameters at all in the read-only form: refused as bad input.
    EXPECT_THROW(SelectPacket(*FConn, "select * from T_X where F_ID = :id"), EBadInput);
    EXPECT_THROW(SelectPacketReadOnly(*FConn, "select * from T_X where F_ID = :id"), EBadInput);
    FConn->Close();
    const std::string closed = outcome([&] { SelectPacket(*FConn, "select * from T_X"); });
    EXPECT_EQ(closed, "EDbException: the database connection is not open");
    EXPECT_EQ(closed, outcome([&] { SelectPacketReadOnly(*FConn, "select * from T_X"); }));
}

// A read known to find nothing gives what the statement would give, also after the table changed.
TEST_P(ConnectionTest, SelectNoRowsGivesTheFieldsOfTheEmptyRead) {
    FConn->Exec("insert into T_X (F_ID, F_N) values ('A', 1)");
    const auto empty = [this] { return SelectPacket(*FConn, "select * from T_X where F_ID in (NULL)"); };
    for (const char* name : {"T_X", "t_x"}) {
        SCOPED_TRACE(name);
        const dataset::TDataPacket rows = SelectNoRows(*FConn, name);
        EXPECT_EQ(rows.RowCount(), 0);
        EXPECT_EQ(rows.Fields(), empty().Fields());
        EXPECT_EQ(rows.Kind(), empty().Kind());
    }
    FConn->Exec("alter table T_X add F_MORE varchar(5)");
    EXPECT_EQ(SelectNoRows(*FConn, "T_X").Fields(), empty().Fields());
    EXPECT_GE(SelectNoRows(*FConn, "T_X").FieldIndex(u"F_MORE"), 0);
    EXPECT_THROW(SelectNoRows(*FConn, "T_MISSING"), EBadInput);
    EXPECT_THROW(SelectNoRows(*FConn, "T_X where 1 = 1"), EBadInput);
}

TEST_P(ConnectionTest, ReadOnlySelectCannotWrite) {
    FConn->Exec("insert into T_X (F_ID, F_N) values ('A', 1)");
    EXPECT_EQ(SelectPacketReadOnly(*FConn, "select * from T_X").RowCount(), 1);
    EXPECT_THROW(SelectPacketReadOnly(*FConn, "select 1; delete from T_X"), EBadInput);
    if (GetParam() == TDriverKind::PostgreSQL) {
        FConn->Exec("create sequence s_x");
        EXPECT_THROW(SelectPacketReadOnly(*FConn, "select nextval('s_x')"), EDbException);
        EXPECT_FALSE(FConn->InTransaction());
    }
    // The connection writes again afterwards.
    EXPECT_EQ(FConn->Exec("delete from T_X"), 1);
}

// SQLite: the read-only form runs on a connection of its own, opened read-only; the caller's connection
// keeps its settings, and even a statement that switches query_only off cannot write through the other.
TEST(SqliteConnection, ReadOnlyQueriesRunOnAReadOnlyConnectionOfTheirOwn) {
    TTestDatabase db(TDriverKind::SQLite);
    auto conn = db.Connect();
    conn->Exec("create table T_X (F_ID varchar(10) primary key)");
    conn->Exec("insert into T_X values ('A')");
    int errors = 0;
    conn->SetOnError([&](const EDbException&) { ++errors; });
    std::vector<QString> seen;
    auto faults = std::make_shared<TStatementFaults>();
    faults->Set([&](const QString& aSql) { seen.push_back(aSql); });
    conn->SetStatementFaults(faults);

    EXPECT_EQ(SelectPacketReadOnly(*conn, "select * from T_X").RowCount(), 1);
    EXPECT_THROW(SelectPacketReadOnly(*conn, "select * from T_MISSING"), EDbException);
    EXPECT_EQ(errors, 1) << "the caller's connection hears of the error";
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const QString& s) {
        return s == "select * from T_X";
    })) << "the fault seam sees its statements";
    faults->Set({});
    EXPECT_EQ(conn->SelectOne("PRAGMA query_only").toInt(), 0);
    EXPECT_EQ(conn->Exec("insert into T_X values ('B')"), 1);

    const std::unique_ptr<TSqlConnection> readOnly = OpenReadOnlyConnection(*conn);
    EXPECT_NE(readOnly->ConnectionName(), conn->ConnectionName());
    EXPECT_EQ(readOnly->SelectOne("select count(*) from T_X").toInt(), 2) << "the same file";
    EXPECT_EQ(readOnly->SelectOne("PRAGMA query_only").toInt(), 1);
    EXPECT_THROW(readOnly->Exec("insert into T_X values ('C')"), EDbException);
    readOnly->ExecNative("PRAGMA query_only = 0");
    EXPECT_THROW(readOnly->Exec("insert into T_X values ('C')"), EDbException) << "the file is read-only";
    EXPECT_THROW(readOnly->Exec("delete from T_X"), EDbException);
    EXPECT_EQ(conn->SelectOne("select count(*) from T_X").toInt(), 2);
    EXPECT_EQ(conn->Exec("insert into T_X values ('C')"), 1) << "the caller's connection still writes";

    // No second connection to a private in-memory database, nor from a closed one.
    TConnectParams memory;
    memory.Database = ":memory:";
    TSqlConnection inMemory;
    inMemory.Open(memory);
    EXPECT_THROW(OpenReadOnlyConnection(inMemory), EDbException);
    conn->Close();
    EXPECT_THROW(OpenReadOnlyConnection(*conn), EDbException);
}

}  // namespace
