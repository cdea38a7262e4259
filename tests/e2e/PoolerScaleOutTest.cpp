// nuvhq through a connection pooler in transaction mode: Debian's pgbouncer, started by the test as its own
// process with its own configuration in front of the test PostgreSQL, hands each transaction whichever
// server connection is free. With prepared statements on, nuvhq sees the pooler and refuses to start,
// naming the setting; with [Database] PreparedStatements=0 a short fleet of simulated shops runs through
// it and every checkout arrives at headquarters and is checked.
#include "ProgramRun.h"
#include "TestDatabase.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

namespace nuv::test {
namespace {

using namespace std::chrono_literals;

constexpr char kShopUser[] = "shop01";
constexpr char kShopPassword[] = "demo-secret";

QString Pgbouncer() {
    QString found = QStandardPaths::findExecutable(QStringLiteral("pgbouncer"));
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(QStringLiteral("pgbouncer"), {QStringLiteral("/usr/sbin")});
    return found;
}

bool Listening(int aPort) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(aPort));
    return socket.waitForConnected(500);
}

TEST(PoolerScaleOut, ThroughPgbouncerInTransactionModeEveryCheckoutArrives) {
    NUV_REQUIRE_PG();
    const QString pgbouncer = Pgbouncer();
    ASSERT_FALSE(pgbouncer.isEmpty())
        << "Debian's pgbouncer is not installed (scripts/install-deps installs it)";
    TempDir dir;
    const QProcessEnvironment environment = ProgramEnvironment(QStringLiteral("PC-E2E-POOLER"));
    TTestDatabase database(db::TDriverKind::PostgreSQL);
    database.CreateSchema(schema::TRole::Hq);
    TProgramRun r =
        RunProgram(QStringLiteral(NUVSIM_PATH),
                   {"fleet-setup", "--driver", "pg", "--database", database.HqLocation(), "--shops", "4"},
                   dir.Path(), environment, 120000);
    ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();

    // The pooler: transaction mode, a small pool, its log on stderr. It will not run as root: then it
    // drops to the postgres user once it has read its files.
    const db::TConnectParams& pg = database.Params();
    const int poolerPort = FreePort();
    WriteFileBytes(dir.File(QStringLiteral("users.txt")), "\"" + pg.User.toUtf8() + "\" \"\"\n");
    WriteFileBytes(
        dir.File(QStringLiteral("pgbouncer.ini")),
        "[databases]\n" + database.PgName().toUtf8() + " = host=" + pg.Server.toUtf8() + " port=" +
            QByteArray::number(pg.Port ? pg.Port : 5432) + " dbname=" + database.PgName().toUtf8() +
            "\n[pgbouncer]\nlisten_addr = 127.0.0.1\nlisten_port = " + QByteArray::number(poolerPort) +
            "\nunix_socket_dir =\nauth_type = trust\nauth_file = " +
            dir.File(QStringLiteral("users.txt")).toUtf8() +
            "\npool_mode = transaction\ndefault_pool_size = 4\nmax_client_conn = 200\n"
            "server_check_delay = 0\n");
    TChild pooler;
    pooler.Process.setProcessChannelMode(QProcess::MergedChannels);
    pooler.Process.setStandardOutputFile(dir.File(QStringLiteral("pgbouncer.log")));
    QStringList poolerArgs;
    if (::geteuid() == 0) poolerArgs << QStringLiteral("-u") << QStringLiteral("postgres");
    poolerArgs << dir.File(QStringLiteral("pgbouncer.ini"));
    pooler.Process.start(pgbouncer, poolerArgs);
    ASSERT_TRUE(pooler.Process.waitForStarted(10000));
    for (const auto deadline = std::chrono::steady_clock::now() + 20s;
         !Listening(poolerPort) && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(Listening(poolerPort))
        << ReadFileBytes(dir.File(QStringLiteral("pgbouncer.log"))).toStdString();

    const QByteArray throughPooler = "host=127.0.0.1 port=" + QByteArray::number(poolerPort) +
                                     " user=" + pg.User.toUtf8() + " dbname=" + database.PgName().toUtf8();
    const auto writeConfig = [&](const QString& aFile, const QByteArray& aDatabaseKeys) {
        WriteFileBytes(aFile, "[Database]\r\nDriver=PG\r\nDatabase=" + throughPooler + "\r\n" +
                                  aDatabaseKeys + "[Listen]\r\nHost=127.0.0.1\r\nPort=0\r\nThreads=4\r\n");
        r = RunProgram(QStringLiteral(NUVCTL_PATH),
                       {"hq", "adduser", "--config", aFile, "--user", kShopUser, "--password", kShopPassword},
                       dir.Path(), environment, 60000);
        ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    };

    // Prepared statements on: refused at the start, the setting named.
    const QString prepared = dir.File(QStringLiteral("prepared.ini"));
    writeConfig(prepared, QByteArray());
    r = RunProgram(QStringLiteral(NUVHQ_PATH), {"--config", prepared}, dir.Path(), environment, 60000);
    EXPECT_EQ(r.ExitCode, 1) << r.Out.toStdString() << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains(QStringLiteral("set [Database] PreparedStatements=0"))) << r.Err.toStdString();
    EXPECT_FALSE(r.Out.contains(QStringLiteral("listening on")));

    // Off: nuvhq serves a short fleet through the pooler.
    const QString literal = dir.File(QStringLiteral("literal.ini"));
    writeConfig(literal, "PreparedStatements=0\r\n");
    TChild server;
    server.Process.setProcessEnvironment(environment);
    server.Process.setWorkingDirectory(dir.Path());
    server.Process.start(QStringLiteral(NUVHQ_PATH), {QStringLiteral("--config"), literal});
    ASSERT_TRUE(server.Process.waitForStarted(10000));
    QString banner;
    while (!banner.contains(QLatin1Char('\n')) && server.Process.waitForReadyRead(30000))
        banner += QString::fromUtf8(server.Process.readAllStandardOutput());
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)\\n")).match(banner);
    ASSERT_TRUE(m.hasMatch()) << banner.toStdString()
                              << QString::fromUtf8(server.Process.readAllStandardError()).toStdString();

    r = RunProgram(QStringLiteral(NUVSIM_PATH),
                   {"fleet", "--shops", "4", "--hq", QStringLiteral("127.0.0.1:") + m.captured(1),
                    "--minutes", "0.5", "--drain", "90", "--ramp", "1", "--rate", "720", "--report", "10",
                    "--work", dir.File(QStringLiteral("fleet"))},
                   dir.Path(), environment, 300000);
    EXPECT_EQ(r.ExitCode, 0) << r.Out.toStdString() << r.Err.toStdString();
    EXPECT_TRUE(r.Out.contains(QStringLiteral("fleet total"))) << r.Out.toStdString();
    const auto conn = database.Connect();
    EXPECT_GT(conn->SelectOne(QStringLiteral("select count(*) from T_CHECKOUT")).toInt(), 0);

    // Nothing the pooler could not carry: no statement of nuvhq's went missing on another server connection.
    server.Process.terminate();
    ASSERT_TRUE(server.Process.waitForFinished(30000));
    QString log;
    for (const QString& name : QDir(dir.File(QStringLiteral("log"))).entryList(QDir::Files))
        log += QString::fromUtf8(ReadFileBytes(dir.File(QStringLiteral("log/") + name)));
    EXPECT_FALSE(log.contains(QStringLiteral("does not exist"))) << log.left(4000).toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("nuvhq listening on")));
}

}  // namespace
}  // namespace nuv::test
