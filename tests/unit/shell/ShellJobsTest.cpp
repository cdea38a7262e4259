#include <QFile>

#include <gtest/gtest.h>

#include "FakeClock.h"
#include "FakeShell.h"
#include "TestEngine.h"
#include "TestSupport.h"
#include "config/IniFileUnt.h"
#include "shell/ShellJobsUnt.h"
#include "shell/SystemClockUnt.h"
#include "util/NuvException.h"
#include "util/NuvLoggerUnt.h"

namespace nuv {
namespace {

using test::TRecordingOps;
using test::TRecordingScreen;

class TFakeSystemClock : public TSystemClock {
  public:
    bool SetLocalTime(const QDateTime& aValue) override {
        Set << aValue;
        return true;
    }
    QList<QDateTime> Set;
};

class ShellJobsTest : public ::testing::Test {
  protected:
    ShellJobsTest() {
        FEngine->RemoteConnected = true;
        FEngine->SetCurrentShop("S01", "一号店");
        SetSystemClock(&FSystemClock);
    }
    ~ShellJobsTest() override { SetSystemClock(nullptr); }
    TIniFile Ini() { return TIniFile(FHome.File("System.ini")); }
    void At(const QDate& aDay, const QTime& aTime) { FClock.SetNow(QDateTime(aDay, aTime)); }

