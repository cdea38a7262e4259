// Headquarters as two nuvhq processes on one PostgreSQL database behind Debian's HAProxy (HTTP/2 both ways,
// every call balanced on its own), a few dozen simulated shops writing checkouts through the balancer
// (nuvsim fleet); one instance is killed (SIGKILL) while they run and started again later. At the end every
// checkout is at headquarters once and checked there (its rows counted), no shop was refused for want of a
// session more than once, the survivor's fleet page lists every shop and the restarted instance serves
// calls again. Its own processes only (HAProxy with its own configuration, never the system's service), on
// loopback. About four minutes; label "scaleout".
#include "HqFixture.h"
#include "ProgramRun.h"
#include "RawShop.h"
#include "TestDatabase.h"
#include "TestSupport.h"
#include "hq/HqConfigUnt.h"
#include "schema/SchemaCatalog.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

namespace nuv::test {
namespace {

using namespace std::chrono_literals;
using TSteady = std::chrono::steady_clock;

constexpr int kShops = 24;
constexpr char kAdmin[] = "hqadmin";
constexpr char kAdminPassword[] = "adm-Secret-7";
constexpr char kHaproxy[] = "/usr/sbin/haproxy";

// The body of a GET with the chain user's login (HTTP/1.0, read to the close); empty unless 200.
QByteArray HttpGet(int aPort, const QByteArray& aTarget) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(aPort));
    if (!socket.waitForConnected(5000)) return {};
    socket.write("GET " + aTarget + " HTTP/1.0\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
                 (QByteArray(kAdmin) + ':' + kAdminPassword).toBase64() + "\r\n\r\n");
    QByteArray answer;
    const auto deadline = TSteady::now() + 20s;
    while (socket.state() == QAbstractSocket::ConnectedState && TSteady::now() < deadline) {
        socket.waitForReadyRead(200);
        answer += socket.readAll();
    }
    answer += socket.readAll();
    const qsizetype body = answer.indexOf("\r\n\r\n");
    return answer.mid(9, 3) == "200" && body >= 0 ? answer.mid(body + 4) : QByteArray();
}

// The value of one series of a /metrics text; -1 when it is not there.
double Series(const QByteArray& aMetrics, const QByteArray& aSeries) {
    for (const QByteArray& line : aMetrics.split('\n'))
        if (line.startsWith(aSeries + ' ')) return line.mid(aSeries.size() + 1).toDouble();
    return -1;
}

struct TInstance {
    QString Config;
    int Port = 0;
    int WebPort = 0;
    TChild Child;
};

// Starts nuvhq on its configuration and reads the ports it prints; false (and the output in aWhy) when
// it does not come up.
bool StartInstance(TInstance& aInstance, const QString& aFolder, std::string& aWhy) {
    QProcess& p = aInstance.Child.Process;
    p.setProcessEnvironment(ProgramEnvironment(QStringLiteral("PC-E2E-SCALEOUT")));
    p.setWorkingDirectory(aFolder);
    p.start(QStringLiteral(NUVHQ_PATH), {QStringLiteral("--config"), aInstance.Config});
    if (!p.waitForStarted(10000)) return false;
    QString banner;
    while (banner.count(QLatin1Char('\n')) < 2 && p.waitForReadyRead(30000))
        banner += QString::fromUtf8(p.readAllStandardOutput());
    const QRegularExpressionMatch m =
        QRegularExpression(
            QStringLiteral(
                "listening on 127\\.0\\.0\\.1:(\\d+)\\nfleet page on http://127\\.0\\.0\\.1:(\\d+)/"))
            .match(banner);
    if (!m.hasMatch() || m.captured(1).toInt() != aInstance.Port) {
        aWhy = (banner + QString::fromUtf8(p.readAllStandardError())).toStdString();
        return false;
    }
    aInstance.WebPort = m.captured(2).toInt();
    return true;
}

