// Remote calls that never hang: the call's deadline and the transport keep-alive on a link that goes
// silent (a proxy that stops forwarding), reconnecting afterwards, the keep-alive sweep that pings without
// holding up borrowers, and which refusals the client tries again (a scripted stand-in server).
#include "FakeClock.h"
#include "HqFixture.h"
#include "TcpProxy.h"
#include "TestEngine.h"
#include "data/DSConnectPoolUnt.h"
#include "data/EngineContextUnt.h"
#include "data/RemoteCallUnt.h"
#include "data/ServerDefineUnt.h"
#include "hq/HqServerUnt.h"
#include "platform/rpc/RpcCatalogue.h"
#include "platform/rpc/RpcCommand.h"
#include "platform/rpc/RpcError.h"
#include "rpc.grpc.pb.h"
#include "util/NuvClock.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace nuv::test {
namespace {

using namespace std::chrono_literals;
using rpc::ERpcError;
using rpc::TRpcErrorCode;
using TSteady = std::chrono::steady_clock;

constexpr auto kNoAutomaticSweep = std::chrono::hours(1);

std::chrono::milliseconds Since(TSteady::time_point aStart) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(TSteady::now() - aStart);
}

// The keep-alive method as a rule calls it; raises ERpcError when the call fails.
int CheckSum(rpc::TRpcConnection& aConnection) {
    rpc::TRpcCommand command(aConnection);
    command.SetText(QStringLiteral("TConnectAliveRule.CheckSum"));
    command.ParamByName(QStringLiteral("a")).SetAsInt32(1);
    command.ParamByName(QStringLiteral("b")).SetAsInt32(2);
    command.ExecuteUpdate();
    return command.ParamByName(QStringLiteral("ReturnParameter")).GetAsInt32();
}

// The same through a pooled connection, connecting when needed.
int CheckSum(TDSConnection& aConnection) {
    std::unique_ptr<rpc::TRpcCommand> command = aConnection.Connection();
    if (!command) throw ERpcError(TRpcErrorCode::Unavailable, aConnection.LastError());
    command->SetText(QStringLiteral("TConnectAliveRule.CheckSum"));
    command->ParamByName(QStringLiteral("a")).SetAsInt32(1);
    command->ParamByName(QStringLiteral("b")).SetAsInt32(2);
    command->ExecuteUpdate();
    return command->ParamByName(QStringLiteral("ReturnParameter")).GetAsInt32();
}

// A real headquarters server reached through a proxy that can go silent.
class SilentLink : public ::testing::Test {
  protected:
    void SetUp() override {
        FEnv.StartServer();
        FProxy.emplace(FEnv.Port());
        WriteFileBytes(
            FEnv.ShopFolder() + QStringLiteral("dsDataBase.Connection"),
            QStringLiteral("HostName=127.0.0.1\r\nPort=%1\r\nCallTimeout=1500\r\nConnectTimeout=1500\r\n")
                .arg(FProxy->Port())
                .toUtf8());
    }

    QStringList ProxyParams() const {
        QStringList params = FEnv.ClientParams();
        params.replaceInStrings(QStringLiteral("Port=%1").arg(FEnv.Port()),
                                QStringLiteral("Port=%1").arg(FProxy->Port()));
        return params;
    }

    THqFixture FEnv{db::TDriverKind::SQLite, THqFixture::TStart::Later};
    std::optional<TTcpProxy> FProxy;
};

TEST_F(SilentLink, ACallFailsAtItsDeadlineAndTheNextCallConnectsAgain) {
    TDSConnectionPool pool(kNoAutomaticSweep);
    pool.Init();
    EXPECT_EQ(pool.ClientOptions().CallTimeoutMs, 1500);  // "CallTimeout" of "dsDataBase.Connection"
    TDSConnectionLoan loan(&pool);
    ASSERT_EQ(CheckSum(*loan.Get()), 3);
    ASSERT_EQ(FProxy->Accepted(), 1);

    FProxy->SilenceOpenConnections();
    const auto start = TSteady::now();
    try {
        CheckSum(*loan.Get());
        ADD_FAILURE() << "a call over a silent link succeeded";
    } catch (const ERpcError& e) {
        EXPECT_EQ(e.Code(), TRpcErrorCode::Timeout);
        EXPECT_TRUE(e.Message().contains(QStringLiteral("did not answer within 1500 ms")))
            << e.Message().toStdString();
    }
    EXPECT_GE(Since(start), 1400ms);
    EXPECT_LT(Since(start), 6000ms);
    EXPECT_FALSE(loan->Connected());  // the stuck link is not used again

    // The next call opens a new connection (which the proxy forwards) and succeeds.
    EXPECT_EQ(CheckSum(*loan.Get()), 3);
    EXPECT_EQ(FProxy->Accepted(), 2);
    EXPECT_TRUE(Engine().RemoteConnected);
}

