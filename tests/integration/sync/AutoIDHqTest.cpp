// Automatic IDs at headquarters: the counter reservation (one conditional update; concurrent workers on a
// new counter) and the batch counter exchange with its per-shop memory, its rules against a hostile shop
// and concurrent exchanges, through the remote forms against a real in-process server.
#include <gtest/gtest.h>

#include <atomic>

#include "HqFixture.h"
#include "RawShop.h"
#include "hq/HqRegistryUnt.h"
#include "platform/dataset/MemDataSet.h"
#include "rpc.grpc.pb.h"
#include "sync/AutoIDRuleUnt.h"
#include "sync/BatchSynServerRuleUnt.h"
#include "util/NuvException.h"
#include "util/NuvLoggerUnt.h"

#include <QDir>
#include <QThread>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace nuv::test {
namespace {

using dataset::TDataPacket;
using dataset::TFieldDef;
using dataset::TFieldType;

// Exercises headquarters' counter reservation and its batch counter exchange against a real
// in-process server, once for each database driver the suites are instantiated with. AutoIDHq
// builds a fresh THqFixture per test, and its helpers seed T_AUTOID rows, print the counter table
// as text and change a counter from a second connection. Tests call TAutoIDRule and
// TBatchSynServerRule and compare the returned values and the rows left in T_AUTOID. Fault hooks
// on headquarters' SQL inject another writer or a database error at a chosen statement.
// CounterExchangeHostile builds its own fixture, sends a raw packet as a shop session, and checks
// each row's outcome and the sync log.
class AutoIDHq : public ::testing::TestWithParam<db::TDriverKind> {
  protected:
    void SetUp() override {
        if (GetParam() == db::TDriverKind::PostgreSQL) NUV_REQUIRE_PG();
        // One fixture per test, so every test starts from its own headquarters database and its
        // own counter rows.
        F.emplace(GetParam());
    }
    void TearDown() override { F.reset(); }

    // F_TYPE is always 1 here; a null QVariant for aShop writes a chain-wide row with a null
    // F_SHOPID, which is the shared counter the reservations advance.
    void SetCounter(const QString& aId, const QVariant& aShop, int aValue) {
        F->HqExec("insert into T_AUTOID (F_ID, F_SHOPID, F_TYPE, F_VALUE) values (:id, :shop, 1, :value)",
                  {{"id", aId}, {"shop", aShop}, {"value", aValue}});
    }
    // One line per row, ordered by id then shop, which the exact-string expectations below rely
    // on; a null shop prints as NULL.
    QString Counters() { return F->HqRows("T_AUTOID", "F_ID, F_SHOPID, F_VALUE", "F_ID, F_SHOPID"); }

    // Another writer at headquarters: a connection of the calling thread (a server worker in a hook).
    void BumpFromOtherConnection(int aBy) {
        // A separate connection, so its update commits outside the reservation's transaction and
        // is visible to the conditional update that follows.
        db::TSqlConnection other;
        other.Open(F->Hq().Params());
        other.Exec("update T_AUTOID set F_VALUE = F_VALUE + :by where F_ID = 'T_MEMBERBYTIME'",
                   {{"by", aBy}});
    }

