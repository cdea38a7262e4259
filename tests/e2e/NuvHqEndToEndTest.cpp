// The headquarters server and the admin command line as an operator uses them: nuvctl creates the
// database, a user and a computer's registration, nuvhq serves, nuvctl calls server methods with a shop's
// settings, and SIGTERM stops the server cleanly.
#include "ProgramRun.h"
#include "TestSupport.h"
#include "config/NuvDesUnt.h"
#include "platform/db/SqlConnection.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <csignal>

namespace nuv::test {
namespace {

// The installation id every child process gets through Environment(). It is the id registered for
// shop S01 below and, enciphered, the serial that must map back to S01.
constexpr char kInstallationId[] = "PC-E2E-0001";

using TRun = TProgramRun;

// Every program in this test starts with the same environment, built from kInstallationId, so
// nuvctl, nuvhq and the serial computed in the test all use the same installation id.
QProcessEnvironment Environment() {
    return ProgramEnvironment(QString::fromLatin1(kInstallationId));
}

TRun Run(const QString& aProgram, const QStringList& aArgs, const QString& aFolder) {
    // Each run has a 60000 ms limit.
    return RunProgram(aProgram, aArgs, aFolder, Environment(), 60000);
}

TRun Ctl(const QStringList& aArgs, const QString& aFolder) {
    // NUVCTL_PATH comes from the build as a string literal, so the test runs the nuvctl that was
    // just built.
    return Run(QStringLiteral(NUVCTL_PATH), aArgs, aFolder);
}

TEST(NuvHqEndToEnd, OperatorSetsUpServesAndShopsCall) {
    TempDir dir;
    const QString hqDb = dir.File(QStringLiteral("hq.db"));
    const QString config = dir.File(QStringLiteral("nuvhq.ini"));
    const QString shop = dir.File(QStringLiteral("shop"));
    QDir().mkpath(shop);

    // Creating the headquarters schema has to come first: the direct inserts below and every later
    // nuvctl and nuvhq call need its tables.
    TRun r = Ctl({"schema", "init", "--role", "hq", "--driver", "sqlite", "--database", hqDb}, dir.Path());
    ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    {
        // Base data written at headquarters: the triggers number every change in the modify log.
        db::TConnectParams params;
        // Only the database path is set; the other connection parameters keep their defaults. The
        // block scope closes the connection before nuvhq opens the same SQLite file.
        params.Database = hqDb;
        db::TSqlConnection hq;
        hq.Open(params);
        // The three statements below are three changes, the insert, the insert and the update, so
        // the modify log ends at index 3. The GetServerMaxModifyLogIndex call later expects
        // ReturnParameter=3 from exactly these.
        hq.Exec(QStringLiteral("insert into T_SHOP (F_ID, F_NAME) values ('S01', '一号店')"));
        hq.Exec(QStringLiteral("insert into T_GOODS (F_ID, F_NAME) values ('G1', '足浴')"));
        hq.Exec(QStringLiteral("update T_GOODS set F_NAME = '足疗' where F_ID = 'G1'"));
    }
    // Port=0 lets the server take any free port and report it in its first output line. Later
    // steps read that line to find the port. MiddleWaresKeys is left empty.
    WriteFileBytes(config, "[Database]\r\nDriver=SQLITE\r\nDatabase=" + hqDb.toUtf8() +
                               "\r\n[Listen]\r\nHost=127.0.0.1\r\nPort=0\r\n[Auth]\r\nMiddleWaresKeys=\r\n");

    // The check below requires that the password given on the command line does not appear in
    // plain text anywhere in the config file.
    r = Ctl({"hq", "adduser", "--config", config, "--user", "shop01", "--password", "pw-e2e"}, dir.Path());
    ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    EXPECT_FALSE(QString::fromUtf8(ReadFileBytes(config)).contains(QStringLiteral("pw-e2e")));
    // The shop: its settings name its user; registering its computer gives it a key, written enciphered
    // into them and shown nowhere.
    WriteFileBytes(shop + QStringLiteral("/System.ini"),
                   "[DataSnap]\r\nUserName=shop01\r\nPassword=pw-e2e\r\n[MiddleWare]\r\nKey=\r\n");
    // Registering with --shop-ini must fill the shop's empty Key= line. The checks require that
    // the key is not printed and that the empty "Key=" line is gone from System.ini.
    r = Ctl({"hq", "register", "--config", config, "--installation-id", kInstallationId, "--shop", "S01",
             "--shop-ini", shop + QStringLiteral("/System.ini")},
            dir.Path());
    ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    EXPECT_FALSE(r.Out.contains(QStringLiteral("key (shown"))) << r.Out.toStdString();
    EXPECT_FALSE(QString::fromUtf8(ReadFileBytes(shop + QStringLiteral("/System.ini")))
                     .contains(QStringLiteral("Key=\r\n")));
    // Registering for a shop id that T_SHOP lacks fails with exit status 1, and the reason names
    // the shop.
    r = Ctl({"hq", "register", "--config", config, "--installation-id", "PC-X", "--shop", "S77"}, dir.Path());
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_TRUE(r.Err.contains(QStringLiteral("shop \"S77\" is not in T_SHOP"))) << r.Err.toStdString();

    // The server runs as a long-lived child here, not through Run. This lets the test read its
    // banner while it serves and stop it with SIGTERM later.
    QProcess server;
    server.setProcessEnvironment(Environment());
    server.setWorkingDirectory(dir.Path());
    server.start(QStringLiteral(NUVHQ_PATH), {QStringLiteral("--config"), config});
    ASSERT_TRUE(server.waitForStarted(10000));
    // Reads stdout until the first newline arrives, or until 30 s pass with no new output.
    QString banner;
    while (!banner.contains(QLatin1Char('\n')) && server.waitForReadyRead(30000))
        banner += QString::fromUtf8(server.readAllStandardOutput());
    // The anchor requires the listening line to come first on stdout. The captured group is the
    // port the OS gave for Port=0.
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)\\n")).match(banner);
    ASSERT_TRUE(match.hasMatch()) << banner.toStdString()
                                  << QString::fromUtf8(server.readAllStandardError()).toStdString();
    const QByteArray port = match.captured(1).toUtf8();

