// The content digest of a checkout and the upload mark that depends on it, on the shop's database (SQLite
// and PostgreSQL): what the digest covers, that equal values of different kinds digest alike, and that the
// mark is given only while the checkout is as it was read.
#include <gtest/gtest.h>
#include "TestEngine.h"

#include "ShopFolder.h"
#include "data/DBPoolUnt.h"
#include "data/EngineContextUnt.h"
#include "platform/dataset/ExactNumber.h"
#include "platform/db/DbError.h"
#include "schema/SchemaDdl.h"
#include "sync/CheckoutDigestUnt.h"
#include "sync/SynServerRuleUnt.h"

#include <QRegularExpression>

#include <chrono>
#include <memory>

namespace nuv::test {
namespace {

using dataset::TDataPacket;
using dataset::TFieldDef;
using dataset::TFieldType;

// Each test gets a new shop folder for its driver with the shop schema, and a new pool installed
// as the engine's local pool. The seeded checkouts K1 and K2 are shared by both tests.
class CheckoutDigestShop : public ::testing::TestWithParam<db::TDriverKind> {
  protected:
    TTestEngine FEngine;

    void SetUp() override {
        if (GetParam() == db::TDriverKind::PostgreSQL) NUV_REQUIRE_PG();
        // PoolSettings is reset before the pool is built and again in TearDown, so settings from
        // other tests do not carry over.
        Engine().PoolSettings = TPoolSettings{};
        FShop = std::make_unique<TShopFolder>(GetParam());
        schema::CreateSchema(FShop->Side(), schema::TRole::Shop);
        FPool = std::make_unique<TDBPool>();
        FPool->Init();
        // Installed before any rule is built. TearDown clears it before destroying the pool, so
        // the engine does not keep a pointer to a destroyed pool.
        Engine().SetLocalPool(FPool.get());
        // K1 with a row in every table of its digest; K2 settled a receipt that K1 had opened as a bill.
        for (
            const char* sql : {
                "insert into T_CHECKOUT (F_ID, F_SHOPID, F_DATETIME, F_GATHERING, F_GATHERINGSUM, "
                "F_INTEGRAL, "
                "F_ISDATAUPLOAD, F_ISCHECKED, F_REMARK) values ('K1', 'S1', '2026-03-04 12:00:00', 120.1234, "
                "150.5, 12.5, 0, 0, NULL), ('K2', 'S1', '2026-03-04 13:00:00', 1, 1, 0, 0, 0, NULL)",
                "insert into T_RECEIVE (F_ID, F_SHOPID, F_CHECKOUTID, F_PRIORCHECKOUTID, F_DATETIME) values "
                "('K1-R1', 'S1', 'K1', NULL, '2026-03-04 11:00:00'), ('K1-R2', 'S1', 'K1', NULL, NULL), "
                "('K2-R1', 'S1', 'K2', 'K1', NULL)",
                "insert into T_CONSUME (F_ID, F_RECEIVEID, F_SHOPID, F_MONEY, F_AMOUNT, F_ISTIME) values "
                "('K1-C1', 'K1-R1', 'S1', 88.8888, 1, 0), ('K1-C2', 'K1-R2', 'S1', 1, 1.5, 0), "
                "('K2-C1', 'K2-R1', 'S1', 5, 1, 0)",
                "insert into T_CONSUMEWORKER (F_ID, F_RECEIVEID, F_CONSUMEID, F_SHOPID, F_COMMISSION) values "
                "('K1-W1', 'K1-R1', 'K1-C1', 'S1', 12.3456)",
                "insert into T_WORKERQUEUESTATISTICS (F_ID, F_CONSUMEWORKERID, F_SHOPID, F_TURNCOUNT) values "
                "('K1-Q1', 'K1-W1', 'S1', 1)",
                "insert into T_BathAmount (F_ID, F_CONSUMEID, F_SHOPID, F_MONEY) values ('K1-B1', 'K1-C1', "
                "'S1', 30.0001)",
                "insert into T_CHECKOUTPAYMENT (F_ID, F_CHECKOUTID, F_SHOPID, F_TYPE, F_GATHERING) values "
                "('K1-P1', 'K1', 'S1', '现金', 120.1234)",
                "insert into T_TICKET (F_ID, F_CHECKOUTID, F_SHOPID, F_MONEY) values ('K1-T1', 'K1', 'S1', "
                "20)",
                "insert into T_WeiXinPay (F_ID, F_CheckOutID, F_SHOPID, F_TRADENO) values ('K1-X1', 'K1', "
                "'S1', '42')",
                "insert into T_RECEIVE_PREPAY (F_ID, F_RECEIVEID, F_SHOPID, F_MONEY, F_TYPE) values ('K1-P', "
                "'K1-R1', 'S1', 10, '定金')",
            })
            FShop->Exec(QString::fromUtf8(sql));
    }
    // Undoes SetUp in reverse order.
    void TearDown() override {
        Engine().SetLocalPool(nullptr);
        FPool.reset();
        FShop.reset();
        Engine().PoolSettings = TPoolSettings{};
    }

