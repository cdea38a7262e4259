// The end-of-day snapshot of member balances: which business day it writes, when it writes nothing, the
// end and start columns, the shop filter; locally in the shop database as the shop program runs it, and
// served by headquarters.
#include <gtest/gtest.h>

#include "FakeClock.h"
#include "HqFixture.h"
#include "platform/db/SelectPacket.h"
#include "sync/SystemRuleUnt.h"

namespace nuv::test {
namespace {

class SnapshotBase {
  protected:
    void Start(db::TDriverKind aKind) {
        F.emplace(aKind);
        Engine().SystemParameters.BusinessStartTime = "10:00:00";
        Engine().SystemParameters.BusinessEndTime = "02:00:00";
    }
    void At(const QDate& aDay, const QTime& aTime) { FClock.SetNow(QDateTime(aDay, aTime)); }
    void Members(db::TSqlConnection& aDb) {
        aDb.Exec(
            "insert into T_CLIENT (F_AUTOID, F_ID, F_NAME, F_SHOPID, F_CANCOSTMONEY, F_REBATE) values "
            "(1, 'M1', '张三', 'S01', 100.50, 80), (2, 'M2', '李四', 'S01', 200, 100), "
            "(3, 'M3', '王五', 'S02', 999, 100)");
        aDb.Exec(
            "insert into T_MEMBERBYTIME (F_AUTOID, F_MEMBERID, F_GOODSID, F_PRICE, F_AMOUNT, F_SHOPID) "
            "values "
            "(1, 'M1', 'G1', 30, 2, 'S01'), (2, 'M2', 'G1', 15.5, 4, 'S01'), (3, 'M3', 'G1', 1000, 1, "
            "'S02')");
    }
    static QString Rows(db::TSqlConnection& aDb) {
        const dataset::TDataPacket rows = [&] {
            return db::SelectPacket(
                aDb,
                "select F_DATE, F_SHOPID, F_ISSTARTMARK, F_STARTMONEY, F_ENDMONEY, F_ENDTIMEMONEY, "
                "F_ENDFACTMONEY, F_ENDTIMECOUNT from T_EVERYSINGLEDAY order by F_DATE");
        }();
        QStringList lines;
        for (int r = 0; r < rows.RowCount(); ++r) {
            QStringList values;
            for (int c = 0; c < rows.FieldCount(); ++c) {
                const QVariant v = rows.Value(r, c).ToVariant();
                values << (v.typeId() == QMetaType::QDate ? v.toDate().toString(Qt::ISODate)
                                                          : v.toString().left(10));
            }
            lines << values.join('|');
        }
        return lines.join('\n');
    }