    // Optional so it is built in SetUp after the driver check and destroyed in TearDown.
    std::optional<THqFixture> F;
};

TEST_P(AutoIDHq, ReservesABlockOnTheSharedCounter) {
    SetCounter("T_MEMBERBYTIME", QVariant(), 100);
    SetCounter("T_MEMBERBYTIME", "S1", 500);
    TAutoIDRule rule;
    // The returned value is the last number of the block, 100 + 5 = 105. Only the chain-wide row
    // is advanced; the S1 row at 500 is not touched.
    EXPECT_EQ(rule.GetNewAutoID(ttablename::T_MEMBERBYTIME, 5), 105) << "the caller uses 101 to 105";
    EXPECT_EQ(rule.GetNewAutoID(ttablename::T_MEMBERBYTIME, 1), 106);
    // After blocks of 5 and 1 the shared row reads 100 + 5 + 1 = 106, the same as the last value
    // returned.
    EXPECT_EQ(F->HqValue("select F_VALUE from T_AUTOID where F_SHOPID is null").toInt(), 106);
    EXPECT_EQ(F->HqValue("select F_VALUE from T_AUTOID where F_SHOPID = 'S1'").toInt(), 500)
        << "a shop's counter";
}

TEST_P(AutoIDHq, ANewCounterStartsAboveTheTablesKeys) {
    struct TCase {
        const char* What;
        QList<int> Keys;
        int Count;
        int Expected;
    };
    // With no counter row, the first number follows the table's largest F_AUTOID: the largest of
    // 3, 17 and 9 is 17, so one number gives 18. An empty table counts from 0, so a block of 4
    // ends at 4.
    const TCase cases[] = {
        {"rows up to 17", {3, 17, 9}, 1, 18},
        {"empty table", {}, 1, 1},
        {"empty table, a block", {}, 4, 4},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // Both tables are cleared in each case, so each case seeds its new counter from its own
        // keys only.
        F->HqExec("delete from T_AUTOID");
        F->HqExec("delete from T_MEMBERBYTIME");
        for (int key : c.Keys) {
            F->HqExec("insert into T_MEMBERBYTIME (F_AUTOID, F_MEMBERID, F_GOODSID) values (:k, 'M', 'G')",
                      {{"k", key}});
        }
        TAutoIDRule rule;
        EXPECT_EQ(rule.GetNewAutoID(ttablename::T_MEMBERBYTIME, c.Count), c.Expected);
        // The seeded row stores the block's last number, so the next reservation continues after
        // it.
        EXPECT_EQ(Counters(), QString("F_ID=T_MEMBERBYTIME F_SHOPID=NULL F_VALUE=%1").arg(c.Expected));
    }
}

TEST_P(AutoIDHq, BadReservationsAreRefused) {
    SetCounter("T_MEMBERBYTIME", QVariant(), 100);
    struct TCase {
        std::int32_t Table;
        std::int32_t Count;
        const char* Message;
    };
    // Table 7 is refused as unknown, and counts of zero or below are refused; each case has its
    // own message.
    const TCase cases[] = {{7, 1, "未知的自动编号表序号:7"},
                           {20, 0, "自动编号预留数量无效:0"},
                           {20, -5, "自动编号预留数量无效:-5"}};
    for (const TCase& c : cases) {
        TAutoIDRule rule;
        try {
            rule.GetNewAutoID(c.Table, c.Count);
            ADD_FAILURE() << "not refused: " << c.Table << "," << c.Count;
        } catch (const EShowNuvException& e) {
            // The rule runs remotely, so the server's message arrives behind the remote-error
            // prefix.
            EXPECT_EQ(e.Message(), QString("远程错误:") + QString::fromUtf8(c.Message));
        }
    }
    // A counter cannot be listed twice: the unique key refuses a second row, a chain-wide one included.
    EXPECT_THROW(SetCounter("T_MEMBERBYTIME", QVariant(), 200), db::EDbException);
    // A shop row for the same id is a different key and is accepted.
    SetCounter("T_MEMBERBYTIME", "S1", 200);
    EXPECT_THROW(SetCounter("T_MEMBERBYTIME", "S1", 300), db::EDbException);
    // 100 + 200: the refused inserts left no row behind.
    EXPECT_EQ(F->HqValue("select sum(F_VALUE) from T_AUTOID").toInt(), 300) << "nothing changed";
}

TEST_P(AutoIDHq, ACounterNearTheTopReservesWhatFitsAndThenRefusesWithoutChange) {
    // Seven below the 32-bit maximum, 2147483647.
    SetCounter("T_MEMBERBYTIME", QVariant(), 2147483640);
    TAutoIDRule rule;
    try {
        // Eight would pass 2147483647, so the whole request is refused and nothing is reserved.
        rule.GetNewAutoID(ttablename::T_MEMBERBYTIME, 8);
        ADD_FAILURE() << "no error";
    } catch (const EShowNuvException& e) {
        EXPECT_EQ(e.Message(), "远程错误:计数器 T_MEMBERBYTIME 超出范围，无法再预留 8 个编号");
    }
    // Seven fits exactly: 2147483640 + 7 = 2147483647.
    EXPECT_EQ(rule.GetNewAutoID(ttablename::T_MEMBERBYTIME, 7), 2147483647);
    // At the top, even one more number is refused.
    EXPECT_THROW(rule.GetNewAutoID(ttablename::T_MEMBERBYTIME, 1), EShowNuvException);
    // Read as 64-bit so the stored value is compared without narrowing.
    EXPECT_EQ(F->HqValue("select F_VALUE from T_AUTOID").toLongLong(), 2147483647);
}

TEST_P(AutoIDHq, AReservationBuildsOnAnotherWritersChangeWithoutAnotherRound) {
    SetCounter("T_MEMBERBYTIME", QVariant(), 100);
    // Another writer changes the counter just before the reservation's transaction starts: the one
    // conditional update builds on its change.
    std::atomic<int> rounds{0};
    // The hook sees each SQL text headquarters runs; only the first BEGIN calls the other writer,
    // so a retried transaction would count as a second round.
    F->HqFaults().Set([&](const QString& aSql) {
        if (aSql.startsWith("BEGIN") && ++rounds == 1) BumpFromOtherConnection(7);
    });
    TAutoIDRule rule;
    EXPECT_EQ(rule.GetNewAutoID(ttablename::T_MEMBERBYTIME, 5), 112) << "100, +7 by the other writer, +5";
    // A single BEGIN shows the reservation did not restart its transaction after the other write.
    EXPECT_EQ(rounds, 1);
    EXPECT_EQ(F->HqValue("select F_VALUE from T_AUTOID").toInt(), 112);
}

TEST_P(AutoIDHq, AReservationTheDatabaseRefusesFailsClearlyAndReservesNothing) {
    SetCounter("T_MEMBERBYTIME", QVariant(), 100);
    // Every update of T_AUTOID throws, so the reservation's one update fails inside the database.
    F->HqFaults().Set([&](const QString& aSql) {
        if (aSql.startsWith("update T_AUTOID")) throw db::EDbException("counter blocked");
    });
    TAutoIDRule rule;
    try {
        rule.GetNewAutoID(ttablename::T_MEMBERBYTIME, 5);
        ADD_FAILURE() << "no error";
    } catch (const EShowNuvException& e) {
        // The database's text reaches the caller inside the shown exception.
        EXPECT_TRUE(e.Message().contains("counter blocked")) << e.Message().toStdString();
    }
    // With the hook cleared the same rule reserves again from the untouched value.
    F->HqFaults().Set(nullptr);
    // Still 100: the failed reservation took no numbers.
    EXPECT_EQ(F->HqValue("select F_VALUE from T_AUTOID").toInt(), 100);
    EXPECT_EQ(rule.GetNewAutoID(ttablename::T_MEMBERBYTIME, 5), 105);
}

TEST_P(AutoIDHq, ConcurrentReservationsNeverShareANumber) {
    constexpr int kThreads = 4;
    constexpr int kCalls = 10;
    constexpr int kCount = 3;
    // An existing counter, and a new one that every worker wants to seed at once.
    for (const int start : {1000, 0}) {
        SCOPED_TRACE(start);
        F->HqExec("delete from T_AUTOID");
        // With start 0 no counter row exists and the expected values count from 0, so every worker
        // races to seed the same new row.
        if (start > 0) SetCounter("T_MEMBERBYTIME", QVariant(), start);
        std::mutex lock;
        QList<int> lasts;
        QStringList errors;
        std::vector<std::thread> threads;
        // Taken on the main thread and passed to each worker, whose TEngineScope makes it current
        // on that thread.
        TEngineContext& engine = Engine();
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                // The shop's engine on another thread: its remote pool lends to several borrowers.
                TEngineScope scope(engine);
                // Four workers with ten reservations of three numbers each: 40 blocks in all.
                for (int i = 0; i < kCalls; ++i) {
                    try {
                        TAutoIDRule rule;
                        const int last = rule.GetNewAutoID(ttablename::T_MEMBERBYTIME, kCount);
                        // lasts and errors are shared by all workers, so each append holds the
                        // lock.
                        std::lock_guard<std::mutex> guard(lock);
                        lasts << last;
                    } catch (const std::exception& e) {
                        std::lock_guard<std::mutex> guard(lock);
                        errors << ExceptionMessage(e);
                    }
                }
            });
        }
        for (auto& thread : threads) thread.join();
        EXPECT_TRUE(errors.isEmpty()) << errors.join("\n").toStdString();
        std::sort(lasts.begin(), lasts.end());
        QList<int> expected;
        // Blocks end at start+3, start+6 and so on up to start+120; a number handed out twice or
        // skipped breaks the sorted comparison.
        for (int i = 1; i <= kThreads * kCalls; ++i) expected << start + i * kCount;
        EXPECT_EQ(lasts, expected) << "every block of three handed out once";
        // The counter ends at start + 4 × 10 × 3 = start + 120, the last block's end.
        EXPECT_EQ(
            Counters(),
            QString("F_ID=T_MEMBERBYTIME F_SHOPID=NULL F_VALUE=%1").arg(start + kThreads * kCalls * kCount));
    }
}

