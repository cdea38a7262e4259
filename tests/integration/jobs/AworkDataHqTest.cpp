// The reminder download against a real in-process headquarters: every kind lands as the one current row
// of T_AworkData with the window it was asked for, duplicates of a kind become one, a failed save of one
// kind leaves it as it was and the others stored, a failed call ends the run.
#include <gtest/gtest.h>
#include "FakeClock.h"
#include "TestEngine.h"

#include "HqFixture.h"
#include "data/EngineContextUnt.h"
#include "jobs/SynAworkDataUnt.h"
#include "platform/dataset/XmlPacket.h"
#include "platform/rpc/RpcDispatcher.h"
#include "sync/ConstrastRuleUnt.h"
#include "util/NuvException.h"

#include <QSqlQuery>

#include <mutex>
#include <optional>

namespace nuv::test {
namespace {

// Headquarters rows the reminders are counted from, with the clock at 2026-12-29 09:00 in most
// cases. Client birthdays 12-30 (C1) and 01-03 (C2) fall in the week 1229..0104; C3 belongs to
// shop S2 and C4's 01-05 is a day past the week, so the expected count is 2. Of the workers only
// E1's 12-29 fits the one-day window. PR3's state 1, ST2's stock above its minimum, CD2's date
// past the 30 days and CO2 of shop S2 are the rows each kind must leave out.
const char* const kHqSeed[] = {
    "insert into T_CLIENT (F_AUTOID, F_ID, F_NAME, F_SHOPID, F_BIRTHDAY) values "
    "(1, 'C1', '甲', 'S1', '1990-12-30'), (2, 'C2', '乙', 'S1', '1985-01-03'), (3, 'C3', '丙', 'S2', "
    "'1990-12-31'), (4, 'C4', '丁', 'S1', '1990-01-05')",
    "insert into T_WORKER (F_ID, F_NAME, F_SHOPID, F_BIRTHDAY) values ('E1', '技师一', 'S1', '1995-12-29'), "
    "('E2', '技师二', 'S1', '1995-12-30')",
    "insert into T_CLIENTPROMOTION (F_ID, F_SHOPID, F_STATE) values ('PR1', 'S1', 0), ('PR2', 'S1', 0), "
    "('PR3', 'S1', 1)",
    "insert into T_MONTHFINANCIAL (F_ID, F_NAME, F_SHOPID, F_IsCurMonth) values ('M1', '2026-12', 'S1', 1)",
    "insert into T_STORAGE (F_ID, F_SHOPID, F_MONTH, F_GOODSID, F_AMOUNT, F_MINAMOUNT) values "
    "('ST1', 'S1', '2026-12', 'G1', 1, 5), ('ST2', 'S1', '2026-12', 'G2', 9, 5)",
    "insert into T_NOTICE (F_ID, F_SHOPID, F_TYPE, F_CONTENT, F_STARTDATETIME, F_ENDDATETIME) values "
    "('N1', 'S1', '店内通知', '月底盘点', '2026-12-01 00:00:00', '2026-12-31 23:59:59'), "
    "('N2', NULL, '前台通知', '新价目', '2026-12-01 00:00:00', '2027-01-31 00:00:00')",
    "insert into T_CHECKOUT (F_ID, F_SHOPID, F_DATETIME, F_ISDATAUPLOAD) values "
    "('CO1', 'S1', '2026-12-28 20:00:00', 1), ('CO2', 'S2', '2026-12-29 08:00:00', 1)",
    "insert into T_CLIENTCARD (F_ID, F_CLIENTID, F_SHOPID, F_MATUREDATE) values ('CD1', 'C1', 'S1', "
    "'2027-01-10'), ('CD2', 'C2', 'S1', '2027-05-10')",
    "insert into T_MEMBERIDEA (F_ID, F_SHOPID, F_DATETIME, F_ISHANDLED) values "
    "('MI1', 'S1', '2026-12-20 10:00:00', 0)",
};

// The reminder methods of the other headquarters rules, each call as "Class.Method(aName=value, ...)".
class TCallLog {
  public:
    // The headquarters handlers record through Add while the test reads through Calls, so both
    // take the same lock.
    void Add(const QString& aCall) {
        std::lock_guard lock(FLock);
        FCalls << aCall;
    }
    // Returns the list by value as it stands under the lock, so the caller can go through it while
    // further calls may still be added.
    QStringList Calls() {
        std::lock_guard lock(FLock);
        return FCalls;
    }

