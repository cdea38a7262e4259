// The remote connection pool and its keep-alive thread against a real in-process headquarters server:
// the parameter list, temporary connections, kept and fresh connections, Engine().RemoteConnected, the
// keep-alive sweep driven by a fake clock, the back-off after failed connects, and connections the server
// closes at their maximum age.
#include "FakeClock.h"
#include "HqFixture.h"
#include "TcpProxy.h"
#include "TestEngine.h"
#include "config/NuvDesUnt.h"
#include "data/DSConnectPoolUnt.h"
#include "data/EngineContextUnt.h"
#include "hq/HqMetricsUnt.h"
#include "hq/HqServerUnt.h"
#include "hq/HqSessionsUnt.h"
#include "platform/rpc/RpcError.h"
#include "util/NuvClock.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace nuv::test {
namespace {

using namespace std::chrono_literals;

// A sleep the keep-alive thread never finishes within a test: sweeps happen when the test says so.
constexpr auto kNoAutomaticSweep = std::chrono::hours(1);

class DSConnectPool : public ::testing::Test {
  protected:
    void SetUp() override {
        FEnv.BeforeStart = [this](hq::THqServer& aServer) {
            aServer.Dispatcher().Replace(
                QStringLiteral("TConnectAliveRule.CheckSum"), [this](rpc::TRpcCallContext& aCall) {
                    ++FPings;
                    aCall.Result().SetAsInt32(aCall.Input(QStringLiteral("a")).GetAsInt32() +
                                              aCall.Input(QStringLiteral("b")).GetAsInt32());
                });
            aServer.Dispatcher().Replace(
                QStringLiteral("TSynServerRule.GetServerDataByTableName"),
                [](rpc::TRpcCallContext&) { throw ENuvException(QStringLiteral("表不存在")); });
        };
        FEnv.StartServer();
    }

    // One call as a rule makes it: a command of the connection, the method, the parameters, execute.
    static bool Ping(TDSConnection& aConnection) {
        std::unique_ptr<rpc::TRpcCommand> command = aConnection.Connection();
        if (!command) return false;
        command->SetText(QStringLiteral("TConnectAliveRule.CheckSum"));
        command->ParamByName(QStringLiteral("a")).SetAsInt32(1);
        command->ParamByName(QStringLiteral("b")).SetAsInt32(2);
        command->ExecuteUpdate();
        return command->ParamByName(QStringLiteral("ReturnParameter")).GetAsInt32() == 3;
    }

    // Points the shop's connections at a proxy in front of the server, with the given further keys.
    void ThroughProxy(const TTcpProxy& aProxy, const QByteArray& aKeys) {
        WriteFileBytes(FEnv.ShopFolder() + "dsDataBase.Connection",
                       "HostName=127.0.0.1\r\nPort=" + QByteArray::number(aProxy.Port()) + "\r\n" + aKeys);
    }

