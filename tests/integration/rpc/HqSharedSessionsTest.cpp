// Sessions that every headquarters instance on one database serves: two servers in this process on one
// database, a shop's raw calls to either, the sessions' table read directly.
#include "FakeClock.h"
#include "HqFixture.h"
#include "RawShop.h"
#include "TestDrivers.h"
#include "hq/HqConfigUnt.h"
#include "hq/HqRuleHandlersUnt.h"
#include "hq/HqServerUnt.h"
#include "hq/HqSessionsUnt.h"
#include "platform/db/SelectPacket.h"
#include "util/NuvClock.h"

#include <gtest/gtest.h>

#include <memory>

namespace nuv::test {
namespace {

const char kPing[] = "TConnectAliveRule.CheckSum";

// Instance A is the fixture's server, B a second one on the same database.
class HqSharedSessions : public ::testing::TestWithParam<db::TDriverKind> {
  protected:
    void Start(int aCacheSeconds, int aMaxPerComputer = 32) {
        if (GetParam() == db::TDriverKind::PostgreSQL) NUV_REQUIRE_PG();
        FEnv = std::make_unique<THqFixture>(GetParam(), THqFixture::TStart::Later);
        FEnv->Config().SessionCacheSeconds = aCacheSeconds;
        FEnv->Config().MaxSessionsPerComputer = aMaxPerComputer;
        FEnv->Config().InstanceName = QStringLiteral("hq-a");
        FEnv->StartServer();
        hq::THqConfig config = FEnv->Config();
        config.InstanceName = QStringLiteral("hq-b");
        config.ListenPort = 0;
        FSecond = std::make_unique<hq::THqServer>(config);
        hq::InstallRuleHandlers(*FSecond);
        FSecond->Start();
    }
    void TearDown() override {
        if (FSecond) FSecond->Stop(0);
    }
    static grpc::Status Ping(TRawShop& aShop, const std::string& aSession) {
        return aShop.ExecuteIn(aSession, kPing,
                               {{"a", rpc::TRpcValue::FromInt32(1)}, {"b", rpc::TRpcValue::FromInt32(2)}});
    }
    int StoredSessions() {
        return FEnv->HqValue(QStringLiteral("select count(*) from T_HQ_SESSION")).toInt();
    }