  private:
    std::mutex FLock;
    QStringList FCalls;
};

// Each case runs once per driver. A PostgreSQL case is stopped by NUV_REQUIRE_PG before any
// fixture is built.
class AworkDataHq : public ::testing::TestWithParam<db::TDriverKind> {
  protected:
    void SetUp() override {
        if (GetParam() == db::TDriverKind::PostgreSQL) NUV_REQUIRE_PG();
        F.emplace(GetParam());
        // The seed goes only to headquarters; the shop side is only read back, through Stored.
        for (const char* sql : kHqSeed) F->HqExec(QString::fromUtf8(sql));
        Engine().SetCurrentShop("S1", "一店");
        // Each day count sets the width of one window in the calls expected on 2026-12-29. Client
        // birthdays 7 give 1229..0104 and worker birthdays 1 give 1229..1229. Client anniversaries
        // 5 give 1229..0103 and worker anniversaries 3 give 1229..0101. Maturity 30 gives
        // 2026-12-29..2027-01-28, and dimission 10 starts the window at 2026-12-19.
        TShopWorkerQueueParameter& p = Engine().ShopParameters;
        p.AworkClientBirthdayDay = 7;
        p.AworkWorkerBirthdayDay = 1;
        p.AworkClientCommemorateDay = 5;
        p.AworkWorkerCommemorateDay = 3;
        p.AworkClientMature = 30;
        p.AworkWorkerDimission = 10;
        // 60 days before 2026-12-29 is 2026-10-30, the end of the not-come window, whose start is
        // one year earlier. Expenses, talks, leave and card changes pass their counts through as
        // aDay.
        p.AworkClientNotComeDays = 60;
        p.AworkExpenses = 7;
        p.AworkWorkerTalk = 3;
        p.AworkWorkerLeave = 4;
        p.AworkCardChangeLogNotComeDays = 2;
        // 90 days back from 2026-12-29 gives the 2026-09-30 start of the consumption window, and 3
        // is passed on as aConsumeCount.
        p.AworkClientVisitorsAnalysisDayCount = 90;
        p.AworkClientVisitorsAnalysisConsumeCount = 3;
    }
    void TearDown() override {
        // A case skipped for want of PostgreSQL never made the fixture, nor the engine context it holds.
        if (!F) return;
        // Engine() outlives this fixture, so the day counts set in SetUp are cleared before the
        // fixture and its engine context go.
        Engine().ShopParameters = {};
        F.reset();
    }

    // Restarts headquarters with every reminder method of the other rules recorded, and aFailing (when
    // given) failing with a server error.
    void RecordCalls(const QString& aFailing = {}) {
        F->StopServer();
        F->StartServer([this, aFailing](rpc::TRpcDispatcher& aDispatcher) {
            // The five infrastructure rules (sync, system, keep-alive, batch sync and shop) are
            // left unwrapped. The log then holds only the reminder methods, and the call list can
            // be compared exactly.
            for (const QString& command : aDispatcher.Commands()) {
                if (command.startsWith("TSynServerRule.") || command.startsWith("TSystemRule.") ||
                    command.startsWith("TConnectAliveRule.") || command.startsWith("TBatchSynServerRule.") ||
                    command.startsWith("TShopRule.")) {
                    continue;
                }
                // The real handler is copied out before Replace so that the wrapper can still
                // forward to it.
                const rpc::TRpcHandler original = *aDispatcher.Find(command);
                // Whether a command fails is decided once, when its wrapper is built. Failing
                // another command takes another RecordCalls.
                const bool fail = command == aFailing;
                aDispatcher.Replace(command, [this, original, fail](rpc::TRpcCallContext& aCall) {
                    // The call is logged before the failure is thrown, so a refused command still
                    // counts. The failed-call case expects six entries, the sixth being the
                    // refused one.
                    FCalls.Add(aCall.Params().Command() + "(" + aCall.Params().InputsForLog() + ")");
                    // This is thrown before the real handler runs, so headquarters does no work
                    // for a refused command.
                    if (fail) throw ENuvException("headquarters refused");
                    original(aCall);
                });
            }
        });
    }