    THqFixture FEnv{db::TDriverKind::SQLite, THqFixture::TStart::Later};
    std::atomic<int> FPings{0};
};

TEST_F(DSConnectPool, TheFirstConnectionReadsTheSettingsOnceInTheirOrder) {
    const QString shopId = VardEncryText(QString::fromLatin1(THqFixture::kInstallationId), SettingsKey());
    const QStringList expected{QStringLiteral("Port=%1").arg(FEnv.Port()),
                               QStringLiteral("HostName=127.0.0.1"),
                               QStringLiteral("User_Name=") + THqFixture::kUser,
                               QStringLiteral("Password=") + THqFixture::kPassword,
                               QStringLiteral("ShopID=") + shopId,
                               QStringLiteral("AppType=Synchronization"),
                               QStringLiteral("CommunicationProtocol=tcp/ip"),
                               QStringLiteral("DatasnapContext=datasnap/"),
                               QStringLiteral("MiddleWaresKey=") + THqFixture::kMiddleWaresKey,
                               QStringLiteral("Version=")};
    TDSConnectionPool pool(kNoAutomaticSweep);
    EXPECT_FALSE(pool.ParamsInited());
    pool.Init();
    EXPECT_TRUE(pool.ParamsInited());
    EXPECT_EQ(pool.Params(), expected);

    // Changed files are not read again by this process's pool.
    FEnv.WriteSystemIni(QStringLiteral("someone"), QStringLiteral("else"), QString());
    std::unique_ptr<TDSConnection> another = pool.NewObj();
    EXPECT_EQ(another->Params(), expected);

    // An empty or undecipherable key sends the installation id; without Engine().IsLocalHost no key and no
    // version.
    const struct {
        QString StoredKey;
        bool LocalHost;
        QString LastTwo;
    } cases[] = {
        {QString(), true, QStringLiteral("MiddleWaresKey=") + THqFixture::kInstallationId + "|Version="},
        {QStringLiteral("NOT-HEX"), true,
         QStringLiteral("MiddleWaresKey=") + THqFixture::kInstallationId + "|Version="},
        {VardEncryText(QStringLiteral("k2"), SettingsKey()), true,
         QStringLiteral("MiddleWaresKey=k2|Version=")},
        {VardEncryText(QStringLiteral("k2"), SettingsKey()), false,
         QStringLiteral("CommunicationProtocol=tcp/ip|DatasnapContext=datasnap/")},
    };
    for (const auto& c : cases) {
        WriteFileBytes(
            FEnv.ShopFolder() + QStringLiteral("System.ini"),
            (QStringLiteral("[DataSnap]\r\nUserName=u\r\nPassword=p\r\n[MiddleWare]\r\nKey=") + c.StoredKey)
                .toUtf8());
        Engine().IsLocalHost = c.LocalHost;
        TDSConnectionPool fresh(kNoAutomaticSweep);
        std::unique_ptr<TDSConnection> connection(fresh.NewObj());
        EXPECT_EQ(fresh.Params().mid(fresh.Params().size() - 2).join(QLatin1Char('|')), c.LastTwo)
            << c.StoredKey.toStdString();
    }
    Engine().IsLocalHost = true;
}

TEST_F(DSConnectPool, MissingSettingsFilesAreNamedWithTheirPath) {
    for (const QString& name : {QStringLiteral("dsDataBase.Connection"), QStringLiteral("System.ini")}) {
        const QString path = FEnv.ShopFolder() + name;
        const QByteArray kept = ReadFileBytes(path);
        QFile::remove(path);
        TDSConnectionPool pool(kNoAutomaticSweep);
        try {
            pool.Init();
            ADD_FAILURE() << name.toStdString() << ": no error";
        } catch (const ENuvException& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("配置文件不存在:") + path);
        }
        EXPECT_EQ(pool.Count(), 0);
        WriteFileBytes(path, kept);
    }
}

TEST_F(DSConnectPool, AThirdCallAtOnceGetsATemporaryConnection) {
    TDSConnectionPool pool(kNoAutomaticSweep);
    pool.Init();
    ASSERT_EQ(pool.FreeCount(), 2);
    EXPECT_FALSE(pool.FreeList()[0]->Connected());  // Init connects nothing

    TDSConnection* first = pool.Lock();
    TDSConnection* second = pool.Lock();
    TDSConnection* third = pool.Lock();
    EXPECT_EQ(first->Tag(), 0);
    EXPECT_EQ(third->Tag(), kTemporaryConnectionTag);
    EXPECT_EQ(pool.Count(), 3);
    EXPECT_EQ(pool.UsedCount(), 2);
    EXPECT_TRUE(Ping(*first) && Ping(*second) && Ping(*third));

    pool.Unlock(third);
    EXPECT_EQ(pool.Count(), 2);
    EXPECT_EQ(pool.FreeCount(), 0);
    pool.Unlock(nullptr);

    // A connection that comes back to a full free list is destroyed.
    Engine().PoolSettings.RemotePoolSize = 1;
    pool.Unlock(first);
    pool.Unlock(second);
    EXPECT_EQ(pool.FreeCount(), 1);
    EXPECT_EQ(pool.Count(), 1);
    EXPECT_TRUE(pool.FreeList()[0]->Connected());  // kept open between calls

    // A bound on the number of connections refuses instead of making more.
    Engine().PoolSettings.MaxPoolCount = 2;
    TDSConnection* a = pool.Lock();
    TDSConnection* b = pool.Lock();
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(pool.Lock(), nullptr);
    pool.Unlock(a);
    pool.Unlock(b);
}

