// The scheduler under a wall clock that jumps (set by someone, or by this program from headquarters' time):
// the real jobs on recording rule operations, passes a second apart on a fake clock.
#include <QMap>
#include <QSet>

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "FakeClock.h"
#include "FakeShell.h"
#include "TestEngine.h"
#include "TestSupport.h"
#include "config/IniFileUnt.h"
#include "shell/SchedulerUnt.h"
#include "shell/ShellJobsUnt.h"
#include "shell/SystemClockUnt.h"

namespace nuv {
namespace {

using test::TRecordingOps;
using test::TRecordingScreen;

// Setting the machine's clock moves the fake wall clock, as the real one would.
class TMovingSystemClock : public TSystemClock {
  public:
    explicit TMovingSystemClock(TFakeClock& aClock) : FClock(aClock) {}
    bool SetLocalTime(const QDateTime& aValue) override {
        FClock.SetNow(aValue);
        return true;
    }

  private:
    TFakeClock& FClock;
};

class ClockJumpTest : public ::testing::Test {
  protected:
    ClockJumpTest() {
        FEngine->RemoteConnected = true;
        FEngine->SetCurrentShop("S01", "一号店");
        FEngine->LocalModifyLogIndex = 1500;
        SetSystemClock(&FSystemClock);
        TIniFile(FHome.File("System.ini")).WriteString("SynchronizationOption", "IsAutoUpateBaseTable", "1");
    }
    ~ClockJumpTest() override { SetSystemClock(nullptr); }

    // One pass, then a second on both clocks; the calls of the pass are noted with the monotonic time
    // and the wall-clock date they ran at.
    void Pass() {
        FOps.Calls.clear();
        FScheduler.RunPass();
        const std::int64_t mono = FState.MonoNow();
        const QString day = FClock.Now().date().toString("yyyy-MM-dd");
        for (const QString& call : FOps.Calls) {
            FRuns[call].push_back(mono);
            FDays[call] << day;
            FRunsPerDay[call + "@" + day] += 1;
        }
        for (const QString& line : FScreen.Info)
            if (line.contains("系统时间跳变")) FJumpLines << line;
        FScreen.Info.clear();
        FScreen.Accounts.clear();
        FClock.AdvanceMs(FPassMs);
    }
    void Passes(int aCount) {
        for (int i = 0; i < aCount; ++i) Pass();
    }
    // The longest time between two runs of aCall, in milliseconds.
    std::int64_t LongestGap(const QString& aCall) const {
        const std::vector<std::int64_t>& runs = FRuns.at(aCall);
        std::int64_t gap = 0;
        for (std::size_t i = 1; i < runs.size(); ++i) gap = std::max(gap, runs[i] - runs[i - 1]);
        return gap;
    }

