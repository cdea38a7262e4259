// Business data down and backed up, and the exchange of rooms, worker queue, commission settings, shift
// schedule and checkout applications, end to end against a real in-process headquarters (SQLite and
// PostgreSQL); faults in the middle of each download must leave the shop as it was or complete.
#include <gtest/gtest.h>
#include "TestEngine.h"

#include "HqFixture.h"
#include "data/EngineContextUnt.h"
#include "jobs/BusinessDataRuleUnt.h"
#include "jobs/RoomForShowJobUnt.h"
#include "jobs/SynAworkCheckoutRuleUnt.h"
#include "jobs/SynDisposeRuleUnt.h"
#include "platform/dataset/DeltaBundle.h"
#include "platform/dataset/ExactNumber.h"
#include "platform/db/DbError.h"
#include "platform/db/SelectPacket.h"
#include "platform/rpc/RpcDispatcher.h"
#include "sync/BatchSynServerRuleUnt.h"
#include "util/DateFormatUnt.h"
#include "util/NuvClock.h"
#include "util/NuvException.h"

#include <QRegularExpression>
#include <QSqlQuery>
#include <QSqlRecord>

#include <mutex>
#include <optional>

namespace nuv::test {
namespace {

// Brings a value to a text both databases give alike. NULL becomes "NULL" and a date-time becomes
// "yyyy-MM-dd HH:mm:ss". A text starting with a time stamp is cut to 19 characters with T made a
// space, so "2026-03-04T11:05:00.000" reads "2026-03-04 11:05:00".
QString Norm(const QVariant& aValue) {
    if (aValue.isNull()) return "NULL";
    if (aValue.typeId() == QMetaType::QDateTime) return aValue.toDateTime().toString("yyyy-MM-dd HH:mm:ss");
    QString text = aValue.toString();
    static const QRegularExpression stamp("^\\d{4}-\\d\\d-\\d\\d[ T]\\d\\d:\\d\\d:\\d\\d");
    if (stamp.match(text).hasMatch()) return text.left(19).replace('T', ' ');
    // Plain decimal texts are compared in TDecimal's text form rather than in the driver's. A text
    // that TDecimal cannot parse, and any other value, is kept as it is.
    static const QRegularExpression number("^-?\\d+(\\.\\d+)?$");
    if (number.match(text).hasMatch()) {
        if (auto d = dataset::TDecimal::Parse(text)) return d->ToString();
    }
    return text;
}

// The rows a filter selects, columns by name (upper case, sorted), rows in key order.
QString Dump(db::TSqlConnection& aConn, const QString& aTable, const QString& aWhere = "1 = 1") {
    // The filter is pasted into the statement text, and every table read this way needs an F_ID
    // column to order by.
    QSqlQuery query = aConn.Query("select * from " + aTable + " where " + aWhere + " order by F_ID");
    QStringList rows;
    while (query.next()) {
        const QSqlRecord record = query.record();
        QStringList fields;
        for (int i = 0; i < record.count(); ++i)
            fields << record.fieldName(i).toUpper() + "=" + Norm(query.value(i));
        fields.sort();
        rows << fields.join(' ');
    }
    return rows.join('\n');
}

// "a=b,c=d": the first two columns of every row of a query, rows in its order.
QString Pairs(db::TSqlConnection& aConn, const QString& aSql) {
    // Only the first two columns are read, and the rows come in the order the caller's SQL sets.
    QSqlQuery query = aConn.Query(aSql);
    QStringList rows;
    while (query.next()) rows << Norm(query.value(0)) + "=" + Norm(query.value(1));
    return rows.join(',');
}

// The tables SeedCheckout fills, which the cases compare or snapshot as one checkout's footprint.
const QStringList kCheckoutTables = {"T_CHECKOUT",
                                     "T_CHECKOUTPAYMENT",
                                     "T_CREDIT",
                                     "T_RECEIVE",
                                     "T_CONSUME",
                                     "T_CONSUMEWORKER",
                                     "T_WORKERQUEUESTATISTICS",
                                     "T_WORKERQUEUESTATISTICS_H"};

class BusinessDataDownload : public ::testing::TestWithParam<db::TDriverKind> {
  protected:
    void SetUp() override {
        // PostgreSQL cases are stopped by NUV_REQUIRE_PG before the fixture is built.
        if (GetParam() == db::TDriverKind::PostgreSQL) NUV_REQUIRE_PG();
        F.emplace(GetParam());
        Engine().SetCurrentShop("S1", "一店");
        // The business day runs from 10:00 to 02:00 the next morning. Today is the window the
        // clock's present time falls in, and the restore and pruning cases build their dates from
        // it.
        Engine().SystemParameters.BusinessStartTime = "10:00:00";
        Engine().SystemParameters.BusinessEndTime = "02:00:00";
        const QDateTime now = Clock().Now();
        Today = BusinessDayWindow(now.date(), Engine().SystemParameters, now.time());
        // Every line the rule shows is kept here, so Lines can count the lines containing a text.
        Rule.OnDisplayBusinessDataLog = [this](const QString& aLine) { ScreenLines << aLine; };
        // The server is stopped and started again through StartHq so that the fault hook wraps the
        // handlers.
        F->StopServer();
        StartHq();
    }
    void StartHq() {
        // The hook captures the shared fault list rather than the fixture, so FailAtHq changes
        // what the running server does without a restart.
        F->StartServer([faults = Faults](rpc::TRpcDispatcher& aDispatcher) {
            // Only these six commands can be made to fail; any other name given to FailAtHq has no
            // effect.
            for (const char* command :
                 {"TSynServerRule.GetConsumeWorkerDataByServerForUpLoad",
                  "TSynServerRule.GetWorkerQueueDataByShopIDByServer",
                  "TSynServerRule.SaveWorkerQueueForServer", "TSynServerRule.SaveByAllDeltaForServer",
                  "TSynServerRule.GetNotCheckoutReceiveFromRemote",
                  "TBatchSynServerRule.BatchBackupByBusiness"}) {
                // The real handler is copied before Replace so that the wrapper can forward to it.
                const rpc::TRpcHandler real = *aDispatcher.Find(command);
                aDispatcher.Replace(command, [real, faults, name = QString::fromLatin1(command)](
                                                 rpc::TRpcCallContext& aCall) {
                    {
                        // The lock is held only while the list is checked. A throw leaves the
                        // block and releases the lock, and the real handler runs unlocked.
                        std::lock_guard lock(faults->Lock);
                        if (faults->Commands.contains(name)) throw ENuvException("总部出错");
                    }
                    real(aCall);
                });
            }
        });
    }
    // The fixture goes first; the server's handlers hold their own copies of Faults.
    void TearDown() override { F.reset(); }

    void Shop(const QString& aSql, const db::TSqlParams& aParams = {}) { F->Shop().Exec(aSql, aParams); }
    void Hq(const QString& aSql, const db::TSqlParams& aParams = {}) { F->HqExec(aSql, aParams); }
    // Both helpers pass the single value through Norm, so shop and headquarters results compare as
    // text.
    QString ShopValue(const QString& aSql) { return Norm(F->Shop().SelectOne(aSql)); }
    QString HqValue(const QString& aSql) { return Norm(F->HqValue(aSql)); }
    // Counts screen lines containing aText anywhere, over every line since ScreenLines was last
    // cleared.
    int Lines(const QString& aText) { return static_cast<int>(ScreenLines.filter(aText).size()); }