TEST_F(DSConnectPool, AConnectionGivenBackTwiceIsNotTakenTwice) {
    TDSConnectionPool pool(kNoAutomaticSweep);
    pool.Init();
    TDSConnection* first = pool.Lock();
    pool.Unlock(first);
    pool.Unlock(first);  // refused and logged: the free list would hold it twice
    EXPECT_EQ(pool.FreeCount(), 2);
    EXPECT_EQ(pool.Count(), 2);
    TDSConnection* a = pool.Lock();
    TDSConnection* b = pool.Lock();
    EXPECT_NE(a, b);
    pool.Unlock(a);
    pool.Unlock(b);
}

TEST_F(DSConnectPool, InitStopsAtABoundBelowThePoolSize) {
    // Creating connections until the free list is full would never end once the bound refuses.
    Engine().PoolSettings.RemotePoolSize = 3;
    Engine().PoolSettings.MaxPoolCount = 2;
    TDSConnectionPool pool(kNoAutomaticSweep);
    pool.Init();
    EXPECT_EQ(pool.FreeCount(), 2);
    EXPECT_EQ(pool.Count(), 2);
}

TEST_F(DSConnectPool, WithoutKeepConnectionEveryCallConnectsAndEveryReturnDisconnects) {
    Engine().DSKeepConnection = false;
    TDSConnectionPool pool;
    EXPECT_EQ(pool.KeepAliveThread(), nullptr);
    pool.Init();
    for (int call = 0; call < 2; ++call) {
        TDSConnection* connection = pool.Lock();
        EXPECT_TRUE(Ping(*connection));
        EXPECT_TRUE(Engine().RemoteConnected);
        EXPECT_EQ(FEnv.Server().Sessions().Count(), 1);
        pool.Unlock(connection);
        EXPECT_FALSE(connection->Connected());
        EXPECT_FALSE(Engine().RemoteConnected);
        EXPECT_EQ(FEnv.Server().Sessions().Count(), 0);
    }
}

TEST_F(DSConnectPool, WithKeepConnectionTheOpenConnectionIsReused) {
    TDSConnectionPool pool(kNoAutomaticSweep);
    EXPECT_NE(pool.KeepAliveThread(), nullptr);
    pool.Init();
    TDSConnection* connection = pool.Lock();
    EXPECT_TRUE(Ping(*connection));
    pool.Unlock(connection);
    TDSConnection* again = pool.Lock();
    TDSConnection* other = pool.Lock();
    EXPECT_TRUE(again == connection || other == connection);
    EXPECT_TRUE(connection->Connected());
    EXPECT_TRUE(Ping(*connection));
    EXPECT_EQ(FEnv.Server().Sessions().Count(), 1);
    pool.Unlock(again);
    pool.Unlock(other);
}

TEST_F(DSConnectPool, RemoteConnectedStaysFalseAfterAFailedCallUntilAConnectSucceeds) {
    TDSConnectionPool pool(kNoAutomaticSweep);
    pool.Init();
    TDSConnectionLoan loan(&pool);
    std::unique_ptr<rpc::TRpcCommand> command = loan->Connection();
    ASSERT_NE(command, nullptr);
    EXPECT_TRUE(Engine().RemoteConnected);
    command->SetText(QStringLiteral("TSynServerRule.GetServerDataByTableName"));
    command->ParamByName(QStringLiteral("aTableName")).SetAsString(QStringLiteral("T_GOODS"));
    try {
        command->ExecuteUpdate();
        FAIL();
    } catch (const rpc::ERpcError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("表不存在"));
    }
    command.reset();
    loan->DisconnectServer();  // what a rule's error path does
    EXPECT_FALSE(Engine().RemoteConnected);

    FEnv.StopServer();
    EXPECT_EQ(loan->Connection(), nullptr);
    EXPECT_FALSE(Engine().RemoteConnected);
    EXPECT_FALSE(loan->LastError().isEmpty());
    EXPECT_FALSE(loan->LastError().contains(QString::fromLatin1(THqFixture::kPassword)));

    FEnv.StartServer();
    EXPECT_NE(loan->Connection(), nullptr);
    EXPECT_TRUE(Engine().RemoteConnected);
}