TEST_F(SilentLink, ARuleCallOnASilentLinkRaisesTheRemoteErrorAndTheNextRuleCallWorks) {
    Engine().PoolSettings.RemotePoolSize = 1;  // every call takes the one connection whose link goes silent
    TDSConnectionPool pool(kNoAutomaticSweep);
    pool.Init();
    Engine().SetRemotePool(&pool);
    struct TUnset {
        ~TUnset() { Engine().SetRemotePool(nullptr); }
    } unset;
    const auto call = [] {
        TBaseRule rule;
        int sum = 0;
        RemoteCall(
            rule, QStringLiteral("TConnectAliveRule.CheckSum"),
            [](rpc::TRpcCommand& aCommand) {
                Param(aCommand, "a").SetAsInt32(1);
                Param(aCommand, "b").SetAsInt32(2);
            },
            [&](rpc::TRpcCommand& aCommand) { sum = ReturnParam(aCommand).GetAsInt32(); });
        return sum;
    };
    ASSERT_EQ(call(), 3);

    FProxy->SilenceOpenConnections();
    const auto start = TSteady::now();
    try {
        call();
        ADD_FAILURE() << "a call over a silent link succeeded";
    } catch (const EShowNuvException& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("远程错误:"))) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains(QStringLiteral("1500 ms"))) << e.Message().toStdString();
    }
    EXPECT_LT(Since(start), 6000ms);
    EXPECT_EQ(pool.UsedCount(), 0);  // the connection went back to the pool, disconnected
    EXPECT_FALSE(Engine().RemoteConnected);

    EXPECT_EQ(call(), 3);
    EXPECT_TRUE(Engine().RemoteConnected);
}

TEST_F(SilentLink, TransportKeepAliveEndsACallLongBeforeAGenerousDeadline) {
    rpc::TRpcConnection connection;
    connection.SetParams(ProxyParams());
    rpc::TRpcClientOptions options;
    options.CallTimeoutMs = 30000;
    options.KeepAliveTimeMs = 1500;
    options.KeepAliveTimeoutMs = 1000;
    connection.SetOptions(options);
    connection.Open();
    ASSERT_EQ(CheckSum(connection), 3);
    // Idle pings at this rate are accepted by the server: the link still works after several of them.
    std::this_thread::sleep_for(3500ms);
    ASSERT_EQ(CheckSum(connection), 3);

    FProxy->SilenceOpenConnections();
    const auto start = TSteady::now();
    try {
        CheckSum(connection);
        ADD_FAILURE() << "a call over a silent link succeeded";
    } catch (const ERpcError& e) {
        EXPECT_EQ(e.Code(), TRpcErrorCode::Unavailable) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains(QStringLiteral("lost the connection"))) << e.Message().toStdString();
    }
    EXPECT_LT(Since(start), 10000ms);
    EXPECT_FALSE(connection.Connected());

    connection.Open();
    EXPECT_EQ(CheckSum(connection), 3);
}

TEST_F(SilentLink, TheKeepAlivePingOfASilentConnectionHoldsUpNoBorrower) {
    TFakeClock clock;
    TScopedClock scoped(clock);
    Engine().PoolSettings.RemotePoolSize = 1;
    TDSConnectionPool pool(kNoAutomaticSweep);
    pool.SetKeepAlivePingTimeoutMs(2500);
    pool.Init();
    TDSKeepAliveThread& keepAlive = *pool.KeepAliveThread();
    keepAlive.Sweep();  // connects the free connection
    ASSERT_EQ(pool.FreeCount(), 1);
    TDSConnection* pinged = pool.FreeList()[0];
    ASSERT_TRUE(pinged->Connected());

    clock.AdvanceSeconds(5);  // due for a ping
    FProxy->SilenceOpenConnections();
    std::atomic<bool> swept{false};
    const auto sweepStart = TSteady::now();
    std::thread sweeper([&] {
        keepAlive.Sweep();
        swept = true;
    });
    // The sweep takes the connection out of the free list while it waits for the ping's answer...
    while (pool.FreeCount() != 0 && Since(sweepStart) < 2000ms) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(pool.FreeCount(), 0);

    // ...and meanwhile a rule gets a connection at once and makes its call over a new link.
    const auto callStart = TSteady::now();
    {
        TDSConnectionLoan loan(&pool);
        ASSERT_TRUE(loan);
        EXPECT_NE(loan.Get(), pinged);
        EXPECT_EQ(loan->Tag(), kTemporaryConnectionTag);
        EXPECT_EQ(CheckSum(*loan.Get()), 3);
    }
    EXPECT_LT(Since(callStart), 1500ms);
    EXPECT_FALSE(swept.load());  // the ping was still waiting all along

    sweeper.join();
    // The ping gave up at its short deadline: disconnected, back in the free list, to be reconnected.
    EXPECT_LT(Since(sweepStart), 6000ms);
    EXPECT_EQ(pool.FreeList(), std::vector<TDSConnection*>{pinged});
    EXPECT_FALSE(pinged->Connected());
    EXPECT_EQ(pool.Count(), 1);
    keepAlive.Sweep();
    EXPECT_TRUE(pinged->Connected());
    // The server's workers read this test's clock: they end before it does.
    FEnv.StopServer();
}