    // Screen lines come back in the order the download reported them, so they compare with kScreen
    // entry by entry.
    QStringList Run() {
        QStringList screen;
        RunAworkDataDownload([&screen](const QString& aLine) { screen << aLine; });
        return screen;
    }

    // F_ID -> (F_VALUE, F_Blob) of every row of T_AworkData; a kind stored twice shows as "<2 rows>".
    std::map<QString, std::pair<QString, QByteArray>> Stored() {
        // A std::map keeps the kinds sorted by F_ID, which the failed-call case relies on when it
        // joins them.
        std::map<QString, std::pair<QString, QByteArray>> rows;
        QSqlQuery q = F->Shop().Query("select F_ID, F_VALUE, F_Blob from T_AworkData");
        while (q.next()) {
            const QString id = q.value(0).toString();
            // A second row of an id overwrites the entry with the marker, so a duplicate fails
            // both the size check and the value check. Any further rows of that id keep the
            // marker.
            if (rows.count(id)) {
                rows[id] = {"<2 rows>", {}};
                continue;
            }
            rows[id] = {q.value(1).toString(), q.value(2).toByteArray()};
        }
        return rows;
    }

    // Gives the F_ID values of an XML packet sorted and comma-joined, or "-" for a packet with no
    // rows. An empty kind must still hold a packet that ReadXmlPacket can read.
    static QString Ids(const QByteArray& aXml) {
        const dataset::TDataPacket rows = dataset::ReadXmlPacket(aXml);
        QStringList ids;
        for (int row = 0; row < rows.RowCount(); ++row) ids << rows.Value(row, "F_ID").AsString();
        ids.sort();
        return ids.isEmpty() ? "-" : ids.join(',');
    }

    // The log file is named after the fake clock's day, so it is found only while the clock reads
    // 2026-12-29.
    QString JobLog() {
        return QString::fromUtf8(
            ReadFileBytes(TConstrastRule::CreateLogDirectory() + "DefaultUpdate 2026-12-29.Log"));
    }