TEST_F(DSConnectPool, KeepAliveSweepPingsReconnectsAndReplacesAfterRemoteIdleMinutes) {
    TFakeClock clock;
    TScopedClock scoped(clock);
    TDSConnectionPool pool(kNoAutomaticSweep);
    pool.Init();
    TDSKeepAliveThread& keepAlive = *pool.KeepAliveThread();
    const std::vector<TDSConnection*> initial = pool.FreeList();

    // Unconnected free connections are connected; each sweep reverses the free list.
    keepAlive.Sweep();
    EXPECT_EQ(pool.FreeList(), (std::vector<TDSConnection*>{initial[1], initial[0]}));
    EXPECT_TRUE(initial[0]->Connected() && initial[1]->Connected());
    EXPECT_TRUE(Engine().RemoteConnected);

    // A ping once a connection has been idle for 5 s, not before.
    clock.AdvanceMs(4999);
    keepAlive.Sweep();
    EXPECT_EQ(FPings.load(), 0);
    clock.AdvanceMs(1);
    keepAlive.Sweep();
    EXPECT_EQ(FPings.load(), 2);
    EXPECT_EQ(initial[0]->TimeStamp(), clock.Ticks());

    // The server goes away: the failed ping disconnects, later sweeps try to reconnect.
    FEnv.StopServer();
    clock.AdvanceSeconds(5);
    keepAlive.Sweep();
    EXPECT_FALSE(initial[0]->Connected() || initial[1]->Connected());
    EXPECT_FALSE(Engine().RemoteConnected);
    clock.AdvanceMinutes(10);
    keepAlive.Sweep();
    EXPECT_FALSE(initial[0]->Connected());
    EXPECT_EQ(pool.Count(), 2);

    // 30 minutes without a successful connect or ping since the last one: new connection objects.
    const std::uint32_t lastSuccess = initial[0]->TimeStamp();
    clock.AdvanceMinutes(20);
    keepAlive.Sweep();
    EXPECT_EQ(pool.Count(), 2);
    ASSERT_EQ(pool.FreeCount(), 2);
    for (TDSConnection* c : pool.FreeList()) {
        EXPECT_EQ(c->TimeStamp(), clock.Ticks());
        EXPECT_NE(c->TimeStamp(), lastSuccess);
        EXPECT_FALSE(c->Connected());
    }

    // The server comes back: once the back-off after the failed connects has run out, the next sweep
    // connects the replacements.
    FEnv.StartServer();
    clock.AdvanceMs(pool.BackoffLeftMs());
    keepAlive.Sweep();
    for (TDSConnection* c : pool.FreeList()) EXPECT_TRUE(c->Connected());
    EXPECT_TRUE(Engine().RemoteConnected);

    // A lent connection is never touched by the sweep.
    TDSConnection* lent = pool.Lock();
    lent->DisconnectServer();
    clock.AdvanceMinutes(31);
    keepAlive.Sweep();
    EXPECT_FALSE(lent->Connected());
    EXPECT_EQ(pool.UsedCount(), 1);
    pool.Unlock(lent);
    // The server's workers read this test's clock: they end before it does.
    FEnv.StopServer();
}

TEST_F(DSConnectPool, TheKeepAliveThreadSweepsOnItsOwnWhileCallsGoOn) {
    TFakeClock clock;
    TScopedClock scoped(clock);
    {
        TDSConnectionPool pool(10ms);
        pool.Init();
        clock.AdvanceSeconds(10);
        // Calls on this thread while the keep-alive thread sweeps the free connections.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (FPings.load() < 4 && std::chrono::steady_clock::now() < deadline) {
            TDSConnectionLoan loan(&pool);
            EXPECT_TRUE(Ping(*loan.Get()));
            clock.AdvanceSeconds(5);
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_GE(FPings.load(), 4);
        EXPECT_GT(pool.KeepAliveThread()->SweepCount(), 0u);
    }  // the destructor stops the thread without waiting out its sleep
    // The server's workers read this test's clock: they end before it does.
    FEnv.StopServer();
}