// --- The batch exchange ---------------------------------------------------------------------------------

TDataPacket ShopCounters(std::initializer_list<std::tuple<const char*, const char*, int>> aRows) {
    // Builds a shop-side T_AUTOID packet: each row gets F_TYPE 1, format F%05d and a fixed remark,
    // and a null shop pointer becomes a null F_SHOPID.
    TDataPacket packet(
        {TFieldDef("F_ID", TFieldType::String, 50), TFieldDef("F_SHOPID", TFieldType::String, 10),
         TFieldDef("F_TYPE", TFieldType::Integer), TFieldDef("F_VALUE", TFieldType::Integer),
         TFieldDef("F_FORMAT", TFieldType::String, 200), TFieldDef("F_REMARK", TFieldType::String, 100)});
    for (const auto& [id, shop, value] : aRows) {
        packet.AddRow({QString::fromLatin1(id),
                       shop ? dataset::TValue(QString::fromLatin1(shop)) : dataset::TValue(), 1, value,
                       "F%05d", "计数"});
    }
    return packet;
}

TEST_P(AutoIDHq, BatchExchangeLetsTheLargerValueWinOnBothSides) {
    SetCounter("T_A", "S1", 40);
    SetCounter("T_B", QVariant(), 60);
    SetCounter("T_HQONLY", QVariant(), 7);
    SetCounter("T_OTHERSHOP", "S2", 99);
    const QStringList fields{"F_ID", "F_SHOPID", "F_VALUE"};
    // One rule object across all steps, so its memory of what each shop was last answered carries
    // from one exchange to the next.
    TBatchSynServerRule rule;
    // Starting outputs that are non-zero and non-empty show that the call overwrites both.
    std::int32_t errorCount = 5;
    QString message = "old";

    // First exchange of this server run: headquarters answers all of the shop's and the shared counters.
    TPacketVariant answer = rule.BatchSynAutoID(
        "S1", ShopCounters({{"T_A", "S1", 50}, {"T_B", nullptr, 55}, {"T_SHOPONLY", "S1", 3}}), errorCount,
        message);
    EXPECT_EQ(errorCount, 0);
    EXPECT_EQ(message, "");
    QStringList rows = PacketRows(answer, fields).split('\n');
    rows.sort();
    // The larger value wins per row: T_A's 50 beats 40 and T_B's 60 beats 55. T_HQONLY and
    // T_SHOPONLY both appear, and S2's counter is left out.
    EXPECT_EQ(rows.join('\n'), "T_A|S1|50\nT_B|NULL|60\nT_HQONLY|NULL|7\nT_SHOPONLY|S1|3");
    // Headquarters took T_A's 50, added T_SHOPONLY and kept its own larger T_B.
    EXPECT_EQ(Counters(),
              "F_ID=T_A F_SHOPID=S1 F_VALUE=50\nF_ID=T_B F_SHOPID=NULL F_VALUE=60\n"
              "F_ID=T_HQONLY F_SHOPID=NULL F_VALUE=7\nF_ID=T_OTHERSHOP F_SHOPID=S2 F_VALUE=99\n"
              "F_ID=T_SHOPONLY F_SHOPID=S1 F_VALUE=3");
    EXPECT_EQ(F->HqValue("select F_FORMAT from T_AUTOID where F_ID = 'T_SHOPONLY'").toString(), "F%05d")
        << "a new counter comes with its type, format and remark";

    // Nothing changed on either side: nothing to send back.
    answer = rule.BatchSynAutoID("S1", std::nullopt, errorCount, message);
    EXPECT_EQ(errorCount, 0);
    // No row differs from what S1 was last answered, so there is no answer.
    EXPECT_EQ(answer, std::nullopt);

    // A counter that moved on at headquarters comes back alone.
    F->HqExec("update T_AUTOID set F_VALUE = 70 where F_ID = 'T_B'");
    answer = rule.BatchSynAutoID("S1", std::nullopt, errorCount, message);
    // Only T_B differs from what S1 last received.
    EXPECT_EQ(PacketRows(answer, fields), "T_B|NULL|70");

    // The shop's own newer value is not sent back to it.
    answer = rule.BatchSynAutoID("S1", ShopCounters({{"T_A", "S1", 80}}), errorCount, message);
    // The shop's 80 is saved, and since S1 sent it, it is not sent back to S1.
    EXPECT_EQ(answer, std::nullopt);
    EXPECT_EQ(F->HqValue("select F_VALUE from T_AUTOID where F_ID = 'T_A'").toInt(), 80);

    // Another shop's first exchange gets its own and the shared counters.
    answer = rule.BatchSynAutoID("S2", std::nullopt, errorCount, message);
    rows = PacketRows(answer, fields).split('\n');
    rows.sort();
    EXPECT_EQ(rows.join('\n'), "T_B|NULL|70\nT_HQONLY|NULL|7\nT_OTHERSHOP|S2|99");
}

