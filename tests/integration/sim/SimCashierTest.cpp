// The cashier simulator against real shop databases: every checkout has its rows and marks, the shop's own
// upload selections pick exactly what was written, texts and money come back as written, runs repeat with
// a seed, a failed checkout leaves nothing, and the program's command line.
#include <gtest/gtest.h>
#include "TestEngine.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSqlRecord>

#include <memory>
#include <set>

#include "ShopDbTest.h"
#include "ShopFolder.h"
#include "SimCashierUnt.h"
#include "data/DBPoolUnt.h"
#include "platform/dataset/ExactNumber.h"
#include "platform/db/DbError.h"
#include "platform/db/SqlConnection.h"
#include "schema/SchemaDdl.h"
#include "sync/SynServerRuleUnt.h"

namespace nuv::test {
namespace {

using dataset::TCurrency;
using sim::TCheckoutKind;
using sim::TWrittenCheckout;

// Builds the comma-separated list of SQL literals that the receipt- and line-keyed upload
// selections take, doubling any single quote inside an id. For example {"A", "B'C"} gives
// 'A','B''C', and an empty list gives an empty string.
QString Quoted(const QStringList& aIds) {
    QStringList quoted;
    // The loop variable is a copy, so replace() changes only that copy and never the caller's
    // list.
    for (QString id : aIds) quoted << u'\'' + id.replace(u'\'', QStringLiteral("''")) + u'\'';
    return quoted.join(u',');
}

// Reads one field, by default F_ID, from every row as text. A null packet gives an empty list, so
// a selection that returns nothing compares equal to QStringList{} in the expectations.
QStringList Column(const TPacketVariant& aPacket, const QString& aField = QStringLiteral("F_ID")) {
    QStringList values;
    if (!aPacket) return values;
    const int field = aPacket->FieldIndex(aField);
    for (int row = 0; row < aPacket->RowCount(); ++row) values << aPacket->Value(row, field).AsString();
    return values;
}

// Takes the list by value and returns it sorted, so a selection's row order and the cashier's
// write order never affect a comparison.
QStringList Sorted(QStringList aList) {
    aList.sort();
    return aList;
}

// Reads a money field as TCurrency, so the sums below compare exactly rather than as floating
// point.
TCurrency Money(const TPacketVariant& aPacket, int aRow, const QString& aField) {
    return aPacket->Value(aRow, aPacket->FieldIndex(aField)).AsCurrency();
}

// Starts from a default TCurrency and adds each row's field. An empty packet returns that starting
// value, but the packet itself must not be null because it is dereferenced.
TCurrency Sum(const TPacketVariant& aPacket, const QString& aField) {
    TCurrency sum;
    for (int row = 0; row < aPacket->RowCount(); ++row) sum = sum + Money(aPacket, row, aField);
    return sum;
}

// Gives every test the same shop, seed, start time and member count. The expected ids such as
// S01CO000000002 and the member-count checks depend on these values.
sim::TSimOptions CorpusOptions() {
    sim::TSimOptions o;
    o.ShopID = QStringLiteral("S01");
    // A fixed seed makes the corpus repeat from run to run. ASeedRepeatsItsRowsAndALaterRunGoesOn
    // adds one to it to get a run that differs.
    o.Seed = 20260301;
    // Late evening: the corpus runs over midnight into the small hours and on into the next day.
    o.Start = QDateTime(QDate(2026, 3, 1), QTime(23, 10));
    // HeadquartersTakesTheSameMembersAndTheCounterStaysAhead and
    // ASeedRepeatsItsRowsAndALaterRunGoesOn compare T_CLIENT row counts against this value.
    o.Members = 12;
    return o;
}

// A shop folder whose database has the full shop schema and a local pool, as the sync program runs it.
class SimCashier : public ::testing::TestWithParam<db::TDriverKind> {
  protected:
    // Skips PostgreSQL when it is unavailable. It then builds the shop schema and installs an
    // initialised local pool on the engine, and all of this happens before any test body creates a
    // TSynServerRule, which is given no connection of its own.
    void SetUp() override {
        if (GetParam() == db::TDriverKind::PostgreSQL) NUV_REQUIRE_PG();
        FShop = std::make_unique<TShopFolder>(GetParam());
        schema::CreateSchema(FShop->Side(), schema::TRole::Shop);
        FPool = std::make_unique<TDBPool>();
        FPool->Init();
        Engine().SetLocalPool(FPool.get());
    }
    // Clears the engine's pool pointer before destroying the pool, so the engine never keeps a
    // pointer to a freed pool. The shop folder is released last.
    void TearDown() override {
        Engine().SetLocalPool(nullptr);
        FPool.reset();
        FShop.reset();
    }
    // PrepareShop must run before any WriteCheckout. One checkout of each of the four kinds is
    // written first, so even a small corpus covers every kind, and the simulator's own mix fills
    // the rest. A count below four still yields four checkouts.
    std::vector<TWrittenCheckout> WriteCorpus(int aCount) {
        sim::TSimCashier cashier(FShop->Side(), CorpusOptions());
        cashier.PrepareShop();
        std::vector<TWrittenCheckout> corpus;
        // Every kind first, then the simulator's own mix.
        for (TCheckoutKind kind : {TCheckoutKind::NonMember, TCheckoutKind::Member, TCheckoutKind::PreMember,
                                   TCheckoutKind::PreNonMember})
            corpus.push_back(cashier.WriteCheckout(kind));
        while (static_cast<int>(corpus.size()) < aCount) corpus.push_back(cashier.WriteCheckout());
        return corpus;
    }

