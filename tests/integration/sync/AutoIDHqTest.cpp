// Automatic IDs at headquarters: the counter reservation (with its retry and bound) and the batch counter
// exchange with its per-shop memory, through the remote forms against a real in-process server.
#include <gtest/gtest.h>

#include <atomic>

#include "HqFixture.h"
#include "platform/dataset/MemDataSet.h"
#include "sync/AutoIDRuleUnt.h"
#include "sync/BatchSynServerRuleUnt.h"
#include "util/NuvException.h"

#include <QThread>

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

namespace nuv::test {
namespace {

using dataset::TDataPacket;
using dataset::TFieldDef;
using dataset::TFieldType;

class AutoIDHq : public ::testing::TestWithParam<db::TDriverKind> {
  protected:
    void SetUp() override {
        if (GetParam() == db::TDriverKind::PostgreSQL) NUV_REQUIRE_PG();
        F.emplace(GetParam());
    }
    void TearDown() override { F.reset(); }

    void SetCounter(const QString& aId, const QVariant& aShop, int aValue) {
        F->HqExec("insert into T_AUTOID (F_ID, F_SHOPID, F_TYPE, F_VALUE) values (:id, :shop, 1, :value)",
                  {{"id", aId}, {"shop", aShop}, {"value", aValue}});
    }
    QString Counters() { return F->HqRows("T_AUTOID", "F_ID, F_SHOPID, F_VALUE", "F_ID, F_SHOPID"); }

    // Another writer at headquarters: a connection of the calling thread (a server worker in a hook).
    void BumpFromOtherConnection(int aBy) {
        db::TSqlConnection other;
        other.Open(F->Hq().Params());
        other.Exec("update T_AUTOID set F_VALUE = F_VALUE + :by where F_ID = 'T_MEMBERBYTIME'",
                   {{"by", aBy}});
    }

