// The fleet page and metrics of the headquarters server over HTTP on 127.0.0.1: what a shop's calls
// leave in /metrics and /api/fleet, who may read them, hostile and slow clients, TLS, and the page as
// a browser shows it.
#include "HqFixture.h"
#include "ProgramRun.h"
#include "RawShop.h"
#include "config/NuvDesUnt.h"
#include "hq/HqConfigUnt.h"
#include "hq/HqPasswordUnt.h"
#include "hq/HqRegistryUnt.h"
#include "hq/HqRuleHandlersUnt.h"
#include "hq/HqServerUnt.h"
#include "hq/HqWebUnt.h"
#include "platform/dataset/DeltaBundle.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/db/SelectPacket.h"
#include "platform/rpc/RpcWireCodec.h"
#include "rpc.grpc.pb.h"
#include "util/NuvClock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpSocket>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace nuv::test {
namespace {

using TInputs = TRawInputs;
using hq::THqWebOptions;

constexpr char kAdmin[] = "hqadmin";
constexpr char kAdminPassword[] = "adm-Secret-2";

// The page's listener runs a Qt event loop on its own thread, which needs the process's application
// object, as nuvhq has one. It stays until the process ends.
void EnsureApplication() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "test_rpc_integration";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

// A shop as the wire sees it, with the business save of a bundle.
class TShopClient : public TRawShop {
  public:
    using TRawShop::TRawShop;

    // A business save of the bundle; the error count it reports (-2 when the call failed).
    int Save(const dataset::TDataPacket& aBundle) {
        nuv::wire::ExecuteReply reply;
        if (!Execute("TSynServerRule.SaveByAllDeltaForServer",
                     {{"aAllData", rpc::TRpcValue::FromPacket(aBundle.Encode())}}, &reply)
                 .ok())
            return -2;
        for (const auto& r : reply.results())
            if (r.name() == "oErrorCount") return r.value().int32();
        return -2;
    }
};

struct THttp {
    int Status = 0;
    QByteArray Head;
    QByteArray Body;
    bool Closed = false;
};

THttp Parse(const QByteArray& aAnswer) {
    THttp r;
    const qsizetype end = aAnswer.indexOf("\r\n\r\n");
    r.Head = end < 0 ? aAnswer : aAnswer.left(end);
    r.Body = end < 0 ? QByteArray() : aAnswer.mid(end + 4);
    const QList<QByteArray> first = r.Head.left(r.Head.indexOf("\r\n")).split(' ');
    if (first.size() >= 2 && first.at(0) == "HTTP/1.1") r.Status = first.at(1).toInt();
    return r;
}

// Sends the bytes on a fresh connection and reads until the server closes it (or 10 s pass).
THttp Exchange(QTcpSocket& aSocket, const QByteArray& aRequest) {
    aSocket.write(aRequest);
    aSocket.waitForBytesWritten(5000);
    QByteArray answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (aSocket.state() == QAbstractSocket::ConnectedState &&
           std::chrono::steady_clock::now() < deadline) {
        aSocket.waitForReadyRead(200);
        answer += aSocket.readAll();
    }
    answer += aSocket.readAll();
    THttp r = Parse(answer);
    r.Closed = aSocket.state() != QAbstractSocket::ConnectedState;
    return r;
}

// From another loopback address (127.0.0.2 and on reach this machine as 127.0.0.1 does) when given.
THttp Raw(int aPort, const QByteArray& aRequest, const QString& aFrom = QString()) {
    QTcpSocket socket;
    if (!aFrom.isEmpty() && !socket.bind(QHostAddress(aFrom))) return {};
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(aPort));
    if (!socket.waitForConnected(5000)) return {};
    return Exchange(socket, aRequest);
}

QByteArray Auth(const QByteArray& aUser, const QByteArray& aPassword) {
    return "Authorization: Basic " + (aUser + ':' + aPassword).toBase64() + "\r\n";
}

THttp Get(int aPort, const QByteArray& aPath, const QByteArray& aUser = kAdmin,
          const QByteArray& aPassword = kAdminPassword, const QByteArray& aMethod = "GET",
          const QString& aFrom = QString()) {
    return Raw(aPort,
               aMethod + ' ' + aPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + Auth(aUser, aPassword) +
                   "Connection: close\r\n\r\n",
               aFrom);
}

// The value of one series ("name{labels}") in a metrics text; -1 when it is missing.
double Series(const QByteArray& aText, const QByteArray& aSeries) {
    for (const QByteArray& line : aText.split('\n'))
        if (line.startsWith(aSeries + ' ')) return line.mid(aSeries.size() + 1).toDouble();
    return -1;
}

