// The checkout upload end to end: a shop database with waiting checkouts, a real in-process headquarters
// (SQLite and PostgreSQL), the business run as the scheduler makes it; then every row compared on both
// sides, the marks, the member accounts, and the faults that must neither lose nor double a checkout.
#include <gtest/gtest.h>
#include "FakeClock.h"
#include "TestEngine.h"

#include "HqFixture.h"
#include "SimCashierUnt.h"
#include "TcpProxy.h"
#include "config/AppPaths.h"
#include "data/DSConnectPoolUnt.h"
#include "data/EngineContextUnt.h"
#include "hq/HqServerUnt.h"
#include "jobs/BusinessDataRuleUnt.h"
#include "platform/dataset/ExactNumber.h"
#include "platform/rpc/RpcDispatcher.h"
#include "sync/SynServerRuleBusinessUnt.h"
#include "util/NuvClock.h"
#include "util/NuvException.h"

#include <QRegularExpression>
#include <QSqlQuery>
#include <QSqlRecord>

#include <atomic>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>

namespace nuv::test {
namespace {

// The sixteen tables a checkout's upload carries. ExpectHqEqualsShop, RowsById and the second-run
// snapshot walk them in this order. Each needs an F_ID column, because Dump orders by it and
// RowsById keys on it.
const QStringList kBusinessTables = {"T_CHECKOUT",
                                     "T_CHECKOUTPAYMENT",
                                     "T_CREDIT",
                                     "T_RECEIVE",
                                     "T_CONSUME",
                                     "T_GRATISTCONSUME",
                                     "T_TEABILL",
                                     "T_CONSUMEWORKER",
                                     "T_WORKERQUEUESTATISTICS",
                                     "T_WORKERQUEUESTATISTICS_H",
                                     "T_CONSUMECASEHISTORY",
                                     "T_BathAmount",
                                     "T_OverNightAmount",
                                     "T_TICKET",
                                     "T_WeiXinPay",
                                     "T_RECEIVE_PREPAY"};

// Turns a column value into text that compares across both sides. NULL becomes the word NULL and a
// date-time becomes "yyyy-MM-dd HH:mm:ss". Text starting with a timestamp is cut to 19 characters
// with T made a space, so "2026-03-04T12:00:00.001" reads "2026-03-04 12:00:00". A plain decimal
// is rewritten through TDecimal's own text, and anything else is kept as it is.
QString Norm(const QVariant& aValue) {
    if (aValue.isNull()) return "NULL";
    if (aValue.typeId() == QMetaType::QDateTime) return aValue.toDateTime().toString("yyyy-MM-dd HH:mm:ss");
    QString text = aValue.toString();
    static const QRegularExpression stamp("^\\d{4}-\\d\\d-\\d\\d[ T]\\d\\d:\\d\\d:\\d\\d");
    if (stamp.match(text).hasMatch()) return text.left(19).replace('T', ' ');
    static const QRegularExpression number("^-?\\d+(\\.\\d+)?$");
    if (number.match(text).hasMatch()) {
        // If TDecimal cannot parse the text, the raw text falls through to the return below.
        if (auto d = dataset::TDecimal::Parse(text)) return d->ToString();
    }
    return text;
}

// Every row of a table, columns by name (upper case) except the skipped ones, rows in key order.
QString Dump(db::TSqlConnection& aConn, const QString& aTable, const QString& aOrder = "F_ID",
             const QStringList& aSkip = {}) {
    // The table and order texts are pasted into the SQL as they are. A caller may therefore pass a
    // table followed by a where clause, as the satisfaction-card test does.
    QSqlQuery query = aConn.Query("select * from " + aTable + " order by " + aOrder);
    QStringList rows;
    while (query.next()) {
        const QSqlRecord record = query.record();
        QStringList fields;
        for (int i = 0; i < record.count(); ++i) {
            const QString name = record.fieldName(i).toUpper();
            if (aSkip.contains(name)) continue;
            fields << name + "=" + Norm(query.value(i));
        }
        // Sorting the name=value pairs makes a row's text independent of each driver's column
        // order, while the rows keep the order given by aOrder.
        fields.sort();
        rows << fields.join(' ');
    }
    return rows.join('\n');
}

// Builds a text of exactly aLength characters that holds an apostrophe, double quotes and
// non-ASCII letters. It is padded with one repeated letter and then cut, so a long remark with
// quoting must survive the round trip unchanged.
QString LongText(int aLength) {
    QString text = "它's \"引号\" 的";
    while (text.size() < aLength) text += "长";
    return text.left(aLength);
}

// How headquarters' save handler behaves for a test. The handler installed in SetUp reads it on
// every save, and tests switch it by storing into SaveFault.
enum class TSaveFault {
    None,
    LinkLostBeforeCommit,
    LinkLostAfterCommit,
    MemberChangedMeanwhile,
    LinkSilentDuringSave
};

// Each test runs once per headquarters driver named by the parameter, with the fixture built in
// SetUp and dropped in TearDown.
class BusinessDataUpload : public ::testing::TestWithParam<db::TDriverKind> {
  protected:
    void SetUp() override {
        if (GetParam() == db::TDriverKind::PostgreSQL) NUV_REQUIRE_PG();
        F.emplace(GetParam());
        Engine().SetCurrentShop("S1", "一店");
        // The business day runs from 10:00 to 02:00 of the next day. The day-reconciliation test
        // relies on this window crossing midnight.
        Engine().SystemParameters.BusinessStartTime = "10:00:00";
        Engine().SystemParameters.BusinessEndTime = "02:00:00";
        // The members and time cards headquarters holds (the shop has its own copies of the base tables).
        for (auto* conn : {&F->Hq(), &F->Shop()}) {
            // C1 gets a verification word computed over its balance 1000.1234, and C2 gets none.
            // C2 already has a first consumption date and three visits, which the member tests use
            // to show that existing values are kept or added to.
            conn->Exec(
                "insert into T_CLIENT (F_AUTOID, F_ID, F_NAME, F_CANCOSTMONEY, F_INTEGRAL, F_CREDITMONEY, "
                "F_CONSUMETOTALMONEY, F_CONSUMETOTALTIME, F_FIRSTDATE, F_VerificationWord) values "
                "(1, 'C1', '张三', 1000.1234, 10, 0, 0, 0, NULL, :w1), "
                "(2, 'C2', '李四', 50, 0, 20.5, 100, 3, '2026-01-01 09:00:00', NULL)",
                {{"w1", EncodeVerificationWord("C1", "1000.1234", kDefaultBalanceVerificationKey)}});
            // C1's time cards start at 5 of GT1 and 1 of GT2; the first test subtracts from these
            // counts.
            conn->Exec(
                "insert into T_MEMBERBYTIME (F_AUTOID, F_MEMBERID, F_GOODSID, F_PRICE, F_AMOUNT) values "
                "(1, 'C1', 'GT1', 30, 5), (2, 'C1', 'GT2', 40, 1)");
        }
        // Headquarters' counter for T_MEMBERBYTIME stands at 100, so the first new time-card row
        // there gets F_AUTOID 101.
        F->HqExec("insert into T_AUTOID (F_ID, F_TYPE, F_VALUE) values ('T_MEMBERBYTIME', 20, 100)");
        // Headquarters' save, with a fault the test can switch on.
        F->StopServer();
        // The restarted server's save command is wrapped around its real handler. The lambda
        // captures the two shared pointers by value. It therefore sees every fault a test stores
        // later and the proxy a test creates after SetUp.
        F->StartServer([fault = SaveFault, proxy = Proxy](rpc::TRpcDispatcher& aDispatcher) {
            const QString command = "TSynServerRule.SaveByAllDeltaForServer";
            // The real handler is taken before Replace, so every case that lets the save through
            // still runs headquarters' own save.
            const rpc::TRpcHandler real = *aDispatcher.Find(command);
            aDispatcher.Replace(command, [real, fault, proxy](rpc::TRpcCallContext& aCall) {
                // The fault is read afresh on each call, so a fault stored between two uploads
                // takes effect at the very next save.
                switch (fault->load()) {
                    case TSaveFault::LinkSilentDuringSave:
                        // The link goes quiet while headquarters commits: the answer never arrives.
                        (*proxy)->SilenceOpenConnections();
                        // The connections are silenced first and the real save commits afterwards,
                        // so headquarters holds the checkout while its answer never reaches the
                        // shop. This case needs a proxy; only the silent-link test creates one.
                        real(aCall);
                        return;
                    case TSaveFault::LinkLostBeforeCommit:
                        // Throws before the real handler runs, so headquarters stores nothing of
                        // the bundle.
                        throw ENuvException("连接中断");
                    case TSaveFault::LinkLostAfterCommit:
                        // The real save commits first and the throw follows. Headquarters then
                        // holds the checkout while the shop sees a failure, and the next run must
                        // not charge the member a second time.
                        real(aCall);
                        throw ENuvException("连接中断");
                    case TSaveFault::MemberChangedMeanwhile:
                        // Another shop spends 10 from C1's card between this shop's read and its save.
                        TDBHelperRule::Update(
                            nullptr,
                            "update T_CLIENT set F_CANCOSTMONEY = F_CANCOSTMONEY - 10 where "
                            "F_ID = 'C1'",
                            {}, {});
                        real(aCall);
                        return;
                    case TSaveFault::None:
                        real(aCall);
                        return;
                }
            });
        });
    }
    // The fixture goes first, so the server and its connections are gone before the proxy in front
    // of them is dropped.
    void TearDown() override {
        F.reset();
        Proxy->reset();
    }

    void Shop(const QString& aSql, const db::TSqlParams& aParams = {}) { F->Shop().Exec(aSql, aParams); }