    // A checkout with two receipts, a consumption and a commission line each, statistics, a payment and
    // a credit row, in the given database.
    static void SeedCheckout(db::TSqlConnection& aConn, const QString& C, const QString& aClient, int aState,
                             const QString& aDateTime, int aChecked = 1) {
        // C becomes the checkout id and the prefix of its rows. Receipts C-R1 and C-R2 are listed
        // space-separated in F_RECEIVEID. aState goes to F_ISDATAUPLOAD, aChecked to F_ISCHECKED,
        // and an empty client to NULL. The quotes in the remark check that such texts come through
        // unchanged.
        aConn.Exec(
            "insert into T_CHECKOUT (F_ID, F_SHOPID, F_CLIENTID, F_DATETIME, F_RECEIVEID, F_GATHERING, "
            "F_ISDATAUPLOAD, F_ISCHECKED, F_REMARK) values (:id, 'S1', :client, :dt, :r, 120.1234, :state, "
            ":checked, 'O''Brien \"单\"')",
            {{"id", C},
             {"client", aClient.isEmpty() ? QVariant() : QVariant(aClient)},
             {"dt", aDateTime},
             {"r", C + "-R1 " + C + "-R2"},
             {"state", aState},
             {"checked", aChecked}});
        // Each receipt gets line R-K, commission R-W on that line, and statistics R-Q and R-QH on
        // that commission. A checkout thus puts two rows in each of the five receipt tables and
        // one in T_CHECKOUTPAYMENT and T_CREDIT.
        for (const QString& R : {C + "-R1", C + "-R2"}) {
            aConn.Exec(
                "insert into T_RECEIVE (F_ID, F_SHOPID, F_CHECKOUTID, F_DATETIME, F_UPDATETIME) values (:id, "
                "'S1', :c, :dt, :dt)",
                {{"id", R}, {"c", C}, {"dt", aDateTime}});
            aConn.Exec(
                "insert into T_CONSUME (F_ID, F_RECEIVEID, F_SHOPID, F_GOODSID, F_PRICE, F_MONEY, F_ISTIME) "
                "values (:id, :r, 'S1', 'G1', 88.8888, 88.8888, 0)",
                {{"id", R + "-K"}, {"r", R}});
            aConn.Exec(
                "insert into T_CONSUMEWORKER (F_ID, F_RECEIVEID, F_CONSUMEID, F_SHOPID, F_WORKERID, "
                "F_COMMISSION) values (:id, :r, :k, 'S1', 'E1', 12.3456)",
                {{"id", R + "-W"}, {"r", R}, {"k", R + "-K"}});
            aConn.Exec(
                "insert into T_WORKERQUEUESTATISTICS (F_ID, F_CONSUMEWORKERID, F_RECEIVEID, F_SHOPID, "
                "F_TURNCOUNT) values (:id, :w, :r, 'S1', 1)",
                {{"id", R + "-Q"}, {"w", R + "-W"}, {"r", R}});
            aConn.Exec(
                "insert into T_WORKERQUEUESTATISTICS_H (F_ID, F_CONSUMEWORKERID, F_RECEIVEID, F_SHOPID) "
                "values (:id, :w, :r, 'S1')",
                {{"id", R + "-QH"}, {"w", R + "-W"}, {"r", R}});
        }
        aConn.Exec(
            "insert into T_CHECKOUTPAYMENT (F_ID, F_CHECKOUTID, F_SHOPID, F_TYPE, F_GATHERING) values (:id, "
            ":c, 'S1', '现金', 120.1234)",
            {{"id", C + "-PAY"}, {"c", C}});
        aConn.Exec(
            "insert into T_CREDIT (F_ID, F_CHECKOUTID, F_SHOPID, F_CREDITMONEY) values (:id, :c, 'S1', 5)",
            {{"id", C + "-CR"}, {"c", C}});
    }

    // An open receipt with one line of each kind.
    static void SeedOpenReceipt(db::TSqlConnection& aConn, const QString& R, const QString& aUpdate) {
        // A receipt with no F_CHECKOUTID, as the open receipts of these cases are. F_UPDATETIME is
        // the stamp the backup cases move forward to mark a change. It gets R-K, R-W and R-Q but
        // no T_WORKERQUEUESTATISTICS_H row.
        aConn.Exec(
            "insert into T_RECEIVE (F_ID, F_SHOPID, F_DATETIME, F_UPDATETIME) values (:id, 'S1', "
            "'2026-03-04 11:00:00', :u)",
            {{"id", R}, {"u", aUpdate}});
        aConn.Exec(
            "insert into T_CONSUME (F_ID, F_RECEIVEID, F_SHOPID, F_GOODSID, F_ISTIME) values (:id, :r, 'S1', "
            "'G1', 0)",
            {{"id", R + "-K"}, {"r", R}});
        aConn.Exec(
            "insert into T_CONSUMEWORKER (F_ID, F_RECEIVEID, F_CONSUMEID, F_SHOPID, F_WORKERID) values (:id, "
            ":r, :k, 'S1', 'E1')",
            {{"id", R + "-W"}, {"r", R}, {"k", R + "-K"}});
        aConn.Exec(
            "insert into T_WORKERQUEUESTATISTICS (F_ID, F_CONSUMEWORKERID, F_RECEIVEID, F_SHOPID) values "
            "(:id, :w, :r, 'S1')",
            {{"id", R + "-Q"}, {"w", R + "-W"}, {"r", R}});
    }

    void ExpectSame(const QStringList& aTables, const QString& aWhere = "1 = 1") {
        for (const QString& table : aTables) {
            // One trace per table, so a mismatch names its table; the same filter is applied to
            // both sides.
            SCOPED_TRACE(table.toStdString());
            EXPECT_EQ(Dump(F->Shop(), table, aWhere), Dump(F->Hq(), table, aWhere));
        }
    }
    // A text snapshot of the shop's tables, used to check that a failed download changed nothing.
    QString ShopAll(const QStringList& aTables) {
        QString all;
        for (const QString& table : aTables) all += table + ":\n" + Dump(F->Shop(), table) + "\n";
        return all;
    }

    // Headquarters' handlers that a test can make fail (without restarting the server).
    void FailAtHq(const QStringList& aCommands) {
        // The new list takes effect on the next call to one of the six wrapped commands; HealHq
        // clears it.
        std::lock_guard lock(Faults->Lock);
        Faults->Commands = aCommands;
    }
    void HealHq() { FailAtHq({}); }