QString NowText(int aSecondsAgo) {
    return Clock().Now().addSecs(-aSecondsAgo).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The headquarters server of a test with its fleet page: a chain user who may see the page, shop S01's
// computer registered, and S01's last business run five minutes ago.
struct TWebEnv {
    explicit TWebEnv(db::TDriverKind aKind, const std::function<void(THqWebOptions&)>& aChange = {},
                     const std::function<void(hq::THqConfig&)>& aConfigure = {})
        : Env(aKind, THqFixture::TStart::Later) {
        EnsureApplication();
        Env.Config().Users[QString::fromLatin1(kAdmin)] =
            hq::HashPassword(QString::fromLatin1(kAdminPassword), 1000);
        Env.Config().ChainUsers = {QString::fromLatin1(kAdmin)};
        Env.Config().WebUsers = {QString::fromLatin1(kAdmin)};
        Env.RegisterComputer(QStringLiteral("S01"));
        Env.Hq().Exec(QStringLiteral("insert into T_WORKERQUEUEPARAMETER (F_ID, F_VALUE, F_SHOPID) values "
                                     "('LastSynDateTime', :v, 'S01')"),
                      {{QStringLiteral("v"), NowText(300)}});
        if (aConfigure) aConfigure(Env.Config());
        Env.StartServer();
        THqWebOptions options = Env.Config().WebOptions();
        if (aChange) aChange(options);
        Web = std::make_unique<hq::THqWebServer>(Env.Server(), options);
        Web->Start();
    }
    ~TWebEnv() { Web.reset(); }
    int Port() const { return Web->Port(); }

    THqFixture Env;
    std::unique_ptr<hq::THqWebServer> Web;
};

// New T_CHECKOUT rows of shop S01 as a business bundle.
dataset::TDataPacket CheckoutBundle(db::TSqlConnection& aHq, const QStringList& aIds) {
    dataset::TMemDataSet table;
    table.SetData(db::SelectPacket(aHq, QStringLiteral("select * from T_CHECKOUT where 1 = 0")));
    for (const QString& id : aIds) {
        table.Append();
        table.FieldByName(QStringLiteral("F_ID")).SetAsString(id);
        table.FieldByName(QStringLiteral("F_SHOPID")).SetAsString(QStringLiteral("S01"));
        table.Post();
    }
    dataset::TMemDataSet bundle;
    dataset::CreateDeltaBundle(bundle);
    dataset::AddTablePacket(bundle, QStringLiteral("T_CHECKOUT"), table.Delta());
    return bundle.DataPacket();
}

// A change of an uploaded checkout (as a re-upload after the check sends it).
dataset::TDataPacket ChangedCheckoutBundle(db::TSqlConnection& aHq, const QString& aId) {
    dataset::TMemDataSet table;
    table.SetData(
        db::SelectPacket(aHq, QStringLiteral("select * from T_CHECKOUT where F_ID = '%1'").arg(aId)));
    table.First();
    table.Edit();
    table.FieldByName(QStringLiteral("F_CLIENTID")).SetAsString(QStringLiteral("C-CHANGED"));
    table.Post();
    dataset::TMemDataSet bundle;
    dataset::CreateDeltaBundle(bundle);
    dataset::AddTablePacket(bundle, QStringLiteral("T_CHECKOUT"), table.Delta());
    return bundle.DataPacket();
}

class HqWeb : public ::testing::TestWithParam<db::TDriverKind> {};

TEST_P(HqWeb, MetricsAndFleetShowWhatTheShopsDid) {
    if (GetParam() == db::TDriverKind::PostgreSQL) NUV_REQUIRE_PG();
    TWebEnv web(GetParam());
    TShopClient shop(web.Env.Port());
    ASSERT_TRUE(shop.Connect().ok());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(shop.Ping().ok());
    // A call that names another shop is refused; one without a session too.
    EXPECT_FALSE(shop.Execute("TSynServerRule.GetServerMaxUpdateIndex",
                              {{"aTable", rpc::TRpcValue::FromString(QStringLiteral("T_GOODS"))},
                               {"aShopID", rpc::TRpcValue::FromString(QStringLiteral("S02"))}})
                     .ok());
    TShopClient stranger(web.Env.Port());
    EXPECT_FALSE(stranger.Ping().ok());
    // Two new checkouts, then a change of one of them: two checkouts today.
    ASSERT_EQ(shop.Save(CheckoutBundle(web.Env.Hq(), {QStringLiteral("CO1"), QStringLiteral("CO2")})), 0);
    ASSERT_EQ(shop.Save(ChangedCheckoutBundle(web.Env.Hq(), QStringLiteral("CO2"))), 0);
    // A save that fails (the same new rows again) counts no checkout.
    EXPECT_NE(shop.Save(CheckoutBundle(web.Env.Hq(), {QStringLiteral("CO1")})), 0);

    const THttp metrics = Get(web.Port(), "/metrics");
    ASSERT_EQ(metrics.Status, 200) << metrics.Head.constData() << metrics.Body.constData();
    EXPECT_TRUE(metrics.Head.contains("Content-Type: text/plain; version=0.0.4")) << metrics.Head.constData();
    const QByteArray& m = metrics.Body;
    const struct {
        QByteArray Series;
        double Value;
    } expected[] = {
        {R"(nuvhq_calls_total{method="TConnectAliveRule.CheckSum",outcome="ok"})", 3},
        {R"(nuvhq_calls_total{method="TSynServerRule.GetServerMaxUpdateIndex",outcome="refused"})", 1},
        {R"(nuvhq_calls_total{method="TSynServerRule.SaveByAllDeltaForServer",outcome="ok"})", 3},
        {R"(nuvhq_calls_total{method="TConnectAliveRule.CheckSum",outcome="refused"})", 1},
        {R"(nuvhq_refused_total{reason="no_session"})", 1},
        {R"(nuvhq_refused_total{reason="invalid_call"})", 1},
        {R"(nuvhq_refused_total{reason="busy"})", 0},
        {R"(nuvhq_connects_total{outcome="ok"})", 1},
        {"nuvhq_checkouts_uploaded_total", 2},
        {"nuvhq_sessions_active", 1},
        {"nuvhq_shops_online", 1},
        {R"(nuvhq_queue_waiting{queue="calls"})", 0},
        {"nuvhq_call_duration_seconds_count", 8},
        {R"(nuvhq_call_duration_seconds_bucket{le="+Inf"})", 8},
    };
    for (const auto& e : expected) EXPECT_EQ(Series(m, e.Series), e.Value) << e.Series.constData();
    EXPECT_GT(Series(m, R"(nuvhq_db_connections{state="idle"})") +
                  Series(m, R"(nuvhq_db_connections{state="in_use"})"),
              0);
    EXPECT_GT(Series(m, R"(nuvhq_call_seconds_total{method="TConnectAliveRule.CheckSum"})"), 0);
    // Every line is a comment or "name{labels} value", as scrapers read them.
    static const QRegularExpression sample(
        QStringLiteral(R"(^[a-z_]+(\{([a-z_]+="[^"\\\n]*",?)+\})? -?[0-9.e+-]+$)"));
    for (const QByteArray& line : m.split('\n'))
        if (!line.isEmpty() && !line.startsWith('#')) {
            EXPECT_TRUE(sample.match(QString::fromUtf8(line)).hasMatch()) << line.constData();
        }
    // HEAD gives the headers alone.
    const THttp head = Get(web.Port(), "/metrics", kAdmin, kAdminPassword, "HEAD");
    EXPECT_EQ(head.Status, 200);
    EXPECT_TRUE(head.Body.isEmpty());

    const THttp data = Get(web.Port(), "/api/fleet");
    ASSERT_EQ(data.Status, 200) << data.Body.constData();
    const QJsonObject fleet = QJsonDocument::fromJson(data.Body).object();
    const QJsonArray shops = fleet.value("shops").toArray();
    ASSERT_EQ(shops.size(), 2) << data.Body.constData();
    // The shop that was never heard of comes first; S01 has one refused call to look at.
    const QJsonObject s02 = shops.at(0).toObject();
    const QJsonObject s01 = shops.at(1).toObject();
    EXPECT_EQ(s02.value("id").toString(), "S02");
    EXPECT_EQ(s02.value("name").toString(), QString::fromUtf8("二号店"));
    EXPECT_EQ(s02.value("status").toString(), "bad");
    EXPECT_EQ(s02.value("online").toInt(), 0);
    EXPECT_TRUE(s02.value("lastRun").isNull());
    EXPECT_TRUE(s02.value("problem").toString().contains("offline"));
    EXPECT_EQ(s01.value("id").toString(), "S01");
    EXPECT_EQ(s01.value("name").toString(), QString::fromUtf8("一号店"));
    EXPECT_EQ(s01.value("online").toInt(), 1);
    EXPECT_EQ(s01.value("status").toString(), "warn") << data.Body.constData();
    EXPECT_EQ(s01.value("callsLastHour").toInt(), 7);
    EXPECT_EQ(s01.value("errorsLastHour").toInt(), 1);
    EXPECT_EQ(s01.value("checkoutsToday").toInt(), 2);
    EXPECT_TRUE(s01.value("lastError").toString().startsWith("TSynServerRule.GetServerMaxUpdateIndex: "))
        << s01.value("lastError").toString().toStdString();
    EXPECT_TRUE(s01.value("lastError").toString().contains("S02"));
    const int age = s01.value("lastRunAgeSeconds").toInt(-1);
    EXPECT_GE(age, 299);
    EXPECT_LT(age, 400);
    EXPECT_EQ(fleet.value("server").toObject().value("sessions").toInt(), 1);
    EXPECT_TRUE(fleet.value("dbError").isNull());
    // Nothing of it went into the business tables.
    EXPECT_EQ(web.Env.Hq().SelectOne(QStringLiteral("select count(*) from T_CHECKOUT")).toInt(), 2);
}

