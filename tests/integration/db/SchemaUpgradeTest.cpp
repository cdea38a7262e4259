// A headquarters database made by an earlier version (no unique key on the counters, some counters listed
// twice) brought up to date: duplicates merged at their highest value, the key made, the old index gone,
// and a second run finding nothing to do. SQLite and PostgreSQL.
#include <gtest/gtest.h>

#include "TestDatabase.h"
#include "platform/dataset/PacketDump.h"
#include "platform/db/SelectPacket.h"
#include "schema/SchemaUpgrade.h"

namespace nuv::test {
namespace {

using db::TDriverKind;

// The counter table as the earlier version made it.
void MakeEarlierCounterTable(db::TSqlConnection& aConn) {
    // Turns a fresh headquarters database's counter table back into its earlier form: both unique
    // indexes dropped and a plain index on F_ID and F_SHOPID made. The tests then add duplicate
    // counters and run UpgradeSchema, which returns one line for each change it made. They check
    // that report, the rows left, an empty report from a second run and the new keys refusing
    // duplicates. A second test checks that an upgrade which fails partway leaves the rows as they
    // were. Both tests run on SQLite and PostgreSQL.
    aConn.QueryRaw("DROP INDEX UX_T_AUTOID_F_ID_F_SHOPID");
    aConn.QueryRaw("DROP INDEX UX_T_AUTOID_F_ID");
    // This plain index is the one the upgrade drops once the unique key stands in for it.
    aConn.QueryRaw("CREATE INDEX IX_T_AUTOID_F_ID_F_SHOPID ON T_AUTOID (F_ID, F_SHOPID)");
}

class SchemaUpgrade : public ::testing::TestWithParam<TDriverKind> {};

TEST_P(SchemaUpgrade, DuplicateCountersAreMergedAtTheirHighestValueAndTheKeyIsMade) {
    NUV_REQUIRE_BACKEND(GetParam());
    TTestDatabase hq(GetParam());
    hq.CreateSchema(schema::TRole::Hq);
    auto conn = hq.Connect();
    MakeEarlierCounterTable(*conn);
    // T_MEMBERBYTIME with no shop appears three times (100, 105, 103) and T_X of S1 twice (7, 3);
    // T_X of S2 and T_X with no shop appear once each and must stay as they are.
    conn->Exec(
        "insert into T_AUTOID (F_ID, F_SHOPID, F_TYPE, F_VALUE, F_FORMAT) values "
        "('T_MEMBERBYTIME', NULL, 1, 100, 'a'), ('T_MEMBERBYTIME', NULL, 1, 105, 'b'), "
        "('T_MEMBERBYTIME', NULL, 1, 103, 'c'), ('T_X', 'S1', 2, 7, 'x'), ('T_X', 'S1', 2, 3, 'y'), "
        "('T_X', 'S2', 1, 1, NULL), ('T_X', NULL, 1, 9, NULL)");

    const QStringList done = schema::UpgradeSchema(*conn, schema::TRole::Hq);
    EXPECT_EQ(done.join('\n'),
              "T_AUTOID: the chain-wide counter T_MEMBERBYTIME was listed 3 times (values 105, 103, 100); "
              "merged into one row at 105\n"
              "T_AUTOID: counter T_X of shop S1 was listed 2 times (values 7, 3); merged into one row at 7\n"
              "T_AUTOID: made the unique key UX_T_AUTOID_F_ID_F_SHOPID\n"
              "T_AUTOID: made the unique key UX_T_AUTOID_F_ID\n"
              "T_AUTOID: dropped the index IX_T_AUTOID_F_ID_F_SHOPID (the unique key stands in for it)");
    // Ordering by coalesce(F_SHOPID, '') sorts the NULL shop first on both backends, so the dump
    // text is the same on each.
    EXPECT_EQ(dataset::DumpRows(db::SelectPacket(*conn,
                                                 "select F_ID, F_SHOPID, F_TYPE, F_VALUE, F_FORMAT from "
                                                 "T_AUTOID order by F_ID, coalesce(F_SHOPID, '')")),
              "F_ID='T_MEMBERBYTIME' F_SHOPID=NULL F_TYPE=1 F_VALUE=105 F_FORMAT='b'\n"
              "F_ID='T_X' F_SHOPID=NULL F_TYPE=1 F_VALUE=9 F_FORMAT=NULL\n"
              "F_ID='T_X' F_SHOPID='S1' F_TYPE=2 F_VALUE=7 F_FORMAT='x'\n"
              "F_ID='T_X' F_SHOPID='S2' F_TYPE=1 F_VALUE=1 F_FORMAT=NULL")
        << "each merged counter keeps the row that held its highest value";

    EXPECT_TRUE(schema::UpgradeSchema(*conn, schema::TRole::Hq).isEmpty()) << "up to date";
    // A second T_X is refused both with no shop and for S1, so the new keys hold even where the
    // shop is NULL.
    for (const char* shop : {"NULL", "'S1'"}) {
        EXPECT_THROW(conn->Exec(QStringLiteral("insert into T_AUTOID (F_ID, F_SHOPID, F_VALUE) values "
                                               "('T_X', %1, 1)")
                                    .arg(QLatin1String(shop))),
                     db::EDbException)
            << shop;
    }
}

TEST_P(SchemaUpgrade, AnUpgradeThatFailsChangesNothing) {
    NUV_REQUIRE_BACKEND(GetParam());
    TTestDatabase hq(GetParam());
    hq.CreateSchema(schema::TRole::Hq);
    auto conn = hq.Connect();
    MakeEarlierCounterTable(*conn);
    // Two T_A rows give the upgrade a merge to do before it reaches the key it cannot make.
    conn->Exec("insert into T_AUTOID (F_ID, F_VALUE) values ('T_A', 1), ('T_A', 2)");
    // An object in the way of the new key's name.
    conn->QueryRaw("CREATE INDEX UX_T_AUTOID_F_ID ON T_SYN_BUSINESS (F_TABLENAME)");
    EXPECT_THROW(schema::UpgradeSchema(*conn, schema::TRole::Hq), db::EDbException);
    // Two rows are still there, so the merge done before the failure was undone as well.
    EXPECT_EQ(conn->SelectOne("select count(*) from T_AUTOID").toInt(), 2);
}

// Each backend's test is named by KindName of its driver kind.
INSTANTIATE_TEST_SUITE_P(Backends, SchemaUpgrade,
                         ::testing::Values(TDriverKind::SQLite, TDriverKind::PostgreSQL),
                         [](const auto& aInfo) { return KindName(aInfo.param); });

}  // namespace
}  // namespace nuv::test
