// Statements a connection keeps prepared, and its read transactions, on real SQLite files and a real
// PostgreSQL: a kept statement gives the same answers as a fresh one through table changes, reconnects and
// overlapping use; a read transaction reads one snapshot and a failure inside it leaves nothing behind.
#include <gtest/gtest.h>

#include "TestDatabase.h"
#include "platform/db/SelectPacket.h"

using namespace nuv;
using namespace nuv::db;
using nuv::test::TTestDatabase;

namespace {

class KeptStatement : public ::testing::TestWithParam<TDriverKind> {
  protected:
    void SetUp() override {
        NUV_REQUIRE_BACKEND(GetParam());
        FDb = std::make_unique<TTestDatabase>(GetParam());
        FConn = FDb->Connect();
        FConn->Exec("create table T_X (F_ID varchar(20) not null primary key, F_N int)");
        FConn->Exec("insert into T_X (F_ID, F_N) values ('A', 1), ('B', 2), ('C', 3)");
    }
    // The IDs that "select * ... where F_N >= :n" finds, through SelectPacket, and its field names.
    QString Read(TSqlConnection& aConn, int aMin, QString* oFields = nullptr) {
        const dataset::TDataPacket rows =
            SelectPacket(aConn, "select * from T_X where F_N >= :n order by F_ID", {{"n", aMin}});
        QStringList ids;
        for (int row = 0; row < rows.RowCount(); ++row) ids << rows.Value(row, 0).AsString();
        if (oFields) {
            QStringList names;
            for (const auto& f : rows.Fields()) names << f.Name.toUpper();
            *oFields = names.join(',');
        }
        return ids.join(',');
    }