    test::TempDir FHome;
    test::ScopedEnv FHomeEnv{"NUVSYNC_HOME", FHome.Path().toUtf8()};
    TFakeClock FClock{QDateTime(QDate(2026, 3, 2), QTime(10, 15, 2))};
    TScopedClock FClockScope{FClock};
    test::TTestEngine FEngine;
    TFakeSystemClock FSystemClock;
    TShellState FState;
    TRecordingScreen FScreen;
    TRecordingOps FOps;
    TShellJobs FJobs{FState, FScreen, FOps.Ops, FEngine.Context()};
};

// The jobs that need the connection do nothing while paused or disconnected; the micro-payment and
// deleted-data uploads run whatever the state.
TEST_F(ShellJobsTest, ConnectionGates) {
    struct TCase {
        TJob Job;
        bool Gated;
    };
    const std::vector<TCase> cases = {
        {TJob::DownloadReminders, true},  {TJob::UploadUpdateLog, true},
        {TJob::UploadDispose, true},      {TJob::SynAworkCheckout, true},
        {TJob::SynBusinessData, true},    {TJob::UploadMoneyLog, true},
        {TJob::TickBusinessBackup, true}, {TJob::TickNotBusinessBackup, true},
        {TJob::UploadMicroPay, false},    {TJob::UploadDeletedBusinessBackup, false},
    };
    for (const TCase& c : cases) {
        for (const bool paused : {true, false}) {
            for (const bool connected : {true, false}) {
                SCOPED_TRACE((JobName(c.Job) + (paused ? " paused" : "") + (connected ? " connected" : ""))
                                 .toStdString());
                FState.ResetSchedule();
                FState.Paused = paused;
                FEngine->RemoteConnected = connected;
                FOps.Calls.clear();
                FScreen.Info.clear();
                FJobs.RunJob(c.Job);
                const bool ran = !FOps.Calls.isEmpty() || !FScreen.Info.isEmpty() ||
                                 FState.tBusinessMinute > 0 || FState.tNotBusinessMinute > 0;
                EXPECT_EQ(ran, !c.Gated || (!paused && connected));
            }
        }
    }
}

// The checkout job: its groups in order with their lines; a failing group writes its error line and file
// entry and the next group still runs; the satisfaction-card groups only with IsUseSatisfyCard.
TEST_F(ShellJobsTest, SynBusinessDataGroups) {
    FOps.Raising = {"DownLoadChangedBillData"};
    FJobs.SynBusinessData();
    EXPECT_EQ(FOps.Calls,
              QStringList({"DownLoadChangedBillData", "UpLoadBusinessData(会员预结账单)",
                           "UpLoadBusinessData(非会员预结账单)", "UpLoadBusinessData(非会员结账单)",
                           "UpLoadBusinessData(会员结账单)", "CheckUpLoadBusinessData(非会员结账单)",
                           "CheckUpLoadBusinessData(会员结账单)", "BatchSynAutoID", "UpLoadDestineData",
                           "CheckUpLoadDestineData", "UpdateLastSynDateTime"}));
    EXPECT_EQ(FScreen.Accounts,
              QStringList({"10:15:02: --  改单记录检测中  --", "10:15:02:结帐单同步中...",
                           "10:15:02:结帐单同步结束...", "10:15:02: --  结帐单检测中  --",
                           "10:15:02: -- 结帐单检测结束 --", "10:15:02:预约记录同步中...",
                           "10:15:02:预约记录同步结束...", "10:15:02: --  预约记录检测中  --",
                           "10:15:02: -- 预约记录检测结束 --"}));
    EXPECT_EQ(FScreen.Info,
              QStringList({"10:15:02:10:15:02改单记录检测:有错误产生:失败:DownLoadChangedBillData",
                           "10:15:02:10:15:02:ID表同步中...", "10:15:02:10:15:02:ID表同步结束..."}));

    FOps.Calls.clear();
    FOps.Raising.clear();
    FEngine->ShopParameters.IsUseSatisfyCard = 1;
    FJobs.SynBusinessData();
    EXPECT_EQ(FOps.Calls.mid(8, 2), QStringList({"UpLoadSatisfyCardData", "CheckUpLoadSatisfyCardData"}));
}

// The two backup steps count passes; the backups run at the multiples, the checkout clean-up every 120.
TEST_F(ShellJobsTest, BackupStepCounters) {
    FState.FBackupBusinessMinute = 30;
    FState.tBusinessMinute = 5;
    FJobs.TickBusinessBackup();
    EXPECT_EQ(FState.tBusinessMinute, 6);
    EXPECT_TRUE(FOps.Calls.isEmpty());
    FState.tBusinessMinute = 29;
    FJobs.TickBusinessBackup();
    EXPECT_EQ(FOps.Calls, QStringList({"BatchBackupByBusiness", "RemoveRemoteReceive"}));
    EXPECT_EQ(FState.tBusinessMinute, 0);
    EXPECT_EQ(FScreen.Info, QStringList({"10:15:02:10:15:02: ★ 备份营业数据开始！★",
                                         "10:15:02:10:15:02: ★ 备份营业数据结束！★"}));

    FOps.Calls.clear();
    FState.FBackupNotBusinessMinute = 30;
    int backups = 0, cleanups = 0;
    for (int i = 0; i < 240; ++i) {
        FJobs.TickNotBusinessBackup();
        backups += static_cast<int>(FOps.Calls.count("UpLoadStateData"));
        cleanups += static_cast<int>(FOps.Calls.count("DeleteCheckOutDataBySelf"));
        FOps.Calls.clear();
    }
    EXPECT_EQ(backups, 8);
    EXPECT_EQ(cleanups, 2);

    // Zero turns the backups off; a failing backup is swallowed and the counter still resets.
    FState.FBackupNotBusinessMinute = 0;
    FJobs.TickNotBusinessBackup();
    EXPECT_TRUE(FOps.Calls.isEmpty());
    FOps.Raising = {"UpLoadStateData"};
    FState.FBackupNotBusinessMinute = 1;
    FScreen.Info.clear();
    FJobs.TickNotBusinessBackup();
    EXPECT_EQ(FScreen.Info.size(), 3);
    EXPECT_TRUE(FScreen.Info[1].endsWith(": 连接断开,或是其它错误!"));
    EXPECT_EQ(FState.tNotBusinessMinute, 0);
}

// The modify-log clean-up: never on the day its stamp is made, at most once a day, and only above 1000.
TEST_F(ShellJobsTest, ClearModifyLogOncePerDay) {
    FEngine->LocalModifyLogIndex = 1500;
    FJobs.ClearModifyLog();
    EXPECT_TRUE(FOps.Calls.isEmpty());
    EXPECT_EQ(Ini().ReadString("SynchronizationOption", "ClearModifyLogDate", ""), "2026-03-02");
    At(QDate(2026, 3, 3), QTime(9, 0));
    FJobs.ClearModifyLog();
    EXPECT_EQ(FOps.Calls, QStringList({"DeleteModifyDataByServer(S01,500)"}));
    FJobs.ClearModifyLog();
    EXPECT_EQ(FOps.Calls.size(), 1);
    At(QDate(2026, 3, 4), QTime(9, 0));
    FEngine->LocalModifyLogIndex = 1000;
    FJobs.ClearModifyLog();
    EXPECT_EQ(FOps.Calls.size(), 1);
    EXPECT_EQ(Ini().ReadString("SynchronizationOption", "ClearModifyLogDate", ""), "2026-03-04");
}

// The daily full base-table comparison: off while the key is "0" (written when absent), and with it on,
// first on the day after the stamp was made, then once a day.
TEST_F(ShellJobsTest, AutoUpdateBaseTablesDaily) {
    FJobs.AutoUpdateBaseTables();
    EXPECT_EQ(Ini().ReadString("SynchronizationOption", "IsAutoUpateBaseTable", ""), "0");
    Ini().WriteString("SynchronizationOption", "IsAutoUpateBaseTable", "1");
    FJobs.AutoUpdateBaseTables();
    EXPECT_TRUE(FOps.Calls.isEmpty());
    At(QDate(2026, 3, 3), QTime(0, 0, 5));
    FJobs.AutoUpdateBaseTables();
    FJobs.AutoUpdateBaseTables();
    EXPECT_EQ(FOps.Calls, QStringList({"ProcessSynTable(-1)"}));
    EXPECT_EQ(FScreen.Info.last(), "00:00:05:00:00:05######## 自动同步基础表结束 ########");
}

// The shift-schedule upload is made due once a day when the checkout job runs between 17:30 and 17:40.
TEST_F(ShellJobsTest, DisposeUploadWindow) {
    struct TCase {
        QTime Time;
        bool Due;
    };
    for (const TCase& c : {TCase{QTime(17, 30, 0), false}, TCase{QTime(17, 40, 0), false},
                           TCase{QTime(17, 35, 0), true}, TCase{QTime(17, 36, 0), false}}) {
        SCOPED_TRACE(c.Time.toString().toStdString());
        FState.ResetSchedule();
        At(QDate(2026, 3, 2), c.Time);
        FJobs.CheckDisposeUploadWindow();
        EXPECT_EQ(FState.FSynDisposeDatetime.has_value(), c.Due);
    }
    EXPECT_EQ(Ini().ReadString("Synchronization", "DisposeUploadDate", ""), "2026-03-02");
}

// The base-table job: the countdown text while waiting, the disconnected restart, the run when due.
TEST_F(ShellJobsTest, SynBaseTablesCountdownAndRun) {
    FState.BaseTableLastDateTime = FState.MonoNow() + 42000;
    FJobs.SynBaseTables();
    EXPECT_EQ(FScreen.Status[0], "离下次同步还有00:00:42");
    EXPECT_EQ(FScreen.Status[1], "连接DS服务器");
    EXPECT_TRUE(FOps.Calls.isEmpty());

    FEngine->RemoteConnected = false;
    FClock.AdvanceSeconds(50);
    FJobs.SynBaseTables();
    EXPECT_EQ(FScreen.Status[1], "断开DS服务器");
    EXPECT_EQ(FState.BaseTableLastDateTime, FState.MonoNow() + 60000);

    FEngine->RemoteConnected = true;
    FClock.AdvanceSeconds(61);
    FJobs.SynBaseTables();
    // No base-table list: the line saying so, then the attendance upload.
    EXPECT_EQ(FOps.Calls, QStringList({"UploadAttendance"}));
    EXPECT_TRUE(FScreen.Info.contains("10:16:53:没有基础表同步信息！ 无法同步基础信息请检查。"));
    EXPECT_EQ(FState.BaseTableLastDateTime, FState.MonoNow() + 60000);

    FState.Paused = true;
    FOps.Calls.clear();
    FClock.AdvanceSeconds(61);
    FJobs.SynBaseTables();
    EXPECT_TRUE(FOps.Calls.isEmpty());
}

// The clock job sets the machine's clock only when it is off by more than a minute; the server clock at
// start-up when it is off by more than a second.
TEST_F(ShellJobsTest, ClockJobs) {
    FOps.LocalTime = "2026-03-02 10:16:02";
    FJobs.SynLocalClock();
    EXPECT_TRUE(FSystemClock.Set.isEmpty());
    EXPECT_EQ(FScreen.Info.last(), "10:15:02:时间：2026-03-02 10:16:02");
    FOps.LocalTime = "2026-03-02 10:17:03";
    FJobs.SynLocalClock();
    ASSERT_EQ(FSystemClock.Set.size(), 1);
    EXPECT_EQ(FSystemClock.Set[0], QDateTime(QDate(2026, 3, 2), QTime(10, 17, 3)));
    FOps.LocalTime = "not a time";
    FJobs.SynLocalClock();
    EXPECT_EQ(FSystemClock.Set.size(), 1);

    // Headquarters' text has whole seconds: the same time read a moment later is not a difference.
    FOps.ServerTime = "2026-03-02 10:15:02";
    FJobs.SyncServerClock();
    EXPECT_EQ(FSystemClock.Set.size(), 1);
    FOps.ServerTime = "2026-03-02 10:15:05";
    FJobs.SyncServerClock();
    ASSERT_EQ(FSystemClock.Set.size(), 2);
    EXPECT_EQ(FSystemClock.Set[1], QDateTime(QDate(2026, 3, 2), QTime(10, 15, 5)));

    // An answer that took 1.2 s: headquarters read its clock during the call, so its 10:15:02 is the
    // shop's 10:15:02.6, not a clock 1.2 s behind.
    FOps.AnswerClock = &FClock;
    FOps.ServerAnswerMs = 1200;
    FOps.ServerTime = "2026-03-02 10:15:02";
    FJobs.SyncServerClock();
    EXPECT_EQ(FSystemClock.Set.size(), 2);
    // A stalled answer (12 s) does not set the clock at all.
    FOps.ServerAnswerMs = 12000;
    FOps.ServerTime = "2026-03-02 10:15:05";
    FJobs.SyncServerClock();
    EXPECT_EQ(FSystemClock.Set.size(), 2);
}

// The room-state upload can pause the jobs until the next pass.
TEST_F(ShellJobsTest, RoomStatePauses) {
    FOps.PauseInRoomState = true;
    FJobs.UploadRoomState();
    EXPECT_TRUE(FState.Paused);
    EXPECT_TRUE(FScreen.Paused);
}

// The first run when this program starts the middleware: base tables, then the business download only
// into an empty business database.
TEST_F(ShellJobsTest, SynStartByUpdate) {
    FOps.Result = false;
    FJobs.SynStartByUpdate();
    EXPECT_EQ(FOps.Calls, QStringList({"ProcessSynTable(-1)", "CheckIsEmptyDataBase"}));
    FOps.Calls.clear();
    FOps.Result = true;
    FJobs.SynStartByUpdate();
    EXPECT_EQ(FOps.Calls,
              QStringList({"ProcessSynTable(-1)", "CheckIsEmptyDataBase",
                           "DownLoadBusinessData(会员预结账单)", "DownLoadBusinessData(非会员预结账单)",
                           "DownLoadDataForBackupByBusiness", "DownLoadDataForState",
                           "DownLoadDataForWorkerQueue", "DownLoadBusinessData(每日结账单)"}));
}

// A full disk during the base-table job (its job log cannot be written) is named as such, on the screen and
// in the log under this job's own name; a backup job's connection-failure line names it too.
TEST_F(ShellJobsTest, AFullDiskIsNamedUnderItsOwnJob) {
    test::TempDir cwd;
    test::ScopedCwd useCwd(cwd.Path());
    ASSERT_TRUE(TNuvLogger::InitSynLog());
    const QString full =
        QStringLiteral("无法写入文件 \"LocalData/BaseUpdate 2026-03-02.Log\": No space left on device");
    FOps.Ops.ProcessSynTable = [&](const dataset::TMemDataSet&, std::int32_t, bool, const TFuncViewLog&) {
        throw ENuvException(full);
    };
    dataset::TMemDataSet& cds = FState.cdsBaseTable;
    cds.SetFieldDefs({dataset::TFieldDef(QStringLiteral("F_TABLENAME"), dataset::TFieldType::String, 50)});
    cds.CreateDataSet();
    cds.Append();
    cds.FieldByName(u"F_TABLENAME").SetAsString(QStringLiteral("T_GOODS"));
    cds.Post();
    FState.BaseTableLastDateTime.reset();
    FJobs.SynBaseTables();
    EXPECT_EQ(FScreen.Info.last(), "10:15:02:10:15:02同步基础信息表有错误产生:磁盘已满,无法写入:" + full);
    EXPECT_TRUE(FScreen.Accounts.isEmpty());

    FOps.Raising = {"UpLoadStateData"};
    FOps.Ops.UpLoadStateData = [&](const TFuncViewLog&) { throw ENuvException("database or disk is full"); };
    FJobs.BackupNotBusinessData();
    EXPECT_TRUE(FScreen.Info.contains("10:15:02:10:15:02: 磁盘已满,无法写入:database or disk is full"));

    const QString path = TNuvLogger::FilePath();
    TNuvLogger::Shutdown();
    const QString log = QString::fromUtf8(test::ReadFileBytes(path));
    EXPECT_TRUE(log.contains("ERROR 同步基础信息表有错误产生: ENuvException: " + full)) << log.toStdString();
    EXPECT_FALSE(log.contains("同步满意卡提成设置")) << log.toStdString();
}

}  // namespace
}  // namespace nuv