    TFakeClock FClock{QDateTime(QDate(2026, 3, 2), QTime(3, 0))};
    TScopedClock FClockScope{FClock};
    std::optional<THqFixture> F;
};

// The shop database is SQLite whatever headquarters runs on.
class EndOfDaySnapshot : public ::testing::Test, public SnapshotBase {
  protected:
    void SetUp() override { Start(db::TDriverKind::SQLite); }
};

class EndOfDaySnapshotHq : public ::testing::TestWithParam<db::TDriverKind>, public SnapshotBase {
  protected:
    void SetUp() override {
        if (GetParam() == db::TDriverKind::PostgreSQL) NUV_REQUIRE_PG();
        Start(GetParam());
    }
};

// In the shop program the snapshot runs on the shop database (RemoteMode with IsLocalHost).
TEST_F(EndOfDaySnapshot, ShopDatabaseBusinessDays) {
    Members(F->Shop());
    TSystemRule rule;
    // An empty table, a day past midnight and an exit before its end: the missing maximum counts as now,
    // later than yesterday's business day, so nothing is written.
    At(QDate(2026, 3, 2), QTime(1, 30));
    EXPECT_FALSE(rule.UpdateEverySignelDay("S01", false));
    EXPECT_EQ(Rows(F->Shop()), "");

    // After the end time the business day is today: a new row with the end totals of S01's members only.
    At(QDate(2026, 3, 2), QTime(3, 0));
    EXPECT_TRUE(rule.UpdateEverySignelDay("S01", false));
    EXPECT_EQ(Rows(F->Shop()), "2026-03-02|S01|0|0|300.5|122|280.4|6");

    // Next night at 01:30 the business day is still 2026-03-02: the same row takes the new totals.
    F->Shop().Exec("update T_CLIENT set F_CANCOSTMONEY = 50 where F_ID = 'M2'");
    At(QDate(2026, 3, 3), QTime(1, 30));
    EXPECT_TRUE(rule.UpdateEverySignelDay("S01", false));
    EXPECT_EQ(Rows(F->Shop()), "2026-03-02|S01|0|0|150.5|122|130.4|6");

    // A later day already recorded: nothing is written.
    F->Shop().Exec(
        "insert into T_EVERYSINGLEDAY (F_DATE, F_SHOPID, F_ISSTARTMARK) values ('2026-03-05', 'S01', 0)");
    At(QDate(2026, 3, 4), QTime(12, 0));
    EXPECT_FALSE(rule.UpdateEverySignelDay("S01", false));
    EXPECT_EQ(F->Shop().SelectOne("select count(*) from T_EVERYSINGLEDAY").toInt(), 2);
}

// The log-in form writes the start columns once; a row that has them already is left alone.
TEST_F(EndOfDaySnapshot, StartColumnsAtLogIn) {
    Members(F->Shop());
    TSystemRule rule;
    EXPECT_TRUE(rule.UpdateEverySignelDay("S01", true));
    EXPECT_EQ(F->Shop().SelectOne("select F_ISSTARTMARK from T_EVERYSINGLEDAY").toInt(), 1);
    EXPECT_DOUBLE_EQ(F->Shop().SelectOne("select F_STARTMONEY from T_EVERYSINGLEDAY").toDouble(), 300.5);
    EXPECT_DOUBLE_EQ(F->Shop().SelectOne("select F_ENDMONEY from T_EVERYSINGLEDAY").toDouble(), 0);
    F->Shop().Exec("update T_CLIENT set F_CANCOSTMONEY = 0");
    EXPECT_TRUE(rule.UpdateEverySignelDay("S01", true));
    EXPECT_DOUBLE_EQ(F->Shop().SelectOne("select F_STARTMONEY from T_EVERYSINGLEDAY").toDouble(), 300.5);
    // The exit's snapshot fills the end columns of the same row.
    EXPECT_TRUE(rule.UpdateEverySignelDay("S01", false));
    EXPECT_DOUBLE_EQ(F->Shop().SelectOne("select F_ENDMONEY from T_EVERYSINGLEDAY").toDouble(), 0);
    EXPECT_EQ(F->Shop().SelectOne("select count(*) from T_EVERYSINGLEDAY").toInt(), 1);
}

// Served by headquarters for a shop whose program does not run the local group locally.
TEST_P(EndOfDaySnapshotHq, ServedByHeadquarters) {
    Members(F->Hq());
    Engine().IsLocalHost = false;
    TSystemRule rule;
    EXPECT_TRUE(rule.UpdateEverySignelDay("S01", false));
    EXPECT_EQ(F->HqValue("select count(*) from T_EVERYSINGLEDAY where F_SHOPID = 'S01'").toInt(), 1);
    EXPECT_DOUBLE_EQ(F->HqValue("select F_ENDFACTMONEY from T_EVERYSINGLEDAY").toDouble(), 280.4);
    EXPECT_EQ(F->Shop().SelectOne("select count(*) from T_EVERYSINGLEDAY").toInt(), 0);
}

INSTANTIATE_TEST_SUITE_P(Hq, EndOfDaySnapshotHq,
                         ::testing::Values(db::TDriverKind::SQLite, db::TDriverKind::PostgreSQL),
                         [](const auto& aInfo) { return std::string(DriverTestName(aInfo.param)); });

}  // namespace
}  // namespace nuv::test
