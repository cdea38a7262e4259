// The headquarters server behind a load balancer, on loopback: the test plays the balancer, which sends
// each call with the client's address appended to "x-forwarded-for", and then Debian's HAProxy does. Trusted,
// that address is the one the connect lockout counts, the session is bound to and the log names; from anyone
// else the header changes nothing. The server's repeated errors in the log are counted by kind.
#include "FakeClock.h"
#include "HqFixture.h"
#include "RawShop.h"
#include "config/NuvDesUnt.h"
#include "hq/HqPasswordUnt.h"
#include "hq/HqServerUnt.h"
#include "platform/rpc/RpcWireCodec.h"
#include "util/NuvClock.h"
#include "util/NuvLoggerUnt.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace nuv::test {
namespace {

constexpr char kOtherUser[] = "shop02user";
constexpr char kOtherPassword[] = "other-pw-2";

// A shop behind the balancer: every call carries aClient as the balancer's last "x-forwarded-for" entry
// after whatever the client claimed itself.
class TForwardedShop {
  public:
    TForwardedShop(int aPort, std::string aClient, std::string aClaimed = {})
        : FStub(nuv::wire::ServerMethods::NewStub(TRawShop::Channel(aPort))),
          FClient(std::move(aClient)),
          FClaimed(std::move(aClaimed)) {}

    grpc::Status Connect(const std::string& aUser = THqFixture::kUser,
                         const std::string& aPassword = THqFixture::kPassword) {
        nuv::wire::ConnectRequest request;
        request.set_user_name(aUser);
        request.set_password(aPassword);
        request.set_shop_id(
            VardEncryText(QString::fromLatin1(THqFixture::kInstallationId), SettingsKey()).toStdString());
        request.set_app_type("Synchronization");
        request.set_middlewares_key(THqFixture::kMiddleWaresKey);
        grpc::ClientContext context;
        Prepare(context);
        nuv::wire::ConnectReply reply;
        const grpc::Status status = FStub->Connect(&context, request, &reply);
        if (status.ok()) Session = reply.session();
        return status;
    }

    grpc::Status Ping(const std::string& aSession) {
        nuv::wire::ExecuteRequest request;
        request.set_session(aSession);
        request.set_command("TConnectAliveRule.CheckSum");
        for (const char* name : {"a", "b"}) {
            nuv::wire::Param* p = request.add_params();
            p->set_name(name);
            rpc::ValueToWire(rpc::TRpcValue::FromInt32(1), *p->mutable_value());
        }
        grpc::ClientContext context;
        Prepare(context);
        nuv::wire::ExecuteReply reply;
        return FStub->Execute(&context, request, &reply);
    }

    std::string Session;

  private:
    void Prepare(grpc::ClientContext& aContext) const {
        aContext.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
        if (!FClaimed.empty()) aContext.AddMetadata("x-forwarded-for", FClaimed);
        aContext.AddMetadata("x-forwarded-for", FClient);
    }

