// The calling convention of the rules against a real in-process headquarters server: the standard and the
// quiet error path, out-arguments of a failed call, the local forms with remote mode off, the local group,
// and the shop identification at start-up.
#include <gtest/gtest.h>
#include "FakeClock.h"
#include "TestEngine.h"

#include "HqFixture.h"
#include "data/DSConnectPoolUnt.h"
#include "data/EngineContextUnt.h"
#include "data/MemoryDataPoolUnt.h"
#include "hq/HqRegistryUnt.h"
#include "hq/HqServerUnt.h"
#include "platform/rpc/RpcDispatcher.h"
#include "sync/BatchSynServerRuleUnt.h"
#include "sync/SynServerRuleUnt.h"
#include "sync/SystemRuleUnt.h"
#include "util/NuvClock.h"
#include "util/NuvException.h"

#include <optional>

namespace nuv::test {
namespace {

class RemoteCall : public ::testing::Test {
  protected:
    void SetUp() override { F.emplace(db::TDriverKind::SQLite); }
    void TearDown() override { F.reset(); }

    // The remote pool has every connection back and none of them open.
    void ExpectAllBackAndClosed() {
        EXPECT_EQ(F->RemotePool().UsedCount(), 0);
        for (TDSConnection* connection : F->RemotePool().FreeList()) EXPECT_FALSE(connection->Connected());
    }

    std::optional<THqFixture> F;
};

TEST_F(RemoteCall, HeadquartersServesEveryBaseMethod) {
    EXPECT_NO_THROW(F->Server().Dispatcher().CheckServesCatalogue());
}

// A call that fails on the server side surfaces as EShowNuvException with the remote-error prefix
// followed by the server's own text. The rule then lets go of its connection and RemoteConnected
// drops to false. The pool keeps its size, and the next call reconnects.
TEST_F(RemoteCall, AServerSideErrorReachesTheCallerAsARemoteErrorAndDropsTheConnection) {
    TSynServerRule rule;
    // A working call comes first, so the engine is connected before the failure is provoked.
    EXPECT_EQ(rule.GetServerMaxModifyLogIndex(), 0);
    EXPECT_TRUE(Engine().RemoteConnected);
    // The pool size is noted so the check after the failure shows the connection was returned, not
    // thrown away and replaced.
    const int connections = F->RemotePool().Count();

    try {
        rule.GetServerDataByTableName("T_NOPE");
        FAIL() << "no error";
    } catch (const EShowNuvException& e) {
        // The message carries the remote-error prefix, and the server's wording follows it.
        EXPECT_TRUE(e.Message().startsWith("远程错误:")) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains("unknown table: T_NOPE")) << e.Message().toStdString();
    }
    EXPECT_FALSE(Engine().RemoteConnected) << "false until a connect succeeds";
    // The rule holds no connection after the failure, so the next call must take a fresh one from
    // the pool.
    EXPECT_EQ(rule.DsConnection(), nullptr);
    EXPECT_EQ(F->RemotePool().UsedCount(), 0) << "the connection went back";
    EXPECT_EQ(F->RemotePool().Count(), connections);