    // A checkout with its rows in the shop: aReceipts receipts, two consumption and two commission lines
    // per receipt, and one row of every other table.
    void SeedCheckout(const QString& C, const QString& aClient, int aState, int aReceipts,
                      const QString& aDateTime = "2026-03-04 12:00:00") {
        // Receipt ids are the checkout id plus -R1, -R2 and so on. F_RECEIVEID below stores them
        // joined by single spaces, which the guard test alters to name a receipt the shop lacks.
        QStringList receiptIds;
        for (int r = 1; r <= aReceipts; ++r) receiptIds << C + "-R" + QString::number(r);
        // An empty aClient makes a cash checkout with a NULL client; otherwise it is a card
        // checkout for that member. aState goes straight into F_ISDATAUPLOAD: the tests use 0 for
        // a waiting non-member checkout, 5 for a waiting member one, 2 for a bill and 1 for one
        // already uploaded. F_GATHERING 120.1234 equals the two payments below, 100.5678 +
        // 19.5556.
        Shop(
            "insert into T_CHECKOUT (F_ID, F_SHOPID, F_CLIENTID, F_DATETIME, F_RECEIVEID, F_EFFECT, F_TYPE, "
            "F_GATHERING, F_GATHERINGSUM, F_INTEGRAL, F_ISDATAUPLOAD, F_ISCHECKED, F_REMARK) values "
            "(:id, 'S1', :client, :dt, :receipts, '有效', :type, 120.1234, 150.5, 12.5, :state, 0, :remark)",
            {{"id", C},
             {"client", aClient.isEmpty() ? QVariant() : QVariant(aClient)},
             {"dt", aDateTime},
             {"receipts", receiptIds.join(' ')},
             {"type", aClient.isEmpty() ? "现金" : "储值卡"},
             {"state", aState},
             {"remark", LongText(200)}});
        // Each receipt gets two consumption lines, K1 and K2, each with its commission line, W1
        // and W2, and one row in each per-receipt table. Every key begins with the checkout id and
        // a dash.
        for (const QString& R : receiptIds) {
            Shop(
                "insert into T_RECEIVE (F_ID, F_SHOPID, F_CHECKOUTID, F_CLIENTID, F_DATETIME, F_REMARK) "
                "values "
                "(:id, 'S1', :c, :client, :dt, :remark)",
                {{"id", R},
                 {"c", C},
                 {"client", aClient.isEmpty() ? QVariant() : QVariant(aClient)},
                 {"dt", aDateTime},
                 {"remark", "O'Brien \"双\" 房"}});
            for (int k = 1; k <= 2; ++k) {
                const QString K = R + "-K" + QString::number(k);
                Shop(
                    "insert into T_CONSUME (F_ID, F_RECEIVEID, F_SHOPID, F_GOODSID, F_PRICE, F_AMOUNT, "
                    "F_MONEY, "
                    "F_ISTIME, F_DATETIME, F_REMARK) values (:id, :r, 'S1', 'G1', 88.8888, 1, 88.8888, 0, "
                    ":dt, "
                    "NULL)",
                    {{"id", K}, {"r", R}, {"dt", aDateTime}});
                Shop(
                    "insert into T_CONSUMEWORKER (F_ID, F_RECEIVEID, F_CONSUMEID, F_SHOPID, F_WORKERID, "
                    "F_COMMISSION) values (:id, :r, :k, 'S1', 'E1', 12.3456)",
                    {{"id", R + "-W" + QString::number(k)}, {"r", R}, {"k", K}});
            }
            // The queue statistics hang from W1 and their history from W2, so both commission
            // lines have rows depending on them.
            Shop(
                "insert into T_WORKERQUEUESTATISTICS (F_ID, F_CONSUMEWORKERID, F_RECEIVEID, F_SHOPID, "
                "F_TURNCOUNT) values (:id, :w, :r, 'S1', 1)",
                {{"id", R + "-Q"}, {"w", R + "-W1"}, {"r", R}});
            Shop(
                "insert into T_WORKERQUEUESTATISTICS_H (F_ID, F_CONSUMEWORKERID, F_RECEIVEID, F_SHOPID) "
                "values "
                "(:id, :w, :r, 'S1')",
                {{"id", R + "-QH"}, {"w", R + "-W2"}, {"r", R}});
            // The doubled apostrophes in the SQL literal store quote marks inside the content,
            // another quoting case for the round trip.
            Shop(
                "insert into T_CONSUMECASEHISTORY (F_ID, F_CONSUMEID, F_SHOPID, F_CONTENT) values (:id, :k, "
                "'S1', '病历 ''一''')",
                {{"id", R + "-CH"}, {"k", R + "-K1"}});
            // The bath amount hangs from K1 and the overnight amount from K2, so both consumption
            // lines have rows depending on them.
            Shop(
                "insert into T_BathAmount (F_ID, F_CONSUMEID, F_SHOPID, F_AMOUNT, F_MONEY) values (:id, :k, "
                "'S1', 2, 30.0001)",
                {{"id", R + "-BA"}, {"k", R + "-K1"}});
            Shop(
                "insert into T_OverNightAmount (F_ID, F_CONSUMEID, F_SHOPID, F_AMOUNT, F_MONEY) values (:id, "
                ":k, 'S1', 1, 99.9999)",
                {{"id", R + "-ON"}, {"k", R + "-K2"}});
            Shop(
                "insert into T_GRATISTCONSUME (F_ID, F_RECEIVEID, F_SHOPID, F_GOODSID, F_AMOUNT) values "
                "(:id, "
                ":r, 'S1', 'TEA', 1)",
                {{"id", R + "-G"}, {"r", R}});
            Shop(
                "insert into T_TEABILL (F_ID, F_RECEIVEID, F_SHOPID, F_GOODSID, F_PRICE, F_MONEY) values "
                "(:id, "
                ":r, 'S1', 'TEA', 5.5, 5.5)",
                {{"id", R + "-TB"}, {"r", R}});
            Shop(
                "insert into T_RECEIVE_PREPAY (F_ID, F_RECEIVEID, F_SHOPID, F_MONEY, F_TYPE) values (:id, "
                ":r, "
                "'S1', 10, '定金')",
                {{"id", R + "-P"}, {"r", R}});
        }
        // PAY1 is the card payment of 100.5678 for a member checkout (cash otherwise), which is
        // the amount every member test takes off the balance. PAY2 is 19.5556 in cash.
        Shop(
            "insert into T_CHECKOUTPAYMENT (F_ID, F_CHECKOUTID, F_SHOPID, F_TYPE, F_GATHERING) values "
            "(:p1, :c, 'S1', :t, 100.5678), (:p2, :c2, 'S1', '现金', 19.5556)",
            {{"p1", C + "-PAY1"},
             {"c", C},
             {"t", aClient.isEmpty() ? "现金" : "储值卡"},
             {"p2", C + "-PAY2"},
             {"c2", C}});
        // The ticket code is the checkout id plus -CODE. The refused-bundle test makes
        // headquarters reject CO1's save with a unique index on this code.
        Shop(
            "insert into T_TICKET (F_ID, F_CHECKOUTID, F_SHOPID, F_TYPE, F_CODE, F_MONEY) values (:id, :c, "
            "'S1', '代金券', :code, 20)",
            {{"id", C + "-T"}, {"c", C}, {"code", C + "-CODE"}});
        // The WeiXinPay row links by F_CheckOutID; E6 later sets its trade number to NULL.
        Shop(
            "insert into T_WeiXinPay (F_ID, F_CheckOutID, F_SHOPID, F_MONEY, F_TRADENO, F_STATE) values "
            "(:id, "
            ":c, 'S1', 1.01, '4200000001', 1)",
            {{"id", C + "-X"}, {"c", C}});
    }

    // The scheduler's business run.
    void BusinessRun() {
        // A fresh rule per run sends every screen line into ScreenLines, which Lines and the
        // exact-list assertions read.
        TBusinessDataRule rule;
        rule.OnDisplayBusinessDataLog = [this](const QString& aLine) { ScreenLines << aLine; };
        // Bills of both kinds go up before the checkouts. Then only the two checkout types are
        // checked, and that check is what sets F_ISCHECKED in the shop.
        for (const QString& type : {businesstype::kPreMemberCheckout, businesstype::kPreNonMemberCheckout,
                                    businesstype::kNonMemberCheckout, businesstype::kMemberCheckout}) {
            rule.UpLoadBusinessData(type);
        }
        rule.CheckUpLoadBusinessData(businesstype::kNonMemberCheckout);
        rule.CheckUpLoadBusinessData(businesstype::kMemberCheckout);
    }

    // Every business table equal on both sides (the verification mark is the shop's own).
    void ExpectHqEqualsShop() {
        // The two marks are skipped because each side keeps its own. Every other column must
        // match, and comparing table by table makes a failure name its table.
        for (const QString& table : kBusinessTables) {
            SCOPED_TRACE(table.toStdString());
            EXPECT_EQ(Dump(F->Hq(), table, "F_ID", {"F_ISCHECKED", "F_ISDATAUPLOAD"}),
                      Dump(F->Shop(), table, "F_ID", {"F_ISCHECKED", "F_ISDATAUPLOAD"}));
        }
    }

    int ShopState(const QString& C) {
        return F->Shop()
            .SelectOne("select F_ISDATAUPLOAD from T_CHECKOUT where F_ID = :c", {{"c", C}})
            .toInt();
    }
    QString HqValue(const QString& aSql) { return Norm(F->HqValue(aSql)); }
    // Counts screen lines that contain aText anywhere, so a failure line followed by its message
    // still matches its prefix.
    int Lines(const QString& aText) { return static_cast<int>(ScreenLines.filter(aText).size()); }

