// The fleet's figures in a real headquarters database (SQLite and PostgreSQL): instances that flush the
// same rows at the same moment both count, the newer last call and error win, the shops' reports become
// the hours' backlog, the history and the records read back, old figures go; and a shop's status report
// through the real server writes only that shop's row.
#include "HqFixture.h"
#include "RawShop.h"
#include "TestDatabase.h"
#include "hq/HqFleetStoreUnt.h"
#include "hq/HqRegistryUnt.h"
#include "hq/HqServerUnt.h"
#include "util/NuvClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace nuv::test {
namespace {

using hq::THqFleetBatch;
using hq::THqShopDelta;

const QDateTime kHour(QDate(2026, 3, 1), QTime(10, 0));

class HqFleetStore : public ::testing::TestWithParam<db::TDriverKind> {
  protected:
    void SetUp() override {
        NUV_REQUIRE_BACKEND(GetParam());
        FDatabase = std::make_unique<TTestDatabase>(GetParam());
        FDatabase->CreateSchema(schema::TRole::Hq);
        FConn = FDatabase->Connect();
    }
    QVariant Value(const QString& aSql) { return FConn->SelectOne(aSql); }

    std::unique_ptr<TTestDatabase> FDatabase;
    std::unique_ptr<db::TSqlConnection> FConn;
};

// One take of a shop: a call a minute from aFirst for aMinutes, every third one failed, last heard of at
// aSeen from aComputer.
THqShopDelta Take(const QString& aShop, const QDateTime& aFirst, int aMinutes, const QDateTime& aSeen,
                  const QString& aComputer) {
    THqShopDelta d;
    d.ShopID = aShop;
    for (int m = 0; m < aMinutes; ++m) d.Minutes[aFirst.addSecs(60 * m)] = {1, m % 3 == 0 ? 1 : 0, 1};
    d.LastSeen = aSeen;
    d.Computer = aComputer;
    d.Version = QStringLiteral("2.0");
    d.Errors.push_back({QStringLiteral("it failed"), 1, aSeen, aSeen});
    return d;
}

TEST_P(HqFleetStore, InstancesFlushingTheSameRowsAtOnceBothCount) {
    constexpr int kFlushes = 15;
    std::atomic<int> ready{0};
    std::atomic<int> failed{0};
    const auto instance = [&](const QString& aName, int aOffsetSeconds) {
        try {
            const std::unique_ptr<db::TSqlConnection> conn = FDatabase->Connect();
            ++ready;
            while (ready.load() < 2) std::this_thread::yield();
            for (int i = 0; i < kFlushes; ++i) {
                THqFleetBatch batch;
                const QDateTime seen = kHour.addSecs(60 * i + aOffsetSeconds);
                batch.Add({Take(QStringLiteral("S01"), kHour, 10, seen, aName + QStringLiteral("-PC")),
                           Take(QStringLiteral("S02"), kHour.addSecs(3300), 10, seen,
                                aName + QStringLiteral("-PC"))});
                hq::THqInstanceRow row;
                row.Name = aName;
                row.Started = kHour;
                row.LastFlush = seen;
                row.Sessions = i;
                hq::WriteFleetBatch(*conn, batch, row);
            }
        } catch (const std::exception& e) {
            ++failed;
            ADD_FAILURE() << aName.toStdString() << ": " << e.what();
        }
    };
    std::thread a(instance, QStringLiteral("hq-a"), 0);
    std::thread b(instance, QStringLiteral("hq-b"), 30);
    a.join();
    b.join();
    ASSERT_EQ(failed.load(), 0);

    // Ten calls a flush, fifteen flushes, two instances: every one counted once.
    EXPECT_EQ(Value(QStringLiteral("select sum(F_CALLS) from T_HQ_FLEETHOUR where F_SHOPID = 'S01'")).toInt(),
              2 * kFlushes * 10);
    // S02's minutes straddle the hour: 55..59 in one hour, 00..04 in the next.
    EXPECT_EQ(Value(QStringLiteral("select count(*) from T_HQ_FLEETHOUR where F_SHOPID = 'S02'")).toInt(), 2);
    EXPECT_EQ(Value(QStringLiteral("select sum(F_CHECKOUTS) from T_HQ_FLEETHOUR")).toInt(),
              2 * 2 * kFlushes * 10);
    EXPECT_EQ(
        Value(QStringLiteral("select sum(F_ERRORS) from T_HQ_FLEETRECENT where F_SHOPID = 'S01'")).toInt(),
        2 * kFlushes * 4);
    // The last call is hq-b's (thirty seconds after hq-a's last), and so are the computer and instance.
    EXPECT_EQ(FConn
                  ->FromDbValue(
                      Value(QStringLiteral("select F_LASTSEEN from T_HQ_SHOPSEEN where F_SHOPID = 'S01'")),
                      db::TColumnKind::DateTime)
                  .toDateTime(),
              kHour.addSecs(60 * (kFlushes - 1) + 30));
    EXPECT_EQ(Value(QStringLiteral("select F_INSTANCE from T_HQ_SHOPSEEN where F_SHOPID = 'S01'")).toString(),
              QStringLiteral("hq-b"));
    EXPECT_EQ(Value(QStringLiteral("select F_COMPUTER from T_HQ_SHOPSEEN where F_SHOPID = 'S01'")).toString(),
              QStringLiteral("hq-b-PC"));
    EXPECT_EQ(Value(QStringLiteral("select sum(F_COUNT) from T_HQ_SHOPERROR where F_SHOPID = 'S01'")).toInt(),
              2 * kFlushes);
    EXPECT_EQ(Value(QStringLiteral("select count(*) from T_HQ_INSTANCE")).toInt(), 2);
    EXPECT_EQ(Value(QStringLiteral("select F_SESSIONS from T_HQ_INSTANCE where F_NAME = 'hq-a'")).toInt(),
              kFlushes - 1);

    // An older batch that comes late (a flush retried after an outage) adds its counts but leaves the
    // newer last call alone.
    THqFleetBatch late;
    late.Add({Take(QStringLiteral("S01"), kHour, 1, kHour, QStringLiteral("OLD-PC"))});
    hq::THqInstanceRow row;
    row.Name = QStringLiteral("hq-a");
    hq::WriteFleetBatch(*FConn, late, row);
    EXPECT_EQ(Value(QStringLiteral("select sum(F_CALLS) from T_HQ_FLEETHOUR where F_SHOPID = 'S01'")).toInt(),
              2 * kFlushes * 10 + 1);
    EXPECT_EQ(Value(QStringLiteral("select F_COMPUTER from T_HQ_SHOPSEEN where F_SHOPID = 'S01'")).toString(),
              QStringLiteral("hq-b-PC"));
}

TEST_P(HqFleetStore, ReportsHistoryRecordsAndPruning) {
    const QDateTime now = kHour.addSecs(40 * 60);  // 10:40
    // The figures of the day so far: S01 at 9 and 10 o'clock, S02 at 10.
    THqFleetBatch batch;
    batch.Add(
        {Take(QStringLiteral("S01"), kHour.addSecs(-3600), 3, kHour.addSecs(-3500), QStringLiteral("PC-1")),
         Take(QStringLiteral("S01"), now.addSecs(-20 * 60), 5, now.addSecs(-60), QStringLiteral("PC-1")),
         Take(QStringLiteral("S02"), now.addSecs(-3 * 60), 2, now.addSecs(-100), QStringLiteral("PC-2"))});
    hq::THqInstanceRow row;
    row.Name = QStringLiteral("hq-a");
    row.LastFlush = now;
    hq::WriteFleetBatch(*FConn, batch, row);

    // Reports: S01 had 5 waiting (the oldest ten minutes) and then 2; S02 3.
    const auto report = [&](const char* aShop, const QDateTime& aAt, int aWaiting, int aOldestAgo) {
        FConn->Exec(QStringLiteral("delete from T_HQ_SHOPREPORT where F_SHOPID = :s"),
                    {{QStringLiteral("s"), QString::fromLatin1(aShop)}});
        FConn->Exec(
            QStringLiteral("insert into T_HQ_SHOPREPORT (F_SHOPID, F_REPORTEDAT, F_WAITING, F_OLDESTWAITING) "
                           "values (:s, :at, :w, :o)"),
            {{QStringLiteral("s"), QString::fromLatin1(aShop)},
             {QStringLiteral("at"), aAt},
             {QStringLiteral("w"), aWaiting},
             {QStringLiteral("o"), aOldestAgo < 0 ? QVariant() : QVariant(aAt.addSecs(-aOldestAgo))}});
    };
    report("S01", now.addSecs(-600), 5, 600);
    report("S02", now.addSecs(-300), 3, 60);
    QDateTime since = hq::SampleShopReports(*FConn, kHour.addSecs(-7200));
    EXPECT_EQ(since, now.addSecs(-300));
    report("S01", now.addSecs(-60), 2, 30);
    since = hq::SampleShopReports(*FConn, since.addSecs(-60));
    // Read again from further back: nothing changes.
    since = hq::SampleShopReports(*FConn, kHour.addSecs(-7200));
    EXPECT_EQ(since, now.addSecs(-60));
    EXPECT_EQ(
        Value(QStringLiteral("select F_WAITING from T_HQ_FLEETHOUR where F_SHOPID = 'S01' and F_CALLS = 5"))
            .toInt(),
        5);

    const std::vector<hq::THqHistoryPoint> fleet =
        hq::ReadHistory(*FConn, QString(), kHour.addSecs(-2 * 3600), kHour);
    ASSERT_EQ(fleet.size(), 3u);
    EXPECT_EQ(fleet[0].Calls, 0);
    EXPECT_EQ(fleet[0].Waiting, -1);
    EXPECT_EQ(fleet[1].Calls, 3);
    EXPECT_EQ(fleet[2].Calls, 7);
    EXPECT_EQ(fleet[2].Checkouts, 7);
    EXPECT_EQ(fleet[2].Waiting, 8);
    EXPECT_EQ(fleet[2].LagSeconds, 600);
    const std::vector<hq::THqHistoryPoint> s02 =
        hq::ReadHistory(*FConn, QStringLiteral("S02"), kHour.addSecs(-3600), kHour);
    ASSERT_EQ(s02.size(), 2u);
    EXPECT_EQ(s02[0].Calls, 0);
    EXPECT_EQ(s02[1].Calls, 2);
    EXPECT_EQ(s02[1].Waiting, 3);

    const std::map<QString, hq::THqShopRecord> records = hq::ReadFleetRecords(*FConn, now);
    ASSERT_EQ(records.size(), 2u);
    const hq::THqShopRecord& s01 = records.at(QStringLiteral("S01"));
    // The last hour holds the five calls of twenty minutes ago, not those of nine o'clock; today both.
    EXPECT_EQ(s01.CallsLastHour, 5);
    EXPECT_EQ(s01.ErrorsLastHour, 2);
    EXPECT_EQ(s01.CheckoutsToday, 8);
    EXPECT_EQ(s01.LastSeen, now.addSecs(-60));
    EXPECT_EQ(s01.LastSeenBy, QStringLiteral("hq-a"));
    EXPECT_EQ(s01.Computer, QStringLiteral("PC-1"));
    EXPECT_EQ(s01.LastError, QStringLiteral("it failed"));
    EXPECT_EQ(s01.Waiting, 2);
    EXPECT_EQ(s01.OldestWaiting, now.addSecs(-90));
    const std::vector<hq::THqShopErrorRow> errors = hq::ReadShopErrors(*FConn, QStringLiteral("S01"), 10);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].LastAt, now.addSecs(-60));
    EXPECT_EQ(errors[0].Instance, QStringLiteral("hq-a"));
    ASSERT_EQ(hq::ReadInstances(*FConn).size(), 1u);

    // Nine days on, with eight kept: the hours, errors, five minutes and the silent instance go.
    hq::PruneFleetFigures(*FConn, now.addDays(9), 8);
    for (const char* table : {"T_HQ_FLEETHOUR", "T_HQ_FLEETRECENT", "T_HQ_SHOPERROR", "T_HQ_INSTANCE"})
        EXPECT_EQ(Value(QStringLiteral("select count(*) from %1").arg(QLatin1String(table))).toInt(), 0)
            << table;
    // What a shop is, is kept: its last call and report.
    EXPECT_EQ(Value(QStringLiteral("select count(*) from T_HQ_SHOPSEEN")).toInt(), 2);
}