    // Declared before the shop and pool, so it is constructed before them and destroyed after
    // them, since members are destroyed in reverse order.
    TTestEngine FEngine;
    std::unique_ptr<TShopFolder> FShop;
    std::unique_ptr<TDBPool> FPool;
};

// Ninety checkouts are enough for the per-table check at the end to find rows in every listed
// table.
TEST_P(SimCashier, UploadSelectionsFindExactlyTheWrittenCheckoutsAndRows) {
    const std::vector<TWrittenCheckout> corpus = WriteCorpus(90);
    TSynServerRule r;

    // The four upload selections and the two verification selections split the corpus by mark.
    std::map<TCheckoutKind, QStringList> byKind;
    // Groups the written ids by kind, so each upload selection can be compared with exactly one
    // group.
    for (const TWrittenCheckout& c : corpus) byKind[c.Kind] << c.ID;
    // Each kind's selection must return exactly its own group, which shows the upload marks of the
    // four kinds never overlap.
    EXPECT_EQ(Sorted(Column(r.GetNonMemberCheckoutDataForUpLoad())),
              Sorted(byKind[TCheckoutKind::NonMember]));
    EXPECT_EQ(Sorted(Column(r.GetMemberCheckoutDataForUpLoad())), Sorted(byKind[TCheckoutKind::Member]));
    EXPECT_EQ(Sorted(Column(r.GetPreMemberCheckoutDataForUpLoad())),
              Sorted(byKind[TCheckoutKind::PreMember]));
    EXPECT_EQ(Sorted(Column(r.GetPreNonMemberCheckoutDataForUpLoad())),
              Sorted(byKind[TCheckoutKind::PreNonMember]));
    // The verification selections look at uploaded checkouts only: none yet, then every final one.
    EXPECT_EQ(Column(r.GetMemberCheckoutDataForUnChecked()), QStringList{});
    EXPECT_EQ(Column(r.GetNonMemberCheckoutDataForUnChecked()), QStringList{});
    // Marks as uploaded only the rows whose mark is 0 or 5. The next two expectations require
    // these to be exactly the member and non-member final bills, so pre-checkouts stay outside
    // both verification selections.
    FShop->Exec("update T_CHECKOUT set F_ISDATAUPLOAD = 1 where F_ISDATAUPLOAD in (0, 5)");
    EXPECT_EQ(Sorted(Column(r.GetMemberCheckoutDataForUnChecked())), Sorted(byKind[TCheckoutKind::Member]));
    EXPECT_EQ(Sorted(Column(r.GetNonMemberCheckoutDataForUnChecked())),
              Sorted(byKind[TCheckoutKind::NonMember]));
    // Puts the marks back, 0 for rows without a client and 5 for rows with one. The loop below can
    // then still compare each row's mark with UploadMark(kind).
    FShop->Exec(
        "update T_CHECKOUT set F_ISDATAUPLOAD = case when F_CLIENTID is null then 0 else 5 end where "
        "F_ISDATAUPLOAD = 1");

    std::map<QString, int> seen;  // rows per table over the corpus: the corpus must reach every table
    QStringList satisfied, bookings;
    // These flags accumulate over the whole corpus and are checked only after the loop, because no
    // single checkout has to show either property.
    bool pastMidnight = false, fourDecimals = false;
    for (const TWrittenCheckout& c : corpus) {
        SCOPED_TRACE(c.ID.toStdString());
        for (const auto& [table, ids] : c.Rows) seen[table] += static_cast<int>(ids.size());
        satisfied << c.Ids("T_WORKERSATISFIED");
        bookings << c.Ids("T_DESTINE");
        // The corpus starts at 23:10, so any checkout timed before 02:00 means the clock has
        // crossed midnight.
        pastMidnight = pastMidnight || c.DateTime.time() < QTime(2, 0);
        // PreMember counts as a member because it has a client. Only Member and NonMember count as
        // final; the two pre kinds are still open.
        const bool member = c.Kind == TCheckoutKind::Member || c.Kind == TCheckoutKind::PreMember;
        const bool final = c.Kind == TCheckoutKind::Member || c.Kind == TCheckoutKind::NonMember;

        // Stops this checkout's checks unless exactly one row comes back, because field() below
        // reads row 0.
        const TPacketVariant checkout = r.GetCheckoutDataForUpLoad(c.ID);
        ASSERT_EQ(checkout->RowCount(), 1);
        auto field = [&](const char* aName) { return checkout->Value(0, checkout->FieldIndex(aName)); };
        EXPECT_EQ(field("F_ISDATAUPLOAD").AsString(), QString::number(sim::UploadMark(c.Kind)));
        EXPECT_EQ(field("F_ISCHECKED").AsString(), QStringLiteral("0"));
        // The client id is null exactly for the non-member kinds.
        EXPECT_EQ(field("F_CLIENTID").IsNull(), !member);
        EXPECT_EQ(field("F_SHOPID").AsString(), QStringLiteral("S01"));
        // A member bill goes back to 5 when re-marked, which reads the stored-value card in F_TYPE.
        EXPECT_EQ(field("F_TYPE").AsString().contains(QStringLiteral("储值卡")), member);

        // Receipts: the ids the cashier recorded are the ones linked to the checkout.
        const TPacketVariant receipts = r.GetReceiveDataForUpLoad(c.ID);
        const QStringList receiptIds = Column(receipts);
        // Receipts must match in two ways: by the link rows that the selection returns, and by the
        // space-separated id list held in the checkout's F_RECEIVEID. SkipEmptyParts drops empty
        // pieces left by extra spaces.
        EXPECT_EQ(Sorted(receiptIds), Sorted(c.Ids("T_RECEIVE")));
        EXPECT_EQ(Sorted(field("F_RECEIVEID").AsString().split(u' ', Qt::SkipEmptyParts)),
                  Sorted(receiptIds));
        for (int row = 0; row < receipts->RowCount(); ++row) {
            auto rv = [&](const char* aName) { return receipts->Value(row, receipts->FieldIndex(aName)); };
            // A final bill's receipts are converted; a pre-checkout's are still open with the bill as prior.
            EXPECT_EQ(rv("F_CHECKOUTID").IsNull(), !final);
            EXPECT_EQ(rv("F_PRIORCHECKOUTID").IsNull(), final);
        }
        // A final bill's receipts are all counted as checked out locally, while a pre-checkout
        // counts zero until it is settled.
        EXPECT_EQ(r.GetReceiveCheckOutCountByLocal(c.ID), final ? receipts->RowCount() : 0);

        // The receipt ids, quoted once, key every receipt-level selection that follows.
        const QString receiptList = Quoted(receiptIds);
        const TPacketVariant consume = r.GetConsumeDataForUpLoad(receiptList);
        const TPacketVariant workers = r.GetConsumeWorkerDataForUpLoad(receiptList);
        EXPECT_EQ(Sorted(Column(consume)), Sorted(c.Ids("T_CONSUME")));
        EXPECT_EQ(Sorted(Column(workers)), Sorted(c.Ids("T_CONSUMEWORKER")));
        EXPECT_EQ(Sorted(Column(r.GetGratistConsumeDataForUpLoad(receiptList))),
                  Sorted(c.Ids("T_GRATISTCONSUME")));
        const TPacketVariant tea = r.GetTeaBillDataForUpLoad(receiptList);
        EXPECT_EQ(Sorted(Column(tea)), Sorted(c.Ids("T_TEABILL")));
        EXPECT_EQ(Sorted(Column(r.GetReceivePrepayFromLocal(receiptList))),
                  Sorted(c.Ids("T_RECEIVE_PREPAY")));
        // The line and commission counts are compared only for final bills, in keeping with the
        // receipt count above, which is zero for a pre-checkout.
        if (final) {
            EXPECT_EQ(r.GetConsumeCheckOutCountByLocal(c.ID), consume->RowCount());
            EXPECT_EQ(r.GetConsumeWorkerCheckOutCountByLocal(c.ID), workers->RowCount());
        }

        // The line ids and commission ids become the keys for the next level: case history, bath
        // and overnight amounts hang off lines, and queue statistics hang off commissions.
        const QString consumeList = Quoted(Column(consume));
        const QString workerList = Quoted(Column(workers));
        EXPECT_EQ(Sorted(Column(r.GetCCHDataByLocalForUpLoad(consumeList))),
                  Sorted(c.Ids("T_CONSUMECASEHISTORY")));
        EXPECT_EQ(Sorted(Column(r.GetBathAmountDataByLocalForUpLoad(consumeList))),
                  Sorted(c.Ids("T_BATHAMOUNT")));
        const TPacketVariant overnight = r.GetOverNightAmountDataByLocalForUpLoad(consumeList);
        EXPECT_EQ(Sorted(Column(overnight)), Sorted(c.Ids("T_OVERNIGHTAMOUNT")));
        EXPECT_EQ(Sorted(Column(r.GetWorkerQueueStatisticsDataForUpLoad(workerList))),
                  Sorted(c.Ids("T_WORKERQUEUESTATISTICS")));
        // The corpus writes no queue-statistics history, so this selection must come back empty
        // for every checkout.
        EXPECT_EQ(Column(r.GetWorkerQueueStatisticsHistoryDataForUpLoad(workerList)), QStringList());

        const TPacketVariant payments = r.GetCheckoutPaymentDataForUpLoad(c.ID);
        const TPacketVariant credit = r.GetCreditDataForUpLoad(c.ID);
        const TPacketVariant tickets = r.GetTicketDataForUpLoadByLocal(c.ID);
        EXPECT_EQ(Sorted(Column(payments)), Sorted(c.Ids("T_CHECKOUTPAYMENT")));
        EXPECT_EQ(Sorted(Column(credit)), Sorted(c.Ids("T_CREDIT")));
        EXPECT_EQ(Sorted(Column(tickets)), Sorted(c.Ids("T_TICKET")));
        EXPECT_EQ(Sorted(Column(r.GetWeiXinPayDataForUpLoadByLocal(c.ID))), Sorted(c.Ids("T_WEIXINPAY")));
        // Every checkout, including a pre-checkout, carries at least one payment row.
        EXPECT_GE(payments->RowCount(), 1);
        // Checkouts with a credit row are skipped here. When several rows are card payments, the
        // value from the last one decides the result.
        if (member && credit->RowCount() == 0) {
            // The member's stored-value card pays, and the payment row carries the card balance after it.
            bool card = false;
            for (int row = 0; row < payments->RowCount(); ++row)
                if (payments->Value(row, payments->FieldIndex("F_TYPE")).AsString() ==
                    QStringLiteral("储值卡"))
                    card = !payments->Value(row, payments->FieldIndex("F_CANCOSTMONEY")).IsNull();
            EXPECT_TRUE(card);
        }

        // Money adds up to the 1/10000: lines, tea and overnight fees make the sum; vouchers and payments
        // make what was gathered.
        const TCurrency sum = Sum(consume, "F_MONEY") + Sum(tea, "F_MONEY") + Sum(overnight, "F_MONEY");
        EXPECT_EQ(Money(checkout, 0, "F_GATHERINGSUM"), sum);
        EXPECT_EQ(Money(checkout, 0, "F_GATHERING"), sum - Sum(tickets, "F_MONEY"));
        EXPECT_EQ(Sum(payments, "F_GATHERING"), Money(checkout, 0, "F_GATHERING"));
        // On the 1/10000 scale named above, a value such as 12.3456 has 123456 units, and 123456 %
        // 100 = 56, which is not zero. So the flag is set only by money that uses its third or
        // fourth decimal.
        for (int row = 0; row < consume->RowCount(); ++row)
            fourDecimals = fourDecimals || Money(consume, row, "F_MONEY").Units() % 100 != 0;
    }
    EXPECT_TRUE(pastMidnight);
    EXPECT_TRUE(fourDecimals) << "no money with third or fourth decimals";
    // Satisfaction cards and bookings are checked against the whole corpus rather than per
    // checkout, because these selections take no checkout id.
    EXPECT_EQ(Sorted(Column(r.GetSatisfyCardDataForUnChecked())), Sorted(satisfied));
    EXPECT_EQ(Sorted(Column(r.GetDestineDataForUnChecked())), Sorted(bookings));
    // The balance log and the scanned payments wait for their own uploads.
    QStringList moneyLogs, microPays;
    for (const TWrittenCheckout& c : corpus) {
        moneyLogs << c.Ids("T_MONEYLOG");
        microPays << c.Ids("T_MICROPAY");
    }
    // Raw SQL stands in for the two separate uploads. In these queries a null F_ISUPLOADED, or an
    // F_UpdateState of 0, marks a row as not yet sent.
    EXPECT_EQ(Sorted(Column(r.LoadLocalDataBySql(QStringLiteral(
                  "SELECT * FROM T_MONEYLOG WHERE F_ISUPLOADED IS NULL AND F_SHOPID = 'S01'")))),
              Sorted(moneyLogs));
    EXPECT_EQ(Sorted(Column(r.LoadLocalDataBySql(
                  QStringLiteral("SELECT * FROM T_MicroPay WHERE F_UpdateState = 0 AND F_SHOPID = 'S01'")))),
              Sorted(microPays));
    // Without rows in every table, many of the per-checkout comparisons above would only match
    // empty lists against empty lists.
    for (const char* table :
         {"T_CHECKOUT", "T_RECEIVE", "T_CONSUME", "T_CONSUMEWORKER", "T_WORKERQUEUESTATISTICS",
          "T_CHECKOUTPAYMENT", "T_CREDIT", "T_TICKET", "T_WEIXINPAY", "T_GRATISTCONSUME", "T_TEABILL",
          "T_RECEIVE_PREPAY", "T_CONSUMECASEHISTORY", "T_BATHAMOUNT", "T_OVERNIGHTAMOUNT",
          "T_WORKERSATISFIED", "T_DESTINE"})
        EXPECT_GT(seen[table], 0) << table << " never written by the corpus";
}

// Walks pre-checkouts through settlement: the rooms they hold, the order of settlement, and how
// their receipts are relinked to the final bill.
TEST_P(SimCashier, SettledPreCheckoutsBecomeFinalBillsWithTheirReceipts) {
    sim::TSimCashier cashier(FShop->Side(), CorpusOptions());
    cashier.PrepareShop();
    const TWrittenCheckout preMember = cashier.WriteCheckout(TCheckoutKind::PreMember);
    db::TSqlConnection& db = FShop->Side();
    // Returns the highest F_STATE among the rows of aTable that are reached through receipt column
    // aIdColumn, for receipts tied to the checkout either as prior or as final. Any taken row
    // therefore makes the result 1. The table and column names go into the SQL text, and the
    // checkout id is bound.
    auto state = [&](const char* aTable, const QString& aIdColumn, const QString& aCheckout) {
        return db
            .SelectOne(QStringLiteral(
                           "select max(t.F_STATE) from %1 t inner join T_RECEIVE r on r.%2 = t.F_ID where "
                           "r.F_PRIORCHECKOUTID = :c or r.F_CHECKOUTID = :c")
                           .arg(QLatin1String(aTable), aIdColumn),
                       {{QStringLiteral("c"), aCheckout}})
            .toInt();
    };
    // Guests of a pre-checkout are still in: their room and hand brand are taken.
    ASSERT_FALSE(db.SelectOne(QStringLiteral("select F_ROOMID from T_RECEIVE where F_PRIORCHECKOUTID = :c"),
                              {{QStringLiteral("c"), preMember.ID}})
                     .isNull());
    EXPECT_EQ(state("T_ROOM", QStringLiteral("F_ROOMID"), preMember.ID), 1);
    const TWrittenCheckout preOther = cashier.WriteCheckout(TCheckoutKind::PreNonMember);
    const TWrittenCheckout plain = cashier.WriteCheckout(TCheckoutKind::NonMember);
    TSynServerRule r;
    // Before settlement, no receipt counts as checked out for the pre-checkout.
    EXPECT_EQ(r.GetReceiveCheckOutCountByLocal(preMember.ID), 0);

    // Oldest first; each settles once.
    EXPECT_EQ(cashier.FinalizePreCheckout(), preMember.ID);
    EXPECT_EQ(Column(r.GetMemberCheckoutDataForUpLoad()), QStringList{preMember.ID});
    EXPECT_EQ(Column(r.GetPreNonMemberCheckoutDataForUpLoad()), QStringList{preOther.ID});
    EXPECT_EQ(cashier.FinalizePreCheckout(), preOther.ID);
    // An empty string means no pre-checkout is left to settle, and the settled count stays at two.
    EXPECT_EQ(cashier.FinalizePreCheckout(), QString());
    EXPECT_EQ(cashier.Settled(), 2);
    // Once both are settled, no room holds a state or check-in amount and no hand brand is taken,
    // so settling frees everything the guests held.
    EXPECT_EQ(
        db.SelectOne(QStringLiteral("select count(*) from T_ROOM where F_STATE <> 0 or F_CHECKINAMOUNT <> 0"))
            .toInt(),
        0);
    EXPECT_EQ(db.SelectOne(QStringLiteral("select count(*) from T_HANDBRAND where F_STATE <> 0")).toInt(), 0);
    // The settled non-member pre-checkout joins the plain bill in the non-member final selection.
    EXPECT_EQ(Sorted(Column(r.GetNonMemberCheckoutDataForUpLoad())), Sorted({preOther.ID, plain.ID}));
    EXPECT_EQ(Column(r.GetPreMemberCheckoutDataForUpLoad()), QStringList());

    for (const TWrittenCheckout* c : {&preMember, &preOther}) {
        SCOPED_TRACE(c->ID.toStdString());
        const TPacketVariant receipts = r.GetReceiveDataForUpLoad(c->ID);
        EXPECT_EQ(Sorted(Column(receipts)), Sorted(c->Ids("T_RECEIVE")));
        // QStringList(n, value) builds n copies, so every receipt must now name the bill as its
        // checkout and carry no prior checkout.
        EXPECT_EQ(Column(receipts, QStringLiteral("F_CHECKOUTID")), QStringList(receipts->RowCount(), c->ID));
        EXPECT_EQ(Column(receipts, QStringLiteral("F_PRIORCHECKOUTID")),
                  QStringList(receipts->RowCount(), QString()));
        // The verification views count the settled bill's rows now.
        EXPECT_EQ(r.GetReceiveCheckOutCountByLocal(c->ID), receipts->RowCount());
        // After settlement, the line count equals the number of lines the cashier recorded for
        // that checkout.
        EXPECT_EQ(r.GetConsumeCheckOutCountByLocal(c->ID), c->Ids("T_CONSUME").size());
    }
}

TEST_P(SimCashier, TheWorkerQueueRotatesWithTheCommissionLines) {
    const std::vector<TWrittenCheckout> corpus = WriteCorpus(30);
    db::TSqlConnection& db = FShop->Side();
    // One queue row per simulated worker with distinct indexes, so the rotation order has no ties.
    EXPECT_EQ(
        db.SelectOne(QStringLiteral("select count(*) from T_WORKERQUEUE where F_SHOPID = 'S01'")).toInt(),
        sim::TSimCashier::kWorkers);
    EXPECT_EQ(db.SelectOne(QStringLiteral("select count(distinct F_INDEX) from T_WORKERQUEUE")).toInt(),
              sim::TSimCashier::kWorkers);
    EXPECT_EQ(db.SelectOne(QStringLiteral("select count(*) from T_ROOM")).toInt(), sim::TSimCashier::kRooms);
    EXPECT_EQ(db.SelectOne(QStringLiteral("select count(*) from T_HANDBRAND")).toInt(),
              sim::TSimCashier::kHandBrands);
    // The last worker who served is at the end of the rotation.
    QString lastLine;
    // Keeps the last commission line of the last checkout that has any, following the corpus's
    // write order.
    for (const TWrittenCheckout& c : corpus)
        if (!c.Ids("T_CONSUMEWORKER").isEmpty()) lastLine = c.Ids("T_CONSUMEWORKER").back();
    ASSERT_FALSE(lastLine.isEmpty());
    const QString worker =
        db.SelectOne(QStringLiteral("select F_WORKERID from T_CONSUMEWORKER where F_ID = :i"),
                     {{QStringLiteral("i"), lastLine}})
            .toString();
    // The worker who served that line must hold the highest index, which means serving moves a
    // worker to the end of the queue.
    EXPECT_EQ(db.SelectOne(QStringLiteral(
                               "select F_WORKERID from T_WORKERQUEUE where F_INDEX = (select max(F_INDEX) "
                               "from T_WORKERQUEUE)"))
                  .toString(),
              worker);
}

TEST_P(SimCashier, TextsAndNullsComeBackAsWritten) {
    WriteCorpus(60);
    db::TSqlConnection& db = FShop->Side();
    // The text is bound as :v, so quotes, backslashes and characters outside the basic plane
    // travel as parameter values and not as SQL text.
    auto count = [&](const QString& aSql, const QString& aValue) {
        return db.SelectOne(aSql, {{QStringLiteral("v"), aValue}}).toInt();
    };
    // Remarks with quotes, a backslash and a character outside the basic plane, bound and read back.
    for (const char* remark : {"客人说\"水温太烫\"，已调整", "O'Neil 先生的朋友", "'VIP' 老客户，送果盘",
                               "备注：\\ 前台转交", "生日客人 🎂 免茶位", "100% 满意'"}) {
        const QString text = QString::fromUtf8(remark);
        SCOPED_TRACE(remark);
        // A remark may have been written on a receipt or on a line, so the counts from both tables
        // are added.
        EXPECT_GT(count(QStringLiteral("select count(*) from T_RECEIVE where F_REMARK = :v"), text) +
                      count(QStringLiteral("select count(*) from T_CONSUME where F_REMARK = :v"), text),
                  0);
    }
    EXPECT_GT(count(QStringLiteral("select count(*) from T_CLIENT where F_NAME = :v"),
                    QString::fromUtf8("安娜·O'Neil")),
              0);
    // Both null and non-null checkout remarks have to occur, so null handling is exercised in both
    // directions.
    EXPECT_GT(db.SelectOne(QStringLiteral("select count(*) from T_CHECKOUT where F_REMARK is null")).toInt(),
              0);
    EXPECT_GT(
        db.SelectOne(QStringLiteral("select count(*) from T_CHECKOUT where F_REMARK is not null")).toInt(),
        0);
    // At least one receipt has no room, so a null foreign key also survives the round trip.
    EXPECT_GT(db.SelectOne(QStringLiteral("select count(*) from T_RECEIVE where F_ROOMID is null")).toInt(),
              0);

    // The not-null and key columns of every business table hold values: the upload can carry each row.
    for (const char* table : {"T_CHECKOUT", "T_CHECKOUTPAYMENT", "T_CONSUME", "T_CLIENT", "T_MEMBERBYTIME"}) {
        // The schema definition drives the check. If a table is missing from it, the test stops
        // rather than checking nothing.
        const schema::TTableDef* def = schema::FindTableDef(QString::fromLatin1(table));
        ASSERT_NE(def, nullptr);
        for (const schema::TColumnDef& col : def->Columns) {
            if (!col.NotNull) continue;
            // The table and column names come from the schema definitions and are inserted into
            // the SQL text. Any null in a not-null column is reported as table.column.
            EXPECT_EQ(
                db.SelectOne(QStringLiteral("select count(*) from %1 where %2 is null").arg(table, col.Name))
                    .toInt(),
                0)
                << table << "." << col.Name.toStdString();
        }
    }
}

TEST_P(SimCashier, MembersKeepTheirAccountsAndTimeCards) {
    db::TSqlConnection& db = FShop->Side();
    sim::TSimCashier cashier(db, CorpusOptions());
    cashier.PrepareShop();
    const QString balanceSql = QStringLiteral("select sum(F_CANCOSTMONEY) from T_CLIENT");
    const QString cardsSql = QStringLiteral("select sum(F_AMOUNT) from T_MEMBERBYTIME");
    // Converts the driver's sum through the currency column kind before parsing it. The Parse
    // result is dereferenced, so the sum must come back in a form that TCurrency::Parse accepts.
    auto balances = [&] {
        return *TCurrency::Parse(
            db.FromDbValue(db.SelectOne(balanceSql), db::TColumnKind::Currency).toString());
    };
    const TCurrency before = balances();
    // Time-card amounts are whole units that drop by one per time line, so a double comparison is
    // exact here.
    const double cardsBefore = db.SelectOne(cardsSql).toDouble();
    TCurrency paidByCard;
    int timeLines = 0;
    // Forty member checkouts, each adding its card payments and its count of time lines to the
    // running totals.
    for (int i = 0; i < 40; ++i) {
        const TWrittenCheckout c = cashier.WriteCheckout(TCheckoutKind::Member);
        QSqlQuery rows =
            db.Query(QStringLiteral(
                         "select F_GATHERING from T_CHECKOUTPAYMENT where F_CHECKOUTID = :c and F_TYPE = :t"),
                     {{QStringLiteral("c"), c.ID}, {QStringLiteral("t"), QStringLiteral("储值卡")}});
        while (rows.next())
            paidByCard =
                paidByCard +
                *TCurrency::Parse(db.FromDbValue(rows.value(0), db::TColumnKind::Currency).toString());
        timeLines +=
            db.SelectOne(QStringLiteral("select count(*) from T_CONSUME c inner join T_RECEIVE r on r.F_ID = "
                                        "c.F_RECEIVEID where r.F_CHECKOUTID = :c and c.F_ISTIME = 1"),
                         {{QStringLiteral("c"), c.ID}})
                .toInt();
    }
    const TCurrency after = balances();
    // Balances moved by exactly the top-ups and card payments of the balance log.
    auto logged = [&](const char* aType) {
        return *TCurrency::Parse(
            db.FromDbValue(db.SelectOne(QStringLiteral("select coalesce(sum(F_MONEY), 0) from "
                                                       "T_MONEYLOG where F_TYPE = :t"),
                                        {{QStringLiteral("t"), QString::fromUtf8(aType)}}),
                           db::TColumnKind::Currency)
                .toString());
    };
    // For example, a balance of 1000 with a top-up of 200 and card payments of 150 logs 200 and
    // -150. The balance must then rise by exactly 50, to 1050, so that logged card payments are
    // the negative of what was paid by card.
    EXPECT_EQ(after - before, logged("充值") + logged("消费"));
    EXPECT_EQ(logged("消费"), -paidByCard);
    EXPECT_GT(timeLines, 0);
    // Each time line takes exactly one unit off the time cards, and the next check makes sure no
    // card goes below zero.
    EXPECT_DOUBLE_EQ(db.SelectOne(cardsSql).toDouble(), cardsBefore - timeLines);
    EXPECT_EQ(db.SelectOne(QStringLiteral("select count(*) from T_MEMBERBYTIME where F_AMOUNT < 0")).toInt(),
              0);
    // The consumption-count total must reach exactly 40 after forty member checkouts, that is, one
    // for each member checkout.
    EXPECT_EQ(db.SelectOne(QStringLiteral("select sum(F_CONSUMETOTALTIME) from T_CLIENT")).toInt(), 40);
}

TEST_P(SimCashier, AFailedCheckoutLeavesNothingBehind) {
    db::TSqlConnection& db = FShop->Side();
    sim::TSimCashier cashier(db, CorpusOptions());
    cashier.PrepareShop();
    cashier.WriteCheckout(TCheckoutKind::Member);
    // Installs the fault hook on this connection. The callback sees each statement's SQL and may
    // throw before the statement runs.
    const auto faults = std::make_shared<db::TStatementFaults>();
    db.SetStatementFaults(faults);
    // The checkout row is the last one written: everything before it must go again.
    faults->Set([](const QString& aSql) {
        // Compiled once and case-insensitive. It allows leading spaces, a quoting character around
        // the table name and a space before the parenthesis. T_CHECKOUTPAYMENT does not match,
        // because the letters after T_CHECKOUT are word characters.
        static const QRegularExpression checkoutInsert(
            QStringLiteral(R"(^\s*insert\s+into\s+\W?T_CHECKOUT\W?\s*\()"),
            QRegularExpression::CaseInsensitiveOption);
        if (checkoutInsert.match(aSql).hasMatch()) throw db::EDbException(QStringLiteral("disk full"));
    });
    // Adds up the rows of the tables that one checkout writes, so any leftover from the failed
    // write would raise the total.
    auto total = [&] {
        int rows = 0;
        for (const char* t : {"T_CHECKOUT", "T_RECEIVE", "T_CONSUME", "T_CONSUMEWORKER", "T_CHECKOUTPAYMENT",
                              "T_WORKERQUEUESTATISTICS"})
            rows += db.SelectOne(QStringLiteral("select count(*) from %1").arg(t)).toInt();
        return rows;
    };
    const int rowsBefore = total();
    const QString balance =
        db.SelectOne(QStringLiteral("select sum(F_CANCOSTMONEY) from T_CLIENT")).toString();
    // The simulator's counters are copied before the failure. Being equal afterwards shows that a
    // failed checkout does not advance them.
    const sim::TSimCounts counts = cashier.Counts();
    EXPECT_THROW(cashier.WriteCheckout(TCheckoutKind::Member), db::EDbException);
    // Clears the hook with an empty function so later statements run normally.
    faults->Set({});
    EXPECT_EQ(total(), rowsBefore);
    EXPECT_EQ(db.SelectOne(QStringLiteral("select sum(F_CANCOSTMONEY) from T_CLIENT")).toString(), balance);
    EXPECT_EQ(cashier.Counts(), counts);
    // The next checkout takes the number the failed one could not have.
    const TWrittenCheckout next = cashier.WriteCheckout();
    // The first checkout took number 1 and the failed one kept nothing, so the next checkout is
    // number 2.
    EXPECT_EQ(next.ID, QStringLiteral("S01CO000000002"));
}

NUV_INSTANTIATE_ON_DATABASES(SimCashier);

// Runs of the simulator on fresh SQLite files.
class SimCashierRuns : public ::testing::Test {
  protected:
    // Each call opens a new SQLite file under FDir, creating it if it is missing, and builds the
    // shop schema. The caller owns the returned connection.
    std::unique_ptr<db::TSqlConnection> NewShop(const QString& aName) {
        auto conn = std::make_unique<db::TSqlConnection>();
        db::TConnectParams p;
        p.Database = FDir.File(aName);
        p.CreateIfMissing = true;
        conn->Open(p);
        schema::CreateSchema(*conn, schema::TRole::Shop);
        return conn;
    }
    // Each row becomes its fields joined with '|', ordered by F_ID, and rows are joined with
    // newlines. Two shops compare equal only when the checkouts, lines and payments match in every
    // listed column.
    static QString Dump(db::TSqlConnection& aConn) {
        QStringList lines;
        for (const char* sql : {"select F_ID, F_CLIENTID, F_DATETIME, F_RECEIVEID, F_TYPE, F_GATHERING, "
                                "F_REMARK from T_CHECKOUT",
                                "select F_ID, F_GOODSID, F_MONEY, F_ISTIME, F_REMARK from T_CONSUME",
                                "select F_ID, F_TYPE, F_GATHERING, F_CANCOSTMONEY from T_CHECKOUTPAYMENT"}) {
            QSqlQuery q = aConn.Query(QStringLiteral("%1 order by F_ID").arg(sql));
            while (q.next()) {
                QStringList values;
                for (int i = 0; i < q.record().count(); ++i) values << q.value(i).toString();
                lines << values.join(u'|');
            }
        }
        return lines.join(u'\n');
    }
    TempDir FDir;
};

// The cashier's corrections: each changes something of a waiting checkout and nothing a member's account
// depends on; a checkout that no longer waits is left alone.
TEST_F(SimCashierRuns, EditsChangeWaitingCheckoutsAndLeaveMembersAccountsAlone) {
    auto shop = NewShop(QStringLiteral("edit.db"));
    sim::TSimCashier cashier(*shop, CorpusOptions());
    cashier.PrepareShop();
    for (int i = 0; i < 30; ++i) cashier.WriteCheckout();
    // Snapshots everything a member's money depends on: client balances, points and credit,
    // time-card amounts, member checkout totals, the card and account payments for the two listed
    // types, and the amounts on time lines.
    const auto accounts = [&] {
        QStringList rows;
        for (const char* sql :
             {"select F_ID, F_CANCOSTMONEY, F_INTEGRAL, F_CREDITMONEY from T_CLIENT order by F_ID",
              "select F_AUTOID, F_AMOUNT from T_MEMBERBYTIME order by F_AUTOID",
              "select F_ID, F_GATHERING, F_GATHERINGSUM, F_INTEGRAL from T_CHECKOUT where F_CLIENTID is not "
              "null "
              "order by F_ID",
              "select F_ID, F_GATHERING from T_CHECKOUTPAYMENT where F_TYPE in ('储值卡', '挂账') order by "
              "F_ID",
              "select F_ID, F_AMOUNT from T_CONSUME where F_ISTIME = 1 order by F_ID"}) {
            QSqlQuery q = shop->Query(QString::fromUtf8(sql));
            while (q.next()) {
                QStringList values;
                for (int i = 0; i < q.record().count(); ++i) values << q.value(i).toString();
                rows << values.join(u'|');
            }
        }
        return rows;
    };
    const QStringList before = accounts();
    const QStringList waiting = cashier.WaitingCheckouts();
    // More than ten waiting checkouts give the 200 edits below a spread of targets.
    ASSERT_GT(waiting.size(), 10);
    std::set<QString> kinds;
    for (int i = 0; i < 200; ++i) {
        // Cycles through the waiting checkouts with i % size. Each returned description must start
        // with the edited checkout's id followed by a space.
        const QString what = cashier.EditCheckout(waiting[i % waiting.size()]);
        EXPECT_TRUE(what.startsWith(waiting[i % waiting.size()] + u' ')) << what.toStdString();
        // The kind is taken from the second and third space-separated words, cut at the first '-'
        // and then at the first '+', so variants of one edit count once. For example "ID a-b c"
        // gives "a-b c", which becomes "a".
        kinds.insert(what.section(u' ', 1, 2).section(u'-', 0, 0).section(u'+', 0, 0));
    }
    EXPECT_EQ(cashier.Edits(), 200);
    EXPECT_GE(kinds.size(), 5u) << "values of the checkout, its lines, commissions and payments";
    // Compared as one joined string, so a failure prints both snapshots whole.
    EXPECT_EQ(accounts().join(u'\n').toStdString(), before.join(u'\n').toStdString());

    // Uploaded meanwhile: no longer the cashier's to change.
    shop->Exec(QStringLiteral("update T_CHECKOUT set F_ISDATAUPLOAD = 1 where F_ID = :c"),
               {{"c", waiting[0]}});
    const QString remark = shop->SelectOne(QStringLiteral("select F_REMARK from T_CHECKOUT where F_ID = :c"),
                                           {{"c", waiting[0]}})
                               .toString();
    EXPECT_EQ(cashier.EditCheckout(waiting[0]), QString());
    EXPECT_EQ(shop->SelectOne(QStringLiteral("select F_REMARK from T_CHECKOUT where F_ID = :c"),
                              {{"c", waiting[0]}})
                  .toString(),
              remark);
    EXPECT_FALSE(cashier.WaitingCheckouts().contains(waiting[0]));
}

TEST_F(SimCashierRuns, ASeedRepeatsItsRowsAndALaterRunGoesOn) {
    auto a = NewShop(QStringLiteral("a.db"));
    auto b = NewShop(QStringLiteral("b.db"));
    auto c = NewShop(QStringLiteral("c.db"));
    sim::TSimOptions other = CorpusOptions();
    other.Seed += 1;
    // a and b get identical options, while c gets the seed plus one. Each cashier lives only for
    // its loop pass, so the later cashier on a starts fresh.
    for (auto [conn, options] : {std::pair{a.get(), CorpusOptions()}, std::pair{b.get(), CorpusOptions()},
                                 std::pair{c.get(), other}}) {
        sim::TSimCashier cashier(*conn, options);
        cashier.PrepareShop();
        for (int i = 0; i < 25; ++i) cashier.WriteCheckout();
    }
    // Equal dumps show the seed fixes every written value; the dump for the different seed must
    // differ.
    EXPECT_EQ(Dump(*a), Dump(*b));
    EXPECT_NE(Dump(*a), Dump(*c));

    // A second run on the same shop continues the numbering and the clock, and does not repeat the
    // first run's members.
    const QDateTime lastBefore =
        a->FromDbValue(a->SelectOne(QStringLiteral("select max(F_DATETIME) from T_CHECKOUT")),
                       db::TColumnKind::DateTime)
            .toDateTime();
    sim::TSimCashier again(*a, CorpusOptions());
    again.PrepareShop();
    // The count() of an absent key is zero, so the second PrepareShop records no T_CLIENT rows in
    // its counts, and the member total below stays at the configured count.
    EXPECT_EQ(again.Counts().count(QStringLiteral("T_CLIENT")), 0u);
    const TWrittenCheckout next = again.WriteCheckout();
    // Twenty-five checkouts were written before, so numbering continues at 26, and the clock moves
    // past the last stored checkout time.
    EXPECT_EQ(next.ID, QStringLiteral("S01CO000000026"));
    EXPECT_GT(next.DateTime, lastBefore);
    EXPECT_EQ(a->SelectOne(QStringLiteral("select count(*) from T_CLIENT")).toInt(), CorpusOptions().Members);
}

TEST_F(SimCashierRuns, HeadquartersTakesTheSameMembersAndTheCounterStaysAhead) {
    auto hq = std::make_unique<db::TSqlConnection>();
    db::TConnectParams p;
    p.Database = FDir.File(QStringLiteral("hq.db"));
    p.CreateIfMissing = true;
    hq->Open(p);
    schema::CreateSchema(*hq, schema::TRole::Hq);
    // Headquarters already handed out time-card numbers up to 500.
    hq->Exec(QStringLiteral(
        "insert into T_AUTOID (F_ID, F_SHOPID, F_TYPE, F_VALUE) values ('T_MEMBERBYTIME', NULL, 1, 500)"));
    const sim::TSimCounts hqRows = sim::TSimCashier::WriteMembers(*hq, CorpusOptions());
    EXPECT_EQ(hqRows.at(QStringLiteral("T_CLIENT")), CorpusOptions().Members);
    ASSERT_GT(hqRows.at(QStringLiteral("T_MEMBERBYTIME")), 0);
    // Time-card numbers continue after the counter, starting at 501, and the counter ends at the
    // highest number handed out.
    EXPECT_EQ(hq->SelectOne(QStringLiteral("select min(F_AUTOID) from T_MEMBERBYTIME")).toInt(), 501);
    EXPECT_EQ(hq->SelectOne(QStringLiteral("select F_VALUE from T_AUTOID")).toInt(),
              hq->SelectOne(QStringLiteral("select max(F_AUTOID) from T_MEMBERBYTIME")).toInt());
    EXPECT_GT(sim::TSimCashier::WriteShopState(*hq, CorpusOptions()).at(QStringLiteral("T_WORKERQUEUE")), 0);
    // A second time writes nothing.
    EXPECT_TRUE(sim::TSimCashier::WriteMembers(*hq, CorpusOptions()).empty());
    EXPECT_TRUE(sim::TSimCashier::WriteShopState(*hq, CorpusOptions()).empty());

    // The shop gets the same members under the same keys and names.
    auto shop = NewShop(QStringLiteral("shop.db"));
    sim::TSimCashier cashier(*shop, CorpusOptions());
    cashier.PrepareShop();
    const QString members = QStringLiteral("select F_ID, F_NAME, F_CANCOSTMONEY from T_CLIENT order by F_ID");
    // Both sides are read in id order, so rows pair up one to one. Balances are compared as
    // numbers, and the last check makes sure the shop has no extra rows.
    QSqlQuery a = hq->Query(members), b = shop->Query(members);
    int rows = 0;
    while (a.next()) {
        ASSERT_TRUE(b.next());
        ++rows;
        EXPECT_EQ(a.value(0).toString(), b.value(0).toString());
        EXPECT_EQ(a.value(1).toString(), b.value(1).toString());
        EXPECT_EQ(a.value(2).toDouble(), b.value(2).toDouble());
    }
    EXPECT_FALSE(b.next());
    EXPECT_EQ(rows, CorpusOptions().Members);
}

TEST_F(SimCashierRuns, TheProgramWritesAndReportsItsCounts) {
    const QString file = FDir.File(QStringLiteral("shop.db"));
    struct TCase {
        QStringList Args;
        int Exit;
        const char* Expect;  // in the output
    };
    // The exit codes used here are 0 for success, 2 for a usage error or unknown command, and 1
    // when the run fails, as it does when the database is missing and --create is absent.
    const TCase cases[] = {
        {{"write", "--database", file, "--create", "--shop", "S07", "--checkouts", "12", "--seed", "3"},
         0,
         "T_CHECKOUT 12"},
        // Again on the same database: the shop is kept, twelve more are written after the first ones.
        {{"write", "--database", file, "--shop", "S07", "--checkouts", "3", "--rate", "6000"},
         0,
         "T_CHECKOUT 3"},
        {{"write", "--database", file, "--checkouts", "0"}, 2, "usage: nuvsim write"},
        {{"write", "--database", file, "--shop", "S07", "--checkouts", "2", "--unknown"}, 2, "usage"},
        {{"write", "--database", FDir.File(QStringLiteral("missing.db")), "--checkouts", "2"},
         1,
         "nuvsim write:"},
        {{"fly"}, 2, "unknown command"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Args.join(u' ').toStdString());
        QProcess p;
        // NUVSIM_PROGRAM names the program under test. Each case gets up to sixty seconds before
        // the test stops.
        p.start(QStringLiteral(NUVSIM_PROGRAM), c.Args);
        ASSERT_TRUE(p.waitForFinished(60000));
        // Standard output and standard error are joined, so the expected text may appear on either
        // stream.
        const QString output = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        EXPECT_EQ(p.exitCode(), c.Exit) << output.toStdString();
        EXPECT_TRUE(output.contains(QString::fromLatin1(c.Expect))) << output.toStdString();
    }
    db::TSqlConnection conn;
    db::TConnectParams params;
    params.Database = file;
    conn.Open(params);
    // Only the first two cases write, 12 and then 3 checkouts, so shop S07 has 15 checkouts and
    // the highest id ends in 15.
    EXPECT_EQ(
        conn.SelectOne(QStringLiteral("select count(*) from T_CHECKOUT where F_SHOPID = 'S07'")).toInt(), 15);
    EXPECT_EQ(conn.SelectOne(QStringLiteral("select max(F_ID) from T_CHECKOUT")).toString(),
              QStringLiteral("S07CO000000015"));
}

}  // namespace
}  // namespace nuv::test