    std::uint32_t FPassMs = 1000;
    test::TempDir FHome;
    test::ScopedEnv FHomeEnv{"NUVSYNC_HOME", FHome.Path().toUtf8()};
    TFakeClock FClock{QDateTime(QDate(2026, 3, 2), QTime(8, 0, 0))};
    TScopedClock FClockScope{FClock};
    test::TTestEngine FEngine;
    TMovingSystemClock FSystemClock{FClock};
    TShellState FState;
    TRecordingScreen FScreen;
    TRecordingOps FOps;
    TShellJobs FJobs{FState, FScreen, FOps.Ops, FEngine.Context()};
    TScheduler FScheduler{FState, FScreen, FJobs, FEngine.Context()};
    std::map<QString, std::vector<std::int64_t>> FRuns;
    std::map<QString, QSet<QString>> FDays;
    QMap<QString, int> FRunsPerDay;
    QStringList FJumpLines;
};

// An hour or a day back or forward, by hand or by this program setting the clock from headquarters' time:
// every timed step still runs at its interval (the longest gap is the interval and the one-second pass),
// and one line says that the clock jumped.
TEST_F(ClockJumpTest, EveryStepKeepsItsIntervalAcrossAJump) {
    struct TCase {
        const char* Name;
        qint64 JumpSeconds;
        bool BySetMachineClock;
    };
    const TCase cases[] = {
        {"an hour back", -3600, false},
        {"an hour forward", 3600, false},
        {"a day back", -86400, false},
        {"a day forward", 86400, false},
        {"an hour back, set by the clock job", -3600, true},
    };
    // The call each step makes, and its interval.
    const std::vector<std::pair<QString, std::int64_t>> steps = {
        {"UpdateLastSynDateTime", 10000},
        {"UploadMicroPay(S01)", 10000},
        {"UploadRoomState(S01)", 10000},
        {"AworkCheckoutServerToLocal(S01)", 10000},
        {"UploadAttendance", 60000},
        {"LocalSynchDateTime", 300000},
        {"UploadDeletedBusinessBackup(S01)", 300000},
        {"UploadMoneyLog(S01)", 600000},
        {"UploadUpdateLog(S01)", 1800000},
        {"DownloadReminders", 3600000},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        FState.ResetSchedule();
        FClock.SetNow(QDateTime(QDate(2026, 3, 2), QTime(9, 0, 0)));
        Pass();
        FRuns.clear();
        FJumpLines.clear();
        Passes(3600);
        const QDateTime to = FClock.Now().addSecs(c.JumpSeconds);
        if (c.BySetMachineClock) {
            // The clock job finds the machine's clock off and sets it.
            FOps.LocalTime = to.toString("yyyy-MM-dd HH:mm:ss");
            FState.FReConnectDateTime.reset();
            Pass();
            FOps.LocalTime.clear();
        } else {
            FClock.SetNow(to);
        }
        Passes(2 * 3600);
        for (const auto& [call, interval] : steps) {
            SCOPED_TRACE(call.toStdString());
            ASSERT_GE(FRuns[call].size(), 2u);
            EXPECT_LE(LongestGap(call), interval + FPassMs);
        }
        ASSERT_EQ(FJumpLines.size(), 1) << FJumpLines.join("\n").toStdString();
        EXPECT_TRUE(FJumpLines[0].contains(c.JumpSeconds > 0 ? "(+" : "(-")) << FJumpLines[0].toStdString();
    }
}

// The daily jobs run once per calendar day whatever the clock does: a day back does not run them twice on
// one date, and neither a day back nor forward nor an hour back across midnight stalls them past the
// next date. Passes a minute apart over five days.
TEST_F(ClockJumpTest, DailyJobsRunOncePerCalendarDay) {
    FPassMs = 60000;
    const auto until = [this](const QDateTime& aWall) {
        while (FClock.Now() < aWall) Pass();
    };
    until(QDateTime(QDate(2026, 3, 3), QTime(12, 0)));
    FClock.SetNow(QDateTime(QDate(2026, 3, 2), QTime(12, 0)));  // a day back
    until(QDateTime(QDate(2026, 3, 3), QTime(12, 0)));
    FClock.SetNow(QDateTime(QDate(2026, 3, 4), QTime(12, 0)));  // a day forward
    until(QDateTime(QDate(2026, 3, 5), QTime(0, 30)));
    FClock.SetNow(QDateTime(QDate(2026, 3, 4), QTime(23, 30)));  // an hour back across midnight
    until(QDateTime(QDate(2026, 3, 7), QTime(8, 0)));

    for (auto it = FRunsPerDay.cbegin(); it != FRunsPerDay.cend(); ++it) {
        if (it.key().startsWith("ProcessSynTable(-1)") || it.key().startsWith("DeleteModifyDataByServer")) {
            EXPECT_EQ(it.value(), 1) << it.key().toStdString();
        }
    }
    // The stamps are made on the first day; then every date the clock reached after it has its run.
    const QSet<QString> days = {"2026-03-03", "2026-03-04", "2026-03-05", "2026-03-06", "2026-03-07"};
    EXPECT_EQ(FDays["ProcessSynTable(-1)"], days);
    EXPECT_EQ(FDays["DeleteModifyDataByServer(S01,500)"], days);
    EXPECT_EQ(FJumpLines.size(), 3);
}

}  // namespace
}  // namespace nuv