    std::unique_ptr<nuv::wire::ServerMethods::Stub> FStub;
    std::string FClient;
    std::string FClaimed;
};

bool TurnedAway(const grpc::Status& aStatus) {
    return aStatus.error_message().find("too many failed connects") != std::string::npos;
}

class HqBalancer : public ::testing::Test {
  protected:
    void SetUp() override {
        FEnv.Config().Users[QString::fromLatin1(kOtherUser)] =
            hq::HashPassword(QString::fromLatin1(kOtherPassword), 1000);
        FEnv.Config().MaxFailedConnects = 3;
    }
    THqFixture FEnv{db::TDriverKind::SQLite, THqFixture::TStart::Later};
};

TEST_F(HqBalancer, BehindATrustedBalancerAShopWithAWrongPasswordLocksOutOnlyItself) {
    TempDir logDir;
    ScopedCwd cwd(logDir.Path());
    TNuvLogger::InitSynLog();
    FEnv.Config().TrustedProxies = {QStringLiteral("127.0.0.0/8")};
    FEnv.StartServer();

    // One shop keeps a wrong password; the client also claims another address, which counts for nothing.
    TForwardedShop wrong(FEnv.Port(), "203.0.113.7", "198.51.100.1");
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(TurnedAway(wrong.Connect(THqFixture::kUser, "wrong")));
    EXPECT_TRUE(TurnedAway(wrong.Connect()));
    // The same user from another client, and another user from that client, still get in.
    TForwardedShop other(FEnv.Port(), "203.0.113.8");
    EXPECT_TRUE(other.Connect().ok());
    EXPECT_TRUE(wrong.Connect(kOtherUser, kOtherPassword).ok());
    EXPECT_TRUE(TForwardedShop(FEnv.Port(), "198.51.100.1").Connect().ok()) << "the client's own claim";

    // The session is bound to the client it was opened by, not to the balancer.
    EXPECT_TRUE(other.Ping(other.Session).ok());
    const grpc::Status stolen = TForwardedShop(FEnv.Port(), "203.0.113.9").Ping(other.Session);
    EXPECT_EQ(stolen.error_code(), grpc::StatusCode::FAILED_PRECONDITION) << Describe(stolen);
    const grpc::Status direct =
        TRawShop(FEnv.Port())
            .ExecuteIn(other.Session, "TConnectAliveRule.CheckSum",
                       {{"a", rpc::TRpcValue::FromInt32(1)}, {"b", rpc::TRpcValue::FromInt32(1)}});
    EXPECT_EQ(direct.error_code(), grpc::StatusCode::FAILED_PRECONDITION) << "the balancer's own address";
    FEnv.StopServer();

    TNuvLogger::Flush();
    QByteArray log;
    for (const QString& name : QDir(logDir.Path() + QStringLiteral("/log")).entryList(QDir::Files))
        log += ReadFileBytes(logDir.Path() + QStringLiteral("/log/") + name);
    TNuvLogger::Shutdown();
    EXPECT_TRUE(log.contains("connect refused from ipv4:203.0.113.7 (user \"shopuser\""))
        << log.toStdString();
    EXPECT_TRUE(log.contains("connects of user \"shopuser\" from 203.0.113.7 are refused"))
        << log.toStdString();
    EXPECT_FALSE(log.contains("198.51.100.1 ")) << log.toStdString();
}

TEST_F(HqBalancer, FromAnyoneElseTheHeaderChangesNothing) {
    // No balancer trusted (the default), then one that is not this caller.
    for (const QStringList& trusted : {QStringList(), QStringList{QStringLiteral("10.0.0.2")}}) {
        SCOPED_TRACE(trusted.join(u',').toStdString());
        FEnv.Config().TrustedProxies = trusted;
        FEnv.StartServer();
        TForwardedShop wrong(FEnv.Port(), "203.0.113.7");
        for (int i = 0; i < 3; ++i) EXPECT_FALSE(TurnedAway(wrong.Connect(THqFixture::kUser, "wrong")));
        // Another "client" is the same caller: turned away too.
        TForwardedShop other(FEnv.Port(), "203.0.113.8");
        EXPECT_TRUE(TurnedAway(other.Connect()));
        EXPECT_TRUE(other.Connect(kOtherUser, kOtherPassword).ok());
        // A session opened with one header answers calls with any other from the same caller.
        EXPECT_TRUE(TForwardedShop(FEnv.Port(), "203.0.113.9").Ping(other.Session).ok());
        FEnv.StopServer();
    }
}

// Debian's HAProxy as the balancer (HTTP/2 both ways, "option forwardfor"), started by the test with its own
// configuration; it reaches the server from 127.0.0.3, the shops are on 127.0.0.1.
TEST_F(HqBalancer, ThroughHaproxyTheShopsOwnAddressIsTheOneThatCounts) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer cannot follow a child started from this process once the server's threads run
    // ("starting new threads after multi-threaded fork is not supported"); the release build runs it.
    GTEST_SKIP() << "not under ThreadSanitizer";
#endif
    const QString haproxy = QStringLiteral("/usr/sbin/haproxy");
    ASSERT_TRUE(QFileInfo(haproxy).isExecutable())
        << "Debian's haproxy is not installed (scripts/install-deps installs it)";
    TempDir logDir;
    ScopedCwd cwd(logDir.Path());
    TNuvLogger::InitSynLog();
    FEnv.Config().TrustedProxies = {QStringLiteral("127.0.0.3")};
    FEnv.StartServer();
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    WriteFileBytes(logDir.File(QStringLiteral("haproxy.cfg")),
                   "defaults\n  mode http\n  timeout connect 2s\n  timeout client 1m\n  timeout server 1m\n"
                   "  option forwardfor\nfrontend shops\n  bind 127.0.0.1:" +
                       QByteArray::number(port) +
                       " proto h2\n  default_backend hq\nbackend hq\n  server hq 127.0.0.1:" +
                       QByteArray::number(FEnv.Port()) + " proto h2 source 127.0.0.3\n");
    QProcess balancer;
    balancer.setProcessChannelMode(QProcess::MergedChannels);
    balancer.start(haproxy,
                   {QStringLiteral("-f"), logDir.File(QStringLiteral("haproxy.cfg")), QStringLiteral("-db")});
    ASSERT_TRUE(balancer.waitForStarted(10000));
    struct TStop {
        QProcess& Process;
        ~TStop() {
            Process.terminate();
            if (!Process.waitForFinished(10000)) Process.kill();
            Process.waitForFinished(5000);
        }
    } stop{balancer};
    TRawShop shop(TRawShop::Channel(port));
    grpc::Status first;
    for (int i = 0; i < 100; ++i) {
        first = shop.Connect(THqFixture::kUser, "wrong");
        if (first.error_code() != grpc::StatusCode::UNAVAILABLE) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(first.error_code(), grpc::StatusCode::UNAUTHENTICATED)
        << Describe(first) << balancer.readAll().toStdString();
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(TurnedAway(shop.Connect(THqFixture::kUser, "wrong")));
    EXPECT_TRUE(TurnedAway(shop.Connect()));
    // Another user behind the same balancer is not held up by that shop.
    ASSERT_TRUE(shop.Connect(kOtherUser, kOtherPassword).ok());
    EXPECT_TRUE(shop.Ping().ok());
    // The session is the shop's, at the shop's own address: it answers the shop also when it comes
    // straight, and is not the balancer's.
    EXPECT_TRUE(TRawShop(FEnv.Port())
                    .ExecuteIn(shop.Session(), "TConnectAliveRule.CheckSum",
                               {{"a", rpc::TRpcValue::FromInt32(1)}, {"b", rpc::TRpcValue::FromInt32(2)}})
                    .ok());
    FEnv.StopServer();

    TNuvLogger::Flush();
    QByteArray log;
    for (const QString& name : QDir(logDir.Path() + QStringLiteral("/log")).entryList(QDir::Files))
        log += ReadFileBytes(logDir.Path() + QStringLiteral("/log/") + name);
    TNuvLogger::Shutdown();
    EXPECT_TRUE(log.contains("connect refused from ipv4:127.0.0.1 (user \"shopuser\"")) << log.toStdString();
    EXPECT_TRUE(log.contains("connects of user \"shopuser\" from 127.0.0.1 are refused"))
        << log.toStdString();
    EXPECT_FALSE(log.contains("127.0.0.3")) << log.toStdString();
}

TEST(NuvLogger, AServersRepeatedErrorsAreCountedByKindOnceAMinute) {
    TFakeClock clock;
    TScopedClock scoped(clock);
    TempDir logDir;
    ScopedCwd cwd(logDir.Path());
    TNuvLogger::InitSynLog();
    TNuvLogger::CountRepeatsByKind(60 * 1000);
    // An outage of the database: every shop's calls fail, each line naming its caller and shop.
    for (int second = 0; second < 90; ++second) {
        for (int shop = 1; shop <= 20; ++shop)
            LogError(
                QStringLiteral("TSynServerRule.GetServerMaxModifyLogIndex() from ipv4:10.0.%1.%2:%3 (shop%1, "
                               "shop S%4) failed: could not connect to server")
                    .arg(shop)
                    .arg(second % 7)
                    .arg(40000 + second * 20 + shop)
                    .arg(shop, 4, 10, QLatin1Char('0')));
        LogError(QStringLiteral("refused call of \"X\" from ipv4:10.0.0.%1:5: no valid session").arg(second));
        clock.AdvanceSeconds(1);
    }
    LogInfo(QStringLiteral("the database is back"));
    TNuvLogger::Flush();
    QStringList lines;
    for (const QString& name : QDir(logDir.Path() + QStringLiteral("/log")).entryList(QDir::Files))
        lines += QString::fromUtf8(ReadFileBytes(logDir.Path() + QStringLiteral("/log/") + name))
                     .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    TNuvLogger::CountRepeatsByKind(0);
    TNuvLogger::Shutdown();
    // Per kind: the first line of each minute, and the count of the others when the minute is over.
    EXPECT_EQ(lines.filter(QStringLiteral("GetServerMaxModifyLogIndex")).size(), 4)
        << lines.join(u'\n').toStdString();
    EXPECT_EQ(lines.filter(QStringLiteral("(repeated 1199 times in the last minute)")).size(), 1)
        << lines.join(u'\n').toStdString();
    EXPECT_EQ(lines.filter(QStringLiteral("(repeated 599 times in the last minute)")).size(), 1)
        << "the second minute, counted at the flush";
    EXPECT_EQ(lines.filter(QStringLiteral("no valid session")).size(), 4);
    EXPECT_EQ(lines.filter(QStringLiteral("(repeated 59 times in the last minute)")).size(), 1);
    EXPECT_EQ(lines.filter(QStringLiteral("the database is back")).size(), 1);
    EXPECT_EQ(lines.filter(QStringLiteral("ipv4:10.0.")).size(), 8);
}

}  // namespace
}  // namespace nuv::test
