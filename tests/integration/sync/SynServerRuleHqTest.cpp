// The headquarters behaviour of the base-table, modify-log, member and system methods, called through the
// remote forms of the rules against a real in-process headquarters server.
#include <gtest/gtest.h>
#include "FakeClock.h"
#include "TestEngine.h"

#include "HqFixture.h"
#include "data/EngineContextUnt.h"
#include "hq/HqDatabaseUnt.h"
#include "hq/HqServerUnt.h"
#include "sync/ShopRuleUnt.h"
#include "sync/SynServerRuleUnt.h"
#include "util/NuvClock.h"
#include "util/NuvException.h"

#include <optional>

namespace nuv::test {
namespace {

class SynServerRuleHq : public ::testing::TestWithParam<db::TDriverKind> {
  protected:
    void SetUp() override {
        // The PostgreSQL run passes NUV_REQUIRE_PG before any fixture is built, so the check comes
        // ahead of the headquarters setup.
        if (GetParam() == db::TDriverKind::PostgreSQL) NUV_REQUIRE_PG();
        // The fixture is held in an optional so it is built here with this run's driver rather
        // than when the test object is made, and TearDown can destroy it explicitly.
        F.emplace(GetParam());
    }
    // Resetting destroys the headquarters fixture at the end of each test, so the next test or
    // driver starts from a new one.
    void TearDown() override { F.reset(); }

    // The name is a fixed prefix plus the ID. aShop is bound as a parameter, so an empty QVariant
    // stores NULL, which the first test reads back as the text NULL.
    void AddGoods(const QString& aId, const QVariant& aShop) {
        F->HqExec("insert into T_GOODS (F_ID, F_NAME, F_SHOPID) values (:id, :name, :shop)",
                  {{"id", aId}, {"name", "货品" + aId}, {"shop", aShop}});
    }
    int HqCount(const QString& aTable) { return F->HqValue("select count(*) from " + aTable).toInt(); }

    std::optional<THqFixture> F;
};

// G3 has no shop. A whole-table read returns all three goods rows, and a read with a shop keeps
// only that shop's rows. GetSynBusinessByServer treats an empty shop differently from the table
// read by shop.
TEST_P(SynServerRuleHq, WholeTableReadsFilterByShopExceptTheTableReadByShop) {
    AddGoods("G1", "S1");
    AddGoods("G2", "S2");
    AddGoods("G3", QVariant());
    // T_RECEIVE gets one S1 row with index 5 and one row without a shop with index 7. The S1 row
    // of T_ATTENDANCE (9) must never show up in a T_RECEIVE read.
    F->HqExec(
        "insert into T_SYN_BUSINESS (F_TABLENAME, F_SHOPID, F_UPDATEINDEX) values "
        "('T_RECEIVE', 'S1', 5), ('T_RECEIVE', NULL, 7), ('T_ATTENDANCE', 'S1', 9)");
    TSynServerRule rule;

    // PacketRows joins the chosen columns with '|' and the rows with newlines, and writes a null
    // as NULL. Rows come back in F_ID order.
    EXPECT_EQ(PacketRows(rule.GetServerDataByTableName("T_GOODS"), {"F_ID", "F_SHOPID"}),
              "G1|S1\nG2|S2\nG3|NULL");
    // Table names compare as the catalogue does, without regard to case.
    EXPECT_EQ(PacketRows(rule.GetServerDataByTableName("t_goods"), {"F_ID"}), "G1\nG2\nG3");
    EXPECT_EQ(PacketRows(rule.GetServerDataByTableNameAndShopID("T_GOODS", "S1"), {"F_ID"}), "G1");
    // The exception to shop filtering: an empty shop reads every row.
    EXPECT_EQ(PacketRows(rule.GetServerDataByTableNameAndShopID("T_GOODS", ""), {"F_ID"}), "G1\nG2\nG3");
    // A value is bound, never spliced into the statement.
    EXPECT_EQ(PacketRows(rule.GetServerDataByTableNameAndShopID("T_GOODS", "S1' or '1'='1"), {"F_ID"}), "");

    // S9 owns no goods, but the call still returns a packet: ASSERT_TRUE guards the dereferences
    // below, and it has zero rows.
    const TPacketVariant none = rule.GetServerDataByTableNameAndShopID("T_GOODS", "S9");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->RowCount(), 0);
    EXPECT_GE(none->FieldIndex(u"F_NAME"), 0) << "an empty result still carries the columns";