TEST(ScaleOut, TwoInstancesBehindHaproxyLoseNothingWhenOneIsKilledAndComesBack) {
    NUV_REQUIRE_PG();
    ASSERT_TRUE(QFileInfo::exists(QString::fromLatin1(kHaproxy)))
        << "Debian's haproxy is not installed (scripts/install-deps installs it)";
    TempDir dir;
    TTestDatabase database(db::TDriverKind::PostgreSQL);
    database.CreateSchema(schema::TRole::Hq);
    const QProcessEnvironment environment = ProgramEnvironment(QStringLiteral("PC-E2E-SCALEOUT"));
    TProgramRun r = RunProgram(QStringLiteral(NUVSIM_PATH),
                               {"fleet-setup", "--driver", "pg", "--database", database.HqLocation(),
                                "--shops", QString::number(kShops)},
                               dir.Path(), environment, 300000);
    ASSERT_EQ(r.ExitCode, 0) << r.Out.toStdString() << r.Err.toStdString();

    // Two instances on fixed ports (the balancer names them; the restarted one takes its port again).
    TInstance instances[2];
    const char* const names[] = {"hq-a", "hq-b"};
    for (int i = 0; i < 2; ++i) {
        TInstance& instance = instances[i];
        instance.Port = FreePort();
        instance.Config = dir.File(QStringLiteral("%1.ini").arg(QLatin1String(names[i])));
        WriteFileBytes(instance.Config,
                       "[Database]\r\nDriver=PG\r\nDatabase=" + database.HqLocation().toUtf8() +
                           "\r\n[Listen]\r\nHost=127.0.0.1\r\nPort=" + QByteArray::number(instance.Port) +
                           "\r\nThreads=4\r\nInstanceName=" + names[i] + "\r\n[Auth]\r\nChainUsers=" +
                           kAdmin + "\r\nMiddleWaresKeys=" + THqFixture::kMiddleWaresKey +
                           "\r\n[Fleet]\r\nFlushSeconds=1\r\n[Web]\r\nPort=0\r\n");
        hq::AddHqUser(instance.Config, QString::fromLatin1(kAdmin), QString::fromLatin1(kAdminPassword));
        hq::AddHqUser(instance.Config, QStringLiteral("shop01"), QStringLiteral("demo-secret"));
        QFile::setPermissions(instance.Config, QFile::ReadOwner | QFile::WriteOwner);
        std::string why;
        ASSERT_TRUE(StartInstance(instance, dir.Path(), why)) << names[i] << ": " << why;
    }

    // The balancer: gRPC is HTTP/2 on both sides, each call goes to the next live instance; a call that
    // found no connection to a dead one is sent to the other.
    const int balancerPort = FreePort();
    const QString haproxyConfig = dir.File(QStringLiteral("haproxy.cfg"));
    WriteFileBytes(
        haproxyConfig,
        "global\n  maxconn 2000\ndefaults\n  mode http\n  timeout connect 2s\n  timeout client 10m\n"
        "  timeout server 10m\n  retries 3\n  option redispatch 1\n"
        "  retry-on conn-failure empty-response\n"
        "frontend shops\n  bind 127.0.0.1:" +
            QByteArray::number(balancerPort) +
            " proto h2\n  default_backend nuvhq\nbackend nuvhq\n  balance roundrobin\n"
            "  server hq-a 127.0.0.1:" +
            QByteArray::number(instances[0].Port) +
            " proto h2 check inter 500 fall 1 rise 2\n  server hq-b 127.0.0.1:" +
            QByteArray::number(instances[1].Port) + " proto h2 check inter 500 fall 1 rise 2\n");
    TChild haproxy;
    haproxy.Process.setWorkingDirectory(dir.Path());
    haproxy.Process.setProcessChannelMode(QProcess::MergedChannels);
    haproxy.Process.setStandardOutputFile(dir.File(QStringLiteral("haproxy.log")));
    haproxy.Process.start(QString::fromLatin1(kHaproxy),
                          {QStringLiteral("-f"), haproxyConfig, QStringLiteral("-db")});
    ASSERT_TRUE(haproxy.Process.waitForStarted(10000));
    {
        bool up = false;
        for (const auto deadline = TSteady::now() + 20s; !up && TSteady::now() < deadline;
             std::this_thread::sleep_for(200ms)) {
            TRawShop probe(TRawShop::Channel(balancerPort));
            up = probe.Connect(kAdmin, kAdminPassword, QString()).error_code() !=
                 grpc::StatusCode::UNAVAILABLE;
        }
        ASSERT_TRUE(up) << "haproxy did not come up: "
                        << ReadFileBytes(dir.File("haproxy.log")).toStdString();
    }

    // The shops, through the balancer.
    TChild fleet;
    const QString fleetOut = dir.File(QStringLiteral("fleet.out"));
    fleet.Process.setProcessEnvironment(environment);
    fleet.Process.setWorkingDirectory(dir.Path());
    fleet.Process.setProcessChannelMode(QProcess::MergedChannels);
    fleet.Process.setStandardOutputFile(fleetOut);
    fleet.Process.start(QStringLiteral(NUVSIM_PATH),
                        {"fleet", "--shops", QString::number(kShops), "--hq",
                         QStringLiteral("127.0.0.1:%1").arg(balancerPort), "--minutes", "2", "--drain", "150",
                         "--ramp", "5", "--rate", "720", "--report", "10", "--work", dir.File("shops")});
    ASSERT_TRUE(fleet.Process.waitForStarted(10000));

    // Both serve; then hq-b dies without a word, and comes back a while later.
    const auto okCalls = [](int aWebPort) {
        return Series(HttpGet(aWebPort, "/metrics"),
                      R"(nuvhq_calls_total{method="TConnectAliveRule.CheckSum",outcome="ok"})");
    };
    bool bothServe = false;
    for (const auto deadline = TSteady::now() + 60s; !bothServe && TSteady::now() < deadline;
         std::this_thread::sleep_for(1s))
        bothServe = okCalls(instances[0].WebPort) > 0 && okCalls(instances[1].WebPort) > 0;
    EXPECT_TRUE(bothServe);
    std::this_thread::sleep_for(15s);
    instances[1].Child.Process.kill();
    ASSERT_TRUE(instances[1].Child.Process.waitForFinished(10000));
    std::this_thread::sleep_for(25s);
    {
        std::string why;
        ASSERT_TRUE(StartInstance(instances[1], dir.Path(), why)) << "restart: " << why;
    }
    // The restarted instance is given calls again by the balancer.
    double servedAgain = 0;
    for (const auto deadline = TSteady::now() + 60s; servedAgain <= 0 && TSteady::now() < deadline;
         std::this_thread::sleep_for(1s))
        servedAgain = okCalls(instances[1].WebPort);
    EXPECT_GT(servedAgain, 0) << "the restarted instance got no calls through the balancer";

    ASSERT_TRUE(fleet.Process.waitForFinished(6 * 60 * 1000));
    const QString out = QString::fromUtf8(ReadFileBytes(fleetOut));
    EXPECT_EQ(fleet.Process.exitCode(), 0) << out.toStdString();

    // Every checkout the shops wrote is at headquarters once, and was checked there with all its rows.
    const QRegularExpressionMatch total =
        QRegularExpression(
            QStringLiteral("fleet total .* checkouts written=(\\d+) at-hq=(\\d+) verified=(\\d+)"))
            .match(out);
    ASSERT_TRUE(total.hasMatch()) << out.toStdString();
    const int written = total.captured(1).toInt();
    EXPECT_GT(written, kShops);
    EXPECT_EQ(total.captured(2).toInt(), written);
    EXPECT_EQ(total.captured(3).toInt(), written);
    auto conn = database.Connect();
    EXPECT_EQ(conn->SelectOne("select count(*) from T_CHECKOUT").toInt(), written);
    EXPECT_EQ(conn->SelectOne("select count(distinct F_ID) from T_CHECKOUT").toInt(), written);

    // Calls refused for want of a session, on the survivor and the restarted instance: at most one per shop.
    double noSession = 0;
    for (const TInstance& instance : instances)
        noSession +=
            Series(HttpGet(instance.WebPort, "/metrics"), R"(nuvhq_refused_total{reason="no_session"})");
    EXPECT_LE(noSession, kShops);
    std::printf("scale-out: %s\nscale-out: %.0f calls refused for want of a session\n",
                total.captured(0).toUtf8().constData(), noSession);

    // The survivor's page lists every shop, with the calls the killed instance served too.
    const QJsonArray shops = QJsonDocument::fromJson(HttpGet(instances[0].WebPort, "/api/fleet"))
                                 .object()
                                 .value("shops")
                                 .toArray();
    std::map<QString, int> calls;
    for (const QJsonValue& v : shops)
        calls[v.toObject().value("id").toString()] = v.toObject().value("callsLastHour").toInt();
    for (int i = 1; i <= kShops; ++i) {
        const QString id = QStringLiteral("S%1").arg(i, 4, 10, QLatin1Char('0'));
        EXPECT_GT(calls[id], 0) << id.toStdString();
    }

    // The restarted instance answers a shop of its own.
    TRawShop direct(instances[1].Port);
    ASSERT_TRUE(direct.Connect(kAdmin, kAdminPassword, QString()).ok());
    EXPECT_TRUE(direct.Ping().ok());
}

}  // namespace
}  // namespace nuv::test