    // The connection file in the shop folder points the shop-side calls below at the port just
    // read from the banner.
    WriteFileBytes(shop + QStringLiteral("/dsDataBase.Connection"),
                   "HostName=127.0.0.1\r\nPort=" + port + "\r\n");

    // --home shop makes nuvctl use the files written into the shop folder: the user, password and
    // key in System.ini, and the host and port in dsDataBase.Connection.
    r = Ctl({"call", "--home", shop, "TSynServerRule.GetServerMaxModifyLogIndex"}, dir.Path());
    EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    EXPECT_EQ(r.Out, QStringLiteral("ReturnParameter=3\n"));

    // The serial is the registered installation id enciphered with SettingsKey(). It maps to S01;
    // an id that was never registered gives an empty ReturnParameter.
    const QString serial = VardEncryText(QString::fromLatin1(kInstallationId), SettingsKey());
    r = Ctl({"call", "--home", shop, "TSystemRule.GetShopIDFromComputerList", "aSerialNumber=" + serial},
            dir.Path());
    EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    EXPECT_EQ(r.Out, QStringLiteral("ReturnParameter=S01\n"));
    r = Ctl({"call", "--home", shop, "TSystemRule.GetShopIDFromComputerList",
             "aSerialNumber=" + VardEncryText("PC-OTHER", SettingsKey())},
            dir.Path());
    EXPECT_EQ(r.Out, QStringLiteral("ReturnParameter=\n"));

    // The list of every method, sorted, one a line, as an operator reads it.
    r = Ctl({"call", "--list"}, dir.Path());
    // The list needs no --home: only the method list is asked for, not a call to a server.
    EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    // SkipEmptyParts drops the empty piece after the final newline, so the list holds only method
    // lines.
    const QStringList listed = r.Out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList sorted = listed;
    sorted.sort();
    // Comparing the output with a sorted copy of itself checks the order without naming every
    // method.
    EXPECT_EQ(listed, sorted);
    // One full signature is checked: parameters with their types, the result, then the output
    // parameter after the semicolon.
    EXPECT_TRUE(
        listed.contains(QStringLiteral("TSynServerRule.GetServerModifyLogByTables(aShopID: text, "
                                       "aCurLogIndex: int32) -> data packet; oMaxLogIndex: int32")))
        << r.Out.toStdString();

    // A data result is printed as the readable dump of the packet.
    r = Ctl({"call", "--home", shop, "TShopRule.GetAll", "aIsReGet=true"}, dir.Path());
    // T_SHOP holds only S01, so the packet has exactly 1 row. The checks require the UTF-8 shop
    // name to come back unchanged.
    EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    EXPECT_TRUE(r.Out.startsWith(QStringLiteral("ReturnParameter=DATA 1 rows"))) << r.Out.toStdString();
    EXPECT_TRUE(r.Out.contains(QStringLiteral("F_ID='S01'"))) << r.Out.toStdString();
    EXPECT_TRUE(r.Out.contains(QStringLiteral("F_NAME='一号店'"))) << r.Out.toStdString();

