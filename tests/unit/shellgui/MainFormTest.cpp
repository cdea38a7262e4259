/*
 * Drives the main shell window inside an offscreen Qt application, against an engine whose rule
 * operations are replaced by recording fakes. The fixture builds these in order: a fake clock, a
 * test engine context marked connected with a current shop, a scripted prompt that answers No, the
 * fake operations, a TEngine over those operations, and a TMainForm over that engine. It then
 * fills the engine's base-table dataset with three rows. Tests trigger menu actions or click
 * buttons, pump events with Settle so that posted engine jobs run, and then check the recorded
 * calls, the engine state or the pane lines. A test that needs different operations edits
 * FOps->Ops and then rebuilds the engine and the form, so that they are constructed from the
 * edited operations.
 */
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>

#include <gtest/gtest.h>

#include <stdexcept>

#include "FakeClock.h"
#include "ScriptedPrompt.h"
#include "TestEngine.h"
#include "TestSupport.h"
#include "platform/dataset/MemDataSet.h"
#include "shell/EngineUnt.h"
#include "shell/LogPaneUnt.h"
#include "shell/MainFrm.h"
#include "util/NuvLoggerUnt.h"
#include "util/UserPrompt.h"

namespace nuv {
namespace {

// Creates one QApplication per process, never deletes it, and returns it for every test. argc and
// argv are static because QApplication needs them to stay valid for its lifetime. The offscreen
// platform is set only when QT_QPA_PLATFORM is empty, so a value set by the caller wins, and it
// must be set before the application is constructed.
QApplication& App() {
    static int argc = 1;
    static char name[] = "test_shell_window";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Every rule operation records its call ("Name" or "Name(arg)"); a few can be made to raise or to act.
struct TFakeOps {
    // Each fake appends its name, or "Name(arg)" for one-argument operations, in call order. Tests
    // clear the list before an action and compare it against an exact expected list.
    QStringList Calls;
    TRuleOps Ops;
    // When set, this hook is called from inside the UploadUpdateLog fake with that pass's log
    // function, so a test can act in the middle of a running pass.
    std::function<void(const TFuncViewLog&)> DuringUpdateLog;
    // When true, ProcessTable throws before it records anything, so the failing call leaves no
    // entry in Calls.
    bool ProcessTableRaises = false;

    TFakeOps() {
        // Operations that are not overridden below keep what TRuleOps::Default gives them.
        Ops = TRuleOps::Default();
        // These factories build lambdas that capture this. The TFakeOps must therefore stay at one
        // address for as long as Ops is used, which is why the fixture builds it in place inside a
        // std::optional rather than copying it.
        const auto business = [this](const char* aName) {
            return [this, aName](const TFuncViewLog&) { Calls << QString::fromLatin1(aName); };
        };
        const auto businessArg = [this](const char* aName) {
            return [this, aName](const TFuncViewLog&, const QString& aArg) {
                Calls << QString::fromLatin1(aName) + "(" + aArg + ")";
            };
        };
        Ops.UpLoadBusinessData = businessArg("UpLoadBusinessData");
        Ops.DownLoadBusinessData = businessArg("DownLoadBusinessData");
        Ops.CheckUpLoadForLocalAndServer = businessArg("CheckUpLoadForLocalAndServer");
        Ops.CheckAndUpLoadFreeTeaToServer = businessArg("CheckAndUpLoadFreeTeaToServer");
        Ops.UploadDataForBackupByBusiness = business("UploadDataForBackupByBusiness");
        Ops.DownLoadDataForBackupByBusiness = business("DownLoadDataForBackupByBusiness");
        Ops.UpLoadStateData = business("UpLoadStateData");
        Ops.UpLoadWorkerQueueData = business("UpLoadWorkerQueueData");
        Ops.DownLoadDataForState = business("DownLoadDataForState");
        Ops.DownLoadDataForWorkerQueue = business("DownLoadDataForWorkerQueue");
        Ops.DisposeServerToLocal = [this](const QString&) {
            Calls << "DisposeServerToLocal";
            return true;
        };
        Ops.UploadUpdateLog = [this](const QString&, const TFuncViewLog& aLog) {
            Calls << "UploadUpdateLog";
            if (DuringUpdateLog) DuringUpdateLog(aLog);
        };
        Ops.DownloadReminders = business("DownloadReminders");
        // Records the table and its filter flag. For example, T_CARDTYPE, whose F_ISFILTERSHOPID
        // is 1, is recorded as "ProcessTable(T_CARDTYPE,1)".
        Ops.ProcessTable = [this](const QString& aTable, std::int32_t aFilter) {
            if (ProcessTableRaises) throw std::runtime_error("表比较失败");
            Calls << QStringLiteral("ProcessTable(%1,%2)").arg(aTable).arg(aFilter);
        };
        // For every table, these report no local packet and update index 0.
        Ops.GetLocalSynBaseTable = [](const QString&) -> std::optional<dataset::TDataPacket> {
            return std::nullopt;
        };
        Ops.GetLocalUpdateIndexById = [](const QString&) { return 0; };
    }
};

class MainFormTest : public ::testing::Test {
  protected:
    // The order matters. The application must exist before any widget, the prompt is installed
    // before the engine can ask anything, and the operations are emplaced before the engine that
    // receives them. The base tables are filled last because they live in the engine's state.
    MainFormTest() {
        App();
        FEngine->RemoteConnected = true;
        FEngine->SetCurrentShop("S01", "一号店");
        SetUserPrompt(&FPrompt);
        FOps.emplace();
        FShell = std::make_unique<TEngine>(FEngine.Context(), FOps->Ops);
        FForm = std::make_unique<TMainForm>(*FShell);
        FillBaseTables();
    }
    // Uninstalls the prompt so that no later code reaches this fixture's FPrompt after it is
    // destroyed.
    ~MainFormTest() override { SetUserPrompt(nullptr); }

    // Redefines cdsBaseTable with a name field and a shop-filter flag, then adds three rows:
    // T_USER with flag 0, and T_CARDTYPE and T_ROOM with flag 1. ForcedUploadPanelRows expects
    // exactly these flags in its ProcessTable calls.
    void FillBaseTables() {
        dataset::TMemDataSet& cds = FShell->State().cdsBaseTable;
        cds.Close();
        cds.SetFieldDefs(
            {dataset::TFieldDef(QStringLiteral("F_TABLENAME"), dataset::TFieldType::String, 50),
             dataset::TFieldDef(QStringLiteral("F_ISFILTERSHOPID"), dataset::TFieldType::Integer)});
        cds.CreateDataSet();
        cds.AppendRecord({dataset::TValue(QStringLiteral("T_USER")), dataset::TValue(std::int64_t(0))});
        cds.AppendRecord({dataset::TValue(QStringLiteral("T_CARDTYPE")), dataset::TValue(std::int64_t(1))});
        cds.AppendRecord({dataset::TValue(QStringLiteral("T_ROOM")), dataset::TValue(std::int64_t(1))});
    }
    // Finds a child by objectName. A missing object records a non-fatal failure that names it, and
    // the function still returns null.
    QAction* Action(const char* aName) {
        auto* a = FForm->findChild<QAction*>(QString::fromLatin1(aName));
        EXPECT_NE(a, nullptr) << aName;
        return a;
    }
    QPushButton* Button(const char* aName) {
        auto* b = FForm->findChild<QPushButton*>(QString::fromLatin1(aName));
        EXPECT_NE(b, nullptr) << aName;
        return b;
    }
    // Shows and activates the form, so that the Alt+F11 and Alt+F12 key clicks below go to it as
    // the active window.
    void ShowActive() {
        FForm->show();
        QApplication::setActiveWindow(FForm.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(FForm.get()));
    }
    // Uses several rounds of processEvents because handling a posted engine job can post further
    // updates back to the form.
    void Settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    QStringList Info() const { return FForm->mmoInfo()->Lines(); }
    QStringList Accounts() const { return FForm->mmoAccounts()->Lines(); }

    // The scoped clock installs the fake clock for the fixture's lifetime. Both are declared
    // before the engine, so the fake clock is in place before the engine is built and is removed
    // only after it is destroyed.
    TFakeClock FClock{QDateTime(QDate(2026, 3, 2), QTime(10, 15, 2))};
    TScopedClock FClockScope{FClock};
    test::TTestEngine FEngine;
    test::TScriptedPrompt FPrompt{mb::IdNo};
    // Kept in a std::optional so that TFakeOps is constructed in place and the this pointers
    // captured by its lambdas stay valid.
    std::optional<TFakeOps> FOps;
    std::unique_ptr<TEngine> FShell;
    // Declared after FShell so that the form, which is built from the engine, is destroyed before
    // the engine.
    std::unique_ptr<TMainForm> FForm;
};

// Checks the title, the tab captions, the pane menu in order with "-" for separators, the tray
// menu, and that both panels start hidden. isVisibleTo is used because the form is never shown in
// this test.
TEST_F(MainFormTest, LayoutAndTexts) {
    EXPECT_EQ(FForm->windowTitle(), "Nuv数据同步服务器");
    auto* tabs = FForm->findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->tabText(0), "基础信息");
    EXPECT_EQ(tabs->tabText(1), "结账信息");
    QStringList items;
    for (QAction* a : FForm->pmInfo()->actions()) items << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(items, QStringList({"立即更新", "暂停", "立即同步基础信息", "立即备份营业数据",
                                  "立即备份非营业数据", "立即上传余额日志", "立即上传操作日志",
                                  "立即同步提醒信息", "-", "下载排班表", "上传排班表", "-", "退出"}));
    items.clear();
    for (QAction* a : FForm->popMain()->actions()) items << a->text();
    EXPECT_EQ(items, QStringList({"显示主界面(&V)", "更新基础表信息", "退出(&C)"}));
    EXPECT_FALSE(FForm->pnlQuick()->isVisibleTo(FForm.get()));
    EXPECT_FALSE(FForm->pnlUpdateCheckOut()->isVisibleTo(FForm.get()));
}

// Menu items that make a step due or run a command: their effect on the engine's state or rule calls.
TEST_F(MainFormTest, PaneMenuItemsHaveTheirEffect) {
    // now is taken before any action. A schedule field stamped with MonoNow during the loop equals
    // it, because nothing in this test advances the fake clock.
    TShellState& state = FShell->State();
    const std::int64_t now = state.MonoNow();
    struct TCase {
        const char* Item;
        std::function<bool()> Effect;
    };
    const std::vector<TCase> cases = {
        {"mniUpdate", [&] { return state.BaseTableLastDateTime == now; }},
        {"mmiBaseTable", [&] { return state.BaseTableLastDateTime == now; }},
        {"pmmiSaveBusiness", [&] { return state.FSaveBusinessDateTime == now; }},
        {"pmmiUploadMoneyLog", [&] { return state.FUploadMoneyLogDateTime == now; }},
        {"pmiUploadDispose", [&] { return state.FSynDisposeDatetime == now; }},
        {"pmmiUploadLog", [&] { return FOps->Calls.contains("UploadUpdateLog"); }},
        {"mmiSynAwoke", [&] { return FOps->Calls.contains("DownloadReminders"); }},
        {"pmiDownloadDispose",
         [&] {
             return FOps->Calls.contains("DisposeServerToLocal") &&
                    Info().last().endsWith(":下载排班表成功!");
         }},
        {"pmmiSaveNotBusiness", [&] { return state.tNotBusinessMinute == 1; }},
    };
    // Each case resets the schedule and the calls, then triggers the item. The effect must be
    // absent right after the trigger, because the action only posts a job, and present after
    // Settle. pmmiSaveNotBusiness is the one case that sets a minute count of 1 instead of a time
    // stamp.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Item);
        state.ResetSchedule();
        FOps->Calls.clear();
        Action(c.Item)->trigger();
        EXPECT_FALSE(c.Effect()) << "ran before the engine took it";
        Settle();
        EXPECT_TRUE(c.Effect());
    }
}

// Pausing checks the action, sets Paused and writes status panel 0. The next pass clears the check
// again, so a pause lasts only until then. Triggering twice afterwards pauses and then resumes,
// which ends unchecked with the resume message.
TEST_F(MainFormTest, PauseTogglesUntilTheNextPass) {
    QAction* stop = Action("mniStop");
    stop->trigger();
    Settle();
    EXPECT_TRUE(stop->isChecked());
    EXPECT_TRUE(FShell->State().Paused);
    EXPECT_TRUE(Info().last().endsWith("同步操作已经暂停.."));
    EXPECT_EQ(FForm->StatusPanel(0), "暂停同步");
    FShell->RunOnePass();
    Settle();
    EXPECT_FALSE(stop->isChecked());
    EXPECT_EQ(FForm->StatusPanel(1), "连接DS服务器");
    stop->trigger();
    Settle();
    stop->trigger();
    Settle();
    EXPECT_FALSE(stop->isChecked());
    EXPECT_TRUE(Info().last().endsWith("同步操作已经开启.."));
    EXPECT_EQ(FForm->StatusPanel(0), "开始同步");
}

// Alt+F12 shows the quick strip while BitBtn3 stays hidden. Each button must produce exactly its
// listed calls in order, and btnReuploadCheckout produces none. bbtnCheckData toggles the
// check-out panel and fills the start date with the fake clock's day. Alt+F11 hides the strip.
TEST_F(MainFormTest, HiddenStripButtons) {
    ShowActive();
    QTest::keyClick(FForm.get(), Qt::Key_F12, Qt::AltModifier);
    EXPECT_TRUE(FForm->pnlQuick()->isVisible());
    EXPECT_FALSE(Button("BitBtn3")->isVisible());
    struct TCase {
        const char* Button;
        QStringList Calls;
    };
    const std::vector<TCase> cases = {
        {"BitBtn1",
         {"UpLoadBusinessData(会员预结账单)", "UpLoadBusinessData(非会员预结账单)",
          "UploadDataForBackupByBusiness"}},
        {"BitBtn2",
         {"DownLoadBusinessData(会员预结账单)", "DownLoadBusinessData(非会员预结账单)",
          "DownLoadDataForBackupByBusiness"}},
        {"bbtn1", {"UpLoadStateData", "UpLoadWorkerQueueData"}},
        {"bbtn2", {"DownLoadDataForState", "DownLoadDataForWorkerQueue", "DownLoadBusinessData(每日结账单)"}},
        {"btnReuploadCheckout", {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Button);
        FOps->Calls.clear();
        QTest::mouseClick(Button(c.Button), Qt::LeftButton);
        Settle();
        EXPECT_EQ(FOps->Calls, c.Calls);
    }
    QTest::mouseClick(Button("bbtnCheckData"), Qt::LeftButton);
    EXPECT_TRUE(FForm->pnlUpdateCheckOut()->isVisible());
    EXPECT_EQ(FForm->findChild<QLineEdit*>("dbdtehStart")->text(), "2026-03-02");
    QTest::mouseClick(Button("bbtnCheckData"), Qt::LeftButton);
    EXPECT_FALSE(FForm->pnlUpdateCheckOut()->isVisible());
    QTest::keyClick(FForm.get(), Qt::Key_F11, Qt::AltModifier);
    EXPECT_FALSE(FForm->pnlQuick()->isVisible());
}

TEST_F(MainFormTest, ForcedUploadPanelRows) {
    ShowActive();
    QTest::keyClick(FForm.get(), Qt::Key_F12, Qt::AltModifier);
    QTest::mouseClick(Button("bbtnCheckData"), Qt::LeftButton);
    // Free tea with an empty month: nothing, the panel stays.
    QTest::mouseClick(Button("btnFreeTea"), Qt::LeftButton);
    Settle();
    EXPECT_TRUE(FOps->Calls.isEmpty());
    EXPECT_TRUE(FForm->pnlUpdateCheckOut()->isVisible());
    // Base tables: the two names of the list, a typed table of the list, an unknown one; the panel stays.
    auto* combo = FForm->findChild<QComboBox*>("cbbBaseTable");
    struct TCase {
        const char* Text;
        QString Call;
        const char* LastLine;
    };
    for (const TCase& c :
         {TCase{"用户", "ProcessTable(T_USER,0)", ": --  基础表T_USER:强制同步结束  --"},
          TCase{"卡类型", "ProcessTable(T_CARDTYPE,1)", ": --  基础表T_CARDTYPE:强制同步结束  --"},
          TCase{"T_ROOM", "ProcessTable(T_ROOM,1)", ": --  基础表T_ROOM:强制同步结束  --"},
          TCase{"T_NOPE", QString(), " **** 表[T_NOPE]不存在！请检查输入的基础表是否正确 ****"}}) {
        SCOPED_TRACE(c.Text);
        FOps->Calls.clear();
        combo->setEditText(QString::fromUtf8(c.Text));
        QTest::mouseClick(Button("btnBaseData"), Qt::LeftButton);
        Settle();
        EXPECT_EQ(FOps->Calls, c.Call.isEmpty() ? QStringList() : QStringList{c.Call});
        EXPECT_TRUE(Info().last().endsWith(QString::fromUtf8(c.LastLine))) << Info().last().toStdString();
        EXPECT_TRUE(FForm->pnlUpdateCheckOut()->isVisible());
    }
    FOps->Calls.clear();
    // Once a month is entered, the free-tea button passes that month text to the rule, hides the
    // panel, and writes its end line to the accounts pane prefixed with the clock time.
    FForm->findChild<QLineEdit*>("cxDateEditMonth")->setText("2026-02");
    QTest::mouseClick(Button("btnFreeTea"), Qt::LeftButton);
    Settle();
    EXPECT_EQ(FOps->Calls, QStringList({"CheckAndUpLoadFreeTeaToServer(2026-02)"}));
    EXPECT_FALSE(FForm->pnlUpdateCheckOut()->isVisible());
    EXPECT_EQ(Accounts().last(), "10:15:02: --  免费茶水:强制上传检测结束  --");

    // Reopens the panel. btnOK then checks uploads for the start date, which was filled from the
    // fake clock's day.
    QTest::mouseClick(Button("bbtnCheckData"), Qt::LeftButton);
    FOps->Calls.clear();
    QTest::mouseClick(Button("btnOK"), Qt::LeftButton);
    Settle();
    EXPECT_EQ(FOps->Calls, QStringList({"CheckUpLoadForLocalAndServer(2026-03-02)"}));
    EXPECT_FALSE(FForm->pnlUpdateCheckOut()->isVisible());
}

// A command clicked while a pass runs executes inside it, at the pass's next screen line.
TEST_F(MainFormTest, CommandDuringPassRunsInsideIt) {
    // The engine and form are rebuilt so that the replaced DisposeServerToLocal is used.
    // RunOnePass is called directly, with no Settle. The command triggered from the update-log
    // hook passes only if it runs while InPass() is still true, that is, at the hook's log line.
    bool ranInPass = false;
    FOps->Ops.DisposeServerToLocal = [&](const QString&) {
        ranInPass = FShell->InPass();
        return true;
    };
    FShell = std::make_unique<TEngine>(FEngine.Context(), FOps->Ops);
    FForm = std::make_unique<TMainForm>(*FShell);
    FOps->DuringUpdateLog = [&](const TFuncViewLog& aLog) {
        Action("pmiDownloadDispose")->trigger();
        aLog(QStringLiteral("上传中"));
    };
    FShell->RunOnePass();
    EXPECT_TRUE(ranInPass);
}

// What a command raises and nobody handles: one line with the time twice on the main pane, one error
// entry in the log file; the program goes on.
TEST_F(MainFormTest, UnhandledCommandError) {
    // The logger is initialized while a temporary directory is the current directory, and the old
    // directory is restored afterwards. The engine and form are rebuilt with a throwing
    // ProcessTable and, having fresh state, need the base tables filled again. The expected pane
    // line carries the clock time twice, and the log file must hold exactly one exception entry.
    test::TempDir dir;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.Path());
    ASSERT_TRUE(TNuvLogger::InitSynLog());
    FOps->ProcessTableRaises = true;
    FShell = std::make_unique<TEngine>(FEngine.Context(), FOps->Ops);
    FForm = std::make_unique<TMainForm>(*FShell);
    FillBaseTables();
    FShell->Post([](TShellJobs& aJobs) { aJobs.ForcedBaseTableSync(QStringLiteral("T_ROOM")); });
    Settle();
    EXPECT_EQ(Info().last(), "10:15:02:10:15:02:发生异常消息,表比较失败");
    TNuvLogger::Flush();
    QFile file(TNuvLogger::FilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_EQ(text.count("发生异常:"), 1);
    EXPECT_EQ(text.count("表比较失败"), 1);
    TNuvLogger::Shutdown();
    QDir::setCurrent(previous);
    // Still working.
    FShell->Post([](TShellJobs& aJobs) { aJobs.UpdateBaseTablesNow(); });
    Settle();
    EXPECT_EQ(FShell->State().BaseTableLastDateTime, FShell->State().MonoNow());
}

// The title-bar close only hides; the exit item asks, and No keeps the program running.
TEST_F(MainFormTest, CloseHidesAndExitAsks) {
    // Closing the window hides it without prompting. The exit item asks once, and answering No
    // leaves IsClose false, the window visible and the engine running.
    FForm->show();
    FForm->close();
    EXPECT_FALSE(FForm->isVisible());
    EXPECT_TRUE(FPrompt.Asked.isEmpty());
    FForm->show();
    FPrompt.Answer = mb::IdNo;
    Action("mniExit")->trigger();
    EXPECT_EQ(FPrompt.Asked, QStringList({"您确定要退出本系统吗？"}));
    EXPECT_FALSE(FForm->IsClose);
    EXPECT_TRUE(FForm->isVisible());
    EXPECT_FALSE(FShell->Exited());
}

// Exit confirmed: the engine writes the day's snapshot, signals the end, and the window closes.
TEST_F(MainFormTest, ExitConfirmedEndsTheEngine) {
    // With the answer Yes, the tray close item writes the day's snapshot once for the current shop
    // S01. The engine then emits Finished exactly once with 0, and both the engine and the form
    // report that they are finished while the window is hidden.
    QStringList calls;
    FOps->Ops.UpdateEverySignelDay = [&](const QString& aShop) {
        calls << "UpdateEverySignelDay(" + aShop + ")";
        return true;
    };
    FShell = std::make_unique<TEngine>(FEngine.Context(), FOps->Ops);
    FForm = std::make_unique<TMainForm>(*FShell);
    QSignalSpy finished(FShell.get(), &TEngine::Finished);
    FForm->show();
    FPrompt.Answer = mb::IdYes;
    Action("popClose")->trigger();
    Settle();
    EXPECT_EQ(FPrompt.Asked, QStringList({"您确定要退出本系统吗？"}));
    EXPECT_EQ(calls, QStringList({"UpdateEverySignelDay(S01)"}));
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished[0][0].toInt(), 0);
    EXPECT_TRUE(FShell->Exited());
    EXPECT_TRUE(FForm->Finished());
    EXPECT_FALSE(FForm->isVisible());
}

// As the program runs: the engine on its own thread. A menu command runs there, its line reaches the pane,
// and the confirmed exit ends the engine and closes the window; the engine then comes back to be freed.
TEST_F(MainFormTest, EngineOnItsOwnThread) {
    QThread thread;
    std::atomic<QThread*> ranOn{nullptr};
    std::atomic<QThread*> snapshotOn{nullptr};
    FOps->Ops.DisposeServerToLocal = [&](const QString&) {
        ranOn = QThread::currentThread();
        return true;
    };
    FOps->Ops.UpdateEverySignelDay = [&](const QString&) {
        snapshotOn = QThread::currentThread();
        return true;
    };
    // Drops the fixture's form. This test builds its own engine, moves it to the worker thread
    // before starting the thread, and keeps the form on the main thread.
    FForm.reset();
    auto engine = std::make_unique<TEngine>(FEngine.Context(), FOps->Ops);
    engine->moveToThread(&thread);
    TMainForm form(*engine);
    thread.start();
    // Polls up to 500 times, 10 ms apart, processing events while it waits, then checks the
    // condition once more for its result.
    const auto waitFor = [](const std::function<bool()>& aDone) {
        for (int i = 0; i < 500 && !aDone(); ++i) QTest::qWait(10);
        return aDone();
    };
    form.findChild<QAction*>("pmiDownloadDispose")->trigger();
    ASSERT_TRUE(waitFor([&] { return !form.mmoInfo()->Lines().isEmpty(); }));
    EXPECT_EQ(ranOn.load(), &thread);
    EXPECT_TRUE(form.mmoInfo()->Lines().last().endsWith(":下载排班表成功!"));

    form.show();
    FPrompt.Answer = mb::IdYes;
    form.findChild<QAction*>("popClose")->trigger();
    ASSERT_TRUE(waitFor([&] { return form.Finished() && !form.isVisible(); }));
    EXPECT_EQ(snapshotOn.load(), &thread);
    QThread* main = QThread::currentThread();
    TEngine* e = engine.get();
    // Only an object's current thread may move it, so the engine is moved back from its own thread
    // with a blocking call. Afterwards the thread is stopped, and the engine is deleted on the
    // main thread.
    QMetaObject::invokeMethod(
        e, [e, main] { e->moveToThread(main); }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    engine.reset();
}

// All 200000 appended lines must remain, so the pane drops no old lines.
TEST_F(MainFormTest, PaneKeepsManyLines) {
    for (int i = 0; i < 200000; ++i) FForm->mmoAccounts()->AppendLine(QStringLiteral("行 %1").arg(i));
    EXPECT_EQ(Accounts().size(), 200000);
    EXPECT_EQ(Accounts().last(), "行 199999");
}

}  // namespace
}  // namespace nuv