    struct TFaults {
        std::mutex Lock;
        QStringList Commands;
    };
    // Shared because the server's handlers keep copies of it for as long as they live.
    std::shared_ptr<TFaults> Faults = std::make_shared<TFaults>();
    std::optional<THqFixture> F;
    TBusinessDayWindow Today;
    TBusinessDataRule Rule;
    QStringList ScreenLines;
};

TEST_P(BusinessDataDownload, AnEmptyShopIsRefilledByTheRestoreSequence) {
    // 11:30 on the first day of today's business window, which opens at 10:00. D1 and D2 fall in
    // the day the daily checkout download reads, and OLD's 2020 date does not.
    const QString inWindow = Today.Start.left(10) + " 11:30:00";
    SeedCheckout(F->Hq(), "PM", "C1", 2, "2026-03-01 12:00:00");
    SeedCheckout(F->Hq(), "PN", "", 2, "2026-03-01 12:30:00");
    SeedCheckout(F->Hq(), "D1", "", 1, inWindow);
    SeedCheckout(F->Hq(), "OLD", "", 1, "2020-01-01 12:00:00");  // outside the window: stays up
    SeedOpenReceipt(F->Hq(), "OR1", "2026-03-04 11:05:00");
    // PN's bill became D2 at headquarters: the receipts the pre-checkout download brings are D2's too.
    SeedCheckout(F->Hq(), "D2", "", 1, inWindow);
    // PN's receipt rows are removed from all five receipt tables, T_RECEIVE by its own id and the
    // others by F_RECEIVEID.
    for (const QString table : {"T_RECEIVE", "T_CONSUME", "T_CONSUMEWORKER", "T_WORKERQUEUESTATISTICS",
                                "T_WORKERQUEUESTATISTICS_H"}) {
        Hq("delete from " + table + " where " + (table == "T_RECEIVE" ? "F_ID" : "F_RECEIVEID") +
           " in ('PN-R1', 'PN-R2')");
    }
    // D2's receipts name PN as their earlier checkout.
    Hq("update T_RECEIVE set F_PRIORCHECKOUTID = 'PN' where F_ID in ('D2-R1', 'D2-R2')");
    // QX belongs to S2 and must not reach the shop.
    Hq("insert into T_WORKERQUEUE (F_ID, F_SHOPID, F_WORKERID, F_INDEX) values ('Q1', 'S1', 'E1', 1), ('Q2', "
       "'S1', 'E2', 2), ('QX', 'S2', 'E9', 1)");
    // Headquarters' room (state 2, three checked in) is expected to replace the shop's idle copy.
    Hq("insert into T_ROOM (F_ID, F_SHOPID, F_STATE, F_AMOUNT, F_CHECKINAMOUNT) values ('RM1', 'S1', 2, 4, "
       "3)");
    Shop(
        "insert into T_ROOM (F_ID, F_SHOPID, F_STATE, F_AMOUNT, F_CHECKINAMOUNT) values ('RM1', 'S1', 0, 4, "
        "0)");
    // The shop's single room row still counts as an empty database.
    ASSERT_TRUE(Rule.CheckIsEmptyDataBase());

    // The restore order: member and non-member pre-checkouts, backed-up open receipts, room
    // states, the queue, then the day's checkouts.
    Rule.DownLoadBusinessData(businesstype::kPreMemberCheckout);
    Rule.DownLoadBusinessData(businesstype::kPreNonMemberCheckout);
    Rule.DownLoadDataForBackupByBusiness();
    Rule.DownLoadDataForState();
    Rule.DownLoadDataForWorkerQueue();
    Rule.DownLoadBusinessData(businesstype::kDailyCheckout);

    EXPECT_FALSE(Rule.CheckIsEmptyDataBase());
    // OLD and its rows are left out, since they stay at headquarters only.
    ExpectSame(kCheckoutTables, "F_ID <> 'OLD' and F_ID not like 'OLD-%'");
    // Four checkouts: PM, PN, D1 and D2.
    EXPECT_EQ(ShopValue("select count(*) from T_CHECKOUT"), "4");
    EXPECT_EQ(Lines("每日结账单[D2]下载成功"), 1);
    // Only S1's queue rows arrive, so the shop matches headquarters filtered by shop.
    EXPECT_EQ(Dump(F->Shop(), "T_WORKERQUEUE"), Dump(F->Hq(), "T_WORKERQUEUE", "F_SHOPID = 'S1'"));
    EXPECT_EQ(Pairs(F->Shop(), "select F_STATE, F_CHECKINAMOUNT from T_ROOM"), "2=3");
    EXPECT_EQ(Lines("会员预结账单[PM]下载成功"), 1);
    EXPECT_EQ(Lines("每日结账单[D1]下载成功"), 1);
    EXPECT_EQ(Lines("接待单[OR1]下载成功"), 1);
    EXPECT_EQ(Lines("排钟表下载成功"), 1);

    // A second run finds everything in place: nothing downloaded twice.
    ScreenLines.clear();
    // On this rerun no line contains 下载, whether for a success or a failure.
    Rule.DownLoadBusinessData(businesstype::kDailyCheckout);
    Rule.DownLoadBusinessData(businesstype::kPreMemberCheckout);
    EXPECT_EQ(Lines("下载"), 0);
}

TEST_P(BusinessDataDownload, AFaultInTheMiddleOfADownloadLeavesTheShopAsItWas) {
    SeedCheckout(F->Hq(), "PM", "C1", 2, "2026-03-01 12:00:00");
    Hq("insert into T_WORKERQUEUE (F_ID, F_SHOPID, F_WORKERID, F_INDEX) values ('Q1', 'S1', 'E1', 1)");
    Shop(
        "insert into T_WORKERQUEUE (F_ID, F_SHOPID, F_WORKERID, F_INDEX) values ('L1', 'S1', 'E5', 7), "
        "('L2', 'S1', 'E6', 8)");
    // The snapshot includes the shop's own queue rows L1 and L2, and every fault must leave
    // exactly this.
    const QString before = ShopAll(kCheckoutTables + QStringList{"T_WORKERQUEUE"});
    struct TCase {
        const char* Name;
        std::function<void()> Fault;
        std::function<void()> Undo;
    };
    // Each fault is undone before the next case, so no two faults ever overlap.
    const std::vector<TCase> cases = {
        {"headquarters unreachable", [&] { F->StopServer(); }, [&] { StartHq(); }},
        {"a read fails half way",
         [&] {
             // Each download meets a failing read at headquarters.
             FailAtHq({"TSynServerRule.GetConsumeWorkerDataByServerForUpLoad",
                       "TSynServerRule.GetWorkerQueueDataByShopIDByServer"});
         },
         [&] { HealHq(); }},
        {"the shop's write fails",
         [&] {
             // The triggers abort inserts of commission lines and queue rows, so each download
             // fails inside the shop's write.
             Shop(
                 "create trigger TR_NO_LINES before insert on T_CONSUMEWORKER begin select raise(abort, "
                 "'disk "
                 "full'); end");
             Shop(
                 "create trigger TR_NO_QUEUE before insert on T_WORKERQUEUE begin select raise(abort, 'disk "
                 "full'); end");
         },
         [&] {
             Shop("drop trigger TR_NO_LINES");
             Shop("drop trigger TR_NO_QUEUE");
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Fault();
        // Whether a fault raises or is only reported on screen, the shop must still match the
        // snapshot.
        try {
            Rule.DownLoadBusinessData(businesstype::kPreMemberCheckout);
        } catch (const std::exception&) {
        }
        try {
            Rule.DownLoadDataForWorkerQueue();
        } catch (const std::exception&) {
        }
        EXPECT_EQ(ShopAll(kCheckoutTables + QStringList{"T_WORKERQUEUE"}), before);
        c.Undo();
    }
    // The counts are at least one because more than one case reports each failure.
    EXPECT_GE(Lines("会员预结账单[PM]下载失败"), 1);
    EXPECT_GE(Lines("排钟表下载失败"), 1);

    // With every fault undone the same downloads succeed, and the shop's queue L1, L2 is replaced
    // by headquarters' Q1.
    Rule.DownLoadBusinessData(businesstype::kPreMemberCheckout);
    Rule.DownLoadDataForWorkerQueue();
    ExpectSame(kCheckoutTables);
    EXPECT_EQ(Dump(F->Shop(), "T_WORKERQUEUE"), Dump(F->Hq(), "T_WORKERQUEUE"));
}

TEST_P(BusinessDataDownload, ABillChangedAtHeadquartersComesDownAndIsMarked) {
    // The three checkouts exist alike on both sides before headquarters changes them.
    for (auto* conn : {&F->Hq(), &F->Shop()}) {
        SeedCheckout(*conn, "CB", "", 1, "2026-03-01 12:00:00");
        SeedCheckout(*conn, "CC", "", 1, "2026-03-01 12:00:00");
        SeedCheckout(*conn, "CY", "", 1, "2026-03-01 12:00:00");
    }
    // CW exists only in the shop and is still waiting, with F_ISDATAUPLOAD 0.
    SeedCheckout(F->Shop(), "CW", "", 0, "2026-03-01 12:00:00");  // still waiting for its upload
    // Headquarters reopened CB's receipts, changed one line, dropped one and added one.
    Hq("update T_RECEIVE set F_CHECKOUTID = NULL where F_CHECKOUTID = 'CB'");
    Hq("delete from T_CHECKOUT where F_ID = 'CB'");
    Hq("update T_CONSUME set F_MONEY = 66 where F_ID = 'CB-R1-K'");
    Hq("delete from T_CONSUME where F_ID = 'CB-R2-K'");
    Hq("insert into T_CONSUME (F_ID, F_RECEIVEID, F_SHOPID, F_GOODSID, F_ISTIME) values ('CB-R2-K2', "
       "'CB-R2', "
       "'S1', 'G2', 0)");
    // CC: headquarters took the receipts away entirely.
    Hq("delete from T_RECEIVE where F_CHECKOUTID = 'CC'");
    // old lies well in the past. young is the real present time, not a fake clock's, so a log
    // stamped with it is as new as it can be.
    const QString old = "2026-01-01 10:00:00";
    const QString young = DateTimeText(QDateTime::currentDateTime());
    // Five logs: B1 for CB and B2 for CC, both old; B3 young and B5 old for CY, whose receipts
    // headquarters still holds checked out; and B4 old for CW, which waits in the shop.
    Shop(
        "insert into T_SYN_BILL (F_ID, F_SHOPID, F_TYPE, F_CHECKOUTID, F_RECEIVEIDS, F_DATETIME, F_ISHANDLE) "
        "values ('B1', 'S1', '改单', 'CB', 'CB-R1 CB-R2', :old, 0), ('B2', 'S1', '改单', 'CC', 'CC-R1 "
        "CC-R2', "
        ":old, 0), ('B3', 'S1', '改单', 'CY', 'CY-R1', :young, 0), ('B4', 'S1', '改单', 'CW', 'CW-R1', :old, "
        "0), ('B5', 'S1', '改单', 'CY', 'CY-R1 CY-R2', :old, 0)",
        {{"old", old}, {"young", young}});

    Rule.DownLoadChangedBillData();

    const QString cb = "F_ID like 'CB-%'";
    // CB's receipts and lines must match headquarters: the changed line at 66, CB-R2-K gone and
    // CB-R2-K2 added.
    EXPECT_EQ(Dump(F->Shop(), "T_RECEIVE", cb), Dump(F->Hq(), "T_RECEIVE", cb));
    EXPECT_EQ(Dump(F->Shop(), "T_CONSUME", cb), Dump(F->Hq(), "T_CONSUME", cb));
    // Both reopened checkouts leave the shop.
    EXPECT_EQ(ShopValue("select count(*) from T_CHECKOUT where F_ID in ('CB', 'CC')"), "0");
    // CC's two receipts stay in the shop with no checkout, and their lines stay too.
    EXPECT_EQ(ShopValue("select count(*) from T_RECEIVE where F_ID like 'CC-%' and F_CHECKOUTID is null"),
              "2");
    EXPECT_EQ(ShopValue("select count(*) from T_CONSUME where F_ID like 'CC-%'"), "2") << "the lines stay";
    // The expected handled states: 1 for the applied CB and CC, 2 for both CY logs, and 0 for
    // CW's.
    EXPECT_EQ(Pairs(F->Shop(), "select F_ID, F_ISHANDLE from T_SYN_BILL order by F_ID"),
              "B1=1,B2=1,B3=2,B4=0,B5=2")
        << "young rows wait, checked-out receipts mark the log skipped, a waiting checkout waits";
    // CW's two receipts keep their checkout.
    EXPECT_EQ(ShopValue("select count(*) from T_RECEIVE where F_CHECKOUTID = 'CW'"), "2");
    EXPECT_EQ(Lines("改单信息[结账单:CB 接待单:'CB-R1','CB-R2']下载成功"), 1);
}

TEST_P(BusinessDataDownload, ABillChangeForAWaitingCheckoutIsAppliedAndNotUploadedOver) {
    // CB was uploaded; headquarters then reopened it and changed a line, and the shop's copy was set back
    // to waiting (a check found the counts changed). The change is a minute old only later.
    for (auto* conn : {&F->Hq(), &F->Shop()}) SeedCheckout(*conn, "CB", "", 1, "2026-03-01 12:00:00", 0);
    // The shop's copy is set back to waiting for upload.
    Shop("update T_CHECKOUT set F_ISDATAUPLOAD = 0 where F_ID = 'CB'");
    Hq("update T_RECEIVE set F_CHECKOUTID = NULL where F_CHECKOUTID = 'CB'");
    Hq("delete from T_CHECKOUT where F_ID = 'CB'");
    Hq("update T_CONSUME set F_MONEY = 66 where F_ID = 'CB-R1-K'");
    Shop(
        "insert into T_SYN_BILL (F_ID, F_SHOPID, F_TYPE, F_CHECKOUTID, F_RECEIVEIDS, F_DATETIME, F_ISHANDLE) "
        "values ('B1', 'S1', '改单', 'CB', 'CB-R1 CB-R2', :young, 0)",
        {{"young", DateTimeText(QDateTime::currentDateTime())}});
    // One business run applies changed bills first, then uploads the four checkout kinds.
    const auto businessRun = [&] {
        Rule.DownLoadChangedBillData();
        for (const QString& type : {businesstype::kPreMemberCheckout, businesstype::kPreNonMemberCheckout,
                                    businesstype::kNonMemberCheckout, businesstype::kMemberCheckout}) {
            Rule.UpLoadBusinessData(type);
        }
    };
    // Headquarters' changed receipts and lines, kept to show that no upload replaces them.
    const QString changed =
        Dump(F->Hq(), "T_RECEIVE", "F_ID like 'CB-%'") + Dump(F->Hq(), "T_CONSUME", "F_ID like 'CB-%'");
    businessRun();
    // With the change still young, CB's upload is held back, with this line.
    EXPECT_EQ(Lines("非会员结账单[CB]有未处理的改单, 暂不上传"), 1);
    EXPECT_EQ(Dump(F->Hq(), "T_RECEIVE", "F_ID like 'CB-%'") + Dump(F->Hq(), "T_CONSUME", "F_ID like 'CB-%'"),
              changed)
        << "the shop's copy is not put back over headquarters' change";

    // Every change log is aged, so the next run applies CB's.
    Shop("update T_SYN_BILL set F_DATETIME = '2026-01-01 10:00:00'");
    businessRun();
    EXPECT_EQ(Lines("改单信息[结账单:CB 接待单:'CB-R1','CB-R2']下载成功"), 1);
    EXPECT_EQ(ShopValue("select F_ISHANDLE from T_SYN_BILL where F_ID = 'B1'"), "1");
    // CB's checkout is gone from the shop. Its receipts and lines now mirror headquarters', with
    // the line at 66, and headquarters' receipts remain without a checkout.
    EXPECT_EQ(ShopValue("select count(*) from T_CHECKOUT where F_ID = 'CB'"), "0");
    ExpectSame({"T_RECEIVE", "T_CONSUME", "T_CONSUMEWORKER"}, "F_ID like 'CB-%'");
    EXPECT_EQ(ShopValue("select F_MONEY from T_CONSUME where F_ID = 'CB-R1-K'"), "66");
    EXPECT_EQ(HqValue("select count(*) from T_RECEIVE where F_ID like 'CB-%' and F_CHECKOUTID is null"), "2");

    // CD: the shop has a line headquarters does not: nothing is applied or uploaded over, on screen each
    // run; once the shop's checkout counts as uploaded, headquarters' version is taken.
    for (auto* conn : {&F->Hq(), &F->Shop()}) SeedCheckout(*conn, "CD", "", 1, "2026-03-01 12:00:00", 0);
    Shop("update T_CHECKOUT set F_ISDATAUPLOAD = 0 where F_ID = 'CD'");
    Hq("update T_RECEIVE set F_CHECKOUTID = NULL where F_CHECKOUTID = 'CD'");
    Hq("delete from T_CHECKOUT where F_ID = 'CD'");
    // CD-R2-K is the line the shop keeps and headquarters no longer has.
    Hq("delete from T_CONSUME where F_ID = 'CD-R2-K'");
    Shop(
        "insert into T_SYN_BILL (F_ID, F_SHOPID, F_TYPE, F_CHECKOUTID, F_RECEIVEIDS, F_DATETIME, F_ISHANDLE) "
        "values ('B2', 'S1', '改单', 'CD', 'CD-R1 CD-R2', '2026-01-01 10:00:00', 0)");
    ScreenLines.clear();
    // Two runs, each showing both the held download and the held upload, hence the counts of 2.
    businessRun();
    businessRun();
    EXPECT_EQ(
        Lines("改单信息[结账单:CD 接待单:'CD-R1','CD-R2']暂不下载: 结账单在门店等待上传, 总部没有门店的记录 "
              "CD-R2-K"),
        2);
    EXPECT_EQ(Lines("非会员结账单[CD]有未处理的改单, 暂不上传"), 2);
    EXPECT_EQ(ShopValue("select count(*) from T_CONSUME where F_ID = 'CD-R2-K'"), "1");
    EXPECT_EQ(HqValue("select count(*) from T_CHECKOUT where F_ID = 'CD'"), "0");
    // Once CD counts as uploaded, the next run takes headquarters' version and CD-R2-K goes from
    // the shop.
    Shop("update T_CHECKOUT set F_ISDATAUPLOAD = 1 where F_ID = 'CD'");
    businessRun();
    EXPECT_EQ(ShopValue("select F_ISHANDLE from T_SYN_BILL where F_ID = 'B2'"), "1");
    ExpectSame({"T_RECEIVE", "T_CONSUME"}, "F_ID like 'CD-%'");
}

TEST_P(BusinessDataDownload, OpenReceiptsAreBackedUpOnceAndAgainWhenTheyChange) {
    SeedOpenReceipt(F->Shop(), "OB1", "2026-03-04 11:05:00");
    SeedOpenReceipt(F->Shop(), "OB2", "2026-03-04 11:06:00");
    // The first backup sends both receipts and shows two success lines.
    Rule.UploadDataForBackupByBusiness();
    const QString open = "F_ID like 'OB%'";
    for (const QString table : {"T_RECEIVE", "T_CONSUME", "T_CONSUMEWORKER", "T_WORKERQUEUESTATISTICS"}) {
        SCOPED_TRACE(table.toStdString());
        EXPECT_EQ(Dump(F->Shop(), table, open), Dump(F->Hq(), table, open));
    }
    EXPECT_EQ(Lines("备份成功"), 2);

    ScreenLines.clear();
    // Neither the button's backup nor the timer's sends a receipt whose stamp has not moved.
    Rule.UploadDataForBackupByBusiness();
    Rule.BatchBackupByBusiness();
    EXPECT_EQ(Lines("备份"), 0) << "unchanged receipts are not sent again";
    // A change made while the send fails is sent by the next run.
    Shop("update T_RECEIVE set F_UPDATETIME = '2026-03-04 11:10:00' where F_ID = 'OB2'");
    Shop(
        "insert into T_CONSUME (F_ID, F_RECEIVEID, F_SHOPID, F_GOODSID, F_ISTIME) values ('OB2-K2', 'OB2', "
        "'S1', 'G2', 0)");
    FailAtHq({"TBatchSynServerRule.BatchBackupByBusiness"});
    EXPECT_THROW(Rule.BatchBackupByBusiness(), std::exception);
    HealHq();
    Rule.BatchBackupByBusiness();
    EXPECT_EQ(HqValue("select count(*) from T_CONSUME where F_ID = 'OB2-K2'"), "1");
    EXPECT_EQ(Lines("接待单[OB2]备份成功"), 1);

    ScreenLines.clear();
    // OB1 loses its only line and commission. Only OB1 is sent, and headquarters drops the line as
    // well.
    Shop("update T_RECEIVE set F_UPDATETIME = '2026-03-04 11:30:00' where F_ID = 'OB1'");
    Shop("delete from T_CONSUMEWORKER where F_ID = 'OB1-W'");
    Shop("delete from T_CONSUME where F_ID = 'OB1-K'");
    Rule.UploadDataForBackupByBusiness();
    EXPECT_EQ(Lines("接待单[OB1]备份成功"), 1);
    EXPECT_EQ(Lines("接待单[OB2]"), 0);
    EXPECT_EQ(HqValue("select count(*) from T_CONSUME where F_RECEIVEID = 'OB1'"), "0");

    // A receipt deleted in the shop while open goes at headquarters too; a pruned checkout's does not.
    SeedCheckout(F->Hq(), "HC", "", 1, "2026-03-01 12:00:00");
    SeedCheckout(F->Shop(), "HC", "", 1, "2026-03-01 12:00:00");
    Shop("delete from T_RECEIVE where F_ID in ('OB2', 'HC-R1')");
    Rule.UploadDataForBackupByBusiness();
    EXPECT_EQ(HqValue("select count(*) from T_RECEIVE where F_ID = 'OB2'"), "0");
    EXPECT_EQ(HqValue("select count(*) from T_RECEIVE where F_ID = 'HC-R1'"), "1");

    // Headquarters deleted an open receipt and a checked-out one: the shop follows for the open one only.
    Hq("delete from T_RECEIVE where F_ID in ('OB1', 'HC-R2')");
    Rule.UploadDataForBackupByBusiness();
    // OB1 goes from the shop, while HC-R2 stays because its receipt is checked out.
    EXPECT_EQ(ShopValue("select count(*) from T_RECEIVE where F_ID = 'OB1'"), "0");
    EXPECT_EQ(ShopValue("select count(*) from T_RECEIVE where F_ID = 'HC-R2'"), "1");
    EXPECT_EQ(HqValue("select count(*) from T_RECEIVE where F_ID = 'OB1'"), "0") << "not sent back up";
}

TEST_P(BusinessDataDownload, TheTimerBackupIsAppliedByHeadquartersAsOneReceiptInOneTransaction) {
    SeedOpenReceipt(F->Shop(), "TB", "2026-03-04 11:05:00");
    // The first timer backup puts TB's rows at headquarters as they are in the shop.
    Rule.BatchBackupByBusiness();
    ExpectSame({"T_RECEIVE", "T_CONSUME", "T_CONSUMEWORKER", "T_WORKERQUEUESTATISTICS"}, "F_ID like 'TB%'");
    EXPECT_EQ(Lines("接待单[TB]备份成功"), 1);

    // The shop drops a line and a commission and adds a line; headquarters relinked the commission line.
    Hq("insert into T_CONSUMEWORKER (F_ID, F_RECEIVEID, F_CONSUMEID, F_SHOPID, F_WORKERID) values ('TB-W2', "
       "'TB', 'TB-K', 'S1', 'E2')");
    Hq("update T_WORKERQUEUESTATISTICS set F_CONSUMEWORKERID = 'TB-W2' where F_ID = 'TB-Q'");
    Shop("delete from T_WORKERQUEUESTATISTICS where F_ID = 'TB-Q'");
    Shop("update T_CONSUMEWORKER set F_CONSUMEID = 'TB-K2', F_WORKERID = 'E9' where F_ID = 'TB-W'");
    Shop(
        "insert into T_CONSUME (F_ID, F_RECEIVEID, F_SHOPID, F_GOODSID, F_ISTIME) values ('TB-K2', 'TB', "
        "'S1', 'G2', 0)");
    Shop("delete from T_CONSUME where F_ID = 'TB-K'");
    Shop("update T_RECEIVE set F_UPDATETIME = '2026-03-04 11:20:00' where F_ID = 'TB'");

    // A failing write half way leaves headquarters as it was; the receipt is sent again next time.
    const QString before = Dump(F->Hq(), "T_CONSUME", "F_RECEIVEID = 'TB'") +
                           Dump(F->Hq(), "T_CONSUMEWORKER", "F_RECEIVEID = 'TB'");
    // The hook is given each statement headquarters runs and throws on any update of
    // T_CONSUMEWORKER. The save then fails part of the way, and the rows and the stamp must be as
    // they were.
    F->HqFaults().Set([](const QString& aSql) {
        if (aSql.contains("T_CONSUMEWORKER", Qt::CaseInsensitive) &&
            aSql.startsWith("update", Qt::CaseInsensitive))
            throw db::EDbException("injected fault");
    });
    Rule.BatchBackupByBusiness();
    // The hook is cleared at once so that the retry is not affected.
    F->HqFaults().Set({});
    EXPECT_EQ(Lines("接待单[TB]备份失败"), 1);
    EXPECT_EQ(Dump(F->Hq(), "T_CONSUME", "F_RECEIVEID = 'TB'") +
                  Dump(F->Hq(), "T_CONSUMEWORKER", "F_RECEIVEID = 'TB'"),
              before);
    // The stamp did not move, so the receipt still counts as unsent and the next run sends it
    // again.
    EXPECT_EQ(HqValue("select F_UPDATETIME from T_RECEIVE where F_ID = 'TB'"), "2026-03-04 11:05:00");

    Rule.BatchBackupByBusiness();
    EXPECT_EQ(Lines("接待单[TB]备份成功"), 2);
    EXPECT_EQ(HqValue("select F_UPDATETIME from T_RECEIVE where F_ID = 'TB'"), "2026-03-04 11:20:00");
    EXPECT_EQ(Pairs(F->Hq(), "select F_ID, F_GOODSID from T_CONSUME where F_RECEIVEID = 'TB' order by F_ID"),
              "TB-K2=G2")
        << "lines follow the shop";
    EXPECT_EQ(Pairs(F->Hq(),
                    "select F_ID, F_CONSUMEID from T_CONSUMEWORKER where F_RECEIVEID = 'TB' order by "
                    "F_ID"),
              "TB-W=TB-K,TB-W2=TB-K")
        << "commissions the shop no longer has stay, and keep headquarters' line";
    // The shop's worker on TB-W is taken though its line link is not. TB-Q, deleted in the shop,
    // keeps headquarters' link to TB-W2.
    EXPECT_EQ(HqValue("select F_WORKERID from T_CONSUMEWORKER where F_ID = 'TB-W'"), "E9");
    EXPECT_EQ(HqValue("select F_CONSUMEWORKERID from T_WORKERQUEUESTATISTICS where F_ID = 'TB-Q'"), "TB-W2");

    ScreenLines.clear();
    Rule.BatchBackupByBusiness();
    EXPECT_EQ(Lines("备份"), 0) << "an unchanged receipt is not sent again";

    // Headquarters holds the receipt as checked out: an open copy does not overwrite it.
    Hq("update T_RECEIVE set F_CHECKOUTID = 'TC' where F_ID = 'TB'");
    Shop("update T_RECEIVE set F_UPDATETIME = '2026-03-04 11:40:00' where F_ID = 'TB'");
    Shop("delete from T_CONSUME where F_ID = 'TB-K2'");
    Rule.BatchBackupByBusiness();
    // The backup is refused with a failure line, and TB-K2 and the 11:20 stamp stay at
    // headquarters.
    EXPECT_EQ(Lines("接待单[TB]备份失败"), 1);
    EXPECT_EQ(HqValue("select count(*) from T_CONSUME where F_ID = 'TB-K2'"), "1");
    EXPECT_EQ(HqValue("select F_UPDATETIME from T_RECEIVE where F_ID = 'TB'"), "2026-03-04 11:20:00");
}

TEST_P(BusinessDataDownload, NeitherBackupOverwritesAReceiptHeadquartersHoldsCheckedOut) {
    // The button's backup (merged table by table) and the timer's (whole packets) alike.
    for (const bool batch : {false, true}) {
        const QString R = batch ? "KB" : "KU";
        SCOPED_TRACE(R.toStdString());
        // Headquarters holds R under checkout KC with its line. The shop's newer open copy has no
        // lines, so an overwrite would show as lost lines or a changed receipt row.
        SeedOpenReceipt(F->Hq(), R, "2026-03-04 11:00:00");
        Hq("update T_RECEIVE set F_CHECKOUTID = 'KC' where F_ID = :r", {{"r", R}});
        SeedOpenReceipt(F->Shop(), R, "2026-03-04 11:05:00");
        Shop("delete from T_CONSUME where F_RECEIVEID = :r", {{"r", R}});
        const QString before = Dump(F->Hq(), "T_RECEIVE", "F_ID = '" + R + "'") +
                               Dump(F->Hq(), "T_CONSUME", "F_RECEIVEID = '" + R + "'");
        ScreenLines.clear();
        if (batch) {
            Rule.BatchBackupByBusiness();
        } else {
            Rule.UploadDataForBackupByBusiness();
        }
        // Each backup shows one failure line for the receipt and leaves both of headquarters'
        // tables as they were.
        EXPECT_EQ(Lines("接待单[" + R + "]备份失败"), 1);
        EXPECT_EQ(Dump(F->Hq(), "T_RECEIVE", "F_ID = '" + R + "'") +
                      Dump(F->Hq(), "T_CONSUME", "F_RECEIVEID = '" + R + "'"),
                  before)
            << "the sale at headquarters keeps its checkout and its lines";
    }
}

TEST_P(BusinessDataDownload, TheLastLineRemovedFromAnOpenReceiptGoesAtHeadquartersToo) {
    SeedOpenReceipt(F->Shop(), "LL", "2026-03-04 11:05:00");
    Rule.BatchBackupByBusiness();
    ASSERT_EQ(HqValue("select count(*) from T_CONSUME where F_RECEIVEID = 'LL'"), "1");
    // The shop empties the receipt and moves its stamp, so the backup sends a receipt with no
    // lines.
    Shop("delete from T_CONSUME where F_RECEIVEID = 'LL'");
    Shop("update T_RECEIVE set F_UPDATETIME = '2026-03-04 11:20:00' where F_ID = 'LL'");
    Rule.BatchBackupByBusiness();
    // The count covers both runs' success lines.
    EXPECT_EQ(Lines("接待单[LL]备份成功"), 2);
    EXPECT_EQ(HqValue("select count(*) from T_CONSUME where F_RECEIVEID = 'LL'"), "0");
    // A restore from headquarters' backup does not bring the line back.
    Rule.DownLoadDataForBackupByBusiness();
    EXPECT_EQ(ShopValue("select count(*) from T_CONSUME where F_RECEIVEID = 'LL'"), "0");
}

TEST_P(BusinessDataDownload, EachEngineKeepsItsOwnMemoryOfBackedUpReceipts) {
    SeedOpenReceipt(F->Shop(), "EM", "2026-03-04 11:05:00");
    Rule.BatchBackupByBusiness();
    ASSERT_EQ(Lines("接待单[EM]备份成功"), 1);
    Hq("delete from T_RECEIVE where F_ID = 'EM'");  // headquarters lost its copy
    // The second run sends nothing, because this engine remembers the version it sent even though
    // headquarters lost it.
    Rule.BatchBackupByBusiness();
    EXPECT_EQ(HqValue("select count(*) from T_RECEIVE where F_ID = 'EM'"), "0")
        << "this engine knows the version as sent";
    // Another engine in the same process (another shop of a load run, or the program started again)
    // compares every open receipt with headquarters once.
    TEngineContext other;
    // The other engine shares the current one's pools, parameters and mode, but not its record of
    // sent receipts.
    other.SetCurrentShop("S1", "一店");
    other.SetLocalPool(Engine().LocalPool());
    other.SetMemoryPool(Engine().MemoryPool());
    other.SetRemotePool(Engine().RemotePool());
    other.SystemParameters = Engine().SystemParameters;
    other.RemoteMode = Engine().RemoteMode;
    other.IsLocalHost = Engine().IsLocalHost;
    {
        // The scope makes other the current engine while the new rule runs, and ends before the
        // checks.
        TEngineScope scope(other);
        TBusinessDataRule rule;
        rule.OnDisplayBusinessDataLog = [this](const QString& aLine) { ScreenLines << aLine; };
        rule.BatchBackupByBusiness();
    }
    // The fresh engine found EM missing at headquarters and sent it.
    EXPECT_EQ(Lines("接待单[EM]备份成功"), 2);
    EXPECT_EQ(HqValue("select count(*) from T_RECEIVE where F_ID = 'EM'"), "1");
}

TEST_P(BusinessDataDownload, TheWholePacketBackupRefusesMalformedBundles) {
    // Headquarters' rule is called in process, with no RPC and no shop-side rule in between.
    TBatchSynServerRule rule;
    const auto send = [&](const std::vector<std::pair<QString, dataset::TDataPacket>>& aParts) {
        dataset::TMemDataSet bundle;
        dataset::CreateDeltaBundle(bundle);
        for (const auto& [table, rows] : aParts) dataset::AddTablePacket(bundle, table, rows);
        std::int32_t errors = -1;
        QString message;
        rule.BatchBackupByBusiness(bundle.DataPacket(), errors, message);
        return std::make_pair(errors, message);
    };
    SeedOpenReceipt(F->Shop(), "MB", "2026-03-04 11:05:00");
    const dataset::TDataPacket receipt =
        db::SelectPacket(F->Shop(), "select * from T_RECEIVE where F_ID = 'MB'");
    const dataset::TDataPacket lines =
        db::SelectPacket(F->Shop(), "select * from T_CONSUME where F_RECEIVEID = 'MB'");
    // Three bundles that must be refused: one with no T_RECEIVE, one with a table outside the
    // receipt's kind, and one with a table given twice.
    const struct {
        const char* Name;
        std::vector<std::pair<QString, dataset::TDataPacket>> Parts;
    } cases[] = {
        {"no receipt", {{"T_CONSUME", lines}}},
        {"a table of another kind", {{"T_RECEIVE", receipt}, {"T_CHECKOUT", lines}}},
        {"a table twice", {{"T_RECEIVE", receipt}, {"T_CONSUME", lines}, {"T_CONSUME", lines}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto [errors, message] = send(c.Parts);
        EXPECT_NE(errors, 0);
        EXPECT_FALSE(message.isEmpty());
    }
    // None of the refused bundles stored the receipt.
    EXPECT_EQ(HqValue("select count(*) from T_RECEIVE where F_ID = 'MB'"), "0");
    // The same receipt with its lines, each given once, is accepted with zero errors.
    EXPECT_EQ(send({{"T_RECEIVE", receipt}, {"T_CONSUME", lines}}).first, 0);
    EXPECT_EQ(HqValue("select count(*) from T_CONSUME where F_RECEIVEID = 'MB'"), "1");
}

TEST_P(BusinessDataDownload, RemovalRequestsEndInTheirStateOnlyWhenTheStateIsSaved) {
    // RA and RB are open receipts at headquarters. RZ exists nowhere, so A2's request cannot be
    // carried out.
    SeedOpenReceipt(F->Hq(), "RA", "2026-03-04 11:05:00");
    SeedOpenReceipt(F->Hq(), "RB", "2026-03-04 11:05:00");
    Shop(
        "insert into T_SYN_RECEIVEACTION (F_ID, F_SHOPID, F_RECEIVEID, F_STATE, F_REMARK) values ('A1', "
        "'S1', "
        "'RA', 0, '作废'), ('A2', 'S1', 'RZ', 0, NULL)");
    const auto states = [&] {
        return Pairs(F->Shop(), "select F_ID, F_STATE from T_SYN_RECEIVEACTION order by F_ID");
    };

    // Headquarters' read fails: nothing changes, the frame is closed.
    FailAtHq({"TSynServerRule.GetNotCheckoutReceiveFromRemote"});
    EXPECT_THROW(Rule.RemoveRemoteReceive(), std::exception);
    HealHq();
    EXPECT_EQ(states(), "A1=0,A2=0");
    // Even when it fails the run shows its closing line.
    EXPECT_EQ(ScreenLines.last(), "---移除远程接待单结束----");

    // The state save fails: the requests stay pending.
    Shop(
        "create trigger TR_NO_STATE before update on T_SYN_RECEIVEACTION begin select raise(abort, 'disk "
        "full'); end");
    // The removal at headquarters goes through but the state update aborts. Both requests stay 0,
    // and the line names RA.
    Rule.RemoveRemoteReceive();
    EXPECT_EQ(states(), "A1=0,A2=0");
    EXPECT_EQ(Lines("移除接待单成功,更新状态失败:'RA'"), 1);
    Shop("drop trigger TR_NO_STATE");

    EXPECT_EQ(HqValue("select count(*) from T_RECEIVE where F_ID = 'RA'"), "0")
        << "the removal itself was done";
    // The next run finds RA gone at headquarters and closes both requests.
    Rule.RemoveRemoteReceive();
    // State 2 closes a request whose receipt is no longer at headquarters, A2's included.
    EXPECT_EQ(states(), "A1=2,A2=2");
    EXPECT_EQ(Lines("无可移除接待单, 更新状态成功:"), 1);

    Shop(
        "insert into T_SYN_RECEIVEACTION (F_ID, F_SHOPID, F_RECEIVEID, F_STATE, F_REMARK) values ('A3', "
        "'S1', "
        "'RB', 0, '作废')");
    // RB is removed: its request goes to state 1 and " 移除远程" is added to its remark. RB's line is
    // still at headquarters, with a count of 1.
    Rule.RemoveRemoteReceive();
    EXPECT_EQ(states(), "A1=2,A2=2,A3=1");
    EXPECT_EQ(ShopValue("select F_REMARK from T_SYN_RECEIVEACTION where F_ID = 'A3'"), "作废 移除远程");
    EXPECT_EQ(HqValue("select count(*) from T_RECEIVE where F_ID = 'RB'"), "0");
    EXPECT_EQ(HqValue("select count(*) from T_CONSUME where F_RECEIVEID = 'RB'"), "1");
    // Counted over every run since the case began, RZ has been reported twice.
    EXPECT_EQ(Lines("接待单 RZ 不存在于远程服务器, 未上传"), 2);
    EXPECT_EQ(Lines("移除接待单成功, 更新状态成功:'RB'"), 1);

    ScreenLines.clear();
    // With no pending requests the run shows only its frame and the note that historical receipts
    // are not considered.
    Rule.RemoveRemoteReceive();
    EXPECT_EQ(ScreenLines,
              QStringList({"---开始移除远程接待单----", "没有需要移除的接待单, 历史接待单不在其列",
                           "---移除远程接待单结束----"}));
}

TEST_P(BusinessDataDownload, OnlyVerifiedCheckoutsOlderThanTheKeptPeriodArePruned) {
    // Checkouts older than 30 days become candidates for pruning.
    Engine().ShopParameters.InputDeleteCheckOutDays = 30;
    // Both dates follow from the business day: 40 days back is past the kept period, 5 days back
    // is within it.
    const QString old = DateText(Today.Day.addDays(-40)) + " 12:00:00";
    const QString recent = DateText(Today.Day.addDays(-5)) + " 12:00:00";
    SeedCheckout(F->Shop(), "OV", "", 1, old, 1);
    SeedCheckout(F->Shop(), "OU", "", 1, old, 0);  // uploaded, not verified
    SeedCheckout(F->Shop(), "OW", "", 0, old, 0);  // never uploaded
    SeedCheckout(F->Shop(), "RV", "", 1, recent, 1);
    // Only OV is old, uploaded and verified. OU (not verified), OW (never uploaded) and RV
    // (recent) stay, with all six of their receipts.
    Rule.DeleteCheckOutDataBySelf();
    EXPECT_EQ(Pairs(F->Shop(), "select F_ID, F_ISDATAUPLOAD from T_CHECKOUT order by F_ID"),
              "OU=1,OW=0,RV=1");
    EXPECT_EQ(ShopValue("select count(*) from T_RECEIVE where F_CHECKOUTID = 'OV'"), "0");
    EXPECT_EQ(ShopValue("select count(*) from T_CREDIT where F_CHECKOUTID = 'OV'"), "0");
    EXPECT_EQ(ShopValue("select count(*) from T_RECEIVE where F_CHECKOUTID in ('OU', 'OW', 'RV')"), "6");
    // The cutoff shown is 30 days before the business day, at its 10:00 start.
    EXPECT_EQ(Lines("清空本地[" + DateText(Today.Day.addDays(-30)) + " 10:00:00]前的结账单成功"), 1);
}

TEST_P(BusinessDataDownload, RoomStatesQueueAndCommissionSettingsRoundTrip) {
    Hq("insert into T_ROOM (F_ID, F_SHOPID, F_STATE, F_AMOUNT, F_CHECKINAMOUNT) values ('RM1', 'S1', 0, 4, "
       "0)");
    Shop(
        "insert into T_ROOM (F_ID, F_SHOPID, F_STATE, F_AMOUNT, F_CHECKINAMOUNT) values ('RM1', 'S1', 1, 4, "
        "2), ('RM2', 'S1', 1, 2, 1)");
    Hq("insert into T_HANDBRAND (F_ID, F_SHOPID, F_STATE) values ('H1', 'S1', 0)");
    Shop("insert into T_HANDBRAND (F_ID, F_SHOPID, F_STATE) values ('H1', 'S1', 1)");
    // The shop's states go up: RM1 becomes 1 with two checked in, and the hand tag becomes 1. RM2,
    // which headquarters lacks, is not added.
    Rule.UpLoadStateData();
    EXPECT_EQ(Pairs(F->Hq(), "select F_STATE, F_CHECKINAMOUNT from T_ROOM where F_ID = 'RM1'"), "1=2");
    EXPECT_EQ(HqValue("select count(*) from T_ROOM"), "1") << "a room headquarters lacks is not created";
    EXPECT_EQ(HqValue("select F_STATE from T_HANDBRAND"), "1");
    Rule.UpLoadStateData();  // nothing to change: still a save and a line
    EXPECT_EQ(Lines("房间和手牌状态备份成功"), 2);
    // In the other direction, headquarters' hand tag state 3 comes down to the shop.
    Hq("update T_HANDBRAND set F_STATE = 3");
    Rule.DownLoadDataForState();
    EXPECT_EQ(ShopValue("select F_STATE from T_HANDBRAND"), "3");

    // Queue: the shop's replaces headquarters' in one save; an empty queue empties it.
    Hq("insert into T_WORKERQUEUE (F_ID, F_SHOPID, F_WORKERID, F_INDEX) values ('Q0', 'S1', 'E0', 0), ('QX', "
       "'S2', 'E9', 1)");
    Shop(
        "insert into T_WORKERQUEUE (F_ID, F_SHOPID, F_WORKERID, F_INDEX, F_ISTHEWATCH) values ('Q1', 'S1', "
        "'E1', 1, 1), ('Q2', 'S1', 'E2', 2, 0)");
    // A failing save call raises from UpLoadWorkerQueueData and shows no failure line;
    // headquarters keeps Q0.
    FailAtHq({"TSynServerRule.SaveWorkerQueueForServer"});
    EXPECT_THROW(Rule.UpLoadWorkerQueueData(), std::exception);
    EXPECT_EQ(Lines("排钟表上传服务器失败"), 0) << "a failed call raises, it is not a failed save";
    EXPECT_EQ(HqValue("select count(*) from T_WORKERQUEUE where F_SHOPID = 'S1'"), "1")
        << "headquarters keeps its queue";
    HealHq();
    // After healing, S1's queue at headquarters becomes exactly the shop's, and S2's QX is
    // untouched.
    Rule.UpLoadWorkerQueueData();
    EXPECT_EQ(Dump(F->Hq(), "T_WORKERQUEUE", "F_SHOPID = 'S1'"), Dump(F->Shop(), "T_WORKERQUEUE"));
    EXPECT_EQ(HqValue("select count(*) from T_WORKERQUEUE where F_SHOPID = 'S2'"), "1");
    // An empty queue in the shop empties S1's queue at headquarters.
    Shop("delete from T_WORKERQUEUE");
    Rule.UpLoadWorkerQueueData();
    EXPECT_EQ(HqValue("select count(*) from T_WORKERQUEUE where F_SHOPID = 'S1'"), "0");
    EXPECT_EQ(Lines("排钟表上传服务器成功"), 2);

    // Commission settings: sent, the request flag reset and reloaded.
    Shop(
        "insert into T_WORKERQUEUEPARAMETER (F_ID, F_VALUE, F_SHOPID) values ('IsUpLoadSatisfyCard', '1', "
        "'S1')");
    Shop(
        "insert into T_SATISFYCARD (F_ID, F_SHOPID, F_GOODSID, F_SCORE, F_MONEY) values ('SC1', 'S1', 'G1', "
        "5, "
        "2.5)");
    Hq("insert into T_SATISFYCARD (F_ID, F_SHOPID, F_GOODSID, F_SCORE, F_MONEY) values ('SC0', 'S1', 'G0', "
       "1, "
       "1), ('SCX', 'S2', 'G0', 1, 1)");
    Engine().ShopParameters.IsUpLoadSatisfyCard = true;
    Rule.UpLoadSatisfyCardBaseData();
    // S1's settings at headquarters become the shop's, with SC0 replaced by SC1, while S2's row
    // stays.
    EXPECT_EQ(Dump(F->Hq(), "T_SATISFYCARD", "F_SHOPID = 'S1'"), Dump(F->Shop(), "T_SATISFYCARD"));
    EXPECT_EQ(HqValue("select count(*) from T_SATISFYCARD where F_SHOPID = 'S2'"), "1");
    EXPECT_EQ(ShopValue("select F_VALUE from T_WORKERQUEUEPARAMETER where F_ID = 'IsUpLoadSatisfyCard'"),
              "0");
    EXPECT_FALSE(Engine().ShopParameters.IsUpLoadSatisfyCard);
    EXPECT_EQ(Lines("满意卡提成设置数据备份成功"), 1);
}

TEST_P(BusinessDataDownload, TheShiftScheduleGoesUpAndDown) {
    // Only rows of this month are exchanged; DOLD's 2020 month stays in the shop.
    const QString month = TSynDisposeRule::CurrentMonth();
    Shop(
        "insert into T_DISPOSE (F_ID, F_SHOPID, F_MONTH, F_WORKERID, F_DAYS) values ('D1', 'S1', :m, 'E1', "
        "'1;2;3'), ('D2', 'S1', :m, 'E2', '4'), ('DOLD', 'S1', '2020-01-01', 'E3', '9')",
        {{"m", month}});
    Hq("insert into T_DISPOSE (F_ID, F_SHOPID, F_MONTH, F_WORKERID, F_DAYS) values ('D1', 'S1', :m, 'E1', "
       "'1'), ('D9', 'S1', :m, 'E9', '5')",
       {{"m", month}});
    TSynDisposeRule rule;
    EXPECT_TRUE(rule.LocalDataSaveToServer("S1"));
    EXPECT_EQ(Pairs(F->Hq(), "select F_ID, F_DAYS from T_DISPOSE order by F_ID"), "D1=1;2;3,D2=4,D9=5")
        << "rows are added and overwritten, never deleted; other months stay home";
    Shop("delete from T_DISPOSE where F_ID = 'D2'");
    // Deleting D2 in the shop does not delete it at headquarters.
    EXPECT_TRUE(rule.LocalDataSaveToServer("S1"));
    EXPECT_EQ(HqValue("select count(*) from T_DISPOSE where F_ID = 'D2'"), "1");
    // Downward, the shop's rows for the month become headquarters' three.
    EXPECT_TRUE(rule.ServerDataSaveToLocal("S1"));
    EXPECT_EQ(Dump(F->Shop(), "T_DISPOSE", "F_MONTH = '" + month + "'"), Dump(F->Hq(), "T_DISPOSE"));
    // With headquarters down, both directions return false rather than raising.
    F->StopServer();
    EXPECT_FALSE(rule.ServerDataSaveToLocal("S1"));
    EXPECT_FALSE(rule.LocalDataSaveToServer("S1"));
}

TEST_P(BusinessDataDownload, CheckoutApplicationsFlowBothWaysWithTheirStates) {
    // WX belongs to S2 and stays at state 0 throughout.
    Hq("insert into T_AwokeCheckout (F_ID, F_SHOPID, F_CHECKOUTID, F_APPLYUSER, F_SynState) values ('W1', "
       "'S1', 'C1', '王', 0), ('W2', 'S1', 'C2', '李', 0), ('WX', 'S2', 'C9', '赵', 0)");
    // F_SynState runs here as 0 waiting at headquarters, 1 delivered, 2 answered in the shop and 3
    // answer sent.
    const auto states = [](db::TSqlConnection& aConn) {
        return Pairs(aConn, "select F_ID, F_SynState from T_AwokeCheckout order by F_ID");
    };
    TSynAworkCheckoutRule rule;
    // The shop's save fails: headquarters keeps state 0 and the rows come again.
    Shop(
        "create trigger TR_NO_AWOKE before insert on T_AwokeCheckout begin select raise(abort, 'disk full'); "
        "end");
    // The shop's insert aborts, so the call returns false and headquarters' rows stay at 0, to be
    // delivered again.
    EXPECT_FALSE(rule.ServerDataSaveToLocal("S1"));
    EXPECT_EQ(states(F->Hq()), "W1=0,W2=0,WX=0");
    Shop("drop trigger TR_NO_AWOKE");
    EXPECT_TRUE(rule.ServerDataSaveToLocal("S1"));
    EXPECT_EQ(states(F->Shop()), "W1=1,W2=1");
    EXPECT_EQ(states(F->Hq()), "W1=1,W2=1,WX=0");
    EXPECT_EQ(Dump(F->Shop(), "T_AwokeCheckout"), Dump(F->Hq(), "T_AwokeCheckout", "F_SHOPID = 'S1'"));

    // Answered in the shop; W3 was answered without ever being delivered.
    Shop("update T_AwokeCheckout set F_SynState = 2, F_ANSWER = '同意' where F_ID = 'W1'");
    Shop(
        "insert into T_AwokeCheckout (F_ID, F_SHOPID, F_CHECKOUTID, F_ANSWER, F_SynState) values ('W3', "
        "'S1', "
        "'C3', '拒绝', 2)");
    // Headquarters' save succeeds but the shop's fails: sent again, not doubled.
    Shop(
        "create trigger TR_NO_ANSWER before update on T_AwokeCheckout when NEW.F_SynState = 3 begin select "
        "raise(abort, 'disk full'); end");
    EXPECT_FALSE(rule.LocalDataSaveToServer("S1"));
    Shop("drop trigger TR_NO_ANSWER");
    EXPECT_TRUE(rule.LocalDataSaveToServer("S1"));
    // W3 reaches headquarters once, although it was never delivered from there.
    EXPECT_EQ(states(F->Shop()), "W1=3,W2=1,W3=3");
    EXPECT_EQ(states(F->Hq()), "W1=3,W2=1,W3=3,WX=0");
    EXPECT_EQ(HqValue("select F_ANSWER from T_AwokeCheckout where F_ID = 'W1'"), "同意");
}

TEST_P(BusinessDataDownload, TheRoomDisplayGoesUpWhenItsStampDiffers) {
    Shop(
        "insert into T_ROOMFORSHOW (F_ID, F_VALUE, F_LASTMODIFYTIME) values ('S1', '{\"房\":[1,2]}', "
        "'2026-03-04 10:00:00')");
    // Counts calls of the pause callback; only the failing upload makes one.
    int pauses = 0;
    const auto pause = [&] { ++pauses; };
    const auto view = [this](const QString& aLine) { ScreenLines << aLine; };
    // With no copy at headquarters, the first upload sends both the value and the stamp.
    UpLoadRoomForShow("S1", view, pause);  // headquarters has none
    EXPECT_EQ(Pairs(F->Hq(), "select F_VALUE, F_LASTMODIFYTIME from T_ROOMFORSHOW where F_ID = 'S1'"),
              "{\"房\":[1,2]}=2026-03-04 10:00:00");
    EXPECT_EQ(Lines(": --  房态上传中  --"), 1);
    EXPECT_EQ(Lines(": -- 房态上传结束 --"), 1);
    // Equal stamps add no new frame lines.
    UpLoadRoomForShow("S1", view, pause);
    EXPECT_EQ(Lines("房态上传"), 2) << "equal stamps: nothing sent";
    Shop("update T_ROOMFORSHOW set F_VALUE = '{}', F_LASTMODIFYTIME = '2026-03-04 10:05:00'");
    // A new stamp sends the new value.
    UpLoadRoomForShow("S1", view, pause);
    EXPECT_EQ(HqValue("select F_VALUE from T_ROOMFORSHOW where F_ID = 'S1'"), "{}");
    EXPECT_EQ(pauses, 0);

    // With headquarters down, the upload raises after one pause and still closes its frame. The
    // first eight characters of that last line are left out of the comparison.
    F->StopServer();
    EXPECT_THROW(UpLoadRoomForShow("S1", view, pause), std::exception);
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(ScreenLines.last().mid(8), ": -- 房态上传结束 --");
}

// One instance per driver, each named through DriverTestName.
INSTANTIATE_TEST_SUITE_P(Drivers, BusinessDataDownload,
                         ::testing::Values(db::TDriverKind::SQLite, db::TDriverKind::PostgreSQL),
                         [](const auto& aInfo) { return std::string(DriverTestName(aInfo.param)); });

}  // namespace
}  // namespace nuv::test