    // Traced: S1 picks only the row with 5. An empty shop picks only the row with 7, not 5 or 9.
    EXPECT_EQ(PacketRows(rule.GetSynBusinessByServer("T_RECEIVE", "S1"), {"F_UPDATEINDEX"}), "5");
    EXPECT_EQ(PacketRows(rule.GetSynBusinessByServer("T_RECEIVE", ""), {"F_UPDATEINDEX"}), "7")
        << "an empty shop selects the rows without a shop, not every row";
}

TEST_P(SynServerRuleHq, ReadsByKeyAndByIdList) {
    AddGoods("G1", "S1");
    AddGoods("G2", "S2");
    F->HqExec(
        "insert into T_CLIENT (F_AUTOID, F_ID, F_NAME, F_SHOPID) values (1, 'C1', '会员一', 'S1'), "
        "(2, 'C2', '会员二', 'S2')");
    // The SQL literal 'O''N' stores the ID O'N with one quote. M1's goods G9 sorts last, which
    // makes the ordering below visible.
    F->HqExec(
        "insert into T_MEMBERBYTIME (F_AUTOID, F_MEMBERID, F_GOODSID) values (1, 'M1', 'G9'), "
        "(2, 'M2', 'G1'), (3, 'M3', 'G2'), (4, 'O''N', 'G5')");
    TSynServerRule rule;

    // The key lookup returns only G2. With shop S1 the same key finds nothing, because G2 belongs
    // to S2.
    EXPECT_EQ(PacketRows(rule.GetSynServerDataByTableAndKey("T_GOODS", "F_ID", "G2"), {"F_ID", "F_SHOPID"}),
              "G2|S2");
    EXPECT_EQ(
        PacketRows(rule.GetCheckShopSynServerDataByTableAndKey("T_GOODS", "F_ID", "G2", "S1"), {"F_ID"}), "");
    EXPECT_EQ(PacketRows(rule.GetCheckShopSynServerDataByTableAndKey("T_GOODS", "F_ID", "G2", ""), {"F_ID"}),
              "G2")
        << "the shop condition applies only to a shop that is given";
    EXPECT_EQ(PacketRows(rule.GetClientByServerByID("C2"), {"F_NAME", "F_SHOPID"}), "会员二|S2");

    // The ID list is passed as quoted, comma-separated SQL literals. M3 is not listed, so its row
    // is absent, and the rows come out by goods ID: G1, G5, G9.
    EXPECT_EQ(PacketRows(rule.GetMemberByTimeByForUpload("'M1','M2', 'O''N'"), {"F_MEMBERID", "F_GOODSID"}),
              "M2|G1\nO'N|G5\nM1|G9")
        << "ordered by F_GOODSID, a quote inside an ID doubled";
    // An empty ID list still returns a packet with the table's columns, not no packet.
    const TPacketVariant none = rule.GetMemberByTimeByForUpload("");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->RowCount(), 0);
    EXPECT_GE(none->FieldIndex(u"F_GOODSID"), 0);
}

