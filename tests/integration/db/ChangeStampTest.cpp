// The change stamp that lets the upload's mark skip reading a checkout again: equal stamps only while no row
// changed, whoever changed it; never equal across connections or after a connection was opened again.
#include <gtest/gtest.h>

#include <functional>

#include "TestDatabase.h"
#include "platform/db/ChangeStamp.h"

using namespace nuv;
using namespace nuv::db;
using nuv::test::TTestDatabase;

namespace {

// A stamp as the mark takes it: inside a transaction of its own.
TChangeStamp StampIn(TSqlConnection& aConn) {
    aConn.StartReadTransaction();
    aConn.SelectOne("select count(*) from T_A");
    const TChangeStamp stamp = ChangeStampOf(aConn);
    aConn.Rollback();
    return stamp;
}

TEST(ChangeStamp, EqualOnlyWhileNothingChanged) {
    TTestDatabase db(TDriverKind::SQLite);
    auto reader = db.Connect();
    auto cashier = db.Connect();
    reader->ExecNative("create table T_A (F_ID varchar(10) primary key, F_V int)");
    reader->ExecNative("insert into T_A values ('A', 1)");

    const TChangeStamp first = StampIn(*reader);
    ASSERT_FALSE(first.IsEmpty());
    EXPECT_TRUE(StampIn(*reader).Equals(first)) << "nothing happened in between";
    EXPECT_FALSE(StampIn(*cashier).Equals(first)) << "another connection's stamp";

    // Each kind of change in between makes the next stamp differ.
    struct TCase {
        const char* Name;
        std::function<void()> Change;
    };
    const TCase cases[] = {
        {"another connection's commit", [&] { cashier->ExecNative("update T_A set F_V = 2"); }},
        {"another connection's delete", [&] { cashier->ExecNative("delete from T_A where F_ID = 'A'"); }},
        {"this connection's own write", [&] { reader->ExecNative("insert into T_A values ('B', 1)"); }},
        {"this connection's write of the same value",
         [&] { reader->ExecNative("update T_A set F_V = F_V"); }},
        {"the connection opened again", [&] { reader->Reopen(); }},
    };
    for (const TCase& c : cases) {
        const TChangeStamp before = StampIn(*reader);
        c.Change();
        EXPECT_FALSE(StampIn(*reader).Equals(before)) << c.Name;
    }
    // A rolled-back write of another connection changes nothing.
    const TChangeStamp before = StampIn(*reader);
    cashier->StartTransaction();
    cashier->ExecNative("update T_A set F_V = 9");
    cashier->Rollback();
    EXPECT_TRUE(StampIn(*reader).Equals(before));
}

TEST(ChangeStamp, EmptyOutsideATransactionAndEqualToNothing) {
    TTestDatabase db(TDriverKind::SQLite);
    auto conn = db.Connect();
    EXPECT_TRUE(ChangeStampOf(*conn).IsEmpty());
    EXPECT_FALSE(TChangeStamp().Equals(TChangeStamp()));
}

}  // namespace