    // F_ID, the three counts and the digest of one checkout: "K1 2/1/2 <digest>".
    QString Figures(const QString& C, const TPacketVariant& aColumns = std::nullopt) {
        TSynServerRule rule;
        const TPacketVariant columns = aColumns ? aColumns : rule.GetCheckoutDigestColumnsByLocal();
        const TPacketVariant figures = rule.GetCheckoutDigestsByLocal("'" + C + "'", columns);
        EXPECT_TRUE(figures && figures->RowCount() == 1);
        if (!figures || figures->RowCount() != 1) return {};
        return QStringLiteral("%1 %2/%3/%4 %5")
            .arg(figures->Value(0, u"F_ID").AsString())
            .arg(figures->Value(0, u"F_RECEIVECOUNT").AsInteger())
            .arg(figures->Value(0, u"F_CONSUMEWORKERCOUNT").AsInteger())
            .arg(figures->Value(0, u"F_CONSUMECOUNT").AsInteger())
            .arg(figures->Value(0, u"F_DIGEST").AsString());
    }
    // section(' ', 2) takes the third field, the digest; an empty digest gives "".
    QString Digest(const QString& C) { return Figures(C).section(' ', 2); }
    // F_ISDATAUPLOAD of the checkout: 0 before marking and 1 once MarkUploadIfUnchanged returns
    // Marked.
    int State(const QString& C) {
        return FShop->Value("select F_ISDATAUPLOAD from T_CHECKOUT where F_ID = :c", {{"c", C}}).toInt();
    }

    std::unique_ptr<TShopFolder> FShop;
    std::unique_ptr<TDBPool> FPool;
};

TEST_P(CheckoutDigestShop, TheDigestCoversEveryValueOfTheCheckoutsRowsAndNothingElse) {
    const QString base = Figures("K1");
    EXPECT_TRUE(base.startsWith("K1 2/1/2 ")) << base.toStdString();
    // The digest text of a checkout with rows is 64 characters long.
    EXPECT_EQ(base.section(' ', 2).size(), 64);
    // An unknown key still yields one row, with zero counts and an empty digest.
    EXPECT_TRUE(Figures("NONE").startsWith("NONE 0/0/0 ")) << "no checkout, no digest";
    EXPECT_EQ(Figures("NONE").section(' ', 2), "");

    // Each case changes one value, checks whether K1's digest moved, then undoes the change and
    // checks the full figures equal base again, so no case affects the next.
    const struct {
        const char* Change;
        const char* Undo;
        bool Differs;
    } cases[] = {
        {"update T_CHECKOUT set F_GATHERING = 120.1235 where F_ID = 'K1'",
         "update T_CHECKOUT set F_GATHERING = 120.1234 where F_ID = 'K1'", true},
        {"update T_CHECKOUT set F_REMARK = '' where F_ID = 'K1'",
         "update T_CHECKOUT set F_REMARK = NULL where F_ID = 'K1'", true},
        {"update T_RECEIVE set F_DATETIME = '2026-03-04 11:00:00.001' where F_ID = 'K1-R1'",
         "update T_RECEIVE set F_DATETIME = '2026-03-04 11:00:00' where F_ID = 'K1-R1'", true},
        {"update T_CONSUME set F_AMOUNT = 1.25 where F_ID = 'K1-C2'",
         "update T_CONSUME set F_AMOUNT = 1.5 where F_ID = 'K1-C2'", true},
        {"update T_BathAmount set F_MONEY = 30 where F_ID = 'K1-B1'",
         "update T_BathAmount set F_MONEY = 30.0001 where F_ID = 'K1-B1'", true},
        {"update T_WORKERQUEUESTATISTICS set F_TURNCOUNT = 2 where F_ID = 'K1-Q1'",
         "update T_WORKERQUEUESTATISTICS set F_TURNCOUNT = 1 where F_ID = 'K1-Q1'", true},
        {"insert into T_TICKET (F_ID, F_CHECKOUTID) values ('K1-T2', 'K1')",
         "delete from T_TICKET where F_ID = 'K1-T2'", true},
        {"update T_WeiXinPay set F_TRADENO = '43' where F_ID = 'K1-X1'",
         "update T_WeiXinPay set F_TRADENO = '42' where F_ID = 'K1-X1'", true},
        {"update T_RECEIVE_PREPAY set F_TYPE = '押金' where F_ID = 'K1-P'",
         "update T_RECEIVE_PREPAY set F_TYPE = '定金' where F_ID = 'K1-P'", true},
        // A line of the receipt another checkout settled from K1's bill is K1's too.
        {"update T_CONSUME set F_MONEY = 6 where F_ID = 'K2-C1'",
         "update T_CONSUME set F_MONEY = 5 where F_ID = 'K2-C1'", true},
        // The marks are each side's own; another checkout's row is not K1's.
        {"update T_CHECKOUT set F_ISDATAUPLOAD = 1, F_ISCHECKED = 1 where F_ID = 'K1'",
         "update T_CHECKOUT set F_ISDATAUPLOAD = 0, F_ISCHECKED = 0 where F_ID = 'K1'", false},
        {"update T_CHECKOUT set F_REMARK = 'x' where F_ID = 'K2'",
         "update T_CHECKOUT set F_REMARK = NULL where F_ID = 'K2'", false},
    };
    // The cases show that a change in the fourth decimal, NULL against an empty text, and one
    // millisecond each change the digest.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Change);
        FShop->Exec(QString::fromUtf8(c.Change));
        EXPECT_EQ(Digest("K1") != base.section(' ', 2), c.Differs);
        FShop->Exec(QString::fromUtf8(c.Undo));
        EXPECT_EQ(Figures("K1"), base);
    }