    std::unique_ptr<THqFixture> FEnv;
    std::unique_ptr<hq::THqServer> FSecond;
};

TEST_P(HqSharedSessions, ASessionOpenedOnOneInstanceIsServedByTheOtherUntilItEnds) {
    Start(0);
    TRawShop onA(FEnv->Port());
    TRawShop onB(FSecond->Port());
    ASSERT_TRUE(onA.Connect().ok());
    const std::string session = onA.Session();
    ASSERT_TRUE(Ping(onA, session).ok());
    const grpc::Status served = Ping(onB, session);
    EXPECT_TRUE(served.ok()) << Describe(served);

    // Only the digest of the id is kept, with who opened it.
    const dataset::TDataPacket rows =
        db::SelectPacket(FEnv->Hq(), QStringLiteral("select * from T_HQ_SESSION"));
    ASSERT_EQ(rows.RowCount(), 1);
    EXPECT_EQ(rows.Value(0, rows.FieldIndex(u"F_DIGEST")).AsString(),
              hq::THqSessions::Digest(QString::fromStdString(session)));
    for (int f = 0; f < rows.FieldCount(); ++f)
        EXPECT_FALSE(rows.Value(0, f).AsString().contains(QString::fromStdString(session)))
            << rows.Fields()[f].Name.toStdString();
    EXPECT_EQ(rows.Value(0, rows.FieldIndex(u"F_SHOPID")).AsString(), QStringLiteral("S01"));
    EXPECT_EQ(rows.Value(0, rows.FieldIndex(u"F_INSTANCE")).AsString(), QStringLiteral("hq-a"));

    // Ended on B: refused on A (no cache time here) and on B, with the code that makes a shop connect again.
    onB.Disconnect(session);
    EXPECT_EQ(StoredSessions(), 0);
    for (TRawShop* shop : {&onA, &onB}) {
        const grpc::Status refused = Ping(*shop, session);
        EXPECT_EQ(refused.error_code(), grpc::StatusCode::FAILED_PRECONDITION) << Describe(refused);
        EXPECT_EQ(refused.error_message(), "no valid session: connect first");
    }
    // A forged id and an empty one cost the same refusal.
    for (const std::string& forged : {std::string(), std::string(32, 'a')})
        EXPECT_EQ(Ping(onB, forged).error_code(), grpc::StatusCode::FAILED_PRECONDITION);
}

TEST_P(HqSharedSessions, TheCacheServesForItsTimeThenAsksTheDatabase) {
    TFakeClock clock;
    TScopedClock scoped(clock);
    Start(5);
    TRawShop onA(FEnv->Port());
    TRawShop onB(FSecond->Port());
    ASSERT_TRUE(onA.Connect().ok());
    const std::string session = onA.Session();
    ASSERT_TRUE(Ping(onB, session).ok());  // now cached on B
    onA.Disconnect(session);
    EXPECT_TRUE(Ping(onA, session).error_code() == grpc::StatusCode::FAILED_PRECONDITION) << "ended here";
    EXPECT_TRUE(Ping(onB, session).ok()) << "B's cache still vouches for it";
    clock.AdvanceSeconds(6);
    EXPECT_EQ(Ping(onB, session).error_code(), grpc::StatusCode::FAILED_PRECONDITION);

    // Idle expiry counts the use on every instance: used on B, the session lives on A past A's own idle
    // time; idle everywhere, it ends everywhere.
    TRawShop shop(FEnv->Port());
    ASSERT_TRUE(shop.Connect().ok());
    const std::string live = shop.Session();
    for (int i = 0; i < 4; ++i) {
        clock.AdvanceMinutes(10);
        ASSERT_TRUE(Ping(onB, live).ok()) << i;
    }
    EXPECT_TRUE(Ping(onA, live).ok()) << "40 minutes since its last use on A, 0 on B";
    clock.AdvanceMinutes(31);
    EXPECT_EQ(Ping(onA, live).error_code(), grpc::StatusCode::FAILED_PRECONDITION);
    EXPECT_EQ(Ping(onB, live).error_code(), grpc::StatusCode::FAILED_PRECONDITION);
}

TEST_P(HqSharedSessions, OneComputerHoldsTheBoundOverAllInstances) {
    Start(0, 2);
    TRawShop a1(FEnv->Port()), a2(FEnv->Port()), b1(FSecond->Port());
    ASSERT_TRUE(a1.Connect().ok());
    ASSERT_TRUE(a2.Connect().ok());
    ASSERT_TRUE(Ping(a2, a2.Session()).ok());
    ASSERT_TRUE(b1.Connect().ok());
    EXPECT_EQ(StoredSessions(), 2);
    // The least recently used went, on both instances.
    EXPECT_EQ(Ping(a1, a1.Session()).error_code(), grpc::StatusCode::FAILED_PRECONDITION);
    EXPECT_EQ(Ping(b1, a1.Session()).error_code(), grpc::StatusCode::FAILED_PRECONDITION);
    EXPECT_TRUE(Ping(b1, a2.Session()).ok());
    EXPECT_TRUE(Ping(a1, b1.Session()).ok());
}

TEST_P(HqSharedSessions, AServerThatRestartsServesTheSessionsItHadOpened) {
    Start(5);
    TRawShop shop(FEnv->Port());
    ASSERT_TRUE(shop.Connect().ok());
    FEnv->StopServer();
    FEnv->StartServerOn(FEnv->Port());
    TRawShop again(FEnv->Port());
    const grpc::Status served = Ping(again, shop.Session());
    EXPECT_TRUE(served.ok()) << Describe(served);
}

INSTANTIATE_TEST_SUITE_P(Databases, HqSharedSessions,
                         ::testing::Values(db::TDriverKind::SQLite, db::TDriverKind::PostgreSQL),
                         [](const auto& aInfo) { return std::string(DriverTestName(aInfo.param)); });

}  // namespace
}  // namespace nuv::test