TEST_P(AutoIDHq, AFailedSaveAtHeadquartersReportsItsErrorAndKeepsTheShopsMemory) {
    SetCounter("T_A", "S1", 40);
    TBatchSynServerRule rule;
    std::int32_t errorCount = -1;
    QString message;
    // A first exchange fills S1's memory before the save is made to fail.
    ASSERT_TRUE(rule.BatchSynAutoID("S1", std::nullopt, errorCount, message));

    // Each driver needs its own trigger syntax; both abort any update of T_AUTOID with the same
    // text.
    if (GetParam() == db::TDriverKind::SQLite) {
        F->Hq().ExecNative(
            "create trigger T_AUTOID_BLOCK before update on T_AUTOID begin select raise(abort, 'counter "
            "blocked'); end");
    } else {
        F->Hq().ExecNative(
            "create function nuv_block() returns trigger as $$ begin raise exception 'counter blocked'; "
            "end $$ language plpgsql");
        F->Hq().ExecNative(
            "create trigger T_AUTOID_BLOCK before update on T_AUTOID for each row execute function "
            "nuv_block()");
    }
    const TPacketVariant answer =
        rule.BatchSynAutoID("S1", ShopCounters({{"T_A", "S1", 50}}), errorCount, message);
    // The failed save answers nothing and leaves errorCount as it was; the error comes back in
    // message only.
    EXPECT_EQ(answer, std::nullopt);
    EXPECT_EQ(errorCount, -1);
    EXPECT_TRUE(message.contains("counter blocked")) << message.toStdString();
    EXPECT_EQ(F->HqValue("select F_VALUE from T_AUTOID").toInt(), 40);

    // The memory of the last exchange is unchanged: headquarters' own later change still comes back.
    if (GetParam() == db::TDriverKind::SQLite) {
        F->Hq().ExecNative("drop trigger T_AUTOID_BLOCK");
    } else {
        F->Hq().ExecNative("drop trigger T_AUTOID_BLOCK on T_AUTOID");
    }
    // 45 differs from the 40 that S1 was last answered, so it comes back, which shows the failed
    // exchange did not overwrite that memory.
    F->HqExec("update T_AUTOID set F_VALUE = 45");
    EXPECT_EQ(PacketRows(rule.BatchSynAutoID("S1", std::nullopt, errorCount, message), {"F_ID", "F_VALUE"}),
              "T_A|45");
}