    std::optional<THqFixture> F;
    TCallLog FCalls;
};

// The progress lines of one full run, one per step, in order. A run that stops early shows a
// leading part of this list.
const QStringList kScreen = {
    "下载其它提醒数据!",        "下载生日提醒数据....",       "下载库存提醒数据....",
    "下载充值赠券提醒数据....", "下载职员生日提醒数据....",   "下载职员周年庆提醒数据....",
    "下载会员重要提醒数据....", "下载职员重要提醒醒数据....", "下载会员到期提醒时间数据....",
    "下载职员离职提醒....",     "下载资料卡提醒....",         "下载回访提醒....",
    "下载会员未到店提醒....",   "下载职员费用提醒....",       "下载职员谈话提醒....",
    "下载客户投诉回复提醒....", "下载职员请假提醒....",       "下载欠还款提醒....",
    "下载会员转换卡提醒....",   "下载会员高频消费提醒....",   "下载公告提醒....",
    "下载最后结帐时间....",     "下载最后充值时间....",
};

TEST_P(AworkDataHq, EveryKindLandsInItsRowWithItsWindow) {
    // The fake clock fixes "now" for the whole run, so every window and every F_UPDATETIME below
    // follows from 2026-12-29 09:00:00.
    TFakeClock clock(QDateTime(QDate(2026, 12, 29), QTime(9, 0, 0)));
    TScopedClock useClock(clock);
    RecordCalls();
    EXPECT_EQ(Run(), kScreen);

    // The windows of 29 December: the birthday week passes the year's end (lunar 11-21 to 11-27).
    const QStringList expectedCalls = {
        "TClientRule.GetAWokeVBirthDayAwokeCount(aStartMmDd=1229, aEndMmDd=0104, aLunaryStartMmDd=1121, "
        "aLunaryEndMmDd=1127, aShopID=S1)",
        "TMonthRule.GetCurMonth(aShopID=S1)",
        "TStorageRule.GetAworkStorageMonth(aMonth=2026-12, aShopID=S1)",
        "TClientPromotionRule.GetAworkPromotion(aShopID=S1)",
        "TWorkerRule.GetVBirthDayAwokeCount(aStartMmDd=1229, aEndMmDd=1229, aLunaryStartMmDd=1121, "
        "aLunaryEndMmDd=1121, aShopID=S1)",
        "TWorkerRule.GetWorkerYearCountByShopId(aID=S1)",
        "TClientRule.GetAwokeCommemoratebyDate(aStartDate=1229, aEndDate=0103)",
        "TWorkerRule.GetAwokeWorkerCommemoratebyDate(aStartDate=1229, aEndDate=0101, aShopID=S1)",
        "TClientRule.GetAwokeClientMaturebyDate(aStartDate=2026-12-29, aEndDate=2027-01-28)",
        "TWorkerDimissionRule.GetAwokeBetweenDate(aStartDate=2026-12-19, aEndDate=2026-12-30 23:59:59)",
        "TDyeBurnRule.GetAworkByBetweenDate(aShopID=S1, aStartDate=2026-11-29, aEndDate=2026-12-30)",
        "TClientVisitRule.GetAwokeVByNextDateShopID(aDate=2026-12-29, aShopID=S1)",
        "TClientRule.GetAworkNotComeDaysByClientCount(aLastStartDate=2025-10-30, aLastEndDate=2026-10-30 "
        "23:59:59, aShopId=S1)",
        "TExpensesRule.GetAworkDataByAwoke(aShopID=S1, aDay=7)",
        "TTalkRule.GetAwokeDataByAwoke(aShopID=S1, aDay=3)",
        "TMemberIdeaRule.GetAwokeByBetweenDate(aStartDate=2026-11-29, aEndDate=2026-12-29 23:59:59, "
        "aShopID=S1)",
        "TWorkerLeaveRule.GetAwokeLeaveAwokeByDay(aDay=4, aShopID=S1)",
        "TArrearageRule.GetAwokeVArrearageByShopID(aStartDate=2026-11-29, aEndDate=2026-12-30, aShopID=S1)",
        "TCardChangeRule.GetAwokeBetweenDate(aStartDate=2026-11-29, aEndDate=2026-12-30, aDay=2, aShopId=S1)",
        "TClientRule.GetAwokeVByBetweenDate(astartDate=2026-09-30, aendDate=2026-12-30, aShopId=S1, "
        "aConsumeCount=3)",
        "TNoticeRule.GetAwokeShowData(aShopId=S1, aNowTime=2026-12-29 09:00:00, aType=店内通知)",
        "TNoticeRule.GetAwokeShowData(aShopId=S1, aNowTime=2026-12-29 09:00:00, aType=前台通知)",
        "TNoticeRule.GetAwokeShowData(aShopId=S1, aNowTime=2026-12-29 09:00:00, aType=客户广告)",
        "TCheckOutRule.GetLastCheckOutDateTime(aShopId=S1)",
        "TSupplementRule.GetLastSupplementDateTime(aShopId=S1)",
    };
    // The calls are joined with newlines so that a mismatch shows the whole sequence; their order
    // is part of what is checked.
    EXPECT_EQ(FCalls.Calls().join('\n'), expectedCalls.join('\n'));

    auto stored = Stored();
    // There are 24 rows because each of the three notice types stores its own kind.
    EXPECT_EQ(stored.size(), 24u) << "one row per kind, the notice in three";
    EXPECT_EQ(stored["AworkClientBirthday"].first, "2") << "C1 and C2, across the year's end";
    EXPECT_EQ(stored["AworkWorkerBirthday"].first, "1");
    EXPECT_EQ(stored["AworkPromotion"].first, "2");
    EXPECT_EQ(stored["AworkWorkerYear"].first, "0");
    EXPECT_EQ(stored["AworkClientNotComeDays"].first, "0");
    EXPECT_EQ(Ids(stored["AworkStorageLess"].second), "ST1") << "the stock rows in the blob";
    EXPECT_TRUE(stored["AworkStorageLess"].first.isEmpty());
    EXPECT_EQ(Ids(stored["AworkClientMatureData"].first.toUtf8()), "CD1");
    EXPECT_EQ(Ids(stored["AwokeMemberIdeaData"].first.toUtf8()), "MI1");
    EXPECT_EQ(Ids(stored["AworkTalkData"].first.toUtf8()), "-") << "no row, the columns kept";
    EXPECT_EQ(stored["AwokeNoticeMainData"].first, "月底盘点");
    EXPECT_EQ(stored["AwokeNoticeCashData"].first, "新价目");
    EXPECT_EQ(stored["AwokeNoticeDeputyData"].first, "");
    EXPECT_EQ(stored["AwokeLastCheckOutDateTime"].first, "2026-12-28 20:00:00");
    EXPECT_EQ(stored["AwokeLastSupplementDateTime"].first, "") << "no supplement yet";
    for (const char* kind :
         {"AworkClientCommemorateData", "AworkWorkerCommemorateData", "AworkWorkerDimission",
          "AworkDyeBurnData", "AworkClientVisit", "AworkExpensesData", "AwokeWorkerLeaveData",
          "AwokeArrearageData", "AwokeCardChangeData", "AworkClientConsumeCountData"}) {
        SCOPED_TRACE(kind);
        ASSERT_EQ(stored.count(kind), 1u);
        EXPECT_EQ(Ids(stored[kind].first.toUtf8()), "-");
    }
    // Every one of the 24 rows carries the clock's time, so each kind was written by this run.
    EXPECT_EQ(F->Shop()
                  .SelectOne("select count(*) from T_AworkData where F_UPDATETIME = '2026-12-29 09:00:00'")
                  .toInt(),
              24);
}

TEST_P(AworkDataHq, TwoRowsOfAKindBecomeOneAndARerunRefreshes) {
    TFakeClock clock(QDateTime(QDate(2026, 12, 29), QTime(9, 0, 0)));
    TScopedClock useClock(clock);
    F->Shop().Exec(
        "insert into T_AworkData (F_ID, F_UPDATETIME, F_VALUE) values "
        "('AworkPromotion', '2026-12-28 09:00:00', '5'), ('AworkPromotion', '2026-12-28 09:00:00', '5'), "
        "('AworkWorkerYear', '2026-12-28 09:00:00', '1'), ('AworkWorkerYear', '2026-12-27 09:00:00', '3')");
    Run();
    auto stored = Stored();
    EXPECT_EQ(stored.size(), 24u);
    EXPECT_EQ(stored["AworkPromotion"].first, "2") << "two equal rows of the kind became one";
    EXPECT_EQ(stored["AworkWorkerYear"].first, "0");

    // An hour later, with PR1 closed, a rerun rewrites every kind. The promotion count drops from
    // 2 to 1, and all 24 rows carry 10:00.
    clock.SetNow(QDateTime(QDate(2026, 12, 29), QTime(10, 0, 0)));
    F->HqExec("update T_CLIENTPROMOTION set F_STATE = 1 where F_ID = 'PR1'");
    EXPECT_EQ(Run(), kScreen);
    stored = Stored();
    EXPECT_EQ(stored.size(), 24u);
    EXPECT_EQ(stored["AworkPromotion"].first, "1");
    EXPECT_EQ(F->Shop()
                  .SelectOne("select count(*) from T_AworkData where F_UPDATETIME = '2026-12-29 10:00:00'")
                  .toInt(),
              24);
}

TEST_P(AworkDataHq, AFailedSaveOfOneKindKeepsItAndTheRunGoesOn) {
    TFakeClock clock(QDateTime(QDate(2026, 12, 29), QTime(9, 0, 0)));
    TScopedClock useClock(clock);
    // This old promotion row is what the failing save must leave in place.
    F->Shop().Exec(
        "insert into T_AworkData (F_ID, F_UPDATETIME, F_VALUE) values "
        "('AworkPromotion', '2026-12-28 09:00:00', '5')");
    // The trigger aborts only the promotion's insert, so that kind's save fails while all the
    // others go through.
    F->Shop().ExecNative(
        "create trigger refuse_promotion before insert on T_AworkData when NEW.F_ID = 'AworkPromotion' "
        "begin select raise(abort, 'promotion refused'); end");
    const QStringList screen = Run();
    auto stored = Stored();
    EXPECT_EQ(stored.size(), 24u);
    EXPECT_EQ(stored["AworkPromotion"].first, "5") << "the old row stays: the kind's save is one transaction";
    EXPECT_EQ(stored["AwokeLastCheckOutDateTime"].first, "2026-12-28 20:00:00") << "the last step ran";
    EXPECT_TRUE(JobLog().contains("09:00:00:更新充值赠券失败:")) << JobLog().toStdString();
    EXPECT_TRUE(JobLog().contains("promotion refused"));
    EXPECT_TRUE(screen.filter("更新充值赠券失败:").size() == 1) << "echoed on the screen";
    // The one extra line is the failure echoed on the screen, on top of the 23 normal lines.
    EXPECT_EQ(screen.size(), kScreen.size() + 1);
}

TEST_P(AworkDataHq, AFailedCallEndsTheRunAndKeepsTheKindsBeforeIt) {
    TFakeClock clock(QDateTime(QDate(2026, 12, 29), QTime(9, 0, 0)));
    TScopedClock useClock(clock);
    // The worker-year count is the sixth call of the run. The screen then shows its first six
    // lines, and only the four kinds stored before that call are in T_AworkData.
    RecordCalls("TWorkerRule.GetWorkerYearCountByShopId");
    const QStringList screen = Run();
    EXPECT_EQ(screen, kScreen.mid(0, 6)) << "nothing after the failing step";
    const auto stored = Stored();
    QStringList kinds;
    for (const auto& [kind, value] : stored) kinds << kind;
    EXPECT_EQ(kinds.join(','), "AworkClientBirthday,AworkPromotion,AworkStorageLess,AworkWorkerBirthday");
    EXPECT_EQ(FCalls.Calls().size(), 6);
}

TEST_P(AworkDataHq, BirthdayWindowIntoALunarLeapMonth) {
    // 20 July 2025 is the 26th of the 6th lunar month; a week on is the 2nd of the leap 6th month, which
    // goes as "0602": the lunar window's end lies before its start.
    TFakeClock clock(QDateTime(QDate(2025, 7, 20), QTime(9, 0, 0)));
    TScopedClock useClock(clock);
    // Worker birthdays get the same seven days as client birthdays here, so both calls carry the
    // same windows.
    Engine().ShopParameters.AworkWorkerBirthdayDay = 7;
    RecordCalls();
    Run();
    const QStringList birthdays = FCalls.Calls().filter("BirthDayAwokeCount");
    EXPECT_EQ(
        birthdays.join('\n'),
        "TClientRule.GetAWokeVBirthDayAwokeCount(aStartMmDd=0720, aEndMmDd=0726, aLunaryStartMmDd=0626, "
        "aLunaryEndMmDd=0602, aShopID=S1)\n"
        "TWorkerRule.GetVBirthDayAwokeCount(aStartMmDd=0720, aEndMmDd=0726, aLunaryStartMmDd=0626, "
        "aLunaryEndMmDd=0602, aShopID=S1)");
    // The leap-month window still leaves every kind stored once.
    EXPECT_EQ(Stored().size(), 24u);
}

// One instance per driver, each named through DriverTestName.
INSTANTIATE_TEST_SUITE_P(Databases, AworkDataHq,
                         ::testing::Values(db::TDriverKind::SQLite, db::TDriverKind::PostgreSQL),
                         [](const auto& aInfo) { return std::string(DriverTestName(aInfo.param)); });

}  // namespace
}  // namespace nuv::test
