#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "FakeClock.h"
#include "FakeShell.h"
#include "TestEngine.h"
#include "shell/SchedulerUnt.h"
#include "shell/ShellStateUnt.h"

namespace nuv {
namespace {

using test::TRecordingScreen;

class TRecordingJobs : public TJobRunner {
  public:
    void RunJob(TJob aJob) override {
        Ran << JobName(aJob);
        if (Raising.contains(JobName(aJob))) throw std::runtime_error("boom");
    }
    QStringList Ran;
    QStringList Raising;
};

const QStringList kAll = {"WatchMiddleWare",     "SynLocalClock",         "DownloadReminders",
                          "UploadUpdateLog",     "TickNotBusinessBackup", "UploadDispose",
                          "SynAworkCheckout",    "UploadMicroPay",        "UploadDeletedBusinessBackup",
                          "SynBusinessData",     "UploadRoomState",       "ClearModifyLog",
                          "TickBusinessBackup",  "UploadMoneyLog",        "SynBaseTables",
                          "AutoUpdateBaseTables"};

QStringList Without(QStringList aList, const QStringList& aOut) {
    for (const QString& s : aOut) aList.removeAll(s);
    return aList;
}

class SchedulerTest : public ::testing::Test {
  protected:
    explicit SchedulerTest() : FScheduler(FState, FScreen, FJobs, FEngine.Context()) {}
    void At(const QTime& aTime) { FClock.SetNow(QDateTime(QDate(2026, 3, 2), aTime)); }
    void Advance(std::uint32_t aMs) { FClock.AdvanceMs(aMs); }
    QStringList Pass() {
        FJobs.Ran.clear();
        FScheduler.RunPass();
        return FJobs.Ran;
    }