INSTANTIATE_TEST_SUITE_P(Databases, HqFleetStore,
                         ::testing::Values(db::TDriverKind::SQLite, db::TDriverKind::PostgreSQL),
                         [](const auto& aInfo) { return std::string(DriverTestName(aInfo.param)); });

class HqShopReport : public ::testing::TestWithParam<db::TDriverKind> {};

// A shop's report through the real server: kept as the shop's row, stamped by headquarters; another
// shop's id and a job list out of shape are refused.
TEST_P(HqShopReport, TheShopReportsItselfOnly) {
    NUV_REQUIRE_BACKEND(GetParam());
    THqFixture env(GetParam(), THqFixture::TStart::Later);
    env.Config().ChainUsers.clear();
    env.StartServer();
    TRawShop shop(env.Port());
    ASSERT_TRUE(shop.Connect().ok());
    const QString jobs = QStringLiteral(
        R"([{"job":"SynBusinessData","at":"2026-03-01 10:00:00","ms":1200,"ok":false,"error":"连接断开"},)"
        R"({"job":"UploadRoomState","at":"2026-03-01 10:00:05","ms":30,"ok":true}])");
    const auto send = [&](const QString& aShop, int aWaiting, int aOldest, const QString& aJobs,
                          const QString& aVersion = QStringLiteral("1.0.0.1")) {
        return shop.Execute("TShopStatusRule.ReportStatus",
                            {{"aShopID", rpc::TRpcValue::FromString(aShop)},
                             {"aWaiting", rpc::TRpcValue::FromInt32(aWaiting)},
                             {"aOldestWaitingSeconds", rpc::TRpcValue::FromInt32(aOldest)},
                             {"aJobs", rpc::TRpcValue::FromString(aJobs)},
                             {"aVersion", rpc::TRpcValue::FromString(aVersion)}});
    };
    const QDateTime before = Clock().Now();
    const grpc::Status ok = send(QStringLiteral("S01"), 7, 600, jobs);
    ASSERT_TRUE(ok.ok()) << Describe(ok);
    const hq::THqShopReportRow row = hq::ReadShopReport(env.Hq(), QStringLiteral("S01"));
    EXPECT_EQ(row.Waiting, 7);
    EXPECT_GE(row.ReportedAt, before.addSecs(-1));
    EXPECT_LE(row.ReportedAt, Clock().Now().addSecs(1));
    EXPECT_EQ(row.OldestWaiting.secsTo(row.ReportedAt), 600);
    EXPECT_TRUE(row.Jobs.contains(QStringLiteral(R"("error":"连接断开")"))) << row.Jobs.toStdString();
    EXPECT_EQ(row.Version, QStringLiteral("1.0.0.1"));
    // A second report replaces the first.
    ASSERT_TRUE(send(QStringLiteral("S01"), 0, -1, QString()).ok());
    EXPECT_EQ(hq::ReadShopReport(env.Hq(), QStringLiteral("S01")).Waiting, 0);
    EXPECT_FALSE(hq::ReadShopReport(env.Hq(), QStringLiteral("S01")).OldestWaiting.isValid());
    EXPECT_TRUE(hq::ReadShopReport(env.Hq(), QStringLiteral("S01")).Jobs.isEmpty());

    const grpc::Status other = send(QStringLiteral("S02"), 1, 1, jobs);
    EXPECT_FALSE(other.ok());
    EXPECT_EQ(
        env.HqValue(QStringLiteral("select count(*) from T_HQ_SHOPREPORT where F_SHOPID = 'S02'")).toInt(),
        0);
    const grpc::Status garbled = send(QStringLiteral("S01"), 1, 1, QStringLiteral("<jobs/>"));
    EXPECT_FALSE(garbled.ok());
    EXPECT_NE(Describe(garbled).find("aJobs"), std::string::npos) << Describe(garbled);
    for (const QString& version : {QString(51, QLatin1Char('9')), QStringLiteral("1.0\n<script>")}) {
        const grpc::Status refused = send(QStringLiteral("S01"), 1, 1, jobs, version);
        EXPECT_FALSE(refused.ok());
        EXPECT_NE(Describe(refused).find("aVersion"), std::string::npos) << Describe(refused);
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, HqShopReport,
                         ::testing::Values(db::TDriverKind::SQLite, db::TDriverKind::PostgreSQL),
                         [](const auto& aInfo) { return std::string(DriverTestName(aInfo.param)); });

}  // namespace
}  // namespace nuv::test