TEST_P(AutoIDHq, TheShopsCountersAndItsLocalSave) {
    F->Shop().Exec(
        "insert into T_AUTOID (F_ID, F_SHOPID, F_TYPE, F_VALUE) values ('T_A', 'S1', 1, 5), "
        "('T_B', NULL, 1, 6), ('T_C', 'S2', 1, 7)");
    TBatchSynServerRule rule;
    // Reads the shop database: S1's rows and chain-wide rows, without S2's T_C.
    const TPacketVariant local = rule.GetLocalAutoID("S1");
    EXPECT_EQ(PacketRows(local, {"F_ID", "F_VALUE"}), "T_A|5\nT_B|6");

    // A memory dataset turns one edited row into a delta that SaveDataToLocal applies to the named
    // table.
    dataset::TMemDataSet cds;
    cds.SetData(*local);
    ASSERT_TRUE(cds.Locate(u"F_ID", dataset::TValue("T_B")));
    cds.Edit();
    cds.FieldByName(u"F_VALUE").SetAsInteger(66);
    cds.Post();
    std::int32_t errorCount = 5;
    QString message = "old";
    rule.SaveDataToLocal(cds.Delta(), "T_AUTOID", errorCount, message);
    EXPECT_EQ(errorCount, 0);
    EXPECT_EQ(message, "");
    EXPECT_EQ(F->Shop().SelectOne("select F_VALUE from T_AUTOID where F_ID = 'T_B'").toInt(), 66);
}

