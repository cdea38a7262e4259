// The shop program's jobs and window commands with the real rule operations against an in-process
// headquarters: what reaches the screen, and the texts the window hands the rules.
#include <gtest/gtest.h>

#include "FakeClock.h"
#include "HqFixture.h"
#include "shell/RuleOpsUnt.h"
#include "shell/ShellJobsUnt.h"
#include "shell/ShellStateUnt.h"

namespace nuv::test {
namespace {

class TLinesScreen : public TScreenLog {
  public:
    void ViewLog(const QString& aStr) override { Info << aStr; }
    void ViewAccountsLog(const QString& aStr) override { Accounts << aStr; }
    void SetStatusText(int, const QString&) override {}
    void ShowPaused(bool) override {}
    void ProcessMessages() override {}
    QStringList Info;
    QStringList Accounts;
};

class ShellJobsHq : public ::testing::Test {
  protected:
    void SetUp() override {
        F.emplace(db::TDriverKind::SQLite);
        Engine().SetCurrentShop("S1", "一店");
        Engine().SystemParameters.BusinessStartTime = "10:00:00";
        Engine().SystemParameters.BusinessEndTime = "02:00:00";
        Engine().RemoteConnected = true;
        Jobs.emplace(State, Screen, Ops, Engine());
    }
    void TearDown() override {
        Jobs.reset();
        F.reset();
    }

    TFakeClock Clock{QDateTime(QDate(2026, 3, 20), QTime(12, 0, 0))};
    TScopedClock ClockScope{Clock};
    std::optional<THqFixture> F;
    TShellState State;
    TLinesScreen Screen;
    TRuleOps Ops = TRuleOps::Default();
    std::optional<TShellJobs> Jobs;
};

TEST_F(ShellJobsHq, TheReminderRunShowsItsFirstLineOnce) {
    Jobs->DownloadReminders();
    EXPECT_EQ(Screen.Info.filter("下载其它提醒数据!").size(), 1) << Screen.Info.join('\n').toStdString();
    EXPECT_EQ(Screen.Info.filter("下载最后充值时间....").size(), 1);
}

TEST_F(ShellJobsHq, TheFreeTeaMonthOfTheWindowReachesTheRule) {
    // The window's month field gives "YYYY-MM".
    Jobs->ForcedFreeTeaUpload("2026-03");
    EXPECT_EQ(Screen.Info.filter("免费茶水:强制上传检测有错误产生").size(), 0)
        << Screen.Info.join('\n').toStdString();
    EXPECT_EQ(Screen.Accounts.filter("免费茶水:强制上传检测结束").size(), 1);
    // A text that is no month still gives the error line.
    Jobs->ForcedFreeTeaUpload("三月");
    EXPECT_EQ(Screen.Info.filter("免费茶水:强制上传检测有错误产生").size(), 1);
}

}  // namespace
}  // namespace nuv::test