// Two instances on one database: each page shows the shop the other one served, online, with its calls
// and its computer, and names the instance that heard of it; the instances are listed.
TEST_P(HqWeb, EachInstanceShowsTheShopsTheOtherServed) {
    if (GetParam() == db::TDriverKind::PostgreSQL) NUV_REQUIRE_PG();
    TWebEnv web(GetParam(), {}, [](hq::THqConfig& aConfig) {
        aConfig.InstanceName = QStringLiteral("hq-a");
        aConfig.FleetFlushSeconds = 1;
    });
    web.Env.RegisterComputer(QStringLiteral("S02"), QStringLiteral("PC-TEST-0002"));
    hq::THqConfig config = web.Env.Config();
    config.InstanceName = QStringLiteral("hq-b");
    config.ListenPort = 0;
    hq::THqServer second(config);
    hq::InstallRuleHandlers(second);
    second.Start();
    hq::THqWebServer secondWeb(second, config.WebOptions());
    secondWeb.Start();

    TShopClient s01(web.Env.Port());
    ASSERT_TRUE(s01.Connect().ok());
    ASSERT_TRUE(s01.Ping().ok());
    TShopClient s02(second.Port());
    ASSERT_TRUE(s02.Connect(THqFixture::kUser, THqFixture::kPassword, QStringLiteral("PC-TEST-0002")).ok());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(s02.Ping().ok());

    const auto shopOf = [](int aPort, const char* aId) {
        const QJsonObject fleet = QJsonDocument::fromJson(Get(aPort, "/api/fleet").Body).object();
        for (const QJsonValue& v : fleet.value("shops").toArray())
            if (v.toObject().value("id").toString() == QLatin1String(aId)) return v.toObject();
        return QJsonObject();
    };
    QJsonObject s02OnA, s01OnB;
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(500))) {
        s02OnA = shopOf(web.Port(), "S02");
        s01OnB = shopOf(secondWeb.Port(), "S01");
        if (s02OnA.value("callsLastHour").toInt() == 3 && s01OnB.value("callsLastHour").toInt() == 1) break;
    }
    EXPECT_EQ(s02OnA.value("online").toInt(), 1) << QJsonDocument(s02OnA).toJson().constData();
    // Sessions live in the database: A counts the one S02 opened on B.
    EXPECT_EQ(s02OnA.value("sessions").toInt(), 1);
    EXPECT_EQ(s02OnA.value("callsLastHour").toInt(), 3);
    EXPECT_EQ(s02OnA.value("lastSeenBy").toString(), "hq-b");
    EXPECT_EQ(s02OnA.value("computer").toString(), "PC-TEST-0002");
    EXPECT_EQ(s01OnB.value("online").toInt(), 1) << QJsonDocument(s01OnB).toJson().constData();
    EXPECT_EQ(s01OnB.value("lastSeenBy").toString(), "hq-a");
    const QJsonObject fleet = QJsonDocument::fromJson(Get(secondWeb.Port(), "/api/fleet").Body).object();
    EXPECT_EQ(fleet.value("server").toObject().value("instance").toString(), "hq-b");
    QStringList instances;
    for (const QJsonValue& v : fleet.value("instances").toArray())
        if (v.toObject().value("live").toBool()) instances << v.toObject().value("name").toString();
    EXPECT_EQ(instances, QStringList({"hq-a", "hq-b"}));
    // Each instance's own counters stay its own.
    EXPECT_EQ(Series(Get(secondWeb.Port(), "/metrics").Body,
                     R"(nuvhq_calls_total{method="TConnectAliveRule.CheckSum",outcome="ok"})"),
              3);
    EXPECT_EQ(Series(Get(web.Port(), "/metrics").Body,
                     R"(nuvhq_instance_info{instance_name="hq-a",version=")" NUV_VERSION R"("})"),
              1);
    // A shop's page and its history on the other instance.
    const THttp page = Get(web.Port(), "/api/shop?shop=s02");
    ASSERT_EQ(page.Status, 200) << page.Body.constData();
    EXPECT_EQ(QJsonDocument::fromJson(page.Body).object().value("shop").toObject().value("id").toString(),
              "S02");
    const QJsonArray onA = QJsonDocument::fromJson(page.Body).object().value("sessions").toArray();
    ASSERT_EQ(onA.size(), 1);
    EXPECT_EQ(onA.at(0).toObject().value("instance").toString(), "hq-b");
    const THttp onB = Get(secondWeb.Port(), "/api/shop?shop=S02");
    ASSERT_EQ(QJsonDocument::fromJson(onB.Body).object().value("sessions").toArray().size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(onB.Body)
                  .object()
                  .value("sessions")
                  .toArray()
                  .at(0)
                  .toObject()
                  .value("computer")
                  .toString(),
              "PC-TEST-0002");
    EXPECT_FALSE(onB.Body.contains(QByteArray::fromStdString(s02.Session()))) << "a session's id is its key";
    const QJsonArray hours = QJsonDocument::fromJson(Get(web.Port(), "/api/history?range=24h&shop=S02").Body)
                                 .object()
                                 .value("hours")
                                 .toArray();
    ASSERT_EQ(hours.size(), 24);
    EXPECT_EQ(hours.last().toObject().value("calls").toInt(), 3);
    for (const QByteArray& bad :
         {QByteArray("/api/shop?shop=NOSUCH"), QByteArray("/api/shop"), QByteArray("/api/history?range=2d"),
          QByteArray("/api/history?shop=") + QByteArray(80, 'x')})
        EXPECT_NE(Get(web.Port(), bad).Status, 200) << bad.constData();
    secondWeb.Stop();
    second.Stop();
}