    // The same rule object recovers on its own: nothing is reset between the failed call and this
    // one.
    EXPECT_EQ(rule.GetServerMaxModifyLogIndex(), 0) << "the next call works again";
}

// With headquarters stopped, each throwing call still writes its out-arguments: errorCount becomes
// -1, message and dateTime become empty, and maxLogIndex becomes -1. The starting values (5,
// "old", 99) are chosen so an untouched argument would show.
TEST_F(RemoteCall, AnUnreachableServerLeavesOutArgumentsInTheirInitialState) {
    // The clock is pinned so SynchDateTime's fallback answer can be compared to an exact string.
    TFakeClock clock(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)));
    TScopedClock useClock(clock);
    F->StopServer();

    TBatchSynServerRule batch;
    // These start away from their failure values, so the test sees that the call overwrote them.
    std::int32_t errorCount = 5;
    QString message = "old";
    try {
        batch.BatchSynAutoID("S1", std::nullopt, errorCount, message);
        FAIL() << "no error";
    } catch (const EShowNuvException& e) {
        EXPECT_TRUE(e.Message().startsWith("远程错误:连接到远程服务错误(无法创建命令)"))
            << e.Message().toStdString();
    }
    EXPECT_EQ(errorCount, -1) << "a save that did not run";
    EXPECT_EQ(message, "");

    TSynServerRule rule;
    std::int32_t maxLogIndex = 99;
    // GetServerModifyLogByTables reports -1 when it fails, so a caller never advances its log
    // position past rows it did not get.
    EXPECT_THROW(rule.GetServerModifyLogByTables("S1", 10, maxLogIndex), EShowNuvException);
    EXPECT_EQ(maxLogIndex, -1) << "never a position to advance to";
    QString dateTime = "old";
    EXPECT_THROW(rule.GetServerMaxUpdateIndex("T_RECEIVE", "S1", dateTime), EShowNuvException);
    EXPECT_EQ(dateTime, "");

    // The quiet path: the shop's own time, no error.
    EXPECT_EQ(rule.SynchDateTime(), "2026-03-04 05:06:07");
    EXPECT_FALSE(Engine().RemoteConnected);
    // Every failed call above has given its connection back and left it disconnected.
    ExpectAllBackAndClosed();

    // After a restart, the very next call connects again without any reset of the pool or the
    // engine.
    F->StartServer();
    EXPECT_EQ(rule.GetServerMaxModifyLogIndex(), 0) << "headquarters is back";
    EXPECT_TRUE(Engine().RemoteConnected);
}

// Each of the first two calls tries to connect, and ConnectFailures reaches 2. After that the pool
// reports a wait. Inside the wait, calls throw the same message and leave the same out-argument
// state without another connect. Once the clock has moved past the wait, a call tries again and
// the count reaches 3.
TEST_F(RemoteCall, DuringTheBackOffACallFailsExactlyAsAFailedConnectWithoutTryingAgain) {
    TFakeClock clock;
    TScopedClock useClock(clock);
    F->StopServer();
    TSynServerRule rule;
    // The lambda returns the error text, or "no error" if nothing was thrown, so failures can be
    // compared as plain values.
    const auto failure = [&] {
        try {
            rule.GetServerMaxModifyLogIndex();
        } catch (const EShowNuvException& e) {
            return e.Message();
        }
        return QStringLiteral("no error");
    };
    const QString tried = failure();
    EXPECT_EQ(failure(), tried);
    EXPECT_EQ(F->RemotePool().ConnectFailures(), 2);
    // ASSERT rather than EXPECT: with no wait left, the checks below would prove nothing about the
    // back-off.
    ASSERT_GT(F->RemotePool().BackoffLeftMs(), 0u);
    // Within the wait: the same error and the same state, and no connect was made.
    EXPECT_EQ(failure(), tried);
    std::int32_t maxLogIndex = 99;
    EXPECT_THROW(rule.GetServerModifyLogByTables("S1", 10, maxLogIndex), EShowNuvException);
    EXPECT_EQ(maxLogIndex, -1);
    EXPECT_EQ(F->RemotePool().ConnectFailures(), 2);
    EXPECT_FALSE(Engine().RemoteConnected);
    ExpectAllBackAndClosed();
    // Past it, the next call tries again.
    clock.AdvanceMs(F->RemotePool().BackoffLeftMs());
    EXPECT_EQ(failure(), tried);
    EXPECT_EQ(F->RemotePool().ConnectFailures(), 3);
    // The server is left running, as SetUp had it.
    F->StartServer();
}

