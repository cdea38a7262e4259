#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include "FakeShell.h"
#include "TestEngine.h"
#include "TestSupport.h"
#include "config/DatabaseBackupUnt.h"
#include "config/IniFileUnt.h"
#include "config/NuvAppInfoUnt.h"
#include "platform/db/SqlConnection.h"
#include "shell/EngineUnt.h"
#include "util/UserPrompt.h"

namespace nuv {
namespace {

QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "test_shell_unit";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

class EngineExitTest : public ::testing::Test {
  protected:
    EngineExitTest() {
        App();
        FEngine->RemoteConnected = true;
        FEngine->SetCurrentShop("S01", "一号店");
    }
    // Runs the event loop until the engine has finished (or 20 s have passed).
    int WaitFinished(TEngine& aEngine) {
        int code = -1;
        QEventLoop loop;
        QObject::connect(&aEngine, &TEngine::Finished, &loop, [&](int aCode) {
            code = aCode;
            loop.quit();
        });
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
        return code;
    }

    test::TTestEngine FEngine;
    test::TRecordingOps FOps;
};

// Exit confirmed while a pass runs: the pass goes to its end, then the timer stays off and the day's
// snapshot is written; no further pass starts.
TEST_F(EngineExitTest, ExitDuringAPassWaitsForIt) {
    TEngine* engine = nullptr;
    bool inPassAtSnapshot = true;
    FOps.Ops.UploadMicroPay = [&](const QString&) {
        FOps.Calls << "UploadMicroPay";
        engine->RequestExit();
    };
    FOps.Ops.UpdateEverySignelDay = [&](const QString& aShop) {
        FOps.Calls << "UpdateEverySignelDay(" + aShop + ")";
        inPassAtSnapshot = engine->InPass();
        return true;
    };
    TEngine shell(FEngine.Context(), FOps.Ops);
    engine = &shell;
    shell.StartTimer();
    EXPECT_EQ(WaitFinished(shell), 0);
    EXPECT_TRUE(shell.Exited());
    EXPECT_FALSE(inPassAtSnapshot);
    ASSERT_GE(FOps.Calls.size(), 3);
    EXPECT_EQ(FOps.Calls.last(), "UpdateEverySignelDay(S01)");
    // The steps after the micro-payment upload still ran in that pass.
    EXPECT_GT(FOps.Calls.indexOf("UploadMoneyLog(S01)"), FOps.Calls.indexOf("UploadMicroPay"));
    EXPECT_EQ(FOps.Calls.count("UploadMicroPay"), 1);
    // Nothing runs after the exit.
    shell.Post([](TShellJobs& aJobs) { aJobs.DownloadDispose(); });
    QCoreApplication::processEvents();
    EXPECT_FALSE(FOps.Calls.contains("DisposeServerToLocal(S01)"));
}

// Exit while a command runs (it processes posted work at its screen lines): the command ends first.
TEST_F(EngineExitTest, ExitDuringACommandWaitsForIt) {
    TEngine* target = nullptr;
    test::TRecordingOps ops;
    ops.Ops.UpLoadStateData = [&](const TFuncViewLog&) {
        ops.Calls << "UpLoadStateData";
        target->RequestExit();
        target->ViewLog(QStringLiteral("仍在上传"));
        ops.Calls << "after";
    };
    TEngine engine(FEngine.Context(), ops.Ops);
    target = &engine;
    QObject::connect(&engine, &TEngine::Finished, [&](int) { ops.Calls << "finished"; });
    engine.Post([](TShellJobs& aJobs) { aJobs.UploadQueueData(); });
    QCoreApplication::processEvents();
    EXPECT_EQ(ops.Calls, QStringList({"UpLoadStateData", "after", "UpLoadWorkerQueueData",
                                      "UpdateEverySignelDay(S01)", "finished"}));
}

// A long command that lets posted work run at its screen lines does not get a pass started below it; the
// pass follows once the command has ended.
TEST_F(EngineExitTest, NoPassStartsInsideACommand) {
    TEngine* target = nullptr;
    FOps.Ops.UpLoadStateData = [&](const TFuncViewLog&) {
        FOps.Calls << "command start";
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 1500) target->ViewLog(QStringLiteral("上传中"));
        FOps.Calls << "command end";
    };
    FOps.Ops.UpdateEverySignelDay = [&](const QString&) { return true; };
    TEngine engine(FEngine.Context(), FOps.Ops);
    target = &engine;
    engine.StartTimer();
    engine.Post([](TShellJobs& aJobs) { aJobs.UploadQueueData(); });
    QEventLoop loop;
    QTimer::singleShot(3000, &loop, &QEventLoop::quit);
    loop.exec();
    engine.RequestExit();
    const int end = static_cast<int>(FOps.Calls.indexOf("command end"));
    ASSERT_GE(end, 0);
    EXPECT_EQ(FOps.Calls.indexOf("UploadMicroPay(S01)", 0) > end, true)
        << FOps.Calls.join(", ").toStdString();
}

// The exit backup that fails (the fault seam stands for a full disk): the failure is shown on the screen,
// in a message, with its cause; the copy of an earlier exit stays.
TEST_F(EngineExitTest, AFailedExitBackupIsShown) {
    test::TempDir home;
    test::ScopedEnv useHome("NUVSYNC_HOME", home.Path().toUtf8());
    test::ScopedCwd useCwd(home.Path());
    {
        db::TConnectParams params;
        params.Database = home.File("shop.db");
        params.CreateIfMissing = true;
        db::TSqlConnection conn;
        conn.Open(params);
        conn.Exec("create table T(v varchar(10))");
    }
    SetDataBaseFile(home.File("shop.db"));
    TIniFile(home.File("System.ini")).WriteString("DataBase", "BakPath", home.File("Bak"));
    SetBackupCopyFault([](const QString&) { return QStringLiteral("database or disk is full"); });
    class TPrompt : public TUserPrompt {
      public:
        int MessageBox(const QString& aText, const QString&, int) override {
            Texts << aText;
            return mb::IdOK;
        }
        bool InputBox(const QString&, const QString&, QString&) override { return false; }
        QStringList Texts;
    } prompt;
    SetUserPrompt(&prompt);

    FOps.Ops.UpdateEverySignelDay = [](const QString&) { return true; };
    TEngine engine(FEngine.Context(), FOps.Ops);
    QStringList lines;
    QObject::connect(&engine, &TEngine::InfoLine, [&](const QString& aLine) { lines << aLine; });
    engine.RequestExit();
    SetBackupCopyFault({});
    SetUserPrompt(nullptr);
    SetDataBaseFile(QString());

    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains("数据库备份失败,原有备份保留:" + home.File("Bak/shop.db")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith("原因:database or disk is full")) << lines[0].toStdString();
    ASSERT_EQ(prompt.Texts.size(), 1);
    EXPECT_TRUE(prompt.Texts[0].contains("database or disk is full"));
}

}  // namespace
}  // namespace nuv