INSTANTIATE_TEST_SUITE_P(Databases, HqWeb,
                         ::testing::Values(db::TDriverKind::SQLite, db::TDriverKind::PostgreSQL),
                         [](const auto& aInfo) { return std::string(DriverTestName(aInfo.param)); });

TEST(HqWebAccess, OnlyWebUsersGetInAndBadRequestsAreRefused) {
    TWebEnv web(db::TDriverKind::SQLite);
    const int port = web.Port();
    const QByteArray shopUser = THqFixture::kUser;
    const QByteArray shopPassword = THqFixture::kPassword;
    const QByteArray admin = Auth(kAdmin, kAdminPassword);
    const struct {
        const char* What;
        QByteArray Request;
        int Status;
        QByteArray InHead;
    } cases[] = {
        {"no login", "GET /metrics HTTP/1.1\r\nConnection: close\r\n\r\n", 401, "WWW-Authenticate: Basic"},
        {"wrong password", "GET /metrics HTTP/1.1\r\n" + Auth(kAdmin, "nope") + "Connection: close\r\n\r\n",
         401, "WWW-Authenticate: Basic"},
        {"unknown user", "GET /api/fleet HTTP/1.1\r\n" + Auth("nobody", "x") + "Connection: close\r\n\r\n",
         401, ""},
        {"a shop's user with its password",
         "GET /api/fleet HTTP/1.1\r\n" + Auth(shopUser, shopPassword) + "Connection: close\r\n\r\n", 403, ""},
        {"not base64", "GET / HTTP/1.1\r\nAuthorization: Basic !!!\r\nConnection: close\r\n\r\n", 401, ""},
        {"another scheme", "GET / HTTP/1.1\r\nAuthorization: Bearer abc\r\nConnection: close\r\n\r\n", 401,
         ""},
        {"the page", "GET / HTTP/1.1\r\n" + admin + "Connection: close\r\n\r\n", 200,
         "Content-Type: text/html"},
        {"its script", "GET /fleet.js HTTP/1.1\r\n" + admin + "Connection: close\r\n\r\n", 200,
         "Content-Type: text/javascript"},
        {"its style", "GET /fleet.css?v=1 HTTP/1.1\r\n" + admin + "Connection: close\r\n\r\n", 200,
         "Content-Type: text/css"},
        {"no such page", "GET /etc/passwd HTTP/1.1\r\n" + admin + "Connection: close\r\n\r\n", 404, ""},
        {"a post", "POST /metrics HTTP/1.1\r\n" + admin + "Content-Length: 0\r\nConnection: close\r\n\r\n",
         405, "Allow: GET, HEAD"},
        {"a body", "GET /metrics HTTP/1.1\r\n" + admin + "Content-Length: 5\r\n\r\nhello", 413,
         "Connection: close"},
        {"chunked", "GET /metrics HTTP/1.1\r\n" + admin + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 413,
         ""},
        {"a head too large", "GET / HTTP/1.1\r\nX-Big: " + QByteArray(20000, 'a') + "\r\n\r\n", 431, ""},
        {"too many lines", "GET / HTTP/1.1\r\n" + QByteArray("X-A: b\r\n").repeated(100) + "\r\n", 431, ""},
        // A request line without a target and version: closed without an answer.
        {"a bad request line", "GET\r\n\r\n", 0, ""},
        {"no path", "GET metrics HTTP/1.1\r\n\r\n", 400, ""},
        {"another protocol", "GET / HTTP/2.0\r\n\r\n", 505, ""},
        // Bare line feeds end lines, and a folded line belongs to the one before, as HTTP/1.1 lets a
        // server read them (no request has a body, so no two readers can disagree on where one ends):
        // such a request is one like any other, here without a login.
        {"bare line feeds", "GET / HTTP/1.1\nHost: x\nConnection: close\n\n", 401, "WWW-Authenticate: Basic"},
        {"a folded header", "GET / HTTP/1.1\r\nX-A: b\r\n c\r\nConnection: close\r\n\r\n", 401, ""},
    };
    for (const auto& c : cases) {
        const THttp r = Raw(port, c.Request);
        EXPECT_EQ(r.Status, c.Status) << c.What << "\n" << r.Head.constData();
        EXPECT_TRUE(r.Head.contains(c.InHead)) << c.What << "\n" << r.Head.constData();
        EXPECT_TRUE(r.Closed) << c.What;
    }

    // Two requests on one kept-alive connection are both answered.
    {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
        ASSERT_TRUE(socket.waitForConnected(5000));
        const THttp both =
            Exchange(socket, "GET /fleet.css HTTP/1.1\r\n" + admin + "\r\nGET /metrics HTTP/1.1\r\n" + admin +
                                 "Connection: close\r\n\r\n");
        EXPECT_EQ(both.Status, 200);
        EXPECT_TRUE(both.Body.contains("HTTP/1.1 200 OK")) << "the second answer follows the first";
        EXPECT_TRUE(both.Body.contains("nuvhq_sessions_active"));
    }

    // After ten failed logins from this address it is turned away before any password is checked; a
    // login that succeeded lately still gets in.
    for (int i = 0; i < 10; ++i) Get(port, "/metrics", kAdmin, "wrong");
    const THttp blocked = Get(port, "/metrics", kAdmin, "wrong again");
    EXPECT_EQ(blocked.Status, 429);
    EXPECT_TRUE(blocked.Head.contains("Retry-After: "));
    EXPECT_EQ(Get(port, "/metrics").Status, 200);
}