TEST(RemoteLinkDefaults, ACallOnASilentLinkFailsWithinAMinute) {
    const rpc::TRpcClientOptions defaults;
    // The call's own deadline bounds it; the keep-alive notices a silent link between calls as well.
    EXPECT_LE(defaults.CallTimeoutMs + defaults.KeepAliveTimeMs + defaults.KeepAliveTimeoutMs, 60000);
    // A call that has to connect first.
    EXPECT_LE(defaults.ConnectTimeoutMs + defaults.CallTimeoutMs, 60000);
    // Headquarters accepts the pings at that rate.
    EXPECT_GE(defaults.KeepAliveTimeMs, rpc::kKeepAliveMinIntervalMs);
}

// A stand-in headquarters that answers each call with the next status of its script (then with a result),
// counting the calls that reached it.
class TScriptedServer final : public nuv::wire::ServerMethods::Service {
  public:
    explicit TScriptedServer(std::vector<grpc::Status> aScript, int aPort = 0, std::size_t aReplyBytes = 0)
        : FScript(std::move(aScript)), FReplyBytes(aReplyBytes) {
        grpc::ServerBuilder builder;
        builder.AddListeningPort("127.0.0.1:" + std::to_string(aPort), grpc::InsecureServerCredentials(),
                                 &FPort);
        builder.RegisterService(this);
        FServer = builder.BuildAndStart();
    }
    ~TScriptedServer() override { Stop(); }
    void Stop() {
        if (FServer) FServer->Shutdown(std::chrono::system_clock::now());
        FServer.reset();
    }

    int Port() const { return FPort; }
    int Calls() const { return FCalls.load(); }
    // Every call from now on is answered with aStatus.
    void AnswerAlways(const grpc::Status& aStatus) { FAlways = aStatus; }

    grpc::Status Connect(grpc::ServerContext*, const nuv::wire::ConnectRequest*,
                         nuv::wire::ConnectReply* aReply) override {
        aReply->set_session("scripted-session");
        return grpc::Status::OK;
    }
    grpc::Status Disconnect(grpc::ServerContext*, const nuv::wire::DisconnectRequest*,
                            nuv::wire::DisconnectReply*) override {
        return grpc::Status::OK;
    }
    grpc::Status Execute(grpc::ServerContext*, const nuv::wire::ExecuteRequest*,
                         nuv::wire::ExecuteReply* aReply) override {
        const std::size_t n = static_cast<std::size_t>(FCalls++);
        if (FAlways) return *FAlways;
        if (n < FScript.size()) return FScript[n];
        nuv::wire::Param* result = aReply->add_results();
        result->set_name("ReturnParameter");
        if (FReplyBytes > 0) {
            result->mutable_value()->set_text(std::string(FReplyBytes, 'x'));
        } else {
            result->mutable_value()->set_int32(3);
        }
        return grpc::Status::OK;
    }

  private:
    std::vector<grpc::Status> FScript;
    std::size_t FReplyBytes;
    std::optional<grpc::Status> FAlways;
    std::atomic<int> FCalls{0};
    int FPort = 0;
    std::unique_ptr<grpc::Server> FServer;
};

QStringList ParamsFor(int aPort) {
    return {QStringLiteral("Port=%1").arg(aPort), QStringLiteral("HostName=127.0.0.1")};
}

