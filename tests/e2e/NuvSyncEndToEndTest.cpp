// The shop program as an operator runs it against the real headquarters server: one scheduler pass, one
// job by name, the headless service with its exit on SIGTERM (snapshot, backup, log entry), a second copy
// from the same path, and the start-ups that must stop (no shop identity, a failed update script).
#include "ProgramRun.h"
#include "TestSupport.h"
#include "platform/db/SqlConnection.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <vector>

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

// Every manual command of the window runs without one: on its own when no program runs on the folder, and
// handed to the program when one does (which also takes --job); --once refuses beside it.
TEST_F(NuvSyncEndToEnd, CommandsRunHeadlessAndGoToTheRunningProgram) {
    TRun r = Sync({"--help"});
    EXPECT_EQ(r.ExitCode, 0);
    for (const char* name : {"ReloadSettings", "TogglePause", "ForcedCheckoutUpload [DATE]",
                             "DownloadDispose", "UploadQueueData", "SynStartByUpdate", "Exit"})
        EXPECT_TRUE(r.Out.contains(QString::fromLatin1(name))) << name << r.Out.toStdString();
    r = Sync({"--command", "ForcedBaseTableSync"});
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_TRUE(r.Err.contains("ForcedBaseTableSync needs its argument TABLE")) << r.Err.toStdString();
    r = Sync({"--command", "TogglePause"});
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_TRUE(r.Err.contains("only acts on a running program")) << r.Err.toStdString();

    // On its own.
    r = Sync({"--command", "ForcedBaseTableSync", "T_NOSUCH"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    EXPECT_TRUE(r.Out.contains("表[T_NOSUCH]不存在！请检查输入的基础表是否正确")) << r.Out.toStdString();
    r = Sync({"--command", "UploadMoneyLogNow"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    EXPECT_TRUE(r.Out.contains("上传余额日志...")) << r.Out.toStdString();

    // Beside the running program.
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

    const auto other = [&](const QStringList& aArgs) {
        // Another copy of the program (another path): the folder decides, not the executable.
        return RunProgram(QStringLiteral(NUVSYNC_PATH), aArgs + QStringList{"--home", FShop}, FShop);
    };
    r = other({"--once"});
    EXPECT_EQ(r.ExitCode, 3);
    EXPECT_TRUE(r.Err.contains("--once would run a second engine")) << r.Err.toStdString();
    r = other({"--job", "SynBaseTables"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    EXPECT_TRUE(r.Out.contains(":基础表同步中...")) << r.Out.toStdString();
    r = other({"--command", "TogglePause"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    EXPECT_TRUE(r.Out.contains("同步操作已经暂停..")) << r.Out.toStdString();
    r = other({"--command", "ForcedFreeTeaUpload", "2026-03"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    EXPECT_TRUE(r.Out.contains("免费茶水:强制上传检测开始")) << r.Out.toStdString();
    r = other({"--command", "Exit"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    ASSERT_TRUE(service.waitForFinished(60000));
    EXPECT_EQ(service.exitCode(), 0);
    EXPECT_TRUE(ReadLogs(FShop + QStringLiteral("/log")).contains("同步服务器关闭..."));
}

// Broken shop folders, one setting wrong in turn: the start-up names the fault in one line (the file or
// the host, the port and the cause) on standard error and in the log, ends at once, and writes little. A
// setting ends with 78, so that the service manager does not start it again for nothing; a peer with 1.
TEST_F(NuvSyncEndToEnd, BrokenFoldersAreNamedInOneLine) {
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost);
    const QByteArray closedPort = QByteArray::number(closed.serverPort());
    closed.close();
    // Takes connections and never answers.
    QTcpServer silent;
    silent.listen(QHostAddress::LocalHost);
    const QByteArray silentPort = QByteArray::number(silent.serverPort());

    const QByteArray ini = ReadFileBytes(FShop + "/System.ini");
    const QByteArray ds = ReadFileBytes(FShop + "/dsDataBase.Connection");
    const QByteArray shopDb = ReadFileBytes(FShopDb);
    const QString dsPath = FShop + "/dsDataBase.Connection";
    struct TCase {
        const char* Name;
        std::function<void()> Break;
        int ExitCode;
        QString Line;
    };
    const std::vector<TCase> cases = {
        {"empty System.ini", [&] { WriteFileBytes(FShop + "/System.ini", ""); }, 78,
         "配置文件是空的:" + FShop + "/System.ini"},
        {"garbled System.ini", [&] { WriteFileBytes(FShop + "/System.ini", QByteArray(64, '\x07')); }, 78,
         "配置文件无法识别"},
        {"no File=",
         [&] { WriteFileBytes(FShop + "/System.ini", QByteArray(ini).replace("File=", "Fiel=")); }, 78,
         "System.ini [DataBase] 没有设置 File"},
        {"database missing", [&] { QFile::remove(FShopDb); }, 78, "本店数据库文件不存在:" + FShopDb},
        {"not a database", [&] { WriteFileBytes(FShopDb, "text"); }, 78, "不是数据库文件:" + FShopDb},
        {"invalid port", [&] { WriteFileBytes(dsPath, "HostName=127.0.0.1\r\nPort=abc\r\n"); }, 78,
         "总部服务器端口无效:" + dsPath + " 中 Port=\"abc\""},
        {"refused port", [&] { WriteFileBytes(dsPath, "HostName=127.0.0.1\r\nPort=" + closedPort + "\r\n"); },
         1, "总部服务器 127.0.0.1:" + closedPort + " 拒绝连接"},
        {"unresolvable host",
         [&] { WriteFileBytes(dsPath, "HostName=no-such-host.invalid\r\nPort=8211\r\n"); }, 1,
         "总部服务器主机名无法解析:no-such-host.invalid"},
        {"silent server",
         [&] {
             WriteFileBytes(dsPath,
                            "HostName=127.0.0.1\r\nPort=" + silentPort + "\r\nConnectTimeout=1500\r\n");
         },
         1, "总部服务器 127.0.0.1:" + silentPort + " 无应答(1500 毫秒内没有回答)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QDir(FShop + "/log").removeRecursively();
        c.Break();
        const TRun r = Sync({"--once"});
        EXPECT_EQ(r.ExitCode, c.ExitCode) << r.Err.toStdString();
        EXPECT_TRUE(r.Err.contains(c.Line)) << r.Err.toStdString();
        EXPECT_EQ(r.Err.count(c.Line), 1) << r.Err.toStdString();
        // The fault as it happened and the message that showed it, nothing more.
        const QString log = ReadLogs(FShop + "/log");
        EXPECT_GE(log.count(c.Line), 1) << log.toStdString();
        EXPECT_LE(log.count(c.Line), 2) << log.toStdString();
        EXPECT_LT(log.toUtf8().size(), 2000) << log.toStdString();
        WriteFileBytes(FShop + "/System.ini", ini);
        WriteFileBytes(dsPath, ds);
        WriteFileBytes(FShopDb, shopDb);
    }
    EXPECT_EQ(Sync({"--once"}).ExitCode, 0);
}

// "nuvsync --check": a good folder passes every check against the real headquarters; then each setting
// wrong in turn is named by its own line (the check's name, what is wrong, what to change), and only
// that check and those it leads to fail. Exit code 78 for what stops the program's start-up, 1 for the
// rest, and before a start only the first counts.
TEST_F(NuvSyncEndToEnd, CheckNamesEachBrokenSettingInItsOwnLine) {
    const auto failures = [](const TRun& aRun) {
        QStringList names;
        static const QRegularExpression failed(QStringLiteral("^失败 ([^:]+): "),
                                               QRegularExpression::MultilineOption);
        for (auto it = failed.globalMatch(aRun.Out); it.hasNext();) names << it.next().captured(1);
        return names;
    };
    TRun r = Sync({"--check"});
    EXPECT_EQ(r.ExitCode, 0) << r.Out.toStdString() << r.Err.toStdString();
    for (const char* line : {"ok   System.ini: ", "ok   数据库的表: 本程序用到的 ", "ok   数据库可写: ",
                             "ok   总部接受本机: 门店 S01 一号店 (本机标识 PC-SYNC-0001)",
                             "ok   时钟: ", "ok   备份目录: ", "13 项正常,0 项失败"})
        EXPECT_TRUE(r.Out.contains(QString::fromUtf8(line))) << line << "\n" << r.Out.toStdString();
    // Nothing was written to the folder: no log, no lock.
    EXPECT_FALSE(QFileInfo::exists(FShop + "/log"));
    EXPECT_FALSE(QFileInfo::exists(FShop + "/nuvsync.lock"));

    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost);
    const QByteArray closedPort = QByteArray::number(closed.serverPort());
    closed.close();
    const QByteArray ini = ReadFileBytes(FShop + "/System.ini");
    const QByteArray ds = ReadFileBytes(FShop + "/dsDataBase.Connection");
    const QByteArray shopDb = ReadFileBytes(FShopDb);
    const QString dsPath = FShop + "/dsDataBase.Connection";
    const auto editIni = [&](const QByteArray& aFrom, const QByteArray& aTo) {
        WriteFileBytes(FShop + "/System.ini", QByteArray(ini).replace(aFrom, aTo));
    };
    struct TCase {
        const char* Name;
        std::function<void()> Break;
        int ExitCode;
        int BeforeStartCode;
        QStringList Failed;  // the checks that fail, in order
        QString Line;        // in the first one's line
        const char* InstallationId = kInstallationId;
    };
    const std::vector<TCase> cases = {
        {"no System.ini",
         [&] { QFile::remove(FShop + "/System.ini"); },
         78,
         78,
         {"System.ini"},
         "配置文件不存在:" + FShop + "/System.ini"},
        {"garbled System.ini",
         [&] { WriteFileBytes(FShop + "/System.ini", QByteArray(64, '\x07')); },
         78,
         78,
         {"System.ini"},
         "配置文件无法识别"},
        {"no File=",
         [&] { editIni("File=", "Fiel="); },
         78,
         78,
         {"数据库设置"},
         "System.ini [DataBase] 没有设置 File"},
        {"a key that does not decipher",
         [&] { editIni("Key=", "Key=XYZ"); },
         1,
         0,
         {"加密的设置", "总部接受本机"},
         "[MiddleWare] Key 无法解密"},
        {"database missing",
         [&] { QFile::remove(FShopDb); },
         78,
         78,
         {"本店数据库"},
         "本店数据库文件不存在:" + FShopDb},
        {"not a database",
         [&] { WriteFileBytes(FShopDb, "text"); },
         78,
         78,
         {"本店数据库"},
         "不是数据库文件:" + FShopDb},
        {"a table and a column missing",
         [&] {
             Exec(FShopDb, "drop table T_MONEYLOG");
             Exec(FShopDb, "alter table T_ROOM drop column F_REMARK");
         },
         1,
         0,
         {"数据库的表"},
         "缺少表 T_MONEYLOG;缺少列 T_ROOM.F_REMARK"},
        {"invalid port",
         [&] { WriteFileBytes(dsPath, "HostName=127.0.0.1\r\nPort=abc\r\n"); },
         78,
         78,
         {"总部地址"},
         "总部服务器端口无效:" + dsPath + " 中 Port=\"abc\""},
        {"TLS root missing",
         [&] { WriteFileBytes(dsPath, ds + "TLS=1\r\nTLSRootCA=/nonexistent/ca.pem\r\n"); },
         1,
         0,
         {"总部地址"},
         "TLS 文件无法读取:/nonexistent/ca.pem"},
        {"refused port",
         [&] { WriteFileBytes(dsPath, "HostName=127.0.0.1\r\nPort=" + closedPort + "\r\n"); },
         1,
         0,
         {"总部连接"},
         "总部服务器 127.0.0.1:" + closedPort + " 拒绝连接"},
        {"wrong password",
         [&] { editIni("Password=pw-sync", "Password=pw-wrong"); },
         1,
         0,
         {"总部接受本机"},
         "总部拒绝本机的连接:connect refused: wrong user name or password"},
        {"another computer", [] {}, 1, 0, {"总部接受本机"}, "(本机标识 PC-SYNC-0099)", "PC-SYNC-0099"},
        {"log folder is a file",
         [&] { WriteFileBytes(FShop + "/log", "x"); },
         1,
         0,
         {"日志目录"},
         FShop + "/log 不可写 (不是目录)"},
        {"backup folder impossible",
         [&] { editIni("[DataSnap]", "BakPath1=" + FShopDb.toUtf8() + "/bak\r\n[DataSnap]"); },
         1,
         0,
         {"备份目录"},
         FShopDb + "/bak 不可写 (不存在,也无法建立:" + FShopDb + " 不是目录)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Break();
        r = Sync({"--check"}, c.InstallationId);
        EXPECT_EQ(r.ExitCode, c.ExitCode) << r.Out.toStdString();
        EXPECT_EQ(failures(r), c.Failed) << r.Out.toStdString();
        const QString first = c.Failed.value(0);
        const QRegularExpression line(QStringLiteral("^失败 ") + QRegularExpression::escape(first) +
                                          QStringLiteral(": .*") + QRegularExpression::escape(c.Line) +
                                          QStringLiteral(".*。改正:.+$"),
                                      QRegularExpression::MultilineOption);
        EXPECT_TRUE(r.Out.contains(line)) << r.Out.toStdString();
        EXPECT_EQ(Sync({"--check", "--before-start"}, c.InstallationId).ExitCode, c.BeforeStartCode);
        WriteFileBytes(FShop + "/System.ini", ini);
        WriteFileBytes(dsPath, ds);
        WriteFileBytes(FShopDb, shopDb);
        QFile::remove(FShop + "/log");
    }
    EXPECT_EQ(Sync({"--check"}).ExitCode, 0);
}

// A fault that repeats while the program runs (here its database server does not answer) is written once
// with a count, not at every pass: the log hardly grows while the program keeps trying.
TEST_F(NuvSyncEndToEnd, ARepeatedFaultHardlyGrowsTheLog) {
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost);
    const QByteArray closedPort = QByteArray::number(closed.serverPort());
    closed.close();
    WriteFileBytes(FShop + "/unDataBase.Connection", "DriverName=PG\r\n");
    const QByteArray ini = ReadFileBytes(FShop + "/System.ini");
    WriteFileBytes(FShop + "/System.ini",
                   QByteArray(ini).replace(FShopDb.toUtf8(), "127.0.0.1," + closedPort + ":shopdb"));
    Install();
    QProcess service;
    service.setProcessEnvironment(Environment());
    service.setWorkingDirectory(FShop);
    service.start(FProgram, {"--headless", "--home", FShop});
    ASSERT_TRUE(service.waitForStarted(10000));
    const auto logSize = [&] { return ReadLogs(FShop + "/log").toUtf8().size(); };
    QThread::msleep(8000);
    const qsizetype early = logSize();
    QThread::msleep(12000);
    const qsizetype late = logSize();
    ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
    ASSERT_TRUE(service.waitForFinished(60000));
    const QString log = ReadLogs(FShop + "/log");
    EXPECT_TRUE(log.contains("无法打开本店数据库 127.0.0.1," + closedPort + ":shopdb")) << log.toStdString();
    EXPECT_LT(late - early, 1000) << log.toStdString();
    EXPECT_TRUE(log.contains("分钟内又出现")) << "the repeats are counted at the exit\n" << log.toStdString();
}

}  // namespace
}  // namespace nuv::test