    std::optional<THqFixture> F;
};

TEST_P(AutoIDHq, ReservesABlockOnTheSharedCounter) {
    SetCounter("T_MEMBERBYTIME", QVariant(), 100);
    SetCounter("T_MEMBERBYTIME", "S1", 500);
    TAutoIDRule rule;
    EXPECT_EQ(rule.GetNewAutoID(ttablename::T_MEMBERBYTIME, 5), 105) << "the caller uses 101 to 105";
    EXPECT_EQ(rule.GetNewAutoID(ttablename::T_MEMBERBYTIME, 1), 106);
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
    const TCase cases[] = {
        {"rows up to 17", {3, 17, 9}, 1, 18},
        {"empty table", {}, 1, 1},
        {"empty table, a block", {}, 4, 4},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        F->HqExec("delete from T_AUTOID");
        F->HqExec("delete from T_MEMBERBYTIME");
        for (int key : c.Keys) {
            F->HqExec("insert into T_MEMBERBYTIME (F_AUTOID, F_MEMBERID, F_GOODSID) values (:k, 'M', 'G')",
                      {{"k", key}});
        }
        TAutoIDRule rule;
        EXPECT_EQ(rule.GetNewAutoID(ttablename::T_MEMBERBYTIME, c.Count), c.Expected);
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
    const TCase cases[] = {{7, 1, "未知的自动编号表序号:7"},
                           {20, 0, "自动编号预留数量无效:0"},
                           {20, -5, "自动编号预留数量无效:-5"}};
    for (const TCase& c : cases) {
        TAutoIDRule rule;
        try {
            rule.GetNewAutoID(c.Table, c.Count);
            ADD_FAILURE() << "not refused: " << c.Table << "," << c.Count;
        } catch (const EShowNuvException& e) {
            EXPECT_EQ(e.Message(), QString("远程错误:") + QString::fromUtf8(c.Message));
        }
    }
    SetCounter("T_MEMBERBYTIME", QVariant(), 200);
    TAutoIDRule rule;
    EXPECT_THROW(rule.GetNewAutoID(ttablename::T_MEMBERBYTIME, 1), EShowNuvException)
        << "a counter listed twice";
    EXPECT_EQ(F->HqValue("select sum(F_VALUE) from T_AUTOID").toInt(), 300) << "nothing changed";
}

TEST_P(AutoIDHq, AReservationOvertakenByAnotherWriterStartsAgainFromAFreshRead) {
    SetCounter("T_MEMBERBYTIME", QVariant(), 100);
    // Each round saves in a transaction of its own: its start is the moment between the read and the save.
    std::atomic<int> rounds{0};
    F->HqFaults().Set([&](const QString& aSql) {
        if (aSql.startsWith("BEGIN") && ++rounds == 1) BumpFromOtherConnection(7);
    });
    TAutoIDRule rule;
    EXPECT_EQ(rule.GetNewAutoID(ttablename::T_MEMBERBYTIME, 5), 112) << "100, +7 by the other writer, +5";
    EXPECT_EQ(rounds, 2);
    EXPECT_EQ(F->HqValue("select F_VALUE from T_AUTOID").toInt(), 112);
}

TEST_P(AutoIDHq, AReservationGivesUpAfterItsBoundWithAClearError) {
    SetCounter("T_MEMBERBYTIME", QVariant(), 100);
    std::atomic<int> calls{0};
    F->HqFaults().Set([&](const QString& aSql) {
        if (!aSql.startsWith("BEGIN")) return;
        ++calls;
        BumpFromOtherConnection(1);
    });
    TAutoIDRule rule;
    try {
        rule.GetNewAutoID(ttablename::T_MEMBERBYTIME, 5);
        ADD_FAILURE() << "no error";
    } catch (const EShowNuvException& e) {
        EXPECT_TRUE(e.Message().startsWith("远程错误:计数器 T_MEMBERBYTIME 预留编号失败：100 次保存均未成功"))
            << e.Message().toStdString();
    }
    EXPECT_EQ(calls, TAutoIDRule::MaxReservationRounds);
    EXPECT_EQ(F->HqValue("select F_VALUE from T_AUTOID").toInt(), 100 + TAutoIDRule::MaxReservationRounds)
        << "only the other writer's changes";
}

TEST_P(AutoIDHq, ConcurrentReservationsNeverShareANumber) {
    constexpr int kThreads = 4;
    constexpr int kCalls = 10;
    constexpr int kCount = 3;
    // An existing counter, and a new one that every worker wants to seed at once.
    for (const int start : {1000, 0}) {
        SCOPED_TRACE(start);
        F->HqExec("delete from T_AUTOID");
        if (start > 0) SetCounter("T_MEMBERBYTIME", QVariant(), start);
        std::mutex lock;
        QList<int> lasts;
        QStringList errors;
        std::vector<std::thread> threads;
        TEngineContext& engine = Engine();
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                // The shop's engine on another thread: its remote pool lends to several borrowers.
                TEngineScope scope(engine);
                for (int i = 0; i < kCalls; ++i) {
                    try {
                        TAutoIDRule rule;
                        const int last = rule.GetNewAutoID(ttablename::T_MEMBERBYTIME, kCount);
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
        for (int i = 1; i <= kThreads * kCalls; ++i) expected << start + i * kCount;
        EXPECT_EQ(lasts, expected) << "every block of three handed out once";
        EXPECT_EQ(
            Counters(),
            QString("F_ID=T_MEMBERBYTIME F_SHOPID=NULL F_VALUE=%1").arg(start + kThreads * kCalls * kCount));
    }
}

// --- The batch exchange ---------------------------------------------------------------------------------

TDataPacket ShopCounters(std::initializer_list<std::tuple<const char*, const char*, int>> aRows) {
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
    TBatchSynServerRule rule;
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
    EXPECT_EQ(rows.join('\n'), "T_A|S1|50\nT_B|NULL|60\nT_HQONLY|NULL|7\nT_SHOPONLY|S1|3");
    EXPECT_EQ(Counters(),
              "F_ID=T_A F_SHOPID=S1 F_VALUE=50\nF_ID=T_B F_SHOPID=NULL F_VALUE=60\n"
              "F_ID=T_HQONLY F_SHOPID=NULL F_VALUE=7\nF_ID=T_OTHERSHOP F_SHOPID=S2 F_VALUE=99\n"
              "F_ID=T_SHOPONLY F_SHOPID=S1 F_VALUE=3");
    EXPECT_EQ(F->HqValue("select F_FORMAT from T_AUTOID where F_ID = 'T_SHOPONLY'").toString(), "F%05d")
        << "a new counter comes with its type, format and remark";

    // Nothing changed on either side: nothing to send back.
    answer = rule.BatchSynAutoID("S1", std::nullopt, errorCount, message);
    EXPECT_EQ(errorCount, 0);
    EXPECT_EQ(answer, std::nullopt);

    // A counter that moved on at headquarters comes back alone.
    F->HqExec("update T_AUTOID set F_VALUE = 70 where F_ID = 'T_B'");
    answer = rule.BatchSynAutoID("S1", std::nullopt, errorCount, message);
    EXPECT_EQ(PacketRows(answer, fields), "T_B|NULL|70");

    // The shop's own newer value is not sent back to it.
    answer = rule.BatchSynAutoID("S1", ShopCounters({{"T_A", "S1", 80}}), errorCount, message);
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
    ASSERT_TRUE(rule.BatchSynAutoID("S1", std::nullopt, errorCount, message));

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
    F->HqExec("update T_AUTOID set F_VALUE = 45");
    EXPECT_EQ(PacketRows(rule.BatchSynAutoID("S1", std::nullopt, errorCount, message), {"F_ID", "F_VALUE"}),
              "T_A|45");
}

TEST_P(AutoIDHq, TheShopsCountersAndItsLocalSave) {
    F->Shop().Exec(
        "insert into T_AUTOID (F_ID, F_SHOPID, F_TYPE, F_VALUE) values ('T_A', 'S1', 1, 5), "
        "('T_B', NULL, 1, 6), ('T_C', 'S2', 1, 7)");
    TBatchSynServerRule rule;
    const TPacketVariant local = rule.GetLocalAutoID("S1");
    EXPECT_EQ(PacketRows(local, {"F_ID", "F_VALUE"}), "T_A|5\nT_B|6");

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

INSTANTIATE_TEST_SUITE_P(Hq, AutoIDHq,
                         ::testing::Values(db::TDriverKind::SQLite, db::TDriverKind::PostgreSQL),
                         [](const auto& aInfo) { return std::string(DriverTestName(aInfo.param)); });

}  // namespace
}  // namespace nuv::test