// Failed logins are counted per user and address: a guesser turns away only the user it guesses, from
// where it guesses; the operator logging in for the first time from elsewhere, or as another user from
// the guesser's address, still gets in.
TEST(HqWebAccess, AWrongGuesserDoesNotLockOutTheOperator) {
    constexpr char kOps[] = "ops";
    constexpr char kOpsPassword[] = "ops-Secret-3";
    TWebEnv web(
        db::TDriverKind::SQLite,
        [&](THqWebOptions& aOptions) {
            aOptions.Users << QString::fromLatin1(kOps);
            // The hashing rates are not what this test is about.
            aOptions.Guard.AddressBurst = 1000;
            aOptions.Guard.GlobalBurst = 1000;
        },
        [&](hq::THqConfig& aConfig) {
            aConfig.Users[QString::fromLatin1(kOps)] =
                hq::HashPassword(QString::fromLatin1(kOpsPassword), 1000);
        });
    const int port = web.Port();
    const QString guesser = QStringLiteral("127.0.0.2");
    const QString office = QStringLiteral("127.0.0.3");

    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(Get(port, "/metrics", kOps, "guess", "GET", guesser).Status, 401) << i;
    const THttp locked = Get(port, "/metrics", kOps, kOpsPassword, "GET", guesser);
    EXPECT_EQ(locked.Status, 429);
    EXPECT_TRUE(locked.Head.contains("Retry-After: ")) << locked.Head.constData();
    // The same user from another address, and another user from the guesser's address.
    EXPECT_EQ(Get(port, "/metrics", kAdmin, kAdminPassword, "GET", guesser).Status, 200);
    EXPECT_EQ(Get(port, "/api/fleet", kOps, kOpsPassword, "GET", office).Status, 200);
    // The guesser's own pair stays turned away.
    EXPECT_EQ(Get(port, "/metrics", kOps, "guess", "GET", guesser).Status, 429);
}