TEST_P(AutoIDHq, ConcurrentExchangesOfNewCountersLeaveOneRowEachAtTheHighestValue) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 5;
    TEngineContext& engine = Engine();
    // Several rounds, each from an empty table, give the racing inserts of the same new rows more
    // chances to collide.
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        F->HqExec("delete from T_AUTOID");
        std::mutex lock;
        QStringList errors;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // t is captured by value, so each worker sends values of its own.
            threads.emplace_back([&, t] {
                TEngineScope scope(engine);
                try {
                    // Every thread makes the same new counters, each with values of its own.
                    TBatchSynServerRule rule;
                    std::int32_t errorCount = -1;
                    QString message;
                    rule.BatchSynAutoID(
                        "S1",
                        ShopCounters(
                            {{"T_N1", "S1", 10 + t}, {"T_N2", "S1", 20 - t}, {"T_N3", "S1", 30 + t}}),
                        errorCount, message);
                    // A non-zero errorCount becomes an exception, so it is collected with the
                    // others.
                    if (errorCount != 0) throw ENuvException(message);
                } catch (const std::exception& e) {
                    std::lock_guard<std::mutex> guard(lock);
                    errors << ExceptionMessage(e);
                }
            });
        }
        for (auto& thread : threads) thread.join();
        EXPECT_TRUE(errors.isEmpty()) << errors.join("\n").toStdString();
        // For each counter the largest value sent wins, in one row: T_N1 is 10 + 3 = 13, T_N2 is
        // 20 - 0 = 20, and T_N3 is 30 + 3 = 33.
        EXPECT_EQ(Counters(), QString("F_ID=T_N1 F_SHOPID=S1 F_VALUE=%1\nF_ID=T_N2 F_SHOPID=S1 F_VALUE=20\n"
                                      "F_ID=T_N3 F_SHOPID=S1 F_VALUE=%2")
                                  .arg(10 + kThreads - 1)
                                  .arg(30 + kThreads - 1));
    }
}