    // Only the columns both sides have count: a column the other side lacks is left out.
    TSynServerRule rule;
    // Each row of the column list has a table name in column 0 and a comma-separated list of names
    // in column 1.
    TDataPacket columns = *rule.GetCheckoutDigestColumnsByLocal();
    TDataPacket without(columns.Fields());
    for (int row = 0; row < columns.RowCount(); ++row) {
        QString names = columns.Value(row, 1).AsString();
        if (columns.Value(row, 0).AsString() == "T_CHECKOUT")
            names = names.split(',').filter(QRegularExpression("^(?!F_REMARK$)")).join(',');
        without.AddRow({columns.Value(row, 0), names});
    }
    const QString narrow = Figures("K1", without);
    FShop->Exec("update T_CHECKOUT set F_REMARK = 'x' where F_ID = 'K1'");
    // With F_REMARK out of the list, changing it leaves the narrow digest unchanged. The narrow
    // digest still differs from the full one.
    EXPECT_EQ(Figures("K1", without), narrow);
    EXPECT_NE(narrow, base);
}

TEST_P(CheckoutDigestShop, TheMarkIsGivenOnlyWhileTheCheckoutIsAsItWasRead) {
    using TOutcome = TSynServerRule::TMarkOutcome;
    TSynServerRule rule;
    const QString read = Digest("K1");
    // Changes a consume after the digest was read, so the earlier digest no longer matches.
    FShop->Exec("update T_CONSUME set F_MONEY = 88.8887 where F_ID = 'K1-C1'");
    EXPECT_EQ(rule.MarkUploadIfUnchanged("K1", 0, read), TOutcome::Changed);
    EXPECT_EQ(State("K1"), 0);

    const QString again = Digest("K1");
    // The second argument is the upload state the caller read. 5 differs from the row's 0, so
    // nothing is marked.
    EXPECT_EQ(rule.MarkUploadIfUnchanged("K1", 5, again), TOutcome::NotWaiting) << "not in the state read";
    EXPECT_EQ(State("K1"), 0);
    // State and digest both match, so the checkout is marked. A repeat with state 0 then meets 1
    // and gets NotWaiting.
    EXPECT_EQ(rule.MarkUploadIfUnchanged("K1", 0, again), TOutcome::Marked);
    EXPECT_EQ(State("K1"), 1);
    EXPECT_EQ(rule.MarkUploadIfUnchanged("K1", 0, again), TOutcome::NotWaiting) << "marked already";

    // The open-transaction part runs only on PostgreSQL.
    if (GetParam() != db::TDriverKind::PostgreSQL) return;
    // A cashier's transaction that changed a line and has not ended: the mark waits a moment for it, then
    // gives way (nothing marked); once it has ended, the change is seen.
    FShop->Exec("update T_CHECKOUT set F_ISDATAUPLOAD = 0 where F_ID = 'K1'");
    const QString before = Digest("K1");
    // The transaction is opened on the folder's connection and left open, so the consume change
    // stays uncommitted while the rule runs.
    FShop->Side().StartTransaction();
    FShop->Exec("update T_CONSUME set F_MONEY = 2 where F_ID = 'K1-C2'");
    const auto start = std::chrono::steady_clock::now();
    // The mark ends in EDbException instead of returning an outcome. The elapsed-time check bounds
    // its wait below five seconds.
    EXPECT_THROW(rule.MarkUploadIfUnchanged("K1", 0, before), db::EDbException);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    FShop->Side().Commit();
    // After the commit, the digest read before the change no longer matches, so the result is
    // Changed and the state stays 0.
    EXPECT_EQ(rule.MarkUploadIfUnchanged("K1", 0, before), TOutcome::Changed);
    EXPECT_EQ(State("K1"), 0);
}

INSTANTIATE_TEST_SUITE_P(Drivers, CheckoutDigestShop,
                         ::testing::Values(db::TDriverKind::SQLite, db::TDriverKind::PostgreSQL),
                         [](const auto& aInfo) { return std::string(DriverTestName(aInfo.param)); });

// One value, one text form: numbers by value whatever their kind, the order of rows and of columns free.
TEST(CheckoutDigest, EqualValuesOfDifferentKindsDigestAlikeAndDifferentOnesDoNot) {
    // Builds one packet from the given fields and rows, adds it as T_CONSUME with nullptr as the
    // third argument, and returns the digest text.
    const auto digest = [](const dataset::TFieldDefs& aFields,
                           std::vector<std::vector<dataset::TValue>> aRows) {
        TDataPacket packet(aFields);
        for (auto& row : aRows) packet.AddRow(std::move(row));
        TCheckoutDigest d;
        d.AddRows("T_CONSUME", packet, nullptr);
        return d.Result();
    };
    const dataset::TFieldDefs money{TFieldDef("F_ID", TFieldType::String, 10),
                                    TFieldDef("F_M", TFieldType::Currency)};
    const dataset::TFieldDefs number{TFieldDef("F_ID", TFieldType::String, 10),
                                     TFieldDef("F_M", TFieldType::Float)};
    const dataset::TFieldDefs reversed{TFieldDef("f_m", TFieldType::Integer),
                                       TFieldDef("F_ID", TFieldType::String, 10)};
    // The reference digest: row A with currency 5 and row B with null.
    const QString five = digest(money, {{"A", dataset::TCurrency::FromInteger(5)}, {"B", dataset::TValue()}});
    // A float 5.0 with the rows in the other order gives the same digest.
    EXPECT_EQ(digest(number, {{"B", dataset::TValue()}, {"A", 5.0}}), five);
    // Reversed columns, a lower-case f_m and an integer 5 still match, so neither the column
    // order, the letter case of the name nor the numeric kind counts.
    EXPECT_EQ(digest(reversed, {{5, "A"}, {dataset::TValue(), "B"}}), five);
    // A decimal parsed from "5.00" equals the currency 5.
    EXPECT_EQ(digest(money, {{"A", *dataset::TDecimal::Parse("5.00")}, {"B", dataset::TValue()}}), five);
    const dataset::TFieldDefs text{TFieldDef("F_ID", TFieldType::String, 10),
                                   TFieldDef("F_M", TFieldType::String, 10)};
    const QString textFive = digest(text, {{"A", "5"}, {"B", dataset::TValue()}});
    EXPECT_NE(textFive, five) << "a text is no number";
    EXPECT_NE(digest(text, {{"A", "5"}, {"B", ""}}), textFive) << "an empty text is no null";
    // One ten-thousandth more, 5.0001, changes the digest.
    EXPECT_NE(digest(money, {{"A", *dataset::TCurrency::Parse("5.0001")}, {"B", dataset::TValue()}}), five);
    EXPECT_NE(digest(money, {{"A", dataset::TCurrency::FromInteger(5)}}), five) << "a row less";
    // No rows give an empty digest, as the unknown checkout did.
    EXPECT_EQ(digest(money, {}), "");
    const dataset::TFieldDefs stamp{TFieldDef("F_ID", TFieldType::String, 10),
                                    TFieldDef("F_D", TFieldType::DateTime)};
    const dataset::TFieldDefs day{TFieldDef("F_ID", TFieldType::String, 10),
                                  TFieldDef("F_D", TFieldType::Date)};
    // A date-time at midnight digests like the date of the same day; one millisecond later it does
    // not.
    EXPECT_EQ(digest(stamp, {{"A", *dataset::TDateTime::Parse("2026-03-04")}}),
              digest(day, {{"A", QDate(2026, 3, 4)}}));
    EXPECT_NE(digest(stamp, {{"A", *dataset::TDateTime::Parse("2026-03-04 00:00:00.001")}}),
              digest(day, {{"A", QDate(2026, 3, 4)}}));
}

}  // namespace
}  // namespace nuv::test