// A spray of guessed names from one address costs a few password hashings, then is refused at once
// until the address's rate allows more; the operator elsewhere is not held up by it.
TEST(HqWebAccess, AFloodOfGuessesCostsFewHashings) {
    TWebEnv web(db::TDriverKind::SQLite);
    const auto started = std::chrono::steady_clock::now();
    int hashed = 0;
    int refused = 0;
    for (int i = 0; i < 40; ++i) {
        const THttp r = Get(web.Port(), "/metrics", "user" + QByteArray::number(i), "guess", "GET",
                            QStringLiteral("127.0.0.4"));
        if (r.Status == 401) ++hashed;
        if (r.Status == 429) {
            ++refused;
            EXPECT_TRUE(r.Head.contains("Retry-After: ")) << r.Head.constData();
        }
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    const hq::THqWebGuardOptions rates;
    EXPECT_LE(hashed, rates.AddressBurst + 1 + seconds * 1000 / static_cast<int>(rates.AddressRefillMs));
    EXPECT_EQ(hashed + refused, 40);
    EXPECT_EQ(Get(web.Port(), "/metrics").Status, 200);
}

TEST(HqWebAccess, SlowAndIdleClientsAreLetGoAndConnectionsAreBounded) {
    TWebEnv web(db::TDriverKind::SQLite, [](THqWebOptions& aOptions) {
        // Long enough that the three held connections are still held when the fourth comes on a loaded
        // machine, short enough for the test.
        aOptions.RequestTimeoutMs = 1500;
        aOptions.IdleTimeoutMs = 1500;
        aOptions.MaxConnections = 3;
    });
    const auto closedWithin = [](QTcpSocket& aSocket, int aMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aMs);
        while (aSocket.state() == QAbstractSocket::ConnectedState &&
               std::chrono::steady_clock::now() < deadline)
            aSocket.waitForReadyRead(50);
        return aSocket.state() != QAbstractSocket::ConnectedState;
    };
    // A head that never ends, and a connection that sends nothing.
    QTcpSocket slow, silent;
    for (QTcpSocket* s : {&slow, &silent}) {
        s->connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(web.Port()));
        ASSERT_TRUE(s->waitForConnected(5000));
    }
    slow.write("GET / HTTP/1.1\r\nHost: x\r\n");
    slow.waitForBytesWritten(1000);
    EXPECT_TRUE(closedWithin(slow, 5000));
    EXPECT_TRUE(closedWithin(silent, 5000));

    // Past the bound a new connection is closed without an answer; the server serves again afterwards.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<QTcpSocket>());
        held.back()->connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(web.Port()));
        ASSERT_TRUE(held.back()->waitForConnected(5000));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const THttp refused = Get(web.Port(), "/metrics");
    EXPECT_EQ(refused.Status, 0);
    EXPECT_TRUE(refused.Closed);
    for (auto& s : held) EXPECT_TRUE(closedWithin(*s, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Get(web.Port(), "/metrics").Status, 200);
}

