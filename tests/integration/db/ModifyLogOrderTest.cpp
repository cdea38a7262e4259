// Headquarters' modify log under concurrent writers: a shop that has read entry N must never later meet an
// entry below N, so entries become visible in the order of their numbers.
#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <thread>

#include "TestDatabase.h"

using namespace nuv;
using namespace nuv::db;

namespace {

TEST(PgModifyLog, WritersBecomeVisibleInTheOrderOfTheirNumbers) {
    NUV_REQUIRE_PG();
    test::TTestDatabase db(TDriverKind::PostgreSQL);
    db.CreateSchema(schema::TRole::Hq);
    auto first = db.Connect();
    first->StartTransaction();
    first->Exec(
        "insert into T_GOODS (F_ID, F_NAME) values ('G1', 'a')");  // takes number 1, not yet committed

    std::atomic<bool> secondDone{false};
    QString secondError;
    std::thread second([&] {
        try {
            auto conn = db.Connect();
            conn->Exec("insert into T_SYSTEM (F_ID, F_VALUE) values ('X', '1')");
        } catch (const std::exception& e) {
            secondError = ExceptionMessage(e);
        }
        secondDone = true;
    });
    // Wait (not a timing check) until the second writer queues behind the first one's log number.
    auto watcher = db.Connect();
    bool queued = false;
    for (int i = 0; i < 300 && !queued && !secondDone; ++i) {
        queued = watcher
                     ->SelectOne(
                         "select count(*) from pg_stat_activity where datname = current_database() and "
                         "wait_event_type = 'Lock'")
                     .toInt() > 0;
        if (!queued) QThread::msleep(50);
    }
    EXPECT_TRUE(queued);
    EXPECT_FALSE(secondDone);
    // Meanwhile a reader sees no entry at all, rather than entry 2 without entry 1.
    EXPECT_EQ(watcher->SelectOne("select count(*) from T_MODIFYLOG").toInt(), 0);
    first->Commit();
    second.join();
    EXPECT_TRUE(secondError.isEmpty()) << secondError.toStdString();
    EXPECT_EQ(watcher->SelectOne("select F_TABLENAME from T_MODIFYLOG where F_SYSINDEX = 1").toString(),
              "T_GOODS");
    EXPECT_EQ(watcher->SelectOne("select F_TABLENAME from T_MODIFYLOG where F_SYSINDEX = 2").toString(),
              "T_SYSTEM");
}

}  // namespace