TEST(RemoteCallRetry, OnlyCallsTheServerTurnedAwayUnrunAreTriedAgain) {
    const grpc::Status busy(grpc::StatusCode::RESOURCE_EXHAUSTED, "too many calls at once");
    const struct {
        const char* What;
        std::vector<grpc::Status> Script;
        bool AlwaysBusy;
        int MaxReceiveBytes;
        std::optional<TRpcErrorCode> Error;  // none: the call succeeds
        int Calls;                           // calls that reached the server; -1: more than one
    } cases[] = {
        {"busy twice, then served", {busy, busy}, false, -1, std::nullopt, 3},
        {"busy until the deadline", {}, true, -1, TRpcErrorCode::Other, -1},
        {"unavailable after the server had the call",
         {grpc::Status(grpc::StatusCode::UNAVAILABLE, "handler lost its database")},
         false,
         -1,
         TRpcErrorCode::Unavailable,
         1},
        {"a server-side failure",
         {grpc::Status(grpc::StatusCode::UNKNOWN, "boom")},
         false,
         -1,
         TRpcErrorCode::ServerError,
         1},
        {"a reply over the size limit (the call ran)", {}, false, 1000, TRpcErrorCode::Other, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TScriptedServer server(c.Script, 0, c.MaxReceiveBytes > 0 ? 5000 : 0);
        if (c.AlwaysBusy) server.AnswerAlways(busy);
        rpc::TRpcConnection connection;
        connection.SetParams(ParamsFor(server.Port()));
        rpc::TRpcClientOptions options;
        options.CallTimeoutMs = 1000;
        options.MaxReceiveBytes = c.MaxReceiveBytes;
        connection.SetOptions(options);
        connection.Open();
        const auto start = TSteady::now();
        try {
            EXPECT_EQ(CheckSum(connection), 3);
            EXPECT_FALSE(c.Error.has_value());
        } catch (const ERpcError& e) {
            ASSERT_TRUE(c.Error.has_value()) << e.Message().toStdString();
            EXPECT_EQ(e.Code(), *c.Error) << e.Message().toStdString();
            if (c.AlwaysBusy) {
                EXPECT_TRUE(e.Message().contains(QStringLiteral("busy"))) << e.Message().toStdString();
            }
        }
        EXPECT_LT(Since(start), 3000ms);
        if (c.Calls >= 0) {
            EXPECT_EQ(server.Calls(), c.Calls);
        } else {
            EXPECT_GT(server.Calls(), 2);
        }
    }
}

TEST(RemoteCallRetry, ACallWaitsForTheLinkWhenNothingWasSentYet) {
    std::optional<TScriptedServer> first(std::in_place, std::vector<grpc::Status>{});
    const int port = first->Port();
    rpc::TRpcConnection connection;
    connection.SetParams(ParamsFor(port));
    connection.Open();
    ASSERT_EQ(CheckSum(connection), 3);
    first.reset();  // the server restarts: the link is down for a moment
    // The channel must have seen the closed link: a call made before it has would go out on the dead
    // link, and such a call is never sent again (it may have run).
    const auto linkDown = TSteady::now() + 10s;
    while (connection.LinkReady() && TSteady::now() < linkDown) std::this_thread::sleep_for(20ms);
    ASSERT_FALSE(connection.LinkReady());

    std::optional<TScriptedServer> second;
    std::thread restart([&] {
        std::this_thread::sleep_for(200ms);
        second.emplace(std::vector<grpc::Status>{}, port);
    });
    // Joined on every path: a failed call must fail the test, not abort the whole run.
    struct TJoin {
        std::thread& Thread;
        ~TJoin() {
            if (Thread.joinable()) Thread.join();
        }
    } join{restart};
    int sum = 0;
    try {
        sum = CheckSum(connection);  // sent once the link was back, and only then
    } catch (const std::exception& e) {
        ADD_FAILURE() << "the call did not wait for the restarted server: " << e.what();
    }
    EXPECT_EQ(sum, 3);
    restart.join();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->Calls(), 1);

    // A server that stays away: the call gives up after a short wait for the link, with a clear error.
    second.reset();
    std::this_thread::sleep_for(200ms);
    const auto start = TSteady::now();
    try {
        CheckSum(connection);
        ADD_FAILURE() << "a call without a server succeeded";
    } catch (const ERpcError& e) {
        EXPECT_EQ(e.Code(), TRpcErrorCode::Unavailable);
        EXPECT_TRUE(e.Message().contains(QStringLiteral("headquarters server at 127.0.0.1:%1").arg(port)))
            << e.Message().toStdString();
    }
    EXPECT_LT(Since(start), 5000ms);
    EXPECT_FALSE(connection.Connected());
}

}  // namespace
}  // namespace nuv::test