TEST(HqWebAccess, WithoutTlsOnlyLoopback) {
    const struct {
        const char* Host;
        bool Loopback;
    } hosts[] = {{"127.0.0.1", true},    {"127.0.0.2", true}, {"::1", true},
                 {"[::1]", true},        {"localhost", true}, {"0.0.0.0", false},
                 {"192.168.1.5", false}, {"::", false},       {"example.org", false}};
    for (const auto& h : hosts)
        EXPECT_EQ(hq::IsLoopbackHost(QString::fromLatin1(h.Host)), h.Loopback) << h.Host;

    EnsureApplication();
    THqFixture env{db::TDriverKind::SQLite, THqFixture::TStart::Later};
    env.StartServer();
    THqWebOptions options;
    options.Host = QStringLiteral("0.0.0.0");
    hq::THqWebServer web(env.Server(), options);
    try {
        web.Start();
        FAIL() << "started on every address without TLS";
    } catch (const ENuvException& e) {
        EXPECT_TRUE(e.Message().contains("loopback")) << e.Message().toStdString();
    }
    EXPECT_FALSE(web.Running());
}

TEST(HqWebAccess, OverTlsWithTheServersCertificate) {
    TempDir certs;
    ASSERT_TRUE(MakeTestCertificate(certs.Path(), QStringLiteral("web")));
    TWebEnv web(db::TDriverKind::SQLite, [&](THqWebOptions& aOptions) {
        aOptions.Tls.CertificateFile = certs.File("web.pem");
        aOptions.Tls.KeyFile = certs.File("web-key.pem");
    });
    EXPECT_TRUE(web.Web->Url().startsWith("https://127.0.0.1:"));

    QSslSocket socket;
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setCaCertificates(QSslCertificate::fromPath(certs.File("web.pem")));
    socket.setSslConfiguration(ssl);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), static_cast<quint16>(web.Port()));
    ASSERT_TRUE(socket.waitForEncrypted(10000)) << socket.errorString().toStdString();
    const THttp r = Exchange(
        socket, "GET /metrics HTTP/1.1\r\n" + Auth(kAdmin, kAdminPassword) + "Connection: close\r\n\r\n");
    EXPECT_EQ(r.Status, 200);
    EXPECT_TRUE(r.Body.contains("nuvhq_sessions_active"));
    // Plain HTTP on the TLS port gets no page.
    EXPECT_NE(Get(web.Port(), "/metrics").Status, 200);
}

