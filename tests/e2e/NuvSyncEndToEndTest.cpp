// The shop program as an operator runs it against the real headquarters server: one scheduler pass, one
// job by name, the headless service with its exit on SIGTERM (snapshot, backup, log entry), a second copy
// from the same path, and the start-ups that must stop (no shop identity, a failed update script).
#include "ProgramRun.h"
#include "TestSupport.h"
#include "platform/db/SqlConnection.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace nuv::test {
namespace {

constexpr char kInstallationId[] = "PC-SYNC-0001";

using TRun = TProgramRun;

QProcessEnvironment Environment(const char* aInstallationId = kInstallationId) {
    return ProgramEnvironment(QString::fromLatin1(aInstallationId));
}

TRun RunProgram(const QString& aProgram, const QStringList& aArgs, const QString& aFolder,
                const char* aInstallationId = kInstallationId) {
    return test::RunProgram(aProgram, aArgs, aFolder, Environment(aInstallationId));
}

QString ReadLogs(const QString& aFolder) {
    QString log;
    for (const QString& name : QDir(aFolder).entryList(QDir::Files))
        log += QString::fromUtf8(ReadFileBytes(aFolder + QLatin1Char('/') + name));
    return log;
}

class NuvSyncEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        FShop = FDir.File(QStringLiteral("shop"));
        QDir().mkpath(FShop);
        const QString hqDb = FHqDb = FDir.File(QStringLiteral("hq.db"));
        FShopDb = FShop + QStringLiteral("/shop.db");
        const QString config = FDir.File(QStringLiteral("nuvhq.ini"));
        ASSERT_EQ(RunProgram(NUVCTL_PATH,
                             {"schema", "init", "--role", "hq", "--driver", "sqlite", "--database", hqDb},
                             FDir.Path())
                      .ExitCode,
                  0);
        ASSERT_EQ(
            RunProgram(NUVCTL_PATH,
                       {"schema", "init", "--role", "shop", "--driver", "sqlite", "--database", FShopDb},
                       FDir.Path())
                .ExitCode,
            0);
        Exec(hqDb, QStringLiteral("insert into T_SHOP (F_ID, F_NAME) values ('S01', '一号店')"));
        WriteFileBytes(config,
                       "[Database]\r\nDriver=SQLITE\r\nDatabase=" + hqDb.toUtf8() +
                           "\r\n[Listen]\r\nHost=127.0.0.1\r\nPort=0\r\n[Auth]\r\nMiddleWaresKeys=\r\n");
        ASSERT_EQ(
            RunProgram(NUVCTL_PATH,
                       {"hq", "adduser", "--config", config, "--user", "shop01", "--password", "pw-sync"},
                       FDir.Path())
                .ExitCode,
            0);
        const TProgramRun registered = RunProgram(
            NUVCTL_PATH,
            {"hq", "register", "--config", config, "--installation-id", kInstallationId, "--shop", "S01"},
            FDir.Path());
        ASSERT_EQ(registered.ExitCode, 0) << registered.Err.toStdString();
        FKey = RegisteredKey(registered);
        ASSERT_FALSE(FKey.isEmpty()) << registered.Out.toStdString();
        FServer.setProcessEnvironment(Environment());
        FServer.setWorkingDirectory(FDir.Path());
        FServer.start(QStringLiteral(NUVHQ_PATH), {QStringLiteral("--config"), config});
        ASSERT_TRUE(FServer.waitForStarted(10000));
        QString banner;
        while (!banner.contains(QLatin1Char('\n')) && FServer.waitForReadyRead(30000))
            banner += QString::fromUtf8(FServer.readAllStandardOutput());
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)\\n")).match(banner);
        ASSERT_TRUE(match.hasMatch()) << banner.toStdString();
        WriteShopSettings(FShop, FShopDb, match.captured(1).toInt(), "shop01", "pw-sync", {}, FKey);
    }
    void TearDown() override {
        if (FServer.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(FServer.processId()), SIGTERM);
            FServer.waitForFinished(30000);
        }
    }
    static void Exec(const QString& aDb, const QString& aSql) {
        db::TConnectParams params;
        params.Database = aDb;
        db::TSqlConnection conn;
        conn.Open(params);
        conn.Exec(aSql);
    }
    static QVariant Value(const QString& aDb, const QString& aSql) {
        db::TConnectParams params;
        params.Database = aDb;
        db::TSqlConnection conn;
        conn.Open(params);
        return conn.SelectOne(aSql);
    }
    TRun Sync(const QStringList& aArgs, const char* aInstallationId = kInstallationId) {
        return RunProgram(FProgram, aArgs + QStringList{"--home", FShop}, FShop, aInstallationId);
    }
    // The program installed in a folder of this test's own: copies started elsewhere (other tests running
    // at the same time) are other installations.
    void Install() {
        FProgram = InstallProgramCopy(QStringLiteral(NUVSYNC_PATH), FDir.File(QStringLiteral("bin")));
    }

    TempDir FDir;
    QString FShop;
    QString FShopDb;
    QString FHqDb;
    // The key headquarters gave the shop's computer.
    QString FKey;
    QString FProgram = QStringLiteral(NUVSYNC_PATH);
    QProcess FServer;
};

