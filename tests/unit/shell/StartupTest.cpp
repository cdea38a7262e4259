/*
 * Checks the start-up helpers against real processes and replaced globals. TCopyRunning copies
 * /bin/sleep into a folder and runs it, so a process exists with a known image path and program
 * folder, which the single-instance and kill-by-name checks must find or skip. TFakeServices is
 * installed with TServicesControl::SetManager and TScriptedPrompt with SetUserPrompt. Each test
 * sets both back to nullptr before it ends. The last test traces TSystemRule::BusinessDay through
 * opening hours that do and do not cross midnight.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

#include "ScriptedPrompt.h"
#include "TestSupport.h"
#include "data/EngineContextUnt.h"
#include "shell/ProcessUnt.h"
#include "shell/ServicesControlUnt.h"
#include "shell/StartupUnt.h"
#include "sync/SystemRuleUnt.h"
#include "util/UserPrompt.h"

namespace nuv {
namespace {

using test::TScriptedPrompt;

// A program copied into aFolder and started there (a stand-in for another copy of the shop program).
class TCopyRunning {
  public:
    // aHome: the copy's NUVSYNC_HOME (empty: none, so its own folder is its program folder).
    TCopyRunning(const QString& aFolder, const QString& aName, const QString& aHome = {})
        : FPath(aFolder + QLatin1Char('/') + aName) {
        // The file is copied only when absent, so first and otherShopCopy share dirA/nuvsync, and
        // a later TCopyRunning on that path reuses the file left by an earlier one.
        if (!QFile::exists(FPath)) QFile::copy(QStringLiteral("/bin/sleep"), FPath);
        // The tests set NUVSYNC_HOME for themselves, so the inherited value is removed and put
        // back only when aHome is given; otherwise the copy's program folder is the folder it sits
        // in.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("NUVSYNC_HOME"));
        if (!aHome.isEmpty()) env.insert(QStringLiteral("NUVSYNC_HOME"), aHome);
        FProcess.setProcessEnvironment(env);
        // The owner execute bit is added so that start can exec the copied file.
        QFile::setPermissions(FPath, QFile::permissions(FPath) | QFileDevice::ExeOwner);
        // The argument 60 keeps sleep alive well past any check here; the destructor kills it
        // sooner.
        FProcess.start(FPath, {QStringLiteral("60")});
        FProcess.waitForStarted();
        // The image path and then the environment the checks read show once exec has happened, which on a
        // busy machine can take more than a second (the image path turns first).
        const pid_t pid = static_cast<pid_t>(FProcess.processId());
        // The trailing slash matches the form ProcessProgramFolder returns and the assertions
        // compare against.
        const QString folder = (aHome.isEmpty() ? aFolder : aHome) + QLatin1Char('/');
        // Polls at most 1000 times 10 ms, about 10 s, and then gives up silently; a copy that
        // never matched shows up in the ASSERT on GetProcessImagePath that follows.
        for (int i = 0;
             i < 1000 && (GetProcessImagePath(pid) != FPath || ProcessProgramFolder(pid) != folder); ++i)
            QThread::msleep(10);
    }
    // Waiting after the kill reaps the process, so the next loop iteration does not see it still
    // running from the same path.
    ~TCopyRunning() {
        FProcess.kill();
        FProcess.waitForFinished();
    }
    const QString& Path() const { return FPath; }
    pid_t Pid() const { return static_cast<pid_t>(FProcess.processId()); }
    // True when the process has not ended within 300 ms; after a kill this settles into false.
    bool Running() { return !FProcess.waitForFinished(300); }

  private:
    QString FPath;
    QProcess FProcess;
};

// A second copy from the same path asks whether to restart: Yes ends the other copy and goes on, No ends
// this one and leaves the other running. A copy from another folder is not found, nor one of the same
// executable working for another shop's folder.
TEST(SingleInstance, RestartQuestionWithSamePathOnly) {
    test::TempDir dirA;
    test::TempDir dirB;
    test::TempDir otherShop;
    test::ScopedEnv home("NUVSYNC_HOME", dirA.Path().toUtf8());
    // Each answer gets three fresh copies, because the Yes answer ends first.
    for (const int answer : {mb::IdNo, mb::IdYes}) {
        SCOPED_TRACE(answer);
        TCopyRunning first(dirA.Path(), QStringLiteral("nuvsync"));
        TCopyRunning elsewhere(dirB.Path(), QStringLiteral("nuvsync"));
        // Same executable path as first, but working for the otherShop folder.
        TCopyRunning otherShopCopy(dirA.Path(), QStringLiteral("nuvsync"), otherShop.Path());
        ASSERT_EQ(GetProcessImagePath(first.Pid()), first.Path());
        EXPECT_EQ(ProcessProgramFolder(first.Pid()), dirA.Path() + "/");
        EXPECT_EQ(ProcessProgramFolder(otherShopCopy.Pid()), otherShop.Path() + "/");

        // found starts as this process's pid, so the EXPECT proves the call overwrote it.
        pid_t found = getpid();
        // The upper-cased path still finds first, so the path comparison ignores case; the folder
        // picks which copy with that path is meant.
        ASSERT_TRUE(FindOtherInstanceFor(first.Path().toUpper(), dirA.Path() + "/", found));
        EXPECT_EQ(found, first.Pid());
        found = getpid();
        // With the otherShop folder, the same path finds otherShopCopy and not first.
        ASSERT_TRUE(FindOtherInstanceFor(first.Path(), otherShop.Path() + "/", found));
        EXPECT_EQ(found, otherShopCopy.Pid());
        EXPECT_TRUE(IsExeRunning(first.Path()));

        TScriptedPrompt prompt(answer);
        SetUserPrompt(&prompt);
        // Run as if from first's path with this pid: exactly one question; Yes ends first and
        // returns true, No returns false and leaves first alive.
        const bool goOn = CheckSingleInstance(first.Path(), getpid());
        SetUserPrompt(nullptr);
        ASSERT_EQ(prompt.Asked.size(), 1);
        EXPECT_TRUE(prompt.Asked[0].startsWith("已存在一个运行中的 Nuv数据同步服务器 实例"));
        EXPECT_EQ(goOn, answer == mb::IdYes);
        EXPECT_EQ(first.Running(), answer == mb::IdNo);
        EXPECT_TRUE(elsewhere.Running());
        EXPECT_TRUE(otherShopCopy.Running());

        pid_t other = getpid();
        // A path that no process runs from finds nothing.
        EXPECT_FALSE(FindOtherInstance(dirA.File("none"), other));
    }
    // All copies were destroyed with the loop scope, so nothing matches and no question is asked.
    EXPECT_TRUE(CheckSingleInstance(dirA.File("nuvsync"), getpid()));
    // The copy serving another shop's folder alone: no question.
    TCopyRunning otherShopCopy(dirA.Path(), QStringLiteral("nuvsync"), otherShop.Path());
    // The only copy works for otherShop while this test's NUVSYNC_HOME is dirA, so it does not
    // count as another instance.
    EXPECT_TRUE(CheckSingleInstance(otherShopCopy.Path(), getpid()));
}

TEST(ProcessHelpers, KillByNameAndMissingProcess) {
    test::TempDir dir;
    TCopyRunning copy(dir.Path(), QStringLiteral("NuvSnapTest.exe"));
    // The name matches regardless of case, and true means a process was killed; with none left,
    // the next call returns false.
    EXPECT_TRUE(KillProcessesByName(QStringLiteral("nuvsnaptest.EXE")));
    EXPECT_FALSE(copy.Running());
    EXPECT_FALSE(KillProcessesByName(QStringLiteral("NuvSnapTest.exe")));
    // A pid that cannot exist gives an empty image path.
    EXPECT_EQ(GetProcessImagePath(999999999), QString());
}

// Only the name "postgresql" is loaded with the chosen states; any other name reports not-found
// and inactive. Start only counts its calls.
class TFakeServices : public TServiceManager {
  public:
    bool Show(const QString& aName, QString& oLoad, QString& oActive, QString& oFreezer) override {
        if (aName != QLatin1String("postgresql")) {
            oLoad = QStringLiteral("not-found");
            oActive = QStringLiteral("inactive");
            return true;
        }
        oLoad = QStringLiteral("loaded");
        oActive = Active;
        oFreezer = Freezer;
        return true;
    }
    bool Start(const QString&) override {
        ++Starts;
        return true;
    }
    QString Active = QStringLiteral("inactive");
    QString Freezer = QStringLiteral("running");
    int Starts = 0;
};

TEST(ServicesControl, StatesMapToTheFiveTexts) {
    struct TCase {
        const char* Load;
        const char* Active;
        const char* Freezer;
        const char* Expected;
    };
    // not-found and masked give 未安装; active with running gives 启动; active with frozen gives 暂停;
    // inactive, failed and deactivating give 停止; activating, reloading and freezing give Wait.
    for (const TCase& c :
         {TCase{"not-found", "inactive", "", "未安装"}, TCase{"loaded", "active", "running", "启动"},
          TCase{"loaded", "inactive", "running", "停止"}, TCase{"loaded", "failed", "", "停止"},
          TCase{"loaded", "deactivating", "", "停止"}, TCase{"loaded", "activating", "", "Wait"},
          TCase{"loaded", "reloading", "", "Wait"}, TCase{"loaded", "active", "frozen", "暂停"},
          TCase{"loaded", "active", "freezing", "Wait"}, TCase{"masked", "inactive", "", "未安装"}}) {
        EXPECT_EQ(TServicesControl::StatusOf(c.Load, c.Active, c.Freezer), QString::fromUtf8(c.Expected))
            << c.Load << " " << c.Active << " " << c.Freezer;
    }
}

// The start-up's service check: a stopped or paused service is asked to start, a starting or running one
// is left alone, a missing one ends the start with the message.
TEST(ServicesControl, StartUpCheck) {
    test::TempDir home;
    test::ScopedEnv env("NUVSYNC_HOME", home.Path().toUtf8());
    TFakeServices services;
    TServicesControl::SetManager(&services);
    TScriptedPrompt prompt(mb::IdOK);
    SetUserPrompt(&prompt);
    // Rewrites System.ini with CRLF lines that turn the service check on, name the service and
    // turn DS keep-connection off; an ASSERT failure here returns only from the lambda.
    const auto writeIni = [&](const QString& aName) {
        QFile ini(home.File("System.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(
            ("[DataBase]\r\nIsCheckDBServices=1\r\nDBServicesName=" + aName + "\r\nIsDSKeepConnection=0\r\n")
                .toUtf8());
    };
    struct TCase {
        const char* Active;
        const char* Freezer;
        int Starts;
    };
    writeIni("postgresql");
    // Stopped (inactive) and paused (frozen) get one start each, while activating and running get
    // none.
    for (const TCase& c : {TCase{"inactive", "running", 1}, TCase{"active", "frozen", 1},
                           TCase{"activating", "running", 0}, TCase{"active", "running", 0}}) {
        services.Active = c.Active;
        services.Freezer = c.Freezer;
        services.Starts = 0;
        // A fresh context for each case, so RemoteMode and DSKeepConnection can only come from
        // this read.
        TEngineContext context;
        EXPECT_TRUE(ReadStartKeysAndCheckService(context));
        EXPECT_EQ(services.Starts, c.Starts) << c.Active << " " << c.Freezer;
        EXPECT_TRUE(context.RemoteMode);
        EXPECT_FALSE(context.DSKeepConnection);
    }
    // No case with an existing service asked the user anything.
    EXPECT_TRUE(prompt.Asked.isEmpty());
    // An unknown name reports not-found, so the check fails after exactly one message.
    writeIni("nosuchservice");
    TEngineContext context;
    EXPECT_FALSE(ReadStartKeysAndCheckService(context));
    ASSERT_EQ(prompt.Asked.size(), 1);
    EXPECT_EQ(prompt.Asked[0], "MSSQLSERVER服务没有安装,请安装Microsoft SQL Server 2008 R2之后再运行程序");
    SetUserPrompt(nullptr);
    TServicesControl::SetManager(nullptr);
}

// The business day of the end-of-day snapshot.
TEST(EndOfDaySnapshot, BusinessDay) {
    const QDate today(2026, 3, 2);
    struct TCase {
        const char* Start;
        const char* End;
        QTime Now;
        QDate Expected;
    };
    // With hours 10:00 to 02:00, 01:30 and exactly 02:00 belong to the day before, while 03:00 is
    // today. With 08:00 to 22:00, both 01:00 and 23:00 are today. With start equal to end (09:00),
    // 08:00 is still the day before. Empty times give today.
    for (const TCase& c :
         {TCase{"10:00:00", "02:00:00", QTime(1, 30), today.addDays(-1)},
          TCase{"10:00:00", "02:00:00", QTime(3, 0), today},
          TCase{"10:00:00", "02:00:00", QTime(2, 0), today.addDays(-1)},
          TCase{"08:00:00", "22:00:00", QTime(1, 0), today},
          TCase{"08:00:00", "22:00:00", QTime(23, 0), today},
          TCase{"09:00:00", "09:00:00", QTime(8, 0), today.addDays(-1)}, TCase{"", "", QTime(8, 0), today}}) {
        EXPECT_EQ(TSystemRule::BusinessDay(c.Start, c.End, QDateTime(today, c.Now)), c.Expected)
            << c.Start << "-" << c.End << " at " << c.Now.toString().toStdString();
    }
}

}  // namespace
}  // namespace nuv