// Each test runs once per driver and is named by DriverTestName.
INSTANTIATE_TEST_SUITE_P(Hq, AutoIDHq,
                         ::testing::Values(db::TDriverKind::SQLite, db::TDriverKind::PostgreSQL),
                         [](const auto& aInfo) { return std::string(DriverTestName(aInfo.param)); });

// --- A hostile shop's exchange, through the server as a shop session confined to S01 ----------------------

class CounterExchangeHostile : public ::testing::TestWithParam<db::TDriverKind> {};

TEST_P(CounterExchangeHostile, RowsBeyondTheShopsNumberingAreRefusedOneByOneAndTheRestGoThrough) {
    NUV_REQUIRE_BACKEND(GetParam());
    TempDir logDir;
    ScopedCwd cwd(logDir.Path());
    // The sync log is written under the temporary working directory, so the test can read it at
    // the end.
    TNuvLogger::InitSynLog();
    constexpr std::int64_t kMaxRaise = 1000;
    // The ceiling leaves kMaxRaise numbers below the 32-bit maximum: 2147483647 - 1000 =
    // 2147482647.
    constexpr std::int64_t kCeiling = 2147483647 - kMaxRaise;
    // Sent is the value in the packet, After is headquarters' value afterwards, and Refused says
    // whether the log names the counter. Seven rows are refused; T_NEARTOP moves by 10 to exactly
    // the ceiling and is kept.
    const struct {
        const char* Id;
        const char* Shop;  // nullptr: chain-wide
        std::int64_t Sent;
        std::int64_t After;  // -1: no such row afterwards
        bool Refused;
        bool LongFormat = false;
    } cases[] = {
        {"T_MEMBERBYTIME", nullptr, 2147483647, 100, true},  // would use up every shop's numbers
        {"T_CHAIN", nullptr, 60, 50, true},                  // even a small step: not the shop's
        {"T_NEWCHAIN", nullptr, 5, -1, true},
        {"T_OWN", "S01", 40 + kMaxRaise, 40 + kMaxRaise, false},  // as far as one exchange may
        {"T_STEP", "S01", 5000 + kMaxRaise + 1, 5000, true},      // one further
        {"T_NEARTOP", "S01", kCeiling, kCeiling, false},
        {"T_NEWTOP", "S01", kCeiling + 1, -1, true},  // a new counter that leaves no room
        {"T_NEWOWN", "S01", 77, 77, false},
        {"T_CASE", "s01", 5, -1, true},        // another spelling of the shop is another shop
        {"T_LONG", "S01", 5, -1, true, true},  // a format longer than the column
        {"T_LOW", "S01", 3, 500, false},       // below headquarters: nothing to take, nothing refused
    };
    {
        // Started later, so the raise limit and the seeded rows are in place before the server
        // serves calls.
        THqFixture env(GetParam(), THqFixture::TStart::Later);
        env.Config().MaxAutoIDRaise = static_cast<int>(kMaxRaise);
        const auto set = [&](const char* aId, const QVariant& aShop, std::int64_t aValue) {
            env.HqExec("insert into T_AUTOID (F_ID, F_SHOPID, F_TYPE, F_VALUE) values (:id, :shop, 1, :v)",
                       {{"id", aId}, {"shop", aShop}, {"v", static_cast<qlonglong>(aValue)}});
        };
        set("T_MEMBERBYTIME", QVariant(), 100);
        set("T_CHAIN", QVariant(), 50);
        set("T_OWN", "S01", 40);
        set("T_NEARTOP", "S01", kCeiling - 10);
        set("T_STEP", "S01", 5000);
        set("T_LOW", "S01", 500);
        set("T_OTHER", "S02", 7);
        env.StartServer();

        // F_VALUE is 64-bit and F_FORMAT 1000 wide here, so values past the 32-bit range and an
        // overlong format reach the server as sent.
        TDataPacket sent(
            {TFieldDef("F_ID", TFieldType::String, 50), TFieldDef("F_SHOPID", TFieldType::String, 10),
             TFieldDef("F_TYPE", TFieldType::Integer), TFieldDef("F_VALUE", TFieldType::LargeInt),
             TFieldDef("F_FORMAT", TFieldType::String, 1000),
             TFieldDef("F_REMARK", TFieldType::String, 100)});
        for (const auto& c : cases)
            sent.AddRow({QString::fromLatin1(c.Id),
                         c.Shop ? dataset::TValue(QString::fromLatin1(c.Shop)) : dataset::TValue(), 1,
                         dataset::TValue(c.Sent), c.LongFormat ? QString(300, u'x') : QString("F%05d"),
                         "计数"});

        // A raw client on the fixture's port that calls the rule by name with wire values.
        TRawShop shop(env.Port());
        ASSERT_TRUE(shop.Connect().ok());
        nuv::wire::ExecuteReply reply;
        const grpc::Status s = shop.Execute("TBatchSynServerRule.BatchSynAutoID",
                                            {{"pvShopId", rpc::TRpcValue::FromString("S01")},
                                             {"pvLocalData", rpc::TRpcValue::FromPacket(sent.Encode())}},
                                            &reply);
        ASSERT_TRUE(s.ok()) << Describe(s);
        std::map<std::string, nuv::wire::Value> out;
        for (const auto& p : reply.results()) out[p.name()] = p.value();
        // Refusals are counted per row, so the call as a whole still reports no error.
        EXPECT_EQ(out["oErrorCount"].int32(), 0) << "the exchange as a whole went through";
        const QString message = QString::fromStdString(out["oMessage"].text());
        // The message begins by counting the refused rows: 7, as the cases list.
        EXPECT_TRUE(message.startsWith("总部未接受 7 个计数器：")) << message.toStdString();

        for (const auto& c : cases) {
            SCOPED_TRACE(c.Id);
            const QString where = c.Shop ? QString("F_ID = '%1' and F_SHOPID = '%2'").arg(c.Id, c.Shop)
                                         : QString("F_ID = '%1' and F_SHOPID is null").arg(c.Id);
            const QVariant value = env.HqValue("select F_VALUE from T_AUTOID where " + where);
            // After -1 means the row must not exist, and an invalid QVariant means the query found
            // no row.
            if (c.After < 0) {
                EXPECT_FALSE(value.isValid()) << value.toString().toStdString();
            } else {
                EXPECT_EQ(value.toLongLong(), c.After);
            }
        }
        // S02's row was not in the packet and keeps its 7.
        EXPECT_EQ(env.HqValue("select F_VALUE from T_AUTOID where F_SHOPID = 'S02'").toInt(), 7);

        // Every shop still reserves on the shared counter where it was.
        nuv::wire::ExecuteReply reserved;
        const grpc::Status id = shop.Execute(
            "TAutoIDRule.GetNewAutoID",
            {{"aTable", rpc::TRpcValue::FromInt32(20)}, {"aCount", rpc::TRpcValue::FromInt32(1)}}, &reserved);
        ASSERT_TRUE(id.ok()) << Describe(id);
        // The refused 2147483647 left the shared counter at 100, so one number yields 101.
        EXPECT_EQ(reserved.results(0).value().int32(), 101);
    }
    // Flushed before reading, so every log line is in the files.
    TNuvLogger::Flush();
    QByteArray log;
    for (const QString& name : QDir(logDir.Path() + "/log").entryList(QDir::Files))
        log += ReadFileBytes(logDir.Path() + "/log/" + name);
    TNuvLogger::Shutdown();
    // Only refused rows are logged, each by id, so each case's presence in the log must match
    // Refused.
    for (const auto& c : cases) {
        EXPECT_EQ(log.contains(QByteArray("BatchSynAutoID for shop S01: refused counter \"") + c.Id + "\""),
                  c.Refused)
            << c.Id;
    }
}

INSTANTIATE_TEST_SUITE_P(Hq, CounterExchangeHostile,
                         ::testing::Values(db::TDriverKind::SQLite, db::TDriverKind::PostgreSQL),
                         [](const auto& aInfo) { return std::string(DriverTestName(aInfo.param)); });

}  // namespace
}  // namespace nuv::test