TEST_P(SynServerRuleHq, ModifyLogPositionDeleteIdsAndRetention) {
    // TScopedClock puts the fake clock in place for as long as useClock lives. Its fixed time is
    // the dateTime that GetServerMaxUpdateIndex reports below.
    TFakeClock clock(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)));
    TScopedClock useClock(clock);
    TSynServerRule rule;
    EXPECT_EQ(rule.GetServerMaxModifyLogIndex(), 0) << "an empty log";

    // The test never writes T_MODIFYLOG itself. The two inserts and the delete fill it as a side
    // effect, which is why the maximum is read back from the table.
    AddGoods("G1", "S1");
    AddGoods("O'X", "S2");
    F->HqExec("delete from T_GOODS where F_ID = 'G1'");
    const int top = F->HqValue("select max(F_SYSINDEX) from T_MODIFYLOG").toInt();
    ASSERT_GT(top, 0);
    EXPECT_EQ(rule.GetServerMaxModifyLogIndex(), top);

    QString dateTime;
    const int goodsTop =
        F->HqValue("select max(F_UPDATEINDEX) from T_MODIFYLOG where F_TABLENAME = 'T_GOODS'").toInt();
    // The second argument does not narrow the result: the answer equals the maximum over every
    // T_GOODS entry. dateTime is filled from the fake clock.
    EXPECT_EQ(rule.GetServerMaxUpdateIndex("T_GOODS", "ignored", dateTime), goodsTop);
    EXPECT_EQ(dateTime, "2026-03-04 05:06:07");
    EXPECT_EQ(rule.GetServerMaxUpdateIndex("T_NOTHING", "", dateTime), 0);

    // From position 0 every T_GOODS entry is listed, adds included: G1 added, O'X added, G1
    // deleted. Each value is quoted with inner quotes doubled and followed by a comma. Position
    // goodsTop-1 leaves only the newest entry, and goodsTop leaves none, so the position itself is
    // excluded.
    EXPECT_EQ(rule.GetDeleteIdsByServer("T_GOODS", 0), "'G1','O''X','G1',");
    EXPECT_EQ(rule.GetDeleteIdsByServer("T_GOODS", goodsTop - 1), "'G1',");
    EXPECT_EQ(rule.GetDeleteIdsByServer("T_GOODS", goodsTop), "");

    // top+1 lies above every entry, so all of S1's entries go while S2's single entry stays. The
    // later calls return false because no row is left to delete.
    EXPECT_TRUE(rule.DeleteModifyDataByServer("S1", top + 1));
    EXPECT_EQ(F->HqValue("select count(*) from T_MODIFYLOG where F_SHOPID = 'S1'").toInt(), 0);
    EXPECT_EQ(F->HqValue("select count(*) from T_MODIFYLOG where F_SHOPID = 'S2'").toInt(), 1);
    EXPECT_FALSE(rule.DeleteModifyDataByServer("S1", top + 1)) << "no row matched";
    EXPECT_FALSE(rule.DeleteModifyDataByServer("S2", 1)) << "only entries below the given index";
}

TEST_P(SynServerRuleHq, ModifyLogSelectionFollowsTheSyncableTables) {
    TSynServerRule rule;
    std::int32_t maxLogIndex = 0;
    // With nothing in the log, the packet is empty and maxLogIndex keeps the position it was
    // given.
    EXPECT_EQ(PacketRows(rule.GetServerModifyLogByTables("S1", 0, maxLogIndex), {"F_VALUE"}), "");
    EXPECT_EQ(maxLogIndex, 0) << "no entry after the position: the position comes back";

    // Entries now exist for a shop, goods of S1, S2 and no shop, and a worker. T_WORKER is never
    // listed, so its entry must never be selected.
    F->HqExec("insert into T_SHOP (F_ID, F_NAME) values ('S1', '一店')");
    AddGoods("G1", "S1");
    AddGoods("G2", "S2");
    AddGoods("G3", QVariant());
    F->HqExec("insert into T_WORKER (F_ID, F_NAME, F_SHOPID) values ('W1', '技师', 'S1')");
    const int top = F->HqValue("select max(F_SYSINDEX) from T_MODIFYLOG").toInt();

    // Before the list of syncable tables is loaded, headquarters answers -1 and no data.
    EXPECT_EQ(rule.GetServerModifyLogByTables("S1", 0, maxLogIndex), std::nullopt);
    EXPECT_EQ(maxLogIndex, -1);

    // T_SHOP (filter value 0) is selected for any shop. T_GOODS (filter value 2) keeps only the
    // asking shop's entries, which drops both S2's goods and the goods without a shop.
    F->HqExec(
        "insert into T_SYN_BASETABLE (F_TABLENAME, F_PRIORITY, F_ISFILTERSHOPID) values "
        "('T_SHOP', 9, 0), ('T_GOODS', 5, 2)");
    // The reload reads the list just inserted. The inserts into T_SYN_BASETABLE were logged too,
    // which the assertion below relies on.
    rule.UpdateSysBaseTables();
    // The row count is taken before the selection, so it can be compared afterwards to show that
    // reading the log neither adds nor removes entries.
    const int logged = F->HqValue("select count(*) from T_MODIFYLOG").toInt();
    const int newest = F->HqValue("select max(F_SYSINDEX) from T_MODIFYLOG").toInt();
    ASSERT_GT(newest, top) << "T_SYN_BASETABLE is a base table too";

    // maxLogIndex is the newest entry overall, including the T_SYN_BASETABLE entries, even though
    // those rows are not returned.
    const TPacketVariant log = rule.GetServerModifyLogByTables("S1", 0, maxLogIndex);
    EXPECT_EQ(maxLogIndex, newest) << "the newest entry of any table";
    EXPECT_EQ(PacketRows(log, {"F_TABLENAME", "F_VALUE", "F_TYPE", "F_FLAG"}),
              "T_GOODS|G1|ADD|0\nT_SHOP|S1|ADD|0")
        << "newest first: the other shop's and the shared goods and the unlisted tables left out";
    ASSERT_TRUE(log);
    // The answer's column names are checked in order, all ten of them.
    QStringList fields;
    for (const auto& field : log->Fields()) fields << field.Name;
    EXPECT_EQ(
        fields.join(','),
        "F_TABLENAME,F_PK,F_VALUE,F_UPDATEINDEX,F_TYPE,F_SHOPID,F_OLDVALUE,F_OLDSHOPID,F_SYSINDEX,F_FLAG");

    // After top-1 only the T_WORKER entry and the base-table entries remain, and none of them is a
    // listed table. S2's goods entry lies before the position.
    EXPECT_EQ(PacketRows(rule.GetServerModifyLogByTables("S2", top - 1, maxLogIndex), {"F_VALUE"}), "")
        << "entries after the position only";
    EXPECT_EQ(maxLogIndex, newest);
    EXPECT_EQ(F->HqValue("select count(*) from T_MODIFYLOG").toInt(), logged)
        << "the selection works on its answer, never on the table";

    // A reload mirrors the table: a table taken out of the list is no longer selected.
    F->HqExec("delete from T_SYN_BASETABLE where F_TABLENAME = 'T_SHOP'");
    rule.UpdateSysBaseTables();
    // Only T_GOODS stays listed, so S1 now receives just G1.
    EXPECT_EQ(PacketRows(rule.GetServerModifyLogByTables("S1", 0, maxLogIndex), {"F_VALUE"}), "G1");
}