TEST_F(NuvSyncEndToEnd, OnePassAndOneJob) {
    TRun r = Sync({"--once"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString() << r.Out.toStdString();
    EXPECT_TRUE(r.Out.contains(QRegularExpression("^\\[mmoInfo\\] \\d\\d:\\d\\d:\\d\\d:时间：",
                                                  QRegularExpression::MultilineOption)))
        << r.Out.toStdString();
    EXPECT_TRUE(r.Out.contains("[mmoAccounts] ")) << r.Out.toStdString();
    EXPECT_TRUE(r.Out.contains("ID表同步结束...")) << r.Out.toStdString();

    r = Sync({"--job", "SynBaseTables"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    EXPECT_TRUE(r.Out.contains(":基础表同步中...")) << r.Out.toStdString();
    EXPECT_TRUE(r.Out.contains(":考勤同步结束...")) << r.Out.toStdString();

    r = Sync({"--job", "NoSuchJob"});
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_TRUE(r.Err.contains("no job named NoSuchJob"));
    // One-shot runs leave no end-of-day row: that belongs to the program's exit.
    EXPECT_EQ(Value(FShopDb, "select count(*) from T_EVERYSINGLEDAY").toInt(), 0);
}

// The service: runs until SIGTERM, then exits through the exit sequence without a question. A second copy
// started from the same path while it runs is refused (the headless answer to the restart question is No).
TEST_F(NuvSyncEndToEnd, HeadlessRunsUntilTerminated) {
    Exec(FShopDb,
         "insert into T_CLIENT (F_AUTOID, F_ID, F_NAME, F_SHOPID, F_CANCOSTMONEY, F_REBATE) "
         "values (1, 'M1', '张三', 'S01', 250.5, 80)");
    Install();
    QProcess service;
    service.setProcessEnvironment(Environment());
    service.setWorkingDirectory(FShop);
    service.start(FProgram, {"--headless", "--home", FShop});
    ASSERT_TRUE(service.waitForStarted(10000));
    QString out;
    while (!out.contains("ID表同步结束...") && service.waitForReadyRead(30000))
        out += QString::fromUtf8(service.readAllStandardOutput());
    ASSERT_TRUE(out.contains("ID表同步结束...")) << out.toStdString();

    const TRun second = Sync({"--headless"});
    EXPECT_EQ(second.ExitCode, 0);
    EXPECT_EQ(service.state(), QProcess::Running);

    ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
    ASSERT_TRUE(service.waitForFinished(60000));
    EXPECT_EQ(service.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(service.exitCode(), 0);
    const QString log = ReadLogs(FShop + QStringLiteral("/log"));
    EXPECT_TRUE(log.contains("同步服务器关闭...")) << log.toStdString();
    EXPECT_TRUE(log.contains("已存在一个运行中的 Nuv数据同步服务器 实例")) << log.toStdString();
    EXPECT_EQ(Value(FShopDb, "select count(*) from T_EVERYSINGLEDAY where F_SHOPID = 'S01'").toInt(), 1);
    EXPECT_DOUBLE_EQ(Value(FShopDb, "select F_ENDMONEY from T_EVERYSINGLEDAY").toDouble(), 250.5);
    EXPECT_DOUBLE_EQ(Value(FShopDb, "select F_ENDFACTMONEY from T_EVERYSINGLEDAY").toDouble(), 200.4);
    // The database file was backed up under today's date after the checkpoint.
    const QStringList backups = QDir(FShop + QStringLiteral("/Bak")).entryList(QDir::Files);
    ASSERT_EQ(backups.size(), 1) << backups.join(',').toStdString();
    EXPECT_TRUE(backups[0].startsWith("shop.db"));
}

TEST_F(NuvSyncEndToEnd, StartUpStops) {
    // A computer that headquarters does not admit: the shop settings cannot be verified.
    TRun r = Sync({"--once"}, "PC-UNKNOWN");
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_FALSE(r.Out.contains("[mmoInfo]"));
    EXPECT_TRUE(r.Err.contains("无法连接远程服务器验证店内设置！发生异常:远程错误:")) << r.Err.toStdString();
    // Registered for a shop that is no longer in the shop list: no identity.
    Exec(FHqDb, "delete from T_SHOP where F_ID = 'S01'");
    r = Sync({"--once"});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_FALSE(r.Out.contains("[mmoInfo]"));
    Exec(FHqDb, "insert into T_SHOP (F_ID, F_NAME) values ('S01', '一号店')");
    // The last update script failed: the program must not run.
    Exec(FShopDb,
         "insert into T_SQLUPDATELOG (F_VERSION, F_DATETIME, F_SHOPID, F_STATE, F_ERRORMSG) "
         "values ('2.1.7', '2026-03-01 10:00:00', 'S01', 0, 'syntax error')");
    r = Sync({"--once"});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_FALSE(r.Out.contains("时间："));
    const QString log = ReadLogs(FShop + QStringLiteral("/log"));
    EXPECT_TRUE(log.contains("执行脚本出现异常！软件无法继续使用。")) << log.toStdString();
    EXPECT_TRUE(log.contains("脚本版本:2.1.7")) << log.toStdString();
    EXPECT_TRUE(log.contains("总部没有登记本机所属的门店")) << log.toStdString();
}

}  // namespace
}  // namespace nuv::test