    std::unique_ptr<TTestDatabase> FDb;
    std::unique_ptr<TSqlConnection> FConn;
};

TEST_P(KeptStatement, RunsAgainWithNewValuesAndStaysBounded) {
    // (SQLite keeps reads within a transaction only.)
    FConn->StartReadTransaction();
    EXPECT_EQ(Read(*FConn, 2), "B,C");
    const std::size_t kept = FConn->KeptStatementCount();
    EXPECT_GE(kept, 1u);
    EXPECT_EQ(Read(*FConn, 3), "C");
    EXPECT_EQ(Read(*FConn, 9), "");
    EXPECT_EQ(FConn->KeptStatementCount(), kept) << "the same text is prepared once";
    FConn->Commit();
    EXPECT_EQ(FConn->Exec("update T_X set F_N = F_N + :d where F_ID = :id", {{"d", 10}, {"id", "A"}}), 1);
    EXPECT_EQ(FConn->Exec("update T_X set F_N = F_N + :d where F_ID = :id", {{"d", 10}, {"id", "Z"}}), 0);
    EXPECT_EQ(FConn->KeptStatementCount(), kept + 1);
    EXPECT_EQ(FConn->SelectOne("select F_N from T_X where F_ID = :id", {{"id", "A"}}).toInt(), 11);
    EXPECT_FALSE(FConn->SelectOne("select F_N from T_X where F_ID = :id", {{"id", "Z"}}).isValid());
    // Texts that never repeat (ID lists of every length) do not pile up.
    TTransaction tx(*FConn);
    for (int n = 1; n <= static_cast<int>(TSqlConnection::kMaxKeptStatements) + 20; ++n) {
        QStringList marks;
        TSqlParams params;
        for (int k = 0; k < n; ++k) {
            marks << QStringLiteral(":p%1").arg(k);
            params << TSqlParam{QStringLiteral("p%1").arg(k), k == 0 ? "B" : QStringLiteral("none%1").arg(k)};
        }
        ASSERT_EQ(FConn->SelectOne("select count(*) from T_X where F_ID in (" + marks.join(',') + ")", params)
                      .toInt(),
                  1);
    }
    EXPECT_EQ(FConn->KeptStatementCount(), TSqlConnection::kMaxKeptStatements);
    EXPECT_EQ(Read(*FConn, 2), "A,B,C");
    tx.Commit();
}

TEST_P(KeptStatement, ALentStatementIsNotRunAgainUnderItsReader) {
    const TSqlConnection::TQueryLease first =
        FConn->QueryKept("select F_ID from T_X where F_N >= :n", {{"n", 2}});
    // The same text while the first result is being read: another statement answers it.
    EXPECT_EQ(FConn->SelectOne("select F_ID from T_X where F_N >= :n", {{"n", 3}}).toString(), "C");
    QStringList ids;
    while (first->next()) ids << first->value(0).toString();
    ids.sort();
    EXPECT_EQ(ids.join(','), "B,C");
}

TEST_P(KeptStatement, ReadsTheTableAsItIsAfterAnotherConnectionChangedIt) {
    QString fields;
    EXPECT_EQ(Read(*FConn, 1, &fields), "A,B,C");
    EXPECT_EQ(fields, "F_ID,F_N");
    auto other = FDb->Connect();
    other->Exec("alter table T_X add F_NEW int");
    other->Exec("update T_X set F_NEW = 7");
    EXPECT_EQ(Read(*FConn, 1, &fields), "A,B,C");
    EXPECT_EQ(fields, "F_ID,F_N,F_NEW");
    // Inside a transaction PostgreSQL refuses the outdated statement once (the transaction is lost, as for
    // any failed statement); the next run prepares it again.
    other->Exec("alter table T_X add F_NEWER int");
    FConn->StartReadTransaction();
    if (GetParam() == TDriverKind::PostgreSQL) {
        EXPECT_THROW(Read(*FConn, 1), EDbException);
        FConn->Rollback();
    } else {
        EXPECT_EQ(Read(*FConn, 1, &fields), "A,B,C");
        FConn->Commit();
    }
    EXPECT_EQ(Read(*FConn, 1, &fields), "A,B,C");
    EXPECT_EQ(fields, "F_ID,F_N,F_NEW,F_NEWER");
    // A change made through this connection forgets its statements at once.
    FConn->Exec("alter table T_X add F_LAST int");
    EXPECT_EQ(FConn->KeptStatementCount(), 0u);
    EXPECT_EQ(Read(*FConn, 1, &fields), "A,B,C");
    EXPECT_EQ(fields, "F_ID,F_N,F_NEW,F_NEWER,F_LAST");
}

TEST_P(KeptStatement, RunsAfterTheConnectionIsOpenedAgain) {
    EXPECT_EQ(Read(*FConn, 2), "B,C");
    EXPECT_EQ(FConn->Exec("update T_X set F_N = :n where F_ID = 'A'", {{"n", 5}}), 1);
    if (GetParam() == TDriverKind::PostgreSQL) {
        // The server ends the session (and its prepared statements) as a restart would.
        const int pid = FConn->SelectOne("select pg_backend_pid()").toInt();
        auto killer = FDb->Connect();
        EXPECT_TRUE(killer->SelectOne("select pg_terminate_backend(:pid)", {{"pid", pid}}).toBool());
        try {
            Read(*FConn, 2);
            FAIL() << "a dead connection answered";
        } catch (const EDbException& e) {
            EXPECT_TRUE(e.ConnectionLost()) << e.Message().toStdString();
        }
        EXPECT_EQ(FConn->KeptStatementCount(), 0u);
    }
    FConn->Reopen();
    EXPECT_EQ(FConn->KeptStatementCount(), 0u);
    EXPECT_EQ(Read(*FConn, 2), "A,B,C");
    EXPECT_EQ(FConn->Exec("update T_X set F_N = :n where F_ID = 'A'", {{"n", 0}}), 1);
    EXPECT_EQ(Read(*FConn, 2), "B,C");
}

TEST_P(KeptStatement, AReadTransactionReadsOneSnapshotAndAFailureLeavesNothingBehind) {
    auto writer = FDb->Connect();
    FConn->StartReadTransaction();
    EXPECT_TRUE(FConn->InTransaction());
    EXPECT_EQ(Read(*FConn, 1), "A,B,C");
    // Another connection writes meanwhile: it is not held up, and the reader keeps its snapshot.
    EXPECT_EQ(writer->Exec("insert into T_X (F_ID, F_N) values (:id, 4)", {{"id", "D"}}), 1);
    EXPECT_EQ(Read(*FConn, 1), "A,B,C");
    // A failing statement: on PostgreSQL it ends what the transaction could still do.
    EXPECT_THROW(FConn->SelectOne("select F_N from T_MISSING where F_ID = :id", {{"id", "A"}}), EDbException);
    FConn->Rollback();
    EXPECT_FALSE(FConn->InTransaction());
    // Nothing is left of it: new reads see the writer's row, and a write transaction starts and commits.
    EXPECT_EQ(Read(*FConn, 1), "A,B,C,D");
    {
        TTransaction tx(*FConn);
        EXPECT_EQ(FConn->Exec("delete from T_X where F_ID = :id", {{"id", "D"}}), 1);
        tx.Commit();
    }
    EXPECT_EQ(writer->SelectOne("select count(*) from T_X").toInt(), 3);
    // No nesting, as for the other transactions.
    FConn->StartReadTransaction();
    EXPECT_THROW(FConn->StartReadTransaction(), EDbException);
    EXPECT_THROW(FConn->StartTransaction(), EDbException);
    FConn->Commit();
    EXPECT_FALSE(FConn->InTransaction());
}

INSTANTIATE_TEST_SUITE_P(Backends, KeptStatement,
                         ::testing::Values(TDriverKind::SQLite, TDriverKind::PostgreSQL),
                         [](const auto& aInfo) { return test::KindName(aInfo.param); });

}  // namespace