// With [TLS] ClientCA only a client with a certificate of that CA gets a page.
TEST(HqWebAccess, OverTlsWithClientCertificates) {
    TempDir certs;
    for (const char* name : {"web", "client", "stranger"})
        ASSERT_TRUE(MakeTestCertificate(certs.Path(), QString::fromLatin1(name)));
    TWebEnv web(db::TDriverKind::SQLite, [&](THqWebOptions& aOptions) {
        aOptions.Tls.CertificateFile = certs.File("web.pem");
        aOptions.Tls.KeyFile = certs.File("web-key.pem");
        aOptions.Tls.ClientCAFile = certs.File("client.pem");
    });
    const auto status = [&](const QString& aName) {
        QSslSocket socket;
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates(QSslCertificate::fromPath(certs.File("web.pem")));
        if (!aName.isEmpty()) {
            ssl.setLocalCertificate(QSslCertificate::fromPath(certs.File(aName + ".pem")).value(0));
            QFile key(certs.File(aName + "-key.pem"));
            if (!key.open(QIODevice::ReadOnly)) return -1;
            ssl.setPrivateKey(QSslKey(key.readAll(), QSsl::Rsa));
        }
        socket.setSslConfiguration(ssl);
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), static_cast<quint16>(web.Port()));
        if (!socket.waitForEncrypted(10000)) return 0;
        return Exchange(socket, "GET /metrics HTTP/1.1\r\n" + Auth(kAdmin, kAdminPassword) +
                                    "Connection: close\r\n\r\n")
            .Status;
    };
    EXPECT_EQ(status(QStringLiteral("client")), 200);
    EXPECT_NE(status(QStringLiteral("stranger")), 200);
    EXPECT_NE(status(QString()), 200);
}

// The page in a real browser (Debian's chromium, headless): the script fetches the figures with the
// login the browser keeps, draws a row per shop, and screenshots are written for a person to look at
// (build/.../screenshots/fleet-*.png).
TEST(HqWebBrowser, PageShowsTheFleetInChromium) {
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty()) GTEST_SKIP() << "chromium is not installed (scripts/install-deps installs it)";
    TWebEnv web(db::TDriverKind::SQLite);
    TShopClient shop(web.Env.Port());
    ASSERT_TRUE(shop.Connect().ok());
    ASSERT_TRUE(shop.Ping().ok());
    EXPECT_FALSE(shop.Execute("TSynServerRule.GetServerMaxUpdateIndex",
                              {{"aTable", rpc::TRpcValue::FromString(QStringLiteral("T_GOODS"))},
                               {"aShopID", rpc::TRpcValue::FromString(QStringLiteral("S02"))}})
                     .ok());
    ASSERT_EQ(shop.Save(CheckoutBundle(web.Env.Hq(), {QStringLiteral("CO1"), QStringLiteral("CO2")})), 0);

    TempDir profile;
    const QString url =
        QStringLiteral("http://%1:%2@127.0.0.1:%3/").arg(kAdmin, kAdminPassword).arg(web.Port());
    const auto run = [&](const QStringList& aExtra, QByteArray* aOut) {
        QProcess browser;
        QStringList args{QStringLiteral("--headless"),
                         QStringLiteral("--no-sandbox"),
                         QStringLiteral("--disable-gpu"),
                         QStringLiteral("--hide-scrollbars"),
                         QStringLiteral("--no-first-run"),
                         QStringLiteral("--user-data-dir=") + profile.Path(),
                         QStringLiteral("--virtual-time-budget=4000")};
        args << aExtra << url;
        browser.setProcessChannelMode(QProcess::SeparateChannels);
        browser.start(chromium, args);
        const bool ended = browser.waitForFinished(90000);
        if (aOut) *aOut = browser.readAllStandardOutput();
        if (!ended) browser.kill();
        return ended && browser.exitCode() == 0;
    };
    QByteArray dom;
    ASSERT_TRUE(run({QStringLiteral("--dump-dom")}, &dom));
    EXPECT_TRUE(dom.contains("S01")) << dom.constData();
    EXPECT_TRUE(dom.contains("一号店"));
    EXPECT_TRUE(dom.contains("二号店"));
    EXPECT_TRUE(dom.contains("st-bad"));
    EXPECT_FALSE(dom.contains("cannot be reached")) << dom.constData();

    const QString folder = QStringLiteral(NUV_BINARY_DIR) + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    for (const auto& [name, size] :
         {std::pair{"fleet-wide.png", "1280,720"}, std::pair{"fleet-phone.png", "390,844"}}) {
        const QString file = folder + QLatin1Char('/') + QString::fromLatin1(name);
        QFile::remove(file);
        ASSERT_TRUE(
            run({QStringLiteral("--screenshot=") + file, QStringLiteral("--window-size=") + size}, nullptr));
        EXPECT_GT(QFileInfo(file).size(), 5000) << name;
    }
}

}  // namespace
}  // namespace nuv::test