    // Failures: exit status 1 and the reason on stderr.
    const struct {
        // Extra arguments appended after "call --home shop".
        QStringList Args;
        // A substring that stderr must contain; it also labels the failed check.
        const char* Error;
    } failures[] = {
        {{"TSynServerRule.NoSuchMethod"}, "unknown server method \"TSynServerRule.NoSuchMethod\""},
        {{"TAutoIDRule.GetNewAutoID", "aTable=twenty", "aCount=1"},
         "parameter \"aTable\": \"twenty\" is not an integer"},
        {{"TAutoIDRule.GetNewAutoID", "aTable=20"},
         "parameter \"aCount\" of TAutoIDRule.GetNewAutoID is missing"},
        {{"TSystemRule.GetShopIDFromComputerList", "aSerial=x"}, "has no parameter \"aSerial\""},
    };
    // Each failure must give exit status 1, its reason on stderr, and nothing on stdout.
    for (const auto& f : failures) {
        r = Ctl(QStringList{"call", "--home", shop} + f.Args, dir.Path());
        EXPECT_EQ(r.ExitCode, 1) << f.Error;
        EXPECT_TRUE(r.Err.contains(QString::fromUtf8(f.Error))) << r.Err.toStdString();
        EXPECT_TRUE(r.Out.isEmpty());
    }
    // Overwriting System.ini with a wrong password, and with no [MiddleWare] section, makes the
    // server refuse the session. The refusal is checked on the command line and in the server's
    // log.
    WriteFileBytes(shop + QStringLiteral("/System.ini"),
                   "[DataSnap]\r\nUserName=shop01\r\nPassword=guess\r\n");
    r = Ctl({"call", "--home", shop, "TSynServerRule.GetServerMaxModifyLogIndex"}, dir.Path());
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_TRUE(r.Err.contains(QStringLiteral("connect refused: wrong user name or password")))
        << r.Err.toStdString();

    ::kill(static_cast<pid_t>(server.processId()), SIGTERM);
    // A clean stop after SIGTERM means a normal exit with code 0 within 30 s and a "stopped" line
    // on stdout.
    ASSERT_TRUE(server.waitForFinished(30000));
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(server.readAllStandardOutput()).contains(QStringLiteral("stopped")));
    // The refusal was logged, without the password that was tried.
    QString log;
    // Joins every file in the log folder under the working directory, so the check does not depend
    // on log file names.
    for (const QString& name : QDir(dir.File(QStringLiteral("log"))).entryList(QDir::Files))
        log += QString::fromUtf8(ReadFileBytes(dir.File(QStringLiteral("log/") + name)));
    EXPECT_TRUE(log.contains(QStringLiteral("connect refused from"))) << log.toStdString();
    // The wrong password "guess" must appear nowhere in the log, although the refusal itself is
    // logged.
    EXPECT_FALSE(log.contains(QStringLiteral("guess")));
}

// Start-up with a database that cannot be opened: the reason reaches stderr, the exit code is not 0 and
// a missing SQLite file is not created empty in passing.
TEST(NuvHqEndToEnd, StartUpSaysWhyTheDatabaseCannotBeOpened) {
    // Each case writes a config that points at a database nuvhq cannot open, then checks how
    // start-up fails.
    TempDir dir;
    // The path lies in a folder that does not exist. The checks at the end require that neither
    // the folder nor the file gets created.
    const QString missing = dir.File(QStringLiteral("absent/hq.db"));
    const QString garbage = dir.File(QStringLiteral("garbage.db"));
    // The text line is 28 bytes; repeated 64 times that gives 1792 bytes of text, a real file that
    // SQLite must reject as not a database.
    WriteFileBytes(garbage, QByteArray("this is not a database file\n").repeated(64));
    struct TCase {
        const char* Name;
        QByteArray Database;
        // Substrings stderr must contain after the common prefix. The PostgreSQL case has none, so
        // only the prefix and the exit code are checked for it.
        QStringList Expected;
    };
    const TCase cases[] = {
        {"missing SQLite file",
         "Driver=SQLITE\r\nDatabase=" + missing.toUtf8(),
         {missing, QStringLiteral("not found")}},
        {"SQLite file that is no database",
         "Driver=SQLITE\r\nDatabase=" + garbage.toUtf8(),
         {QStringLiteral("not a database")}},
        // Nothing listens on port 1 of the loopback: refused at once.
        {"PostgreSQL server not reachable",
         "Driver=PG\r\nDatabase=host=127.0.0.1 port=1 dbname=hq user=nuv connect_timeout=5",
         {}},
    };
    // SCOPED_TRACE names the case in any failure. The same config path is rewritten for each case.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString config = dir.File(QStringLiteral("nuvhq.ini"));
        WriteFileBytes(config,
                       "[Database]\r\n" + c.Database + "\r\n[Listen]\r\nHost=127.0.0.1\r\nPort=0\r\n");
        // nuvhq goes through Run here because it must exit by itself; if it started serving, the
        // run would hit the 60 s limit.
        const TRun r =
            nuv::test::Run(QStringLiteral(NUVHQ_PATH), {QStringLiteral("--config"), config}, dir.Path());
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_TRUE(r.Out.isEmpty()) << r.Out.toStdString();
        EXPECT_TRUE(r.Err.startsWith(QStringLiteral("nuvhq: cannot open the headquarters database: ")))
            << r.Err.toStdString();
        for (const QString& text : c.Expected) EXPECT_TRUE(r.Err.contains(text)) << r.Err.toStdString();
        // The message must be the open failure itself, not a later complaint about syncable base
        // tables.
        EXPECT_FALSE(r.Err.contains(QStringLiteral("syncable base tables"))) << r.Err.toStdString();
    }
    // A failed open of a missing SQLite path must not create the file or its folder.
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_FALSE(QFileInfo::exists(dir.File(QStringLiteral("absent"))));
}