    // Optional, so each test builds it for its parameter in SetUp and TearDown can destroy it
    // before the proxy.
    std::optional<THqFixture> F;
    QStringList ScreenLines;
    // Shared with the save handler installed in SetUp. It stays empty except in the silent-link
    // test.
    std::shared_ptr<std::optional<TTcpProxy>> Proxy = std::make_shared<std::optional<TTcpProxy>>();
    // Shared and atomic because the handler reads it on every save, while the tests store new
    // faults between uploads.
    std::shared_ptr<std::atomic<TSaveFault>> SaveFault =
        std::make_shared<std::atomic<TSaveFault>>(TSaveFault::None);
};

TEST_P(BusinessDataUpload, TheCorpusArrivesWholeAndASecondRunChangesNothing) {
    // Switches on this shop parameter for the run. The test then requires C1's word at
    // headquarters to verify against the new balance.
    Engine().ShopParameters.IsCompelVerificationClinetCanMoney = true;
    // CO1 is a waiting member checkout of C1 with two receipts; its time-card lines are added
    // below.
    SeedCheckout("CO1", "C1", 5, 2);
    // Time cards: GT1 goes from 5 to 3, GT2 from 1 to 0 (the row goes), GT3 is new.
    Shop(
        "insert into T_CONSUME (F_ID, F_RECEIVEID, F_SHOPID, F_GOODSID, F_PRICE, F_AMOUNT, F_ISTIME, "
        "F_TIMEMEMBERID) values ('CO1-R1-KT1', 'CO1-R1', 'S1', 'GT1', 30, 2, 1, 'C1'), "
        "('CO1-R1-KT2', 'CO1-R1', 'S1', 'GT2', 40, 1, 1, 'C1'), ('CO1-R2-KT3', 'CO1-R2', 'S1', 'GT3', 50, 1, "
        "1, "
        "'C1')");
    // CO2 is a waiting non-member checkout, CO3 a waiting member checkout of C2 with a credit row,
    // and CO4 a member's bill in state 2.
    SeedCheckout("CO2", "", 0, 1);
    SeedCheckout("CO3", "C2", 5, 1);
    Shop(
        "insert into T_CREDIT (F_ID, F_CHECKOUTID, F_SHOPID, F_CLIENTID, F_CREDITMONEY, F_GATHERING) values "
        "('CR3', 'CO3', 'S1', 'C2', 120.1234, 120.1234)");
    SeedCheckout("CO4", "C2", 2, 1);  // a member's pre-checkout bill

    BusinessRun();

    ExpectHqEqualsShop();
    EXPECT_EQ(ShopState("CO1"), 1);
    EXPECT_EQ(ShopState("CO2"), 1);
    EXPECT_EQ(ShopState("CO3"), 1);
    EXPECT_EQ(ShopState("CO4"), 2) << "a bill stays a bill in the shop";
    // At headquarters CO1 arrives marked 1 and the bill CO4 keeps 2.
    EXPECT_EQ(HqValue("select F_ISDATAUPLOAD from T_CHECKOUT where F_ID = 'CO1'"), "1");
    EXPECT_EQ(HqValue("select F_ISDATAUPLOAD from T_CHECKOUT where F_ID = 'CO4'"), "2");
    // Only the three checkouts pass the check; the bill CO4 is not checked.
    EXPECT_EQ(F->Shop().SelectOne("select count(*) from T_CHECKOUT where F_ISCHECKED = 1").toInt(), 3);
    // One pass line for each of the three checked checkouts.
    EXPECT_EQ(Lines("上传检测:成功通过！"), 3);

    // C1 paid 100.5678 from the card: balance, points, totals, dates and a valid word.
    EXPECT_EQ(HqValue("select F_CANCOSTMONEY from T_CLIENT where F_ID = 'C1'"), "899.5556");
    // 10 points + CO1's F_INTEGRAL 12.5 = 22.5.
    EXPECT_EQ(HqValue("select F_INTEGRAL from T_CLIENT where F_ID = 'C1'"), "22.5");
    // 0 + CO1's F_GATHERINGSUM 150.5.
    EXPECT_EQ(HqValue("select F_CONSUMETOTALMONEY from T_CLIENT where F_ID = 'C1'"), "150.5");
    EXPECT_EQ(HqValue("select F_CONSUMETOTALTIME from T_CLIENT where F_ID = 'C1'"), "1");
    // F_FIRSTDATE was NULL, so it takes CO1's time.
    EXPECT_EQ(HqValue("select F_FIRSTDATE from T_CLIENT where F_ID = 'C1'"), "2026-03-04 12:00:00");
    // The word is read raw rather than through Norm, so its exact text is verified against the new
    // balance.
    const QString word = F->HqValue("select F_VerificationWord from T_CLIENT where F_ID = 'C1'").toString();
    EXPECT_TRUE(CheckVerificationWord(word, "C1", "899.5556", kDefaultBalanceVerificationKey))
        << word.toStdString();
    // C2: CO3 on credit (the balance stays) and the bill CO4 paid from the card, each counted once.
    EXPECT_EQ(HqValue("select F_CREDITMONEY from T_CLIENT where F_ID = 'C2'"), "140.6234");
    // Only CO4's card payment comes off: 50 − 100.5678 = −50.5678, so the balance may go negative.
    EXPECT_EQ(HqValue("select F_CANCOSTMONEY from T_CLIENT where F_ID = 'C2'"), "-50.5678");
    // 3 earlier visits + CO3 + CO4 = 5.
    EXPECT_EQ(HqValue("select F_CONSUMETOTALTIME from T_CLIENT where F_ID = 'C2'"), "5");
    // An existing first date is kept.
    EXPECT_EQ(HqValue("select F_FIRSTDATE from T_CLIENT where F_ID = 'C2'"), "2026-01-01 09:00:00");
    // GT1: 5 − 2 = 3. GT2: 1 − 1 = 0, and its row is removed. GT3 is unknown at headquarters and
    // is added with 0 − 1 = −1. The replace calls strip the decimals the drivers print, so one
    // expected text serves both.
    EXPECT_EQ(F->HqRows("T_MEMBERBYTIME", "F_MEMBERID, F_GOODSID, F_PRICE, F_AMOUNT", "F_GOODSID")
                  .replace(".0000", "")
                  .replace(".00", ""),
              "F_MEMBERID=C1 F_GOODSID=GT1 F_PRICE=30 F_AMOUNT=3\n"
              "F_MEMBERID=C1 F_GOODSID=GT3 F_PRICE=50 F_AMOUNT=-1");
    // The new GT3 row takes the counter's 100 + 1.
    EXPECT_EQ(HqValue("select F_AUTOID from T_MEMBERBYTIME where F_GOODSID = 'GT3'"), "101");

    // Nothing waits any more: a second run sends nothing and changes nothing.
    QStringList before;
    // A snapshot of headquarters, members included, proves the second run writes nothing.
    for (const QString& table : kBusinessTables + QStringList{"T_CLIENT"}) before << Dump(F->Hq(), table);
    ScreenLines.clear();
    BusinessRun();
    QStringList after;
    for (const QString& table : kBusinessTables + QStringList{"T_CLIENT"}) after << Dump(F->Hq(), table);
    EXPECT_EQ(after, before);
    // The second run writes no success line of any kind.
    EXPECT_EQ(Lines("上传成功"), 0) << ScreenLines.join('\n').toStdString();
}

TEST_P(BusinessDataUpload, HeadquartersRowsTheShopNoLongerHasGoInTheSameBundle) {
    // CO1 is a waiting non-member checkout with one receipt.
    SeedCheckout("CO1", "", 0, 1);
    // Headquarters holds a stray receipt of CO1 with a line, and CO1's receipt already as a backed-up open
    // receipt (no checkout yet).
    F->HqExec(
        "insert into T_RECEIVE (F_ID, F_SHOPID, F_CHECKOUTID) values ('STRAY', 'S1', 'CO1'), "
        "('CO1-R1', 'S1', NULL)");
    // Headquarters holds a consumption line of CO1-R1 that the shop does not have.
    F->HqExec("insert into T_CONSUME (F_ID, F_RECEIVEID, F_SHOPID) values ('CO1-R1-K9', 'CO1-R1', 'S1')");

    // First a save that headquarters refuses: nothing of it, and none of the deletions, may happen.
    F->HqExec("create unique index UX_TEST_TICKET on T_TICKET (F_CODE)");
    // The row OTHER holds CO1's ticket code, so with the unique index CO1's ticket insert fails
    // and headquarters refuses the whole bundle.
    F->HqExec("insert into T_TICKET (F_ID, F_CODE) values ('OTHER', 'CO1-CODE')");
    BusinessRun();
    EXPECT_EQ(Lines("非会员结账单[CO1]上传失败 "), 1) << ScreenLines.join('\n').toStdString();
    EXPECT_EQ(ShopState("CO1"), 0);
    EXPECT_EQ(HqValue("select count(*) from T_CHECKOUT"), "0");
    // Both the stray receipt and the open receipt are still there.
    EXPECT_EQ(HqValue("select count(*) from T_RECEIVE"), "2") << "the refused bundle deleted nothing";
    EXPECT_EQ(HqValue("select count(*) from T_CONSUME"), "1");

    // Removing the clash lets the next bundle through. The full equality then shows that STRAY and
    // CO1-R1-K9 were deleted and that CO1-R1 now matches the shop's receipt.
    F->HqExec("delete from T_TICKET where F_ID = 'OTHER'");
    BusinessRun();
    EXPECT_EQ(ShopState("CO1"), 1);
    EXPECT_EQ(F->Shop().SelectOne("select F_ISCHECKED from T_CHECKOUT where F_ID = 'CO1'").toInt(), 1);
    ExpectHqEqualsShop();
}

TEST_P(BusinessDataUpload, AStrayReceiptAtHeadquartersGoesWithEveryRowHangingFromIt) {
    SeedCheckout("CO1", "", 0, 1);
    // A stray receipt of CO1 that the shop lacks. The rows below hang from it directly or through
    // its consumption line STRAY-K and commission line STRAY-W, one in each dependent table.
    F->HqExec("insert into T_RECEIVE (F_ID, F_SHOPID, F_CHECKOUTID) values ('STRAY', 'S1', 'CO1')");
    F->HqExec("insert into T_CONSUME (F_ID, F_RECEIVEID, F_SHOPID) values ('STRAY-K', 'STRAY', 'S1')");
    F->HqExec(
        "insert into T_CONSUMEWORKER (F_ID, F_RECEIVEID, F_CONSUMEID, F_SHOPID) values ('STRAY-W', 'STRAY', "
        "'STRAY-K', 'S1')");
    F->HqExec(
        "insert into T_WORKERQUEUESTATISTICS (F_ID, F_CONSUMEWORKERID, F_RECEIVEID, F_SHOPID) values "
        "('STRAY-Q', 'STRAY-W', 'STRAY', 'S1')");
    F->HqExec(
        "insert into T_WORKERQUEUESTATISTICS_H (F_ID, F_CONSUMEWORKERID, F_RECEIVEID, F_SHOPID) values "
        "('STRAY-QH', 'STRAY-W', 'STRAY', 'S1')");
    F->HqExec("insert into T_GRATISTCONSUME (F_ID, F_RECEIVEID, F_SHOPID) values ('STRAY-G', 'STRAY', 'S1')");
    F->HqExec("insert into T_TEABILL (F_ID, F_RECEIVEID, F_SHOPID) values ('STRAY-TB', 'STRAY', 'S1')");
    F->HqExec(
        "insert into T_CONSUMECASEHISTORY (F_ID, F_CONSUMEID, F_SHOPID) values ('STRAY-CH', 'STRAY-K', "
        "'S1')");
    F->HqExec("insert into T_BathAmount (F_ID, F_CONSUMEID, F_SHOPID) values ('STRAY-BA', 'STRAY-K', 'S1')");
    F->HqExec(
        "insert into T_OverNightAmount (F_ID, F_CONSUMEID, F_SHOPID) values ('STRAY-ON', 'STRAY-K', 'S1')");
    // One run must take the stray receipt and every dependent row out together.
    BusinessRun();
    EXPECT_EQ(ShopState("CO1"), 1);
    ExpectHqEqualsShop();  // no row of the stray receipt is left behind
}

TEST_P(BusinessDataUpload, AMemberCheckoutWaitsOnScreenForAMemberHeadquartersLacks) {
    // C9 is not among the members SetUp wrote.
    SeedCheckout("CM", "C9", 5, 1);
    BusinessRun();
    // The checkout is reported and left waiting; the run itself does not fail.
    EXPECT_EQ(Lines("会员结账单[CM]会员[C9]在总部不存在,结账单暂不上传"), 1)
        << ScreenLines.join('\n').toStdString();
    EXPECT_EQ(ShopState("CM"), 5);
    EXPECT_EQ(HqValue("select count(*) from T_CHECKOUT where F_ID = 'CM'"), "0");
    // The member arrives at headquarters: the checkout goes up with the account change.
    F->HqExec(
        "insert into T_CLIENT (F_AUTOID, F_ID, F_NAME, F_CANCOSTMONEY, F_INTEGRAL, F_CREDITMONEY, "
        "F_CONSUMETOTALMONEY, F_CONSUMETOTALTIME) values (9, 'C9', '新会员', 500, 0, 0, 0, 0)");
    // With C9 present at headquarters with 500, the same waiting checkout goes up.
    BusinessRun();
    EXPECT_EQ(ShopState("CM"), 1);
    // 500 − 100.5678 = 399.4322.
    EXPECT_EQ(HqValue("select F_CANCOSTMONEY from T_CLIENT where F_ID = 'C9'"), "399.4322");
    EXPECT_EQ(HqValue("select F_CONSUMETOTALTIME from T_CLIENT where F_ID = 'C9'"), "1");
}

TEST_P(BusinessDataUpload, ALinkLostAroundTheSaveNeitherLosesNorDoublesTheCheckout) {
    // Both faults run in one fixture, each on its own checkout (CB, then CA). The balance is read
    // afresh each pass, so the second pass expects one charge on top of the first.
    for (TSaveFault fault : {TSaveFault::LinkLostBeforeCommit, TSaveFault::LinkLostAfterCommit}) {
        const bool before = fault == TSaveFault::LinkLostBeforeCommit;
        SCOPED_TRACE(before ? "before commit" : "after commit");
        const QString C = before ? "CB" : "CA";
        SeedCheckout(C, "C1", 5, 2);
        const QString balance = HqValue("select F_CANCOSTMONEY from T_CLIENT where F_ID = 'C1'");
        SaveFault->store(fault);
        TBusinessDataRule rule;
        // A single member upload instead of BusinessRun, so the exception reaches the test.
        EXPECT_THROW(rule.UpLoadBusinessData(businesstype::kMemberCheckout), EShowNuvException);
        EXPECT_EQ(ShopState(C), 5) << "no mark without headquarters' answer";
        // Before the commit headquarters has nothing. After it the checkout is there, though the
        // shop never heard back.
        EXPECT_EQ(HqValue("select count(*) from T_CHECKOUT where F_ID = '" + C + "'"), before ? "0" : "1");

        SaveFault->store(TSaveFault::None);
        BusinessRun();
        EXPECT_EQ(ShopState(C), 1);
        ExpectHqEqualsShop();
        // The balance read before the fault minus one card payment. For example, the first pass
        // takes 1000.1234 to 899.5556.
        const auto expected = *dataset::TCurrency::Parse(balance) - *dataset::TCurrency::Parse("100.5678");
        EXPECT_EQ(HqValue("select F_CANCOSTMONEY from T_CLIENT where F_ID = 'C1'"), expected.ToString())
            << "the card is charged exactly once";
    }
}

TEST_P(BusinessDataUpload, ALinkThatGoesSilentDuringTheSaveIsMendedByTheNextRun) {
    // The shop reaches headquarters through a proxy, with a short call deadline.
    Proxy->emplace(F->Server().Port());
    // The shop is pointed at the proxy's port with 1500 ms call and connect deadlines, so a
    // silenced call fails within them.
    WriteFileBytes(
        ProgramFolder() + "dsDataBase.Connection",
        QStringLiteral("HostName=127.0.0.1\r\nPort=%1\r\nCallTimeout=1500\r\nConnectTimeout=1500\r\n")
            .arg((*Proxy)->Port())
            .toUtf8());
    // One connection, so that the next run cannot pick up another one the silence caught.
    const std::int32_t poolSize = Engine().PoolSettings.RemotePoolSize;
    Engine().PoolSettings.RemotePoolSize = 1;
    // A pool of this test's own replaces the fixture's remote pool in the engine.
    TDSConnectionPool pool(std::chrono::hours(1));
    pool.Init();
    Engine().SetRemotePool(&pool);
    // Puts back the fixture's pool and pool size when the test body ends, even after a failed
    // assertion. It is declared after the local pool, so it runs before that pool is destroyed.
    struct TRestore {
        THqFixture& F;
        std::int32_t Size;
        ~TRestore() {
            Engine().SetRemotePool(&F.RemotePool());
            Engine().PoolSettings.RemotePoolSize = Size;
        }
    } restore{*F, poolSize};

    SeedCheckout("CO1", "C1", 5, 2);
    SaveFault->store(TSaveFault::LinkSilentDuringSave);
    TBusinessDataRule rule;
    // The call runs into the 1500 ms deadline and throws.
    EXPECT_THROW(rule.UpLoadBusinessData(businesstype::kMemberCheckout), EShowNuvException);
    EXPECT_EQ(ShopState("CO1"), 5);
    EXPECT_EQ(HqValue("select count(*) from T_CHECKOUT"), "1") << "headquarters committed";

    SaveFault->store(TSaveFault::None);
    BusinessRun();
    EXPECT_EQ(ShopState("CO1"), 1);
    ExpectHqEqualsShop();
    // 1000.1234 − 100.5678: the silenced commit and the next run together charge the card once.
    EXPECT_EQ(HqValue("select F_CANCOSTMONEY from T_CLIENT where F_ID = 'C1'"), "899.5556");
}

TEST_P(BusinessDataUpload, AMarkThatFailsOrAStopBeforeTheMarkIsMendedByTheNextRun) {
    SeedCheckout("CM", "C1", 5, 1);
    SeedCheckout("CS", "C1", 5, 1);
    // The shop refuses to mark CM; the process "stops" after CS's save.
    Shop(
        "create trigger TR_TEST_NOMARK before update on T_CHECKOUT when NEW.F_ID = 'CM' and "
        "NEW.F_ISDATAUPLOAD = 1 begin select raise(abort, 'disk full'); end");
    // AfterSaveForTests runs after headquarters' save of each checkout. Throwing for CS stands for
    // the process ending between CS's save and its mark.
    TBusinessDataRule rule;
    rule.AfterSaveForTests = [](const QString& C) {
        if (C == "CS") throw ENuvException("进程结束");
    };
    rule.OnDisplayBusinessDataLog = [this](const QString& aLine) { ScreenLines << aLine; };
    // The stop reaches the caller, while CM's refused mark is only logged.
    EXPECT_THROW(rule.UpLoadBusinessData(businesstype::kMemberCheckout), ENuvException);
    EXPECT_EQ(Lines("会员结账单[CM]标记上传失败"), 1) << ScreenLines.join('\n').toStdString();
    EXPECT_EQ(ShopState("CM"), 5);
    EXPECT_EQ(ShopState("CS"), 5);
    // Both saves committed at headquarters, though the shop marked neither.
    EXPECT_EQ(HqValue("select count(*) from T_CHECKOUT"), "2");

    Shop("drop trigger TR_TEST_NOMARK");
    ScreenLines.clear();
    BusinessRun();
    EXPECT_EQ(ShopState("CM"), 1);
    EXPECT_EQ(ShopState("CS"), 1);
    ExpectHqEqualsShop();
    // 1000.1234 − 2 × 100.5678 = 798.9878, so resending the two checkouts did not charge again.
    EXPECT_EQ(HqValue("select F_CANCOSTMONEY from T_CLIENT where F_ID = 'C1'"), "798.9878")
        << "two checkouts, each charged once";
    EXPECT_EQ(HqValue("select F_CONSUMETOTALTIME from T_CLIENT where F_ID = 'C1'"), "2");
}

TEST_P(BusinessDataUpload, AFailedReadOfHeadquartersRowsLeavesNothingBehind) {
    SeedCheckout("CO1", "", 0, 2);
    SeedCheckout("CO2", "", 0, 1);
    // Headquarters reads a checkout's rows in one read transaction; a statement of it fails half-way.
    F->HqFaults().Set([](const QString& aSql) {
        // Any headquarters statement that reads commission lines by condition fails, which happens
        // half-way through reading a checkout's rows.
        if (aSql.contains("from T_CONSUMEWORKER where", Qt::CaseInsensitive))
            throw db::EDbException("injected fault");
    });
    TBusinessDataRule rule;
    // The hook is cleared right after the failed upload, so the runs below are unaffected.
    EXPECT_ANY_THROW(rule.UpLoadBusinessData(businesstype::kNonMemberCheckout));
    F->HqFaults().Set({});
    EXPECT_EQ(ShopState("CO1"), 0);
    EXPECT_EQ(HqValue("select count(*) from T_CHECKOUT"), "0");
    // The connections that served it read and write again (the same ones: the pool lends the last one
    // given back), and every checkout arrives.
    for (int run = 0; run < 2; ++run) BusinessRun();
    EXPECT_EQ(ShopState("CO1"), 1);
    EXPECT_EQ(ShopState("CO2"), 1);
    ExpectHqEqualsShop();
}

// The shop's rows of the next checkout are read, and the last one is marked, on a thread of their own while
// one is with headquarters. The read is only a head start: when it fails, the checkout is read again in its
// turn; a read that fails there too stops the run at that checkout, as it always did. Each mark's outcome
// is logged where it was before: after the checkout's success and before anything of the next checkout.
TEST_P(BusinessDataUpload, AFailedReadAheadIsReadAgainInTheCheckoutsTurn) {
    // Three waiting non-member checkouts, each with two receipts.
    for (const char* C : {"CO1", "CO2", "CO3"}) SeedCheckout(C, "", 0, 2);
    // The upload runs on this thread; a statement seen on any other thread counts as work done
    // beside it.
    const auto uploadThread = std::this_thread::get_id();
    std::atomic<int> failuresLeft{0};
    std::atomic<bool> readElsewhere{false}, markedElsewhere{false};
    // Called for every shop statement on whichever thread runs it, hence the reference captures
    // and atomics. It notes marks and commission-line reads made off the upload thread, and fails
    // commission-line reads while failuresLeft is above zero.
    const auto failLinesRead = [&](const QString& aSql) {
        if (aSql.contains("update T_CHECKOUT set F_ISDATAUPLOAD", Qt::CaseInsensitive) &&
            std::this_thread::get_id() != uploadThread)
            markedElsewhere = true;
        if (!aSql.contains("from T_CONSUMEWORKER where", Qt::CaseInsensitive)) return;
        if (std::this_thread::get_id() != uploadThread) readElsewhere = true;
        // The count goes down by one per injected failure. 1 hits only the first read; 1000 makes
        // every read of the second part fail.
        if (failuresLeft > 0) {
            --failuresLeft;
            throw db::EDbException("injected fault");
        }
    };
    F->ShopFaults().Set(failLinesRead);

    // Once: the read ahead of CO1 fails, the upload reads CO1 itself.
    failuresLeft = 1;
    // One injected failure, which the comment above places on the read ahead of CO1; the upload
    // then reads CO1 itself.
    BusinessRun();
    EXPECT_TRUE(readElsewhere) << "the rows were read ahead";
    EXPECT_TRUE(markedElsewhere) << "the checkouts were marked beside the upload";
    for (const char* C : {"CO1", "CO2", "CO3"}) EXPECT_EQ(ShopState(C), 1) << C;
    ExpectHqEqualsShop();
    // Keeps only the per-checkout success lines. Each checkout's mark line must follow its upload
    // line and come before the next checkout's upload line.
    QStringList outcomes;
    for (const QString& line : ScreenLines)
        if (line.contains("[CO") && line.endsWith("上传成功")) outcomes << line;
    EXPECT_EQ(outcomes, QStringList({"非会员结账单[CO1]上传成功", "非会员结账单[CO1]标记上传成功",
                                     "非会员结账单[CO2]上传成功", "非会员结账单[CO2]标记上传成功",
                                     "非会员结账单[CO3]上传成功", "非会员结账单[CO3]标记上传成功"}))
        << ScreenLines.join('\n').toStdString();

    // Every time: the first checkout stops the run and nothing is sent or marked.
    for (const char* C : {"CO4", "CO5"}) SeedCheckout(C, "", 0, 2);
    // Now every read fails, both the read ahead and the read in the checkout's turn, so the run
    // stops at CO4.
    failuresLeft = 1000;
    TBusinessDataRule rule;
    // The database exception itself reaches the caller.
    EXPECT_THROW(rule.UpLoadBusinessData(businesstype::kNonMemberCheckout), db::EDbException);
    EXPECT_EQ(ShopState("CO4"), 0);
    EXPECT_EQ(ShopState("CO5"), 0);
    // Only CO1 to CO3 from the first part are at headquarters.
    EXPECT_EQ(HqValue("select count(*) from T_CHECKOUT"), "3");

    F->ShopFaults().Set({});
    BusinessRun();
    EXPECT_EQ(ShopState("CO4"), 1);
    EXPECT_EQ(ShopState("CO5"), 1);
    ExpectHqEqualsShop();
}

TEST_P(BusinessDataUpload, AnotherShopsChangeToTheMemberIsNotOverwritten) {
    SeedCheckout("CO1", "C1", 5, 1);
    SaveFault->store(TSaveFault::MemberChangedMeanwhile);
    TBusinessDataRule rule;
    rule.OnDisplayBusinessDataLog = [this](const QString& aLine) { ScreenLines << aLine; };
    // Not expected to throw: the refused save is logged and the run goes on.
    rule.UpLoadBusinessData(businesstype::kMemberCheckout);
    EXPECT_EQ(Lines("会员结账单[CO1]上传失败 "), 1) << ScreenLines.join('\n').toStdString();
    EXPECT_EQ(ShopState("CO1"), 5);
    // 1000.1234 − 10 spent by the other shop; this shop's charge was not applied.
    EXPECT_EQ(HqValue("select F_CANCOSTMONEY from T_CLIENT where F_ID = 'C1'"), "990.1234");
    EXPECT_EQ(HqValue("select count(*) from T_CHECKOUT"), "0");

    SaveFault->store(TSaveFault::None);
    BusinessRun();
    EXPECT_EQ(ShopState("CO1"), 1);
    // 990.1234 − 100.5678 = 889.5556, so the next run charges on top of the other shop's change.
    EXPECT_EQ(HqValue("select F_CANCOSTMONEY from T_CLIENT where F_ID = 'C1'"), "889.5556");
    ExpectHqEqualsShop();
}

TEST_P(BusinessDataUpload, GuardsLeaveTheCheckoutWaiting) {
    // Break is SQL run on the shop after seeding; Line is the single screen line expected.
    struct TCase {
        const char* Name;
        const char* Break;  // SQL on the shop
        const char* Line;
    };
    // The first case lists three receipts in F_RECEIVEID where the shop has two. The second makes
    // receipt G1-R2 name a prior bill B1.
    const TCase cases[] = {
        {"a recorded receipt the shop does not have",
         "update T_CHECKOUT set F_RECEIVEID = 'G1-R1 G1-R2 G1-R3' where F_ID = 'G1'",
         "非会员结账单[G1]上传接待单数量不对"},
        {"a bill not converted", "update T_RECEIVE set F_PRIORCHECKOUTID = 'B1' where F_ID = 'G1-R2'",
         "非会员结账单[G1]预结账单未全部转为结账"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Shop("delete from T_CHECKOUT");
        Shop("delete from T_RECEIVE");
        // G1 is a waiting non-member checkout with two receipts.
        SeedCheckout("G1", "", 0, 2);
        Shop(c.Break);
        ScreenLines.clear();
        TBusinessDataRule rule;
        rule.OnDisplayBusinessDataLog = [this](const QString& aLine) { ScreenLines << aLine; };
        rule.UpLoadBusinessData(businesstype::kNonMemberCheckout);
        // Exactly that one line: nothing was saved or marked.
        EXPECT_EQ(ScreenLines, QStringList{c.Line});
        EXPECT_EQ(ShopState("G1"), 0);
        EXPECT_EQ(HqValue("select count(*) from T_CHECKOUT"), "0");
        // The shop's business tables are emptied so the next case starts from nothing.
        for (const QString& table : kBusinessTables) F->Shop().Exec("delete from " + table);
    }
    // A single receipt that names a prior bill passes.
    SeedCheckout("G2", "", 0, 1);
    // With only one receipt, a prior bill named on it does not hold the upload back.
    Shop("update T_RECEIVE set F_PRIORCHECKOUTID = 'B1' where F_ID = 'G2-R1'");
    TBusinessDataRule rule;
    rule.UpLoadBusinessData(businesstype::kNonMemberCheckout);
    EXPECT_EQ(ShopState("G2"), 1);
    // Other type texts do nothing.
    rule.UpLoadBusinessData("每日结账单");
    // Checking the pre-member type is only required to return without error.
    rule.CheckUpLoadBusinessData(businesstype::kPreMemberCheckout);
}

// A change the cashier makes while the checkout is with headquarters: after its save, before the shop's
// mark. The mark is given only to what was sent, so each changed checkout stays waiting and goes up again.
TEST_P(BusinessDataUpload, ACheckoutChangedWhileItUploadsStaysWaitingAndGoesUpWithTheChange) {
    // Per checkout, a change made after headquarters' save: a checkout value, a line value, a
    // payment, an added line, a removed ticket, a value set to NULL, a text emptied, and a time
    // moved by a millisecond.
    const std::map<QString, QString> changes = {
        {"E1", "update T_CHECKOUT set F_GATHERING = 99.9999 where F_ID = 'E1'"},
        {"E2", "update T_CONSUME set F_MONEY = 88.8887 where F_ID = 'E2-R1-K1'"},
        {"E3", "update T_CHECKOUTPAYMENT set F_GATHERING = 19.5557 where F_ID = 'E3-PAY2'"},
        {"E4",
         "insert into T_CONSUME (F_ID, F_RECEIVEID, F_SHOPID, F_ISTIME) values ('E4-R1-K9', 'E4-R1', 'S1', "
         "0)"},
        {"E5", "delete from T_TICKET where F_ID = 'E5-T'"},
        {"E6", "update T_WeiXinPay set F_TRADENO = NULL where F_ID = 'E6-X'"},
        {"E7", "update T_CONSUMECASEHISTORY set F_CONTENT = '' where F_ID = 'E7-R1-CH'"},
        {"E8", "update T_RECEIVE set F_DATETIME = '2026-03-04 12:00:00.001' where F_ID = 'E8-R1'"},
    };
    // E0 stays unchanged as the control.
    SeedCheckout("E0", "", 0, 1);
    // E3 alone is a member checkout of C1 in state 5, so a payment change is also tried on a card
    // checkout; the rest are non-member.
    for (const auto& [C, change] : changes) SeedCheckout(C, C == "E3" ? "C1" : "", C == "E3" ? 5 : 0, 1);
    TBusinessDataRule rule;
    rule.OnDisplayBusinessDataLog = [this](const QString& aLine) { ScreenLines << aLine; };
    // Applies a checkout's change right after its save and before its mark.
    rule.AfterSaveForTests = [&](const QString& C) {
        if (changes.count(C)) Shop(changes.at(C));
    };
    // Non-member and then member, so each checkout goes up once here.
    rule.UpLoadBusinessData(businesstype::kNonMemberCheckout);
    rule.UpLoadBusinessData(businesstype::kMemberCheckout);
    for (const auto& [C, change] : changes) {
        SCOPED_TRACE(C.toStdString());
        const QString type = C == "E3" ? "会员结账单" : "非会员结账单";
        EXPECT_EQ(Lines(type + "[" + C + "]上传期间本地已修改,未标记上传,将再次上传"), 1)
            << ScreenLines.join('\n').toStdString();
        // Each changed checkout keeps its waiting state: 5 for E3 and 0 for the others.
        EXPECT_EQ(ShopState(C), C == "E3" ? 5 : 0);
    }
    EXPECT_EQ(Lines("非会员结账单[E0]标记上传成功"), 1);
    EXPECT_EQ(ShopState("E0"), 1);

    // Without the hook, BusinessRun resends the changed checkouts with their changes.
    rule.AfterSaveForTests = {};
    BusinessRun();
    ExpectHqEqualsShop();
    // E0 to E8: nine checkouts uploaded and checked.
    EXPECT_EQ(F->Shop()
                  .SelectOne("select count(*) from T_CHECKOUT where F_ISDATAUPLOAD = 1 and F_ISCHECKED = 1")
                  .toInt(),
              9);
    // 1000.1234 − 100.5678 once, though E3 reached headquarters twice.
    EXPECT_EQ(HqValue("select F_CANCOSTMONEY from T_CLIENT where F_ID = 'C1'"), "899.5556")
        << "the member's card is charged once, with the first arrival";
}

// The check compares every value, not only the counts: a value that differs at headquarters, a row it lacks
// that no count covers, or one it has and the shop not, sets the checkout back to waiting; the next run
// makes headquarters' copy equal to the shop's.
TEST_P(BusinessDataUpload, TheCheckFindsAnyDifferenceOfValueAndTheNextRunMendsIt) {
    // A vector keeps V1 to V9 in order, which the expected screen lines follow after V0.
    const std::vector<std::pair<QString, QString>> atHq = {
        {"V1", "update T_CHECKOUT set F_GATHERINGSUM = 150.5001 where F_ID = 'V1'"},
        {"V2", "update T_CONSUME set F_REMARK = 'x' where F_ID = 'V2-R1-K2'"},
        {"V3", "update T_CHECKOUTPAYMENT set F_TYPE = NULL where F_ID = 'V3-PAY1'"},
        {"V4", "delete from T_TICKET where F_ID = 'V4-T'"},
        {"V5",
         "insert into T_TICKET (F_ID, F_CHECKOUTID, F_SHOPID, F_MONEY) values ('V5-T2', 'V5', 'S1', 1)"},
        {"V6", "update T_RECEIVE_PREPAY set F_MONEY = 10.0001 where F_ID = 'V6-R1-P'"},
        {"V7", "update T_WORKERQUEUESTATISTICS_H set F_TURNCOUNT = 2 where F_ID = 'V7-R1-QH'"},
        {"V8", "update T_CONSUMEWORKER set F_DATETIME = '2026-03-04 12:00:01' where F_ID = 'V8-R1-W1'"},
        {"V9", "update T_CREDIT set F_CREDITMONEY = 0 where F_ID = 'V9-CR'"},
    };
    // V0 stays unchanged as the control.
    SeedCheckout("V0", "", 0, 1);
    for (const auto& [C, change] : atHq) SeedCheckout(C, "", 0, 1);
    // V9 gets a credit row of 5 in the shop, which headquarters then sets to 0.
    Shop(
        "insert into T_CREDIT (F_ID, F_CHECKOUTID, F_SHOPID, F_CREDITMONEY) values ('V9-CR', 'V9', 'S1', 5)");
    TBusinessDataRule rule;
    rule.OnDisplayBusinessDataLog = [this](const QString& aLine) { ScreenLines << aLine; };
    // Upload only, so every checkout still has F_ISCHECKED 0 for the check below.
    rule.UpLoadBusinessData(businesstype::kNonMemberCheckout);
    // Each difference is made at headquarters after its checkout arrived.
    for (const auto& [C, change] : atHq) F->HqExec(change);
    // The marks headquarters and the shop keep for themselves are no difference.
    F->HqExec("update T_CHECKOUT set F_ISCHECKED = 1 where F_ID = 'V0'");

    ScreenLines.clear();
    rule.CheckUpLoadBusinessData(businesstype::kNonMemberCheckout);
    QStringList expected{"非会员结账单[V0]上传检测:成功通过！"};
    for (const auto& [C, change] : atHq) expected << "非会员结账单[" + C + "]上传检测:内容与总部不一致！";
    // V0 passes despite headquarters' F_ISCHECKED on it, and each of the nine is reported in
    // order.
    EXPECT_EQ(ScreenLines, expected);
    // Every reported checkout goes back to waiting.
    for (const auto& [C, change] : atHq) EXPECT_EQ(ShopState(C), 0) << C.toStdString();

    BusinessRun();
    ExpectHqEqualsShop();
    // V0 to V9: ten checked.
    EXPECT_EQ(F->Shop().SelectOne("select count(*) from T_CHECKOUT where F_ISCHECKED = 1").toInt(), 10);

    // The check passes over checkouts that are not uploaded: one still waiting is not reported.
    SeedCheckout("W1", "", 0, 1);
    ScreenLines.clear();
    rule.CheckUpLoadBusinessData(businesstype::kNonMemberCheckout);
    // W1 is still waiting, so the check logs nothing for it.
    EXPECT_EQ(ScreenLines, QStringList{});
    EXPECT_EQ(ShopState("W1"), 0);
}

// Headquarters' figures name only checkouts of the shop the call names (the session may name only its
// own): another shop's checkout is as if it were not there.
TEST_P(BusinessDataUpload, HeadquartersDigestsOnlyTheNamedShopsCheckouts) {
    SeedCheckout("X1", "", 0, 1);
    BusinessRun();
    // X1 has been uploaded by S1; headquarters then files it under S2.
    F->HqExec("update T_CHECKOUT set F_SHOPID = 'S2' where F_ID = 'X1'");
    TSynServerRule rule;
    // The digest columns come from the local side and are passed to the server call.
    const TPacketVariant columns = rule.GetCheckoutDigestColumnsByLocal();
    for (const QString shop : {"S1", "S2"}) {
        TPacketVariant used;
        // "'X1'" is a quoted key list; used receives the columns headquarters worked with.
        const TPacketVariant figures = rule.GetCheckoutDigestsByServer(shop, "'X1'", columns, used);
        ASSERT_TRUE(figures && used);
        // Asked for S1, X1 appears with zero counts and an empty digest. Asked for S2, it shows
        // its one receipt and two consumption lines, with a digest.
        EXPECT_EQ(PacketRows(figures, {"F_ID", "F_RECEIVECOUNT", "F_CONSUMECOUNT"}),
                  shop == "S1" ? "X1|0|0" : "X1|1|2");
        EXPECT_EQ(figures->Value(0, u"F_DIGEST").AsString().isEmpty(), shop == "S1");
        // 16, the same count as the entries of kBusinessTables.
        EXPECT_EQ(used->RowCount(), 16) << "the columns of every table of the digest";
    }
    TPacketVariant unused;
    // A key list holding more than quoted keys is refused with EShowNuvException.
    EXPECT_THROW(rule.GetCheckoutDigestsByServer("S1", "'X1' or 1=1", columns, unused), EShowNuvException);
}

// A cashier correcting waiting checkouts throughout the upload of a few hundred: values, lines added and
// taken away, payments, commissions. After the upload runs headquarters holds every checkout as the shop
// does, value for value; the check then finds nothing. Besides the cashier's own pace, every fifth
// checkout is changed between headquarters' commit and the shop's mark, so the race is met every time.
struct TEditRun {
    // Edits made by the cashier thread and by the hook at the mark together.
    int Edits = 0;
    // Screen lines reporting a checkout changed during its upload and left waiting.
    int ChangedLines = 0;
    int LostAfterUploads = 0;  // checkouts marked uploaded whose copy at headquarters differs
    // The same count as LostAfterUploads, taken after three rounds of check and upload.
    int LostAfterCheck = 0;
};

// Adds the row comparison and the simulated editing run; instantiated for both drivers further
// down.
class BusinessDataEditing : public BusinessDataUpload {
  protected:
    // Rows of every business table by F_ID, as comparable text (the marks left out).
    std::map<QString, QString> RowsById(db::TSqlConnection& aConn) {
        // Keys are "table id", so a key present on both sides names the same row; the two marks
        // are left out of the text.
        std::map<QString, QString> rows;
        for (const QString& table : kBusinessTables) {
            QSqlQuery query = aConn.Query("select * from " + table);
            while (query.next()) {
                const QSqlRecord record = query.record();
                QStringList fields;
                QString id;
                for (int i = 0; i < record.count(); ++i) {
                    const QString name = record.fieldName(i).toUpper();
                    if (name == "F_ID") id = query.value(i).toString();
                    if (name == "F_ISCHECKED" || name == "F_ISDATAUPLOAD") continue;
                    fields << name + "=" + Norm(query.value(i));
                }
                fields.sort();
                rows[table + " " + id] = fields.join(' ');
            }
        }
        return rows;
    }

    // The uploaded checkouts whose rows differ at headquarters (the simulator's keys begin with their
    // checkout's).
    int LostCheckouts() {
        const auto shop = RowsById(F->Shop());
        const auto hq = RowsById(F->Hq());
        std::set<QString> differ;
        // "T_CONSUME CO1-R1-K1" gives "CO1-R1-K1" and then "CO1".
        const auto checkoutOf = [](const QString& aKey) { return aKey.section(' ', 1).section('-', 0, 0); };
        for (const auto& [key, row] : shop) {
            const auto it = hq.find(key);
            // A row missing at headquarters or differing there counts against its checkout.
            if (it == hq.end() || it->second != row) differ.insert(checkoutOf(key));
        }
        // A row that only headquarters has also counts against its checkout.
        for (const auto& [key, row] : hq)
            if (!shop.count(key)) differ.insert(checkoutOf(key));
        int lost = 0;
        // Only checkouts the shop marks uploaded (1) count as lost; waiting ones will still go up.
        for (const QString& C : differ) lost += ShopState(C) == 1 ? 1 : 0;
        return lost;
    }

    TEditRun Run(TBusinessDataRule::TSafeguards aSafeguards) {
        // Seed 28 and a start on the 4th at 10:00 make the written checkouts repeatable.
        sim::TSimOptions options;
        options.ShopID = "S1";
        options.Seed = 28;
        options.Start = QDateTime(QDate(2026, 3, 4), QTime(10, 0));
        // Members go to headquarters; the writer prepares the shop and writes 300 checkouts
        // through the fixture's shop connection.
        sim::TSimCashier::WriteMembers(F->Hq(), options);
        sim::TSimCashier writer(F->Shop(), options);
        writer.PrepareShop();
        for (int i = 0; i < 300; ++i) writer.WriteCheckout();

        // The cashier at the counter, on a connection of its own.
        std::atomic<bool> stop{false};
        std::atomic<int> edits{0};
        // The cashier thread opens its own connection to shop.db with a 30 s busy wait, so its
        // writes wait on the upload's locks instead of failing.
        std::thread cashier([&] {
            db::TConnectParams params;
            params.Database = F->ShopFolder() + "shop.db";
            params.BusyTimeoutMs = 30000;
            db::TSqlConnection conn;
            conn.Open(params);
            sim::TSimOptions mine = options;
            // A seed of its own, so its edits differ from the writer's data.
            mine.Seed = 2828;
            sim::TSimCashier cashier(conn, mine);
            // A busy cashier: an edit of some waiting checkout every few milliseconds.
            std::mt19937 pick(28);
            // Picks come from an mt19937 seeded 28, though which checkouts are waiting at each
            // pick depends on timing.
            while (!stop) {
                const QStringList waiting = cashier.WaitingCheckouts();
                if (!waiting.isEmpty())
                    cashier.EditCheckout(waiting[static_cast<int>(pick() % waiting.size())]);
                edits = cashier.Edits();
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });
        // A second simulator on the fixture's connection makes the edits at the mark.
        sim::TSimCashier atTheMark(F->Shop(), options);
        int saved = 0;
        TBusinessDataRule rule;
        rule.SafeguardsForTests = aSafeguards;
        rule.OnDisplayBusinessDataLog = [this](const QString& aLine) { ScreenLines << aLine; };
        rule.AfterSaveForTests = [&](const QString& C) {
            // While the cashier still runs, every fifth saved checkout (saves 5, 10, 15 and so on)
            // is edited between its save and its mark.
            if (!stop && ++saved % 5 == 0) atTheMark.EditCheckout(C);
        };
        // All four types are uploaded without the check.
        const auto uploads = [&] {
            for (const QString& type : {businesstype::kPreMemberCheckout, businesstype::kPreNonMemberCheckout,
                                        businesstype::kNonMemberCheckout, businesstype::kMemberCheckout})
                rule.UpLoadBusinessData(type);
        };
        // Waiting means F_ISDATAUPLOAD 0 or 5.
        const auto waiting = [&] {
            return F->Shop()
                .SelectOne("select count(*) from T_CHECKOUT where F_ISDATAUPLOAD in (0, 5)")
                .toInt();
        };
        // Three passes while the cashier edits; after stop and join the shop no longer changes.
        for (int run = 0; run < 3; ++run) uploads();
        stop = true;
        cashier.join();
        // At most five more passes until nothing waits; the expectation below fails if something
        // still does.
        for (int run = 0; run < 5 && waiting() > 0; ++run) uploads();
        EXPECT_EQ(waiting(), 0);

        TEditRun result;
        result.Edits = edits + atTheMark.Edits();
        result.ChangedLines = static_cast<int>(ScreenLines.filter("上传期间本地已修改").size());
        // Measured before any check, to show what the uploads alone leave behind.
        result.LostAfterUploads = LostCheckouts();
        // Three rounds of check and then upload, so differences the check finds go up again.
        for (int run = 0; run < 3; ++run) {
            rule.CheckUpLoadBusinessData(businesstype::kNonMemberCheckout);
            rule.CheckUpLoadBusinessData(businesstype::kMemberCheckout);
            uploads();
        }
        result.LostAfterCheck = LostCheckouts();
        std::cout << "edits " << result.Edits << ", checkouts left waiting at their mark "
                  << result.ChangedLines << ", lost after the uploads " << result.LostAfterUploads
                  << ", after the check " << result.LostAfterCheck << std::endl;
        return result;
    }
};

TEST_P(BusinessDataEditing, ACashierEditingThroughoutTheUploadLosesNoEdit) {
    // The default safeguards.
    const TEditRun run = Run({});
    EXPECT_GT(run.Edits, 100);
    EXPECT_GT(run.ChangedLines, 0) << "an edit met the mark";
    EXPECT_EQ(run.LostAfterUploads, 0);
    EXPECT_EQ(run.LostAfterCheck, 0);
    // No checkout may end marked uploaded yet unchecked.
    EXPECT_EQ(F->Shop()
                  .SelectOne("select count(*) from T_CHECKOUT where F_ISDATAUPLOAD = 1 and F_ISCHECKED = 0")
                  .toInt(),
              0);
}

// The same with the mark by key alone, as it was: the upload loses the edits made while a checkout was
// with headquarters (the test above would fail), and only the content check brings them up again.
TEST_P(BusinessDataEditing, WithoutTheConditionalMarkTheUploadLosesEditsThatOnlyTheContentCheckFinds) {
    // Only the content check is on.
    const TEditRun run = Run({.ConditionalMark = false, .ContentCheck = true});
    EXPECT_GT(run.LostAfterUploads, 0);
    EXPECT_EQ(run.LostAfterCheck, 0);
}

// Neither guard: edits of values are lost for good (what the shops met).
TEST_P(BusinessDataEditing, WithNeitherGuardEditsAreLostForGood) {
    // Both switches off.
    const TEditRun run = Run({.ConditionalMark = false, .ContentCheck = false});
    EXPECT_GT(run.LostAfterUploads, 0);
    EXPECT_GT(run.LostAfterCheck, 0);
}

// Both drivers, with test names from DriverTestName.
INSTANTIATE_TEST_SUITE_P(Drivers, BusinessDataEditing,
                         ::testing::Values(db::TDriverKind::SQLite, db::TDriverKind::PostgreSQL),
                         [](const auto& aInfo) { return std::string(DriverTestName(aInfo.param)); });

TEST_P(BusinessDataUpload, TheCheckFindsMissingLinesAndTheNextRunSendsThemAgain) {
    SeedCheckout("CO1", "", 0, 1);
    SeedCheckout("CO2", "C1", 5, 1);
    // Both checkouts are uploaded and checked before the lines are removed at headquarters.
    BusinessRun();
    F->HqExec("delete from T_CONSUME where F_ID = 'CO1-R1-K2'");
    F->HqExec("delete from T_CONSUMEWORKER where F_ID = 'CO2-R1-W1'");
    // BusinessRun already checked both, so clearing the mark puts them before the check again.
    Shop("update T_CHECKOUT set F_ISCHECKED = 0");
    ScreenLines.clear();
    TBusinessDataRule rule;
    rule.OnDisplayBusinessDataLog = [this](const QString& aLine) { ScreenLines << aLine; };
    rule.CheckUpLoadBusinessData(businesstype::kNonMemberCheckout);
    rule.CheckUpLoadBusinessData(businesstype::kMemberCheckout);
    // Each checkout is reported with the kind of line it is short of.
    EXPECT_EQ(ScreenLines, (QStringList{"非会员结账单[CO1]上传检测:消费明细上传失败！",
                                        "会员结账单[CO2]上传检测:提成明细上传失败！"}));
    // Each returns to its own waiting state: 0 for non-member, 5 for member.
    EXPECT_EQ(ShopState("CO1"), 0);
    EXPECT_EQ(ShopState("CO2"), 5);
    // The balance after the first delivery.
    const QString balance = HqValue("select F_CANCOSTMONEY from T_CLIENT where F_ID = 'C1'");
    BusinessRun();
    ExpectHqEqualsShop();
    EXPECT_EQ(F->Shop().SelectOne("select count(*) from T_CHECKOUT where F_ISCHECKED = 1").toInt(), 2);
    EXPECT_EQ(HqValue("select F_CANCOSTMONEY from T_CLIENT where F_ID = 'C1'"), balance)
        << "a second delivery does not charge again";
}

// The counts come from headquarters for many checkouts at once: every checkout still gets its own verdict,
// in the shop's order, also at the edges of a batch and for keys that need quoting.
TEST_P(BusinessDataUpload, TheCheckOfABacklogJudgesEachCheckoutOnItsOwnCounts) {
    QStringList ids;
    // Keys B000 to B404, zero-padded to three digits.
    for (int i = 0; i < 405; ++i) ids << QString("B%1").arg(i, 3, 10, QLatin1Char('0'));
    // B007 is replaced by a key holding an apostrophe.
    ids[7] = "B'Q";
    // Both sides get identical rows in one transaction each. Every checkout is uploaded (1) and
    // unchecked, with two receipts, each holding one consumption and one commission line.
    for (auto* conn : {&F->Hq(), &F->Shop()}) {
        conn->StartTransaction();
        for (const QString& C : ids) {
            conn->Exec(
                "insert into T_CHECKOUT (F_ID, F_SHOPID, F_DATETIME, F_ISDATAUPLOAD, F_ISCHECKED) values "
                "(:id, "
                "'S1', '2026-03-04 12:00:00', 1, 0)",
                {{"id", C}});
            for (int r = 1; r <= 2; ++r) {
                const QString R = C + "-R" + QString::number(r);
                conn->Exec("insert into T_RECEIVE (F_ID, F_SHOPID, F_CHECKOUTID) values (:id, 'S1', :c)",
                           {{"id", R}, {"c", C}});
                conn->Exec("insert into T_CONSUME (F_ID, F_RECEIVEID, F_SHOPID) values (:id, :r, 'S1')",
                           {{"id", R + "-K"}, {"r", R}});
                conn->Exec(
                    "insert into T_CONSUMEWORKER (F_ID, F_RECEIVEID, F_CONSUMEID, F_SHOPID) values (:id, :r, "
                    ":k, 'S1')",
                    {{"id", R + "-W"}, {"r", R}, {"k", R + "-K"}});
            }
        }
        conn->Commit();
    }
    // Differences at the first and last checkout of a batch, at the start of the next, at the very end,
    // one that differs in every count (the receipts are reported), one where the shop has more, one that
    // differs in a value only (the shop's side of later batches is read beside headquarters').
    F->HqExec("delete from T_CONSUME where F_ID = 'B000-R1-K'");
    // With B000 first and B199 last of a batch and B200 first of the next, as the comment above
    // places them, a batch holds 200 checkouts.
    F->HqExec("delete from T_CONSUMEWORKER where F_ID = 'B199-R2-W'");
    F->HqExec("delete from T_CONSUME where F_ID = 'B200-R1-K'");
    // B404-R1 goes with its lines, so B404 differs in every count; the receipt count is the one
    // reported.
    F->HqExec("delete from T_CONSUMEWORKER where F_RECEIVEID = 'B404-R1'");
    F->HqExec("delete from T_CONSUME where F_RECEIVEID = 'B404-R1'");
    F->HqExec("delete from T_RECEIVE where F_ID = 'B404-R1'");
    // The doubled apostrophe addresses B'Q-R2, whose unlinking leaves B'Q a receipt short.
    F->HqExec("update T_RECEIVE set F_CHECKOUTID = NULL where F_ID = 'B''Q-R2'");
    // B300 has a line in the shop that headquarters lacks.
    Shop("insert into T_CONSUME (F_ID, F_RECEIVEID, F_SHOPID) values ('B300-R1-K2', 'B300-R1', 'S1')");
    // B350 differs in a value only.
    F->HqExec("update T_CONSUME set F_REMARK = 'x' where F_ID = 'B350-R2-K'");
    TBusinessDataRule rule;
    rule.OnDisplayBusinessDataLog = [this](const QString& aLine) { ScreenLines << aLine; };
    rule.CheckUpLoadBusinessData(businesstype::kNonMemberCheckout);

    // An empty text means a value mismatch; the others name the kind of line that differs.
    const std::map<QString, QString> failed = {
        {"B000", "消费明细"}, {"B199", "提成明细"}, {"B200", "消费明细"}, {"B300", "消费明细"},
        {"B404", "接待单"},   {"B'Q", "接待单"},    {"B350", ""}};
    QStringList expected;
    // One line per checkout, in the order of ids.
    for (const QString& C : ids) {
        const auto it = failed.find(C);
        expected << "非会员结账单[" + C + "]上传检测:" +
                        (it == failed.end()     ? QString("成功通过！")
                         : it->second.isEmpty() ? QString("内容与总部不一致！")
                                                : it->second + "上传失败！");
    }
    EXPECT_EQ(ScreenLines, expected);
    // 405 − 7 reported = 398 checked.
    EXPECT_EQ(F->Shop().SelectOne("select count(*) from T_CHECKOUT where F_ISCHECKED = 1").toInt(), 398);
    for (const auto& [C, what] : failed) {
        SCOPED_TRACE(C.toStdString());
        EXPECT_EQ(ShopState(C), 0);
    }
    // B201, next to the batch edge, passes and stays uploaded.
    EXPECT_EQ(ShopState("B201"), 1);
}

TEST_P(BusinessDataUpload, TheDayReconciliationFollowsABusinessDayPastMidnight) {
    // The clock stands at noon on the 5th.
    TFakeClock clock(QDateTime(QDate(2026, 3, 5), QTime(12, 0, 0)));
    TScopedClock useClock(clock);
    // 10:00 to 02:00: the 4th's day runs to 02:00 on the 5th.
    SeedCheckout("D1", "", 1, 1, "2026-03-04 23:00:00");
    // Checkouts are seeded as uploaded (1) and, below, checked.
    SeedCheckout("D2", "", 1, 1, "2026-03-05 01:30:00");
    SeedCheckout("D3", "", 1, 1, "2026-03-05 03:00:00");  // the next business day
    SeedCheckout("D4", "C1", 1, 1, "2026-03-04 11:00:00");
    Shop("update T_CHECKOUT set F_ISCHECKED = 1");
    // Headquarters has D4 without its receipt, and nothing else.
    F->HqExec(
        "insert into T_CHECKOUT (F_ID, F_SHOPID, F_CLIENTID, F_DATETIME, F_ISDATAUPLOAD, F_TYPE) values "
        "('D4', 'S1', 'C1', '2026-03-04 11:00:00', 1, '储值卡')");
    // Headquarters has D4 alone, without its receipt.
    TBusinessDataRule rule;
    rule.OnDisplayBusinessDataLog = [this](const QString& aLine) { ScreenLines << aLine; };
    rule.CheckUpLoadForLocalAndServer("2026-03-04");
    // The window 03-04 10:00 to 03-05 02:00 holds D1, D2 and D4 but not D3. Headquarters has 1
    // checkout of 3, so D1 and D2 are re-marked. It has 0 receipts of 3, so D1, D2 and D4 are
    // re-marked.
    EXPECT_EQ(
        ScreenLines,
        (QStringList{" *** 服务器和本地当日结账单数不一致: (服务器结账单数: 1;本地结账单数:3) *** ",
                     " *** 本地结账单[D1]重新标记状态-成功 *** ", " *** 本地结账单[D2]重新标记状态-成功 *** ",
                     " *** 服务器和本地当日接待单数不一致: (服务器接待单数: 0;本地接待单数:3) *** ",
                     " *** 本地结账单[D1]重新标记状态-成功 *** ", " *** 本地结账单[D2]重新标记状态-成功 *** ",
                     " *** 本地结账单[D4]重新标记状态-成功 *** "}));
    // D1 waits as non-member (0), D3 outside the day is untouched, and D4 waits as member (5) with
    // its check mark cleared.
    EXPECT_EQ(ShopState("D1"), 0);
    EXPECT_EQ(ShopState("D3"), 1);
    EXPECT_EQ(ShopState("D4"), 5);
    EXPECT_EQ(F->Shop().SelectOne("select F_ISCHECKED from T_CHECKOUT where F_ID = 'D4'").toInt(), 0);

    // Before 02:00 the day in progress is still the 4th's.
    clock.SetNow(QDateTime(QDate(2026, 3, 5), QTime(1, 0, 0)));
    // At 01:00 on the 5th the window for the 5th is 03-04 10:00 to 03-05 02:00, as
    // TheBusinessDayWindow shows for 01:59. BusinessRun first sends D1, D2 and D4.
    BusinessRun();
    ScreenLines.clear();
    rule.CheckUpLoadForLocalAndServer("2026-03-05");
    EXPECT_EQ(ScreenLines, QStringList{}) << "all of the 4th's business day is at headquarters";
    // A text that is not a date throws.
    EXPECT_THROW(rule.CheckUpLoadForLocalAndServer("kein Datum"), ENuvException);
}

TEST_P(BusinessDataUpload, FreeTeaBookingsSatisfactionCardsAndTheStamp) {
    // The clock stands on the 20th, in CO1's month.
    TFakeClock clock(QDateTime(QDate(2026, 3, 20), QTime(12, 0, 0)));
    TScopedClock useClock(clock);
    SeedCheckout("CO1", "", 0, 1, "2026-03-04 12:00:00");
    BusinessRun();
    // Free tea lost at headquarters is uploaded again for the month.
    F->HqExec("delete from T_GRATISTCONSUME");
    // Both the free-tea and the tea-bill rows are removed at headquarters.
    F->HqExec("delete from T_TEABILL");
    TBusinessDataRule rule;
    rule.OnDisplayBusinessDataLog = [this](const QString& aLine) { ScreenLines << aLine; };
    ScreenLines.clear();
    // The month is given by its first day. The count mismatch of 0 against 1 forces an upload,
    // after which both tables match again.
    rule.CheckAndUpLoadFreeTeaToServer("2026-03-01");
    EXPECT_EQ(ScreenLines,
              (QStringList{" *** 服务器和本地免费茶水数不一致: (服务器免费茶水数: 0;本地免费茶水数:1) *** ",
                           "强制上传免费茶水上传上传成功"}));
    ExpectHqEqualsShop();
    ScreenLines.clear();
    // With the counts equal, nothing is logged.
    rule.CheckAndUpLoadFreeTeaToServer("2026-03-01");
    EXPECT_EQ(ScreenLines, QStringList{});
    // The month as the window's field gives it.
    F->HqExec("delete from T_GRATISTCONSUME");
    // A month without a day is accepted as well.
    rule.CheckAndUpLoadFreeTeaToServer("2026-03");
    EXPECT_EQ(ScreenLines.size(), 2);
    EXPECT_EQ(ScreenLines.last(), "强制上传免费茶水上传上传成功");
    ScreenLines.clear();

    // Bookings: one without a receipt goes at once, one whose receipt is not at headquarters waits.
    Shop(
        "insert into T_DESTINE (F_ID, F_SHOPID, F_ReceiveID, F_NAME, F_ISCHECKED) values "
        "('B1', 'S1', NULL, '王五', 0), ('B2', 'S1', 'NOT-YET', '赵六', 0)");
    // Satisfaction scores: two of an uploaded line, one of a line whose checkout is not at headquarters.
    Shop(
        "insert into T_WORKERSATISFIED (F_ID, F_ConsumeWorkerID, F_SHOPID, F_SCORE, F_ISCHECKED) values "
        "('S1A', 'CO1-R1-W1', 'S1', 5, 0), ('S1B', 'CO1-R1-W1', 'S1', 4, 0), ('S2A', 'NOPE-W', 'S1', 3, 0)");
    ScreenLines.clear();
    // Satisfaction upload, its check, booking upload, its check; the expected lines follow this
    // order. Satisfaction lines name the commission line, not each score row.
    rule.UpLoadSatisfyCardData();
    rule.CheckUpLoadSatisfyCardData();
    rule.UpLoadDestineData();
    rule.CheckUpLoadDestineData();
    EXPECT_EQ(
        ScreenLines,
        (QStringList{"员工消费提成[CO1-R1-W1]满意卡上传成功", "员工消费提成[CO1-R1-W1]上传检测:成功通过！",
                     "员工消费提成[NOPE-W]上传检测:满意卡上传失败！", "预约记录[B1] 上传成功",
                     "预约记录[B1]上传检测:成功通过！", "预约记录[B2]上传检测:预约记录上传失败！"}));
    // The table argument carries a where clause: headquarters holds the shop's scores except S2A.
    EXPECT_EQ(Dump(F->Hq(), "T_WORKERSATISFIED", "F_ID", {"F_ISCHECKED"}),
              Dump(F->Shop(), "T_WORKERSATISFIED where F_ID <> 'S2A'", "F_ID", {"F_ISCHECKED"}));
    EXPECT_EQ(HqValue("select F_NAME from T_DESTINE where F_ID = 'B1'"), "王五");
    // Only B1 reached headquarters.
    EXPECT_EQ(HqValue("select count(*) from T_DESTINE"), "1");

    // The stamp, on both sides.
    for (auto* conn : {&F->Hq(), &F->Shop()}) {
        // A NULL stamp row on both sides.
        conn->Exec(
            "insert into T_WORKERQUEUEPARAMETER (F_ID, F_SHOPID, F_VALUE) values ('LastSynDateTime', 'S1', "
            "NULL)");
    }
    // Writes the clock's now to both sides.
    rule.UpdateLastSynDateTime();
    EXPECT_EQ(HqValue("select F_VALUE from T_WORKERQUEUEPARAMETER where F_ID = 'LastSynDateTime'"),
              "2026-03-20 12:00:00");
    EXPECT_EQ(F->Shop()
                  .SelectOne("select F_VALUE from T_WORKERQUEUEPARAMETER where F_ID = 'LastSynDateTime'")
                  .toString(),
              "2026-03-20 12:00:00");
}

INSTANTIATE_TEST_SUITE_P(Drivers, BusinessDataUpload,
                         ::testing::Values(db::TDriverKind::SQLite, db::TDriverKind::PostgreSQL),
                         [](const auto& aInfo) { return std::string(DriverTestName(aInfo.param)); });

// --- The shared routines on their own.

TEST(BusinessDataShared, TheVerificationWordRoundTripsAndRefusesOtherBalances) {
    const QString word = EncodeVerificationWord("C1", "899.5556", "Nuv5K");
    // The word comes out in upper case.
    EXPECT_EQ(word, word.toUpper());
    EXPECT_EQ(DecodeVerificationWord(word, "Nuv5K"), "[NuvClientID:C1,Money:899.5556]");
    EXPECT_TRUE(CheckVerificationWord(word, "C1", "899.5556", "Nuv5K"));
    // A balance one ten-thousandth off does not check.
    EXPECT_FALSE(CheckVerificationWord(word, "C1", "899.5557", "Nuv5K"));
    // Another key does not check either.
    EXPECT_FALSE(CheckVerificationWord(word, "C1", "899.5556", "OtherK"));
    // Dropping one character leaves an odd length, which decodes to empty text.
    EXPECT_EQ(DecodeVerificationWord(word.left(word.size() - 1), "Nuv5K"), "") << "odd length";
    // An empty word never checks.
    EXPECT_FALSE(CheckVerificationWord("", "C1", "0", "Nuv5K"));
}

TEST(BusinessDataShared, TheBusinessDayWindow) {
    struct TCase {
        const char* Start;
        const char* End;
        QTime Now;
        const char* ExpectedStart;
        const char* ExpectedEnd;
    };
    // A window that stays within one day keeps the given date whatever the time. One crossing
    // midnight runs from the 4th 10:00 to the 5th 02:00 at noon. At 01:59, and also at exactly
    // 02:00, it is the previous day's window. Equal start and end give 24 hours, and times without
    // seconds come back without seconds.
    const TCase cases[] = {
        {"08:00:00", "23:00:00", QTime(1, 0), "2026-03-04 08:00:00", "2026-03-04 23:00:00"},
        {"10:00:00", "02:00:00", QTime(12, 0), "2026-03-04 10:00:00", "2026-03-05 02:00:00"},
        {"10:00:00", "02:00:00", QTime(1, 59), "2026-03-03 10:00:00", "2026-03-04 02:00:00"},
        {"10:00:00", "02:00:00", QTime(2, 0), "2026-03-03 10:00:00", "2026-03-04 02:00:00"},
        {"06:00", "06:00", QTime(6, 1), "2026-03-04 06:00", "2026-03-05 06:00"},
    };
    for (const TCase& c : cases) {
        TSystemParameter p;
        p.BusinessStartTime = c.Start;
        p.BusinessEndTime = c.End;
        const TBusinessDayWindow w = BusinessDayWindow(QDate(2026, 3, 4), p, c.Now);
        EXPECT_EQ(w.Start, c.ExpectedStart);
        EXPECT_EQ(w.End, c.ExpectedEnd);
    }
}

TEST(BusinessDataShared, AMergeLeavesEveryChangeInTheCopysLog) {
    using dataset::TFieldDef;
    using dataset::TFieldType;
    const dataset::TFieldDefs defs{TFieldDef("F_ID", TFieldType::String, 10, true),
                                   TFieldDef("F_V", TFieldType::String, 10)};
    // The server has A, B and C; local has B, C with another value, and D.
    dataset::TDataPacket server(defs), local(defs);
    server.AddRow({"A", "1"});
    server.AddRow({"B", "2"});
    server.AddRow({"C", "3"});
    local.AddRow({"B", "2"});
    local.AddRow({"C", "x"});
    local.AddRow({"D", "4"});
    // The copy starts from the server's data and the source from the local data.
    dataset::TMemDataSet copy, source;
    copy.SetData(server);
    source.SetData(local);
    // Merges the local rows into the copy by F_ID, leaving each change in the copy's change log.
    MergeLocalIntoServerCopy("T", source, copy, "F_ID");
    const dataset::TDataPacket delta = copy.Delta();
    QStringList kinds;
    for (const auto& row : delta.Rows()) {
        // Kind number plus key, sorted so the delta's own order does not matter.
        kinds << QString::number(static_cast<int>(row.Kind)) + ":" + row.Current()[0].AsString();
    }
    kinds.sort();
    // Inserted D, modified C, deleted A; B untouched.
    EXPECT_EQ(kinds, (QStringList{"1:D", "2:C", "3:A"}));
    // After the merge the copy holds B, C and D, each quoted and comma-joined.
    EXPECT_EQ(GetQuotedIdList(copy), "'B','C','D'");
    // An apostrophe inside a key is doubled.
    EXPECT_EQ(QuotedId("O'Brien"), "'O''Brien'");
}

}  // namespace
}  // namespace nuv::test
