// The shop's backlog as its staff see it: the text of the status bar's backlog panel, its count at a
// bounded rate (also when the count fails), the same figures in the report to headquarters, and the
// headless program's status line.
#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

#include "FakeClock.h"
#include "FakeShell.h"
#include "TestEngine.h"
#include "TestSupport.h"
#include "shell/BacklogTextUnt.h"
#include "shell/EngineUnt.h"
#include "shell/HeadlessFrontUnt.h"
#include "shell/ShellJobsUnt.h"

namespace nuv {
namespace {

using test::TRecordingOps;
using test::TRecordingScreen;

TEST(BacklogText, SaysHowManyWaitAndForHowLong) {
    struct TCase {
        std::int32_t Waiting;
        std::int32_t OldestSeconds;
        const char* Text;
    };
    const TCase cases[] = {
        {0, -1, "结账单已全部上传"},
        {-1, -1, "待上传结账单:无法统计"},
        {1, 0, "1 笔结账单待上传,最早的已等 不到 1 分钟"},
        {3, 59, "3 笔结账单待上传,最早的已等 不到 1 分钟"},
        {12, 60, "12 笔结账单待上传,最早的已等 1 分钟"},
        {999, 3599, "999 笔结账单待上传,最早的已等 59 分钟"},
        {1000, 3600, "1,000 笔结账单待上传,最早的已等 1 小时"},
        {1234, 3 * 3600 + 1799, "1,234 笔结账单待上传,最早的已等 3 小时"},
        {1234567, 2 * 86400 - 1, "1,234,567 笔结账单待上传,最早的已等 47 小时"},
        {20, 2 * 86400, "20 笔结账单待上传,最早的已等 2 天"},
        {20, 10 * 366 * 86400, "20 笔结账单待上传,最早的已等 3,660 天"},
        // A checkout without a time: the count alone.
        {5, -1, "5 笔结账单待上传"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(BacklogText(c.Waiting, c.OldestSeconds), QString::fromUtf8(c.Text));
    }
    EXPECT_EQ(GroupedNumber(-1234), "-1,234");
    EXPECT_EQ(GroupedNumber(100), "100");
}

class BacklogStatusTest : public ::testing::Test {
  protected:
    BacklogStatusTest() {
        FEngine->RemoteConnected = true;
        FEngine->SetCurrentShop("S01", "一号店");
        FOps.Ops.GetLocalBacklog = [this](std::int32_t& oWaiting, std::int32_t& oOldest) {
            ++FCounts;
            if (FCountFails) throw std::runtime_error("database is locked");
            oWaiting = FWaiting;
            oOldest = FOldest;
        };
        FOps.Ops.ReportShopStatus = [this](const QString& aShop, std::int32_t aWaiting, std::int32_t aOldest,
                                           const QString&, const QString&) {
            FReports << QStringLiteral("%1 %2 %3").arg(aShop).arg(aWaiting).arg(aOldest);
        };
    }

    test::TempDir FHome;
    test::ScopedEnv FHomeEnv{"NUVSYNC_HOME", FHome.Path().toUtf8()};
    TFakeClock FClock{QDateTime(QDate(2026, 3, 2), QTime(10, 15, 2))};
    TScopedClock FClockScope{FClock};
    test::TTestEngine FEngine;
    TShellState FState;
    TRecordingScreen FScreen;
    TRecordingOps FOps;
    TShellJobs FJobs{FState, FScreen, FOps.Ops, FEngine.Context()};
    std::int32_t FWaiting = 1234;
    std::int32_t FOldest = 3 * 3600;
    bool FCountFails = false;
    int FCounts = 0;
    QStringList FReports;
};

// One count in ten seconds however often the engine asks (every pass, once a second); the panel follows
// the count, and a count that fails says so there.
TEST_F(BacklogStatusTest, CountedAtABoundedRateAndShown) {
    FJobs.ShowBacklog();
    EXPECT_EQ(FCounts, 1);
    EXPECT_EQ(FScreen.Status[kBacklogPanel], "1,234 笔结账单待上传,最早的已等 3 小时");
    for (int second = 1; second < 10; ++second) {
        FClock.AdvanceSeconds(1);
        FJobs.ShowBacklog();
    }
    EXPECT_EQ(FCounts, 1);
    FWaiting = 0;
    FClock.AdvanceSeconds(1);
    FJobs.ShowBacklog();
    EXPECT_EQ(FCounts, 2);
    EXPECT_EQ(FScreen.Status[kBacklogPanel], "结账单已全部上传");

    FCountFails = true;
    FClock.AdvanceSeconds(10);
    FJobs.ShowBacklog();
    EXPECT_EQ(FScreen.Status[kBacklogPanel], "待上传结账单:无法统计");
    EXPECT_EQ(FState.BacklogWaiting, -1);
    // aNow counts whatever the time since the last.
    FJobs.ShowBacklog(true);
    EXPECT_EQ(FCounts, 4);
}

// The business run reports to headquarters what it just counted, and shows the same; a count that failed
// goes up as unknown with the jobs' runs all the same.
TEST_F(BacklogStatusTest, TheReportCarriesTheSameFigures) {
    FJobs.SynBusinessData();
    ASSERT_EQ(FReports.size(), 1);
    EXPECT_EQ(FReports[0], "S01 1234 10800");
    EXPECT_EQ(FScreen.Status[kBacklogPanel], "1,234 笔结账单待上传,最早的已等 3 小时");

    FCountFails = true;
    FClock.AdvanceSeconds(61);
    FJobs.SynBusinessData();
    ASSERT_EQ(FReports.size(), 2);
    EXPECT_EQ(FReports[1], "S01 -1 -1");
}

QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "test_shell_unit";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

// The headless program's status line: what the status bar shows, written when it changed, else once in
// ten minutes.
TEST_F(BacklogStatusTest, HeadlessStatusLine) {
    App();
    const QString path = FHome.File("out.txt");
    std::FILE* out = std::fopen(QFile::encodeName(path).constData(), "w+");
    ASSERT_NE(out, nullptr);
    {
        TEngine engine(FEngine.Context(), FOps.Ops);
        THeadlessFront front(engine, out);
        // Nothing before the first count.
        EXPECT_FALSE(front.StatusTick());
        engine.SetStatusText(1, QStringLiteral("连接DS服务器"));
        engine.SetStatusText(3, QStringLiteral(" S01 一号店"));
        engine.Jobs().ShowBacklog();
        EXPECT_TRUE(front.StatusTick());
        FClock.AdvanceMinutes(1);
        EXPECT_FALSE(front.StatusTick());
        FWaiting = 1300;
        FClock.AdvanceSeconds(10);
        engine.Jobs().ShowBacklog();
        EXPECT_TRUE(front.StatusTick());
        FClock.AdvanceMinutes(9);
        EXPECT_FALSE(front.StatusTick());
        FClock.AdvanceMinutes(1);
        EXPECT_TRUE(front.StatusTick());
        engine.SetStatusText(1, QStringLiteral("断开DS服务器"));
        EXPECT_TRUE(front.StatusTick());
    }
    std::fclose(out);
    const QStringList lines = QString::fromUtf8(test::ReadFileBytes(path)).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines, (QStringList{
                         "[status] 连接DS服务器 | 1,234 笔结账单待上传,最早的已等 3 小时 | S01 一号店",
                         "[status] 连接DS服务器 | 1,300 笔结账单待上传,最早的已等 3 小时 | S01 一号店",
                         "[status] 连接DS服务器 | 1,300 笔结账单待上传,最早的已等 3 小时 | S01 一号店",
                         "[status] 断开DS服务器 | 1,300 笔结账单待上传,最早的已等 3 小时 | S01 一号店",
                     }));
}

}  // namespace
}  // namespace nuv