// The fleet page as an operator turns it on: refused on every address without TLS (nothing is served
// then), served on loopback with a user of the page, and gone with the server at SIGTERM.
TEST(NuvHqEndToEnd, FleetPageServesOnLoopbackOnlyWithoutTls) {
    // Runs nuvhq twice: first with a non-loopback web host and no TLS, then with the web host left
    // out.
    TempDir dir;
    const QString hqDb = dir.File(QStringLiteral("hq.db"));
    const QString config = dir.File(QStringLiteral("nuvhq.ini"));
    TRun r = Ctl({"schema", "init", "--role", "hq", "--driver", "sqlite", "--database", hqDb}, dir.Path());
    ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    // ChainUsers=boss names the user allowed on the fleet page. That user is added with adduser
    // after the config is written.
    const QByteArray base = "[Database]\r\nDriver=SQLITE\r\nDatabase=" + hqDb.toUtf8() +
                            "\r\n[Listen]\r\nHost=127.0.0.1\r\nPort=0\r\n[Auth]\r\nChainUsers=boss\r\n";

    WriteFileBytes(config, base + "[Web]\r\nHost=0.0.0.0\r\nPort=0\r\n");
    r = nuv::test::Run(QStringLiteral(NUVHQ_PATH), {QStringLiteral("--config"), config}, dir.Path());
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_FALSE(r.Out.contains(QStringLiteral("listening on"))) << r.Out.toStdString();
    EXPECT_TRUE(r.Err.contains(QStringLiteral("[Web] Host 0.0.0.0 is not a loopback address")))
        << r.Err.toStdString();

    // With no Host in [Web], the banner below shows the page on 127.0.0.1.
    WriteFileBytes(config, base + "[Web]\r\nPort=0\r\n");
    r = Ctl({"hq", "adduser", "--config", config, "--user", "boss", "--password", "pw-boss"}, dir.Path());
    ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    QProcess server;
    server.setProcessEnvironment(Environment());
    server.setWorkingDirectory(dir.Path());
    server.start(QStringLiteral(NUVHQ_PATH), {QStringLiteral("--config"), config});
    ASSERT_TRUE(server.waitForStarted(10000));
    QString banner;
    // Waits for two stdout lines: the listening line, then the fleet page line.
    while (banner.count(QLatin1Char('\n')) < 2 && server.waitForReadyRead(30000))
        banner += QString::fromUtf8(server.readAllStandardOutput());
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("fleet page on http://127\\.0\\.0\\.1:(\\d+)/\\n")).match(banner);
    ASSERT_TRUE(match.hasMatch()) << banner.toStdString()
                                  << QString::fromUtf8(server.readAllStandardError()).toStdString();

    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(match.captured(1).toInt()));
    ASSERT_TRUE(socket.waitForConnected(5000));
    // Basic credentials of the chain user. "Connection: close" makes the server close the socket
    // after the answer, which ends the read loop.
    socket.write("GET /metrics HTTP/1.1\r\nAuthorization: Basic " + QByteArray("boss:pw-boss").toBase64() +
                 "\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
        answer += socket.readAll();
    // A last readAll picks up bytes that arrived together with the disconnect.
    answer += socket.readAll();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n")) << answer.constData();
    // No shop is connected in this test, so the active-session gauge must read 0.
    EXPECT_TRUE(answer.contains("\nnuvhq_sessions_active 0\n")) << answer.constData();

    ::kill(static_cast<pid_t>(server.processId()), SIGTERM);
    // The page goes away with the server: one SIGTERM stops both, with a normal exit and code 0.
    ASSERT_TRUE(server.waitForFinished(30000));
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), 0);
}

}  // namespace
}  // namespace nuv::test