    TFakeClock FClock;
    TScopedClock FClockScope{FClock};
    TTestEngine FEngine;
    TShellState FState;
    TRecordingScreen FScreen;
    TRecordingJobs FJobs;
    TScheduler FScheduler;
};

// The first pass after start-up at a time of day: which steps run. Both limits of the quiet window belong
// to it.
TEST_F(SchedulerTest, FirstPassByTimeOfDayAndConnection) {
    const QStringList quiet = Without(kAll, {"DownloadReminders", "UploadUpdateLog"});
    struct TCase {
        QTime Time;
        bool Connected;
        QStringList Expected;
    };
    const std::vector<TCase> cases = {
        {QTime(9, 0, 0), true, kAll},
        {QTime(18, 29, 59), true, kAll},
        {QTime(18, 30, 0), true, quiet},
        {QTime(20, 0, 0), true, quiet},
        {QTime(23, 0, 0), true, quiet},
        {QTime(23, 0, 1), true, kAll},
        {QTime(0, 0, 0), true, kAll},
        {QTime(9, 0, 0), false, {"WatchMiddleWare"}},
        {QTime(23, 0, 1), false, {"WatchMiddleWare"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE((c.Time.toString() + (c.Connected ? " connected" : " disconnected")).toStdString());
        FState.ResetSchedule();
        At(c.Time);
        FEngine->RemoteConnected = c.Connected;
        EXPECT_EQ(Pass(), c.Expected);
        EXPECT_EQ(FState.Paused, !c.Connected);
        EXPECT_EQ(FScreen.Status[1], c.Connected ? "连接DS服务器" : "断开DS服务器");
    }
}

// Passes about a second apart: only what is due runs; the interval steps come back after their interval.
TEST_F(SchedulerTest, LaterPassesRunWhatIsDue) {
    At(QTime(9, 0, 0));
    FEngine->RemoteConnected = true;
    Pass();
    Advance(1001);
    EXPECT_EQ(Pass(), QStringList({"TickNotBusinessBackup", "TickBusinessBackup", "SynBaseTables",
                                   "AutoUpdateBaseTables"}));
    Advance(9000);
    EXPECT_EQ(Pass(), QStringList({"TickNotBusinessBackup", "SynAworkCheckout", "UploadMicroPay",
                                   "SynBusinessData", "UploadRoomState", "TickBusinessBackup",
                                   "SynBaseTables", "AutoUpdateBaseTables"}));
    Advance(20000);  // 30 s after the first pass
    EXPECT_TRUE(Pass().contains("WatchMiddleWare"));
}

// The clock job's interval: ReConnectTime minutes, five minutes when it is 0 or negative.
TEST_F(SchedulerTest, ClockJobInterval) {
    struct TCase {
        std::int32_t ReConnectTime;
        std::uint32_t IntervalMs;
    };
    for (const TCase& c : {TCase{0, 300000}, TCase{-4, 300000}, TCase{2, 120000}, TCase{1, 60000}}) {
        SCOPED_TRACE(c.ReConnectTime);
        FState.ResetSchedule();
        At(QTime(9, 0, 0));
        FEngine->RemoteConnected = true;
        FEngine->SystemParameters.ReConnectTime = c.ReConnectTime;
        ASSERT_TRUE(Pass().contains("SynLocalClock"));
        Advance(c.IntervalMs - 1);
        EXPECT_FALSE(Pass().contains("SynLocalClock"));
        Advance(2);
        EXPECT_TRUE(Pass().contains("SynLocalClock"));
    }
}

// A step that raises every pass: one screen line per pass with the time twice, its due time never moves
// (it runs again next pass) and the other steps go on.
TEST_F(SchedulerTest, RaisingStepIsRetriedEveryPass) {
    At(QTime(10, 15, 2));
    FEngine->RemoteConnected = true;
    FJobs.Raising = {"UploadDispose"};
    for (int pass = 0; pass < 3; ++pass) {
        FScreen.Info.clear();
        const QStringList ran = Pass();
        EXPECT_TRUE(ran.contains("UploadDispose"));
        EXPECT_TRUE(ran.contains("TickBusinessBackup"));
        const QString t = TimeNowText();
        EXPECT_EQ(FScreen.Info, QStringList({t + ":" + t + "同步排班表有错误产生:boom"}));
        EXPECT_FALSE(FState.FSynDisposeDatetime.has_value());
        Advance(1001);
    }
}

// Step 1 raising while disconnected skips the pause test: the other steps run.
TEST_F(SchedulerTest, WatchErrorSkipsThePauseTest) {
    At(QTime(9, 0, 0));
    FEngine->RemoteConnected = false;
    FJobs.Raising = {"WatchMiddleWare"};
    EXPECT_EQ(Pass(), kAll);
    EXPECT_EQ(FScreen.Info.size(), 1);
    EXPECT_TRUE(FScreen.Info[0].endsWith("中间件守护有错误产生:boom"));
}

// A pause set by hand lasts until the next pass, which mirrors the connection again; a lost connection
// pauses from the next pass on and only the middleware watch runs.
TEST_F(SchedulerTest, PauseFollowsTheConnectionEveryPass) {
    At(QTime(9, 0, 0));
    FEngine->RemoteConnected = true;
    Pass();
    FState.Paused = true;  // the pause item checked by hand
    Advance(1001);
    EXPECT_TRUE(Pass().contains("TickBusinessBackup"));
    EXPECT_FALSE(FState.Paused);
    EXPECT_FALSE(FScreen.Paused);

    FEngine->RemoteConnected = false;
    Advance(30001);
    EXPECT_EQ(Pass(), QStringList({"WatchMiddleWare"}));
    EXPECT_TRUE(FState.Paused);
    EXPECT_TRUE(FScreen.Paused);
    Advance(1001);
    EXPECT_EQ(Pass(), QStringList());
}

// A due time that was cleared counts as never run.
TEST_F(SchedulerTest, ClearedDueTimeCountsAsNeverRun) {
    At(QTime(9, 0, 0));
    FEngine->RemoteConnected = true;
    Pass();
    FState.FSynDisposeDatetime.reset();
    Advance(1001);
    EXPECT_TRUE(Pass().contains("UploadDispose"));
}

TEST(JobNames, RoundTripCaseInsensitive) {
    TJob job{};
    ASSERT_TRUE(JobByName("synbasetables", job));
    EXPECT_EQ(job, TJob::SynBaseTables);
    EXPECT_EQ(JobName(TJob::UploadMoneyLog), "UploadMoneyLog");
    EXPECT_FALSE(JobByName("NoSuchJob", job));
}

}  // namespace
}  // namespace nuv