TEST_P(SynServerRuleHq, TheSyncableTablesAreLoadedAtServerStart) {
    F->HqExec(
        "insert into T_SYN_BASETABLE (F_TABLENAME, F_PRIORITY, F_ISFILTERSHOPID) values ('T_GOODS', 1, 0)");
    AddGoods("G1", "S2");
    // Restarting the server after the list row exists shows that start-up loads it without
    // UpdateSysBaseTables. The rule is created only after the restart.
    F->StopServer();
    F->StartServer();
    TSynServerRule rule;
    std::int32_t maxLogIndex = 0;
    // Filter value 0 means the table is not filtered, so S1 receives S2's goods entry.
    EXPECT_EQ(PacketRows(rule.GetServerModifyLogByTables("S1", 0, maxLogIndex), {"F_VALUE", "F_SHOPID"}),
              "G1|S2")
        << "a table shared by all shops: every shop's entries";
    EXPECT_EQ(maxLogIndex, F->HqValue("select max(F_SYSINDEX) from T_MODIFYLOG").toInt());
}

TEST_P(SynServerRuleHq, SystemMethods) {
    TFakeClock clock(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)));
    TScopedClock useClock(clock);
    // The shops are inserted out of order, and GetAll returns them sorted by ID as text: S1, S10,
    // S2.
    F->HqExec("insert into T_SHOP (F_ID, F_NAME) values ('S2', '二店'), ('S1', '一店'), ('S10', '十店')");
    // Only S1's LastSynDateTime row must change. S2's row with the same ID and S1's Other row keep
    // 'old'.
    F->HqExec(
        "insert into T_WORKERQUEUEPARAMETER (F_ID, F_VALUE, F_SHOPID) values "
        "('LastSynDateTime', 'old', 'S1'), ('LastSynDateTime', 'old', 'S2'), ('Other', 'old', 'S1')");
    TSynServerRule rule;

    rule.UpdateLastSynDateTime("S1");
    EXPECT_EQ(F->HqRows("T_WORKERQUEUEPARAMETER", "F_ID, F_SHOPID, F_VALUE", "F_ID, F_SHOPID"),
              "F_ID=LastSynDateTime F_SHOPID=S1 F_VALUE=2026-03-04 05:06:07\n"
              "F_ID=LastSynDateTime F_SHOPID=S2 F_VALUE=old\n"
              "F_ID=Other F_SHOPID=S1 F_VALUE=old");

    TShopRule shops;
    EXPECT_EQ(PacketRows(shops.GetAll(true), {"F_ID", "F_NAME"}), "S1|一店\nS10|十店\nS2|二店");

    // Headquarters answers from its database's clock when it does not use the local one.
    F->Server().Database().Shared().UseLocalClock = false;
    // UseLocalClock is restored straight after the call and before any assertion, so the second
    // SynchDateTime below reads the fake clock again.
    const QString serverTime = rule.SynchDateTime();
    F->Server().Database().Shared().UseLocalClock = true;
    const QDateTime parsed = QDateTime::fromString(serverTime, "yyyy-MM-dd HH:mm:ss");
    EXPECT_TRUE(parsed.isValid()) << serverTime.toStdString();
    // The database clock's answer must parse in the same format but differ from the fake time,
    // which shows it did not come from the local clock.
    EXPECT_NE(serverTime, "2026-03-04 05:06:07");
    EXPECT_EQ(rule.SynchDateTime(), "2026-03-04 05:06:07") << "the local clock when headquarters uses it";
}