TEST_F(DSConnectPool, AfterFailedConnectsThePoolWaitsLongerEachTimeWithoutTouchingTheNetwork) {
    TFakeClock clock;
    TScopedClock scoped(clock);
    // Two proxies in a row: the outer one counts every connection the shop opens, also while the server is
    // away (the inner one then closes what it gets).
    TTcpProxy inner(FEnv.Port());
    TTcpProxy proxy(inner.Port());
    ThroughProxy(proxy, "ConnectTimeout=1500\r\nReconnectDelay=1000\r\nReconnectMaxDelay=8000\r\n");
    TDSConnectionPool pool(kNoAutomaticSweep);
    pool.Init();
    TDSKeepAliveThread& keepAlive = *pool.KeepAliveThread();
    TDSConnection* lent = pool.Lock();
    ASSERT_TRUE(lent->ConnectServer());
    lent->DisconnectServer();

    FEnv.StopServer();
    // One failure may be a blip: the next connect goes out at once.
    EXPECT_FALSE(lent->ConnectServer());
    EXPECT_EQ(pool.ConnectFailures(), 1);
    EXPECT_EQ(pool.BackoffLeftMs(), 0u);
    EXPECT_FALSE(lent->ConnectServer());
    // Each further failure doubles the wait up to the bound; each wait is jittered within its upper half.
    for (const std::uint32_t upTo : {1000u, 2000u, 4000u, 8000u, 8000u}) {
        SCOPED_TRACE(upTo);
        const std::uint32_t wait = pool.BackoffLeftMs();
        EXPECT_GE(wait, upTo / 2);
        EXPECT_LE(wait, upTo);
        // Meanwhile every connect fails as the last one did, the keep-alive sweep's included, and none
        // reaches the network.
        const QString reason = lent->LastError();
        const int failures = pool.ConnectFailures();
        const int accepted = proxy.Accepted();
        clock.AdvanceMs(wait - 1);
        EXPECT_FALSE(lent->ConnectServer());
        EXPECT_EQ(lent->Connection(), nullptr);
        EXPECT_EQ(lent->LastError(), reason);
        keepAlive.Sweep();
        for (TDSConnection* free : pool.FreeList()) {
            EXPECT_FALSE(free->Connected());
            EXPECT_EQ(free->LastError(), reason);
        }
        EXPECT_EQ(proxy.Accepted(), accepted);
        EXPECT_EQ(pool.ConnectFailures(), failures);
        // Then one goes out again, and fails.
        clock.AdvanceMs(1);
        EXPECT_FALSE(lent->ConnectServer());
        EXPECT_GT(proxy.Accepted(), accepted);
        EXPECT_EQ(pool.ConnectFailures(), failures + 1);
    }
    EXPECT_FALSE(Engine().RemoteConnected);

    // Headquarters is back: the first connect after the wait succeeds and ends the back-off.
    FEnv.StartServer();
    clock.AdvanceMs(pool.BackoffLeftMs());
    EXPECT_TRUE(lent->ConnectServer());
    EXPECT_EQ(pool.ConnectFailures(), 0);
    keepAlive.Sweep();
    for (TDSConnection* free : pool.FreeList()) EXPECT_TRUE(free->Connected());
    pool.Unlock(lent);
    // The server's workers read this test's clock: they end before it does.
    FEnv.StopServer();
}

TEST_F(DSConnectPool, CallsGoOnWhileTheServerClosesConnectionsAtTheirMaximumAge) {
    FEnv.Config().MaxConnectionAgeSeconds = 1;
    FEnv.Config().MaxConnectionAgeGraceSeconds = 1;
    FEnv.StartServer();
    TTcpProxy proxy(FEnv.Port());
    ThroughProxy(proxy, QByteArray());
    TDSConnectionPool pool(kNoAutomaticSweep);
    pool.Init();
    int calls = 0;
    QString firstFailure;
    {
        TDSConnectionLoan loan(&pool);
        // Calls one after the other until the server has closed the connection a few times.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while ((calls < 50 || proxy.Accepted() < 4) && std::chrono::steady_clock::now() < deadline) {
            try {
                if (!Ping(*loan.Get()) && firstFailure.isEmpty()) firstFailure = loan->LastError();
            } catch (const std::exception& e) {
                if (firstFailure.isEmpty()) firstFailure = ExceptionMessage(e);
            }
            ++calls;
            std::this_thread::sleep_for(20ms);
        }
    }
    EXPECT_TRUE(firstFailure.isEmpty()) << firstFailure.toStdString();
    EXPECT_EQ(FPings.load(), calls) << "every call ran once";
    EXPECT_GE(proxy.Accepted(), 4) << "the server closes a connection once it is a second old";
    EXPECT_EQ(FEnv.Server().Gauges().Sessions, 1) << "the shop kept its session over its new connections";
}

}  // namespace
}  // namespace nuv::test
