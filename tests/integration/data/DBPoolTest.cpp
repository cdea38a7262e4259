// The local pool on real databases: temporary modules, Count, the lost-connection sweep (at most once in
// 5000 ms, across the tick's wrap), a real lost connection, and the connect failure's log entries.
#include "FakeClock.h"
#include "ShopDbTest.h"
#include "TestEngine.h"
#include "config/NuvAppInfoUnt.h"
#include "data/DBConnectionUnt.h"
#include "data/DBHelperUnt.h"
#include "platform/db/SqlConnection.h"
#include "util/NuvClock.h"
#include "util/NuvLoggerUnt.h"

#include <QFile>
#include <QThread>

namespace nuv {
namespace {

using test::TShopDbTest;
using test::TShopFolder;

class DBPool : public TShopDbTest {};

TEST_P(DBPool, ThirdBorrowerGetsATemporaryModuleAndCountReturnsToThePoolSize) {
    EXPECT_EQ(FPool->Count(), 2);
    EXPECT_EQ(FPool->FreeCount(), 2);
    TDBConnection* a = FPool->Lock();
    TDBConnection* b = FPool->Lock();
    TDBConnection* c = FPool->Lock();
    ASSERT_TRUE(a && b && c);
    EXPECT_TRUE(a->Connected() && b->Connected() && c->Connected());
    EXPECT_EQ(a->Tag, 0);
    EXPECT_EQ(c->Tag, 5);
    EXPECT_EQ(FPool->Count(), 3);
    EXPECT_EQ(c->dbConn().SelectOne("select count(*) from T_HA").toInt(), 0);
    FPool->Unlock(a);
    FPool->Unlock(c);
    FPool->Unlock(b);
    FPool->Unlock(nullptr);
    EXPECT_EQ(FPool->Count(), 2);
    EXPECT_EQ(FPool->FreeCount(), 2);
    EXPECT_EQ(FPool->UsedCount(), 0);
}

TEST_P(DBPool, ModuleBackWhileTheFreeListIsFullIsDestroyed) {
    TDBConnection* a = FPool->Lock();
    TDBConnection* b = FPool->Lock();
    Engine().PoolSettings.LocalPoolSize = 1;
    FPool->Unlock(a);
    FPool->Unlock(b);
    EXPECT_EQ(FPool->Count(), 1);
    EXPECT_EQ(FPool->FreeCount(), 1);
}

TEST_P(DBPool, BoundMakesLockReturnNothingAndTheHelperGiveUp) {
    Engine().PoolSettings.MaxPoolCount = 2;
    TDBConnection* a = FPool->Lock();
    TDBConnection* b = FPool->Lock();
    EXPECT_EQ(FPool->Lock(), nullptr);
    EXPECT_EQ(TDBHelperRule::Update(nullptr, "update T_HA set F_QTY = 1", {}, {}), -1);
    FPool->Unlock(b);
    EXPECT_EQ(TDBHelperRule::Update(nullptr, "update T_HA set F_QTY = 1", {}, {}), 0);
    FPool->Unlock(a);
    EXPECT_EQ(FPool->Count(), 2);
}

TEST_P(DBPool, LostConnectionClosesTheFreeModulesAtMostOnceIn5000Ms) {
    TFakeClock clock(QDateTime(QDate(2026, 1, 5), QTime(9, 0)), 0xFFFFE000u);  // wraps during the test
    TScopedClock useClock(clock);
    Engine().PoolSettings.LocalPoolSize = 3;
    FPool->Init();
    TDBConnection* lent = FPool->Lock();
    ASSERT_EQ(FPool->FreeCount(), 2);
    // Watch the free modules without lending them: lending reopens them.
    std::vector<TDBConnection*> free;
    {
        std::vector<TDBConnection*> taken{FPool->Lock(), FPool->Lock()};
        free = taken;
        for (TDBConnection* m : taken) FPool->Unlock(m);
    }
    const auto openCount = [&] {
        int open = 0;
        for (TDBConnection* m : free) open += m->Connected() ? 1 : 0;
        return open;
    };
    ASSERT_EQ(openCount(), 2);

    lent->dbConnLost();  // as the driver reports it
    EXPECT_EQ(openCount(), 0);
    EXPECT_TRUE(lent->Connected());  // lent modules are not touched

    for (TDBConnection* m : free) m->ConnectDB();
    clock.AdvanceMs(5000);  // not more than 5000 ms yet (the tick wrapped meanwhile)
    lent->dbConnLost();
    EXPECT_EQ(openCount(), 2);

    clock.AdvanceMs(1);
    lent->dbConnLost();
    EXPECT_EQ(openCount(), 0);

    TDBConnection* again = FPool->Lock();  // a closed free module opens again when lent
    EXPECT_TRUE(again->Connected());
    FPool->Unlock(again);
    FPool->Unlock(lent);
    EXPECT_EQ(FPool->Count(), 3);
}

// Only a server connection can be lost, and only the server counts connections.
class DBPoolOnServer : public TShopDbTest {};

TEST_P(DBPoolOnServer, RealLostConnectionIsReportedAndTheNextLoanReconnects) {
    EXPECT_EQ(TDBHelperRule::Update(nullptr, "update T_HA set F_QTY = 1", {}, {}), 0);
    FShop->TerminateOtherBackends();  // every pooled connection is gone, as after a server restart

    // The first operation meets the dead connection and fails; the pool then closes its free modules,
    // and the next loans reconnect.
    EXPECT_EQ(TDBHelperRule::Update(nullptr, "update T_HA set F_QTY = 1", {}, {}), -1);
    EXPECT_EQ(TDBHelperRule::Update(nullptr, "insert into T_HB (F_ID) values ('B1')", {}, {}), 1);
    EXPECT_EQ(TDBHelperRule::Update(nullptr, "insert into T_HB (F_ID) values ('B2')", {}, {}), 1);
    EXPECT_EQ(FPool->Count(), 2);
}

TEST_P(DBPoolOnServer, DestroyingThePoolClosesEveryModuleItOwns) {
    // A closed connection's server process ends a moment later: wait (bounded) for the count to settle.
    const auto others = [&](int aExpected) {
        int count = -1;
        for (int i = 0; i < 100 && count != aExpected; ++i) {
            if (i > 0) QThread::msleep(50);
            count = FShop
                        ->Value(
                            "select count(*) from pg_stat_activity where datname = current_database() and "
                            "pid <> pg_backend_pid()")
                        .toInt();
        }
        return count;
    };
    FPool->Lock();  // stays lent
    TDBConnection* second = FPool->Lock();
    TDBConnection* temporary = FPool->Lock();  // none free: a temporary module
    EXPECT_EQ(others(3), 3);
    FPool->Unlock(temporary);
    FPool->Unlock(second);
    EXPECT_EQ(others(2), 2);  // one free, one lent; the temporary one is gone
    Engine().SetLocalPool(nullptr);
    FPool.reset();  // lent ones too: shutdown frees what is still out
    EXPECT_EQ(others(0), 0);
}

NUV_INSTANTIATE_ON_DATABASES(DBPool);
INSTANTIATE_TEST_SUITE_P(Db, DBPoolOnServer, ::testing::Values(db::TDriverKind::PostgreSQL),
                         test::DbKindParamName);

// ConnectDB that fails writes two error entries; the second carries the parameter list with the password
// masked.
TEST(DBPoolConnect, FailedConnectLogsTheErrorAndTheMaskedParameterList) {
    test::TempDir logDir;
    test::ScopedCwd cwd(logDir.Path());
    ASSERT_TRUE(TNuvLogger::InitSynLog());
    {
        TShopFolder shop(db::TDriverKind::SQLite);
        test::WriteFileBytes(shop.File("System.ini"), "[DataBase]\r\nFile=missing/none.db\r\n");
        TNuvAppInfo(shop.Folder()).WriteCiphered("DataBase", "Password", "pw-must-not-show");
        TTestEngine engine;
        TDBPool pool;
        pool.Init();
        EXPECT_EQ(pool.Count(), 2);
        TDBConnection* module = pool.Lock();
        ASSERT_NE(module, nullptr);
        EXPECT_FALSE(module->Connected());
        pool.Unlock(module);
    }
    TNuvLogger::Flush();
    const QString log = QString::fromUtf8(test::ReadFileBytes(TNuvLogger::FilePath()));
    TNuvLogger::Shutdown();
    EXPECT_GE(log.count("TDBConnection.ConnectDB"), 2);
    EXPECT_TRUE(log.contains("DriverID=SQLITE")) << log.toStdString();
    EXPECT_TRUE(log.contains("Password=*****")) << log.toStdString();
    EXPECT_FALSE(log.contains("pw-must-not-show"));
}

}  // namespace
}  // namespace nuv