// Each call must end in EShowNuvException carrying the remote-error prefix and the case's own
// text, and must leave the data as it was.
TEST_P(SynServerRuleHq, HostileNamesAndIdListsAreRefusedWithoutEffect) {
    AddGoods("G1", "S1");
    F->HqExec("insert into T_MEMBERBYTIME (F_AUTOID, F_MEMBERID, F_GOODSID) values (1, 'M1', 'G1')");
    // This snapshot of both tables is compared after every case has run.
    const QString before = F->HqRows("T_GOODS", "F_ID, F_SHOPID", "F_ID") + "/" +
                           F->HqRows("T_MEMBERBYTIME", "F_AUTOID", "F_AUTOID");
    struct TCase {
        const char* What;
        std::function<void(TSynServerRule&)> Call;
        const char* Message;
    };
    // The cases cover names followed by a statement or a condition, an unknown table, a table
    // refused for remote access, an expression or a foreign column as the key, and ID lists that
    // are not only quoted literals.
    const TCase cases[] = {
        {"statement after a table name",
         [](TSynServerRule& r) { r.GetServerDataByTableName("T_GOODS; delete from T_GOODS"); },
         "unknown table"},
        {"condition after a table name",
         [](TSynServerRule& r) { r.GetServerDataByTableNameAndShopID("T_GOODS where 1=1 --", "S1"); },
         "unknown table"},
        {"unknown table", [](TSynServerRule& r) { r.GetSynServerDataByTableAndKey("T_NOPE", "F_ID", "x"); },
         "unknown table: T_NOPE"},
        {"computer registry", [](TSynServerRule& r) { r.GetServerDataByTableName("t_computerlist"); },
         "不允许远程访问"},
        {"expression as a key column",
         [](TSynServerRule& r) { r.GetSynServerDataByTableAndKey("T_GOODS", "F_ID = F_ID or 1=1 --", "x"); },
         "unknown column"},
        {"key column of another table",
         [](TSynServerRule& r) {
             // F_MEMBERID is a column of T_MEMBERBYTIME, not of T_GOODS, so the column check is
             // made against the named table.
             r.GetCheckShopSynServerDataByTableAndKey("T_GOODS", "F_MEMBERID", "x", "S1");
         },
         "unknown column"},
        {"ID list closing the bracket",
         [](TSynServerRule& r) { r.GetMemberByTimeByForUpload("'M1') or ('1'='1"); }, "invalid ID list"},
        {"bare ID", [](TSynServerRule& r) { r.GetMemberByTimeByForUpload("M1"); }, "invalid ID list"},
        {"sub-select in an ID list",
         [](TSynServerRule& r) { r.GetMemberByTimeByForUpload("'M1',(select F_ID from T_GOODS)"); },
         "invalid ID list"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // A new rule is made for each case so that one refusal cannot affect the next.
        TSynServerRule rule;
        try {
            c.Call(rule);
            // This line is reached only when the call returns normally. An exception of any other
            // type is not caught here and fails the test.
            ADD_FAILURE() << "not refused";
        } catch (const EShowNuvException& e) {
            EXPECT_TRUE(e.Message().startsWith("远程错误:")) << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.Message))) << e.Message().toStdString();
        }
    }
    EXPECT_EQ(F->HqRows("T_GOODS", "F_ID, F_SHOPID", "F_ID") + "/" +
                  F->HqRows("T_MEMBERBYTIME", "F_AUTOID", "F_AUTOID"),
              before);
}

// Each test runs once per driver, named by DriverTestName.
INSTANTIATE_TEST_SUITE_P(Hq, SynServerRuleHq,
                         ::testing::Values(db::TDriverKind::SQLite, db::TDriverKind::PostgreSQL),
                         [](const auto& aInfo) { return std::string(DriverTestName(aInfo.param)); });

}  // namespace
}  // namespace nuv::test