// A handler that throws with an empty message must still reach the caller as an error. The caller
// builds a message that names the method, rather than treating the empty answer as headquarters'
// rows.
TEST_F(RemoteCall, AFailureWithoutMessageIsStillAnError) {
    F->StopServer();
    // The server is restarted with a hook that edits the dispatcher before it serves; Replace
    // swaps out the handler of this one method.
    F->StartServer([](rpc::TRpcDispatcher& aDispatcher) {
        aDispatcher.Replace("TSynServerRule.GetServerDataByTableName",
                            [](rpc::TRpcCallContext&) { throw ENuvException(QString()); });
    });
    TSynServerRule rule;
    try {
        rule.GetServerDataByTableName("T_GOODS");
        FAIL() << "an empty answer passed for headquarters' rows";
    } catch (const EShowNuvException& e) {
        EXPECT_EQ(e.Message(),
                  "远程错误:远程方法 TSynServerRule.GetServerDataByTableName 调用失败，没有错误信息");
    }
}

// With RemoteMode off, the rule reads the shop's own table: only L1 comes back, not headquarters'
// H1. No remote connection is opened.
TEST_F(RemoteCall, WithRemoteModeOffTheLocalFormRunsOnTheLocalDatabase) {
    F->HqExec("insert into T_GOODS (F_ID, F_NAME) values ('H1', '总部')");
    F->Shop().Exec("insert into T_GOODS (F_ID, F_NAME) values ('L1', '本店')");
    Engine().RemoteMode = false;
    TSynServerRule rule;
    EXPECT_EQ(PacketRows(rule.GetServerDataByTableName("T_GOODS"), {"F_ID"}), "L1");
    EXPECT_FALSE(Engine().RemoteConnected);
    ExpectAllBackAndClosed();
}

// With IsLocalHost on, TSystemRule answers from the local clock without calling. With it off, the
// rule calls headquarters, and the in-process server reads the same fake clock, so the time
// matches.
TEST_F(RemoteCall, TheLocalGroupAsksHeadquartersOnlyWithoutIsLocalHost) {
    TFakeClock clock(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)));
    TScopedClock useClock(clock);
    TSystemRule rule;
    EXPECT_EQ(rule.SynchDateTime(), "2026-03-04 05:06:07");
    EXPECT_FALSE(Engine().RemoteConnected) << "IsLocalHost on: the local clock, no call";

    Engine().IsLocalHost = false;
    EXPECT_EQ(rule.SynchDateTime(), "2026-03-04 05:06:07") << "headquarters also answers from this clock";
    EXPECT_TRUE(Engine().RemoteConnected) << "this time it called";
}

// GetChain looks up this installation's registration at headquarters. It returns true and sets the
// current shop only when the registered shop is listed in T_SHOP. It returns false and clears the
// shop when the installation is not registered or its shop is unknown.
TEST_F(RemoteCall, GetChainIdentifiesTheShopOfThisComputer) {
    F->HqExec("insert into T_SHOP (F_ID, F_NAME) values ('S1', '一店'), ('S2', '二店')");
    // The free-module count before the loop is the baseline; each case must restore it.
    const int freeModules = MemoryDataPool()->FreeCount();
    struct TCase {
        const char* What;
        const char* RegisteredShop;  // nullptr: not registered
        bool Found;
        const char* ShopID;
        const char* ShopName;
    };
    const TCase cases[] = {
        {"registered", "S2", true, "S2", "二店"},
        {"not registered", nullptr, false, "", ""},
        {"registered for a shop headquarters does not list", "S9", false, "", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // Unregistering first keeps a registration from an earlier case out of the next one.
        hq::UnregisterComputer(F->Hq(), THqFixture::kInstallationId);
        if (c.RegisteredShop)
            hq::RegisterComputer(F->Hq(), THqFixture::kInstallationId, c.RegisteredShop, true);
        // A placeholder shop makes it visible that GetChain overwrote it, including clearing it to
        // empty when nothing was found.
        Engine().SetCurrentShop("OLD", "OLD");
        TSynServerRule rule;
        EXPECT_EQ(rule.GetChain(), c.Found);
        EXPECT_EQ(Engine().CurrentShopID(), c.ShopID);
        EXPECT_EQ(Engine().CurrentShopName(), QString::fromUtf8(c.ShopName));
        EXPECT_EQ(MemoryDataPool()->FreeCount(), freeModules) << "the in-memory module went back";
    }
}

}  // namespace
}  // namespace nuv::test
