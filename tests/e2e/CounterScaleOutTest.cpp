// Two nuvhq processes on one PostgreSQL database, as behind a load balancer: both start at once on a
// database whose counters an earlier version listed twice (one merges them, the other finds nothing to
// do), then shops on both reserve numbers on a new counter and exchange new counters at the same moment,
// trial after trial: no number is handed out twice and every counter has one row.
#include "HqFixture.h"
#include "ProgramRun.h"
#include "RawShop.h"
#include "TestDatabase.h"
#include "TestSupport.h"
#include "hq/HqConfigUnt.h"
#include "hq/HqRegistryUnt.h"
#include "platform/dataset/DataPacket.h"
#include "rpc.grpc.pb.h"

#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace nuv::test {
namespace {

// Two servers with four shops each give eight concurrent shops; kTrials repeats the race so that
// an ordering which only sometimes collides gets many chances to appear.
constexpr int kInstances = 2;
constexpr int kShopsPerInstance = 4;
constexpr int kTrials = 15;

// Process owns the running server; Port is parsed from its startup banner; Err keeps the standard
// error read once, right after that banner.
struct TInstance {
    std::unique_ptr<QProcess> Process;
    int Port = 0;
    QString Err;
};

rpc::TRpcValue Int(std::int32_t aValue) {
    return rpc::TRpcValue::FromInt32(aValue);
}

// Runs aCall on kShopsPerInstance shops of each instance, every one connected before the first starts.
void OnEveryShopAtOnce(const std::vector<TInstance>& aInstances,
                       const std::function<void(TRawShop& aShop, int aIndex)>& aCall) {
    // The instance for thread i is chosen by i % kInstances, not by aInstances.size(), so with two
    // instances even threads use the first server and odd threads the second.
    const int shops = static_cast<int>(aInstances.size()) * kShopsPerInstance;
    // Every thread reaches the barrier after Connect, even when the connection failed; otherwise
    // the remaining threads would wait forever.
    std::barrier start(shops);
    std::vector<std::thread> threads;
    for (int i = 0; i < shops; ++i) {
        threads.emplace_back([&, i] {
            TRawShop shop(aInstances[static_cast<std::size_t>(i % kInstances)].Port);
            const grpc::Status connected = shop.Connect();
            EXPECT_TRUE(connected.ok()) << Describe(connected);
            start.arrive_and_wait();
            if (connected.ok()) aCall(shop, i);
        });
    }
    // Joining here means every thread has finished writing through its captured references before
    // the caller reads the results.
    for (std::thread& t : threads) t.join();
}

TEST(CounterScaleOut, TwoServersOnOneDatabaseNeverNumberTwiceNorListACounterTwice) {
    NUV_REQUIRE_PG();
    TempDir dir;
    TTestDatabase database(db::TDriverKind::PostgreSQL);
    database.CreateSchema(schema::TRole::Hq);
    auto conn = database.Connect();
    // The counter table as an earlier version left it: no unique key, one counter listed twice.
    conn->QueryRaw("DROP INDEX UX_T_AUTOID_F_ID_F_SHOPID");
    conn->QueryRaw("DROP INDEX UX_T_AUTOID_F_ID");
    // A plain index on the same columns does not reject the two 'T_OLD' rows inserted next.
    conn->QueryRaw("CREATE INDEX IX_T_AUTOID_F_ID_F_SHOPID ON T_AUTOID (F_ID, F_SHOPID)");
    // The two rows carry 100 and 104; the checks below expect the single surviving row to hold
    // 104.
    conn->Exec(
        "insert into T_AUTOID (F_ID, F_SHOPID, F_TYPE, F_VALUE) values ('T_OLD', NULL, 1, 100), "
        "('T_OLD', NULL, 1, 104)");
    conn->Exec("insert into T_SHOP (F_ID, F_NAME) values ('S01', 'one')");
    hq::RegisterComputer(*conn, QString::fromLatin1(THqFixture::kInstallationId), QStringLiteral("S01"),
                         false, QString::fromLatin1(THqFixture::kMiddleWaresKey));

    const QString config = dir.File(QStringLiteral("nuvhq.ini"));
    // Port=0 lets each process take a free port and report it in its banner, so both servers can
    // run side by side.
    WriteFileBytes(config, "[Database]\r\nDriver=PG\r\nDatabase=" + database.HqLocation().toUtf8() +
                               "\r\n[Listen]\r\nHost=127.0.0.1\r\nPort=0\r\nThreads=4\r\n[Auth]\r\n"
                               "MiddleWaresKeys=" +
                               QByteArray(THqFixture::kMiddleWaresKey) + "\r\n");
    hq::AddHqUser(config, QString::fromLatin1(THqFixture::kUser), QString::fromLatin1(THqFixture::kPassword));
    QFile::setPermissions(config, QFile::ReadOwner | QFile::WriteOwner);

    std::vector<TInstance> instances(kInstances);
    for (TInstance& instance : instances) {
        instance.Process = std::make_unique<QProcess>();
        instance.Process->setProcessEnvironment(
            ProgramEnvironment(QString::fromLatin1(THqFixture::kInstallationId)));
        instance.Process->setWorkingDirectory(dir.Path());
        // Both processes are started before either is waited on, so their startup and upgrade
        // overlap.
        instance.Process->start(QStringLiteral(NUVHQ_PATH), {QStringLiteral("--config"), config});
    }
    for (TInstance& instance : instances) {
        ASSERT_TRUE(instance.Process->waitForStarted(10000));
        QString banner;
        // Standard output is read until one full line arrives, or until 30 seconds pass with no
        // output.
        while (!banner.contains(QLatin1Char('\n')) && instance.Process->waitForReadyRead(30000))
            banner += QString::fromUtf8(instance.Process->readAllStandardOutput());
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)\\n")).match(banner);
        // Standard error is read only once, after the banner, so the merge message is seen only if
        // it was written before the listen line.
        instance.Err = QString::fromUtf8(instance.Process->readAllStandardError());
        ASSERT_TRUE(match.hasMatch()) << banner.toStdString() << instance.Err.toStdString();
        instance.Port = match.captured(1).toInt();
    }
    // The destructor stops both servers on every exit after this point, including a failed ASSERT:
    // terminate first, then kill if a process is still running after 15 seconds.
    struct TStop {
        std::vector<TInstance>& Instances;
        ~TStop() {
            for (TInstance& instance : Instances) {
                instance.Process->terminate();
                if (!instance.Process->waitForFinished(15000)) instance.Process->kill();
            }
        }
    } stop{instances};

    // Both upgraded at start; only one found the duplicates.
    const QString merged =
        QStringLiteral("the chain-wide counter T_OLD was listed 2 times (values 104, 100)");
    // Adding the two bools and expecting 1 requires that exactly one server reports the merge.
    EXPECT_EQ(static_cast<int>(instances[0].Err.contains(merged)) +
                  static_cast<int>(instances[1].Err.contains(merged)),
              1)
        << instances[0].Err.toStdString() << "\n"
        << instances[1].Err.toStdString();
    EXPECT_EQ(conn->SelectOne("select count(*) from T_AUTOID where F_ID = 'T_OLD'").toInt(), 1);
    EXPECT_EQ(conn->SelectOne("select F_VALUE from T_AUTOID where F_ID = 'T_OLD'").toInt(), 104);

    // Eight shops times three calls hand out 24 numbers, so the sorted result must be exactly 1
    // through 24.
    constexpr int kCalls = 3;
    const int shops = kInstances * kShopsPerInstance;
    for (int trial = 1; trial <= kTrials; ++trial) {
        SCOPED_TRACE(trial);
        // A new counter, started by shops on both servers at the same moment.
        conn->Exec("delete from T_AUTOID where F_ID = 'T_MEMBERBYTIME'");
        std::mutex lock;
        std::vector<int> numbers;
        OnEveryShopAtOnce(instances, [&](TRawShop& aShop, int) {
            for (int call = 0; call < kCalls; ++call) {
                nuv::wire::ExecuteReply reply;
                const grpc::Status s = aShop.Execute("TAutoIDRule.GetNewAutoID",
                                                     {{"aTable", Int(20)}, {"aCount", Int(1)}}, &reply);
                EXPECT_TRUE(s.ok()) << Describe(s);
                if (!s.ok()) continue;
                // The vector is shared by all eight threads.
                std::lock_guard<std::mutex> guard(lock);
                numbers.push_back(reply.results(0).value().int32());
            }
        });
        std::sort(numbers.begin(), numbers.end());
        std::vector<int> expected(static_cast<std::size_t>(shops * kCalls));
        for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<int>(i) + 1;
        // Comparing the sorted list with 1..N catches both a duplicate and a gap.
        EXPECT_EQ(numbers, expected) << "every number handed out once";
        // Concurrent first use from both servers must still leave a single row.
        EXPECT_EQ(conn->SelectOne("select count(*) from T_AUTOID where F_ID = 'T_MEMBERBYTIME'").toInt(), 1);

        // New counters of the shop, exchanged on both servers at the same moment.
        conn->Exec("delete from T_AUTOID where F_SHOPID = 'S01'");
        OnEveryShopAtOnce(instances, [&](TRawShop& aShop, int aIndex) {
            dataset::TDataPacket rows({{"F_ID", dataset::TFieldType::String, 50},
                                       {"F_SHOPID", dataset::TFieldType::String, 10},
                                       {"F_TYPE", dataset::TFieldType::Integer},
                                       {"F_VALUE", dataset::TFieldType::Integer}});
            for (int c = 1; c <= 3; ++c)
                rows.AddRow({QStringLiteral("T_NEW%1").arg(c), QStringLiteral("S01"), 1, c * 100 + aIndex});
            nuv::wire::ExecuteReply reply;
            const grpc::Status s =
                aShop.Execute("TBatchSynServerRule.BatchSynAutoID",
                              {{"pvShopId", rpc::TRpcValue::FromString(QStringLiteral("S01"))},
                               {"pvLocalData", rpc::TRpcValue::FromPacket(rows.Encode())}},
                              &reply);
            EXPECT_TRUE(s.ok()) << Describe(s);
            // Only a result named oErrorCount is checked, and it must be zero.
            for (const auto& p : reply.results()) {
                if (p.name() == "oErrorCount") {
                    EXPECT_EQ(p.value().int32(), 0);
                }
            }
        });
        for (int c = 1; c <= 3; ++c) {
            const QString where = QStringLiteral("F_ID = 'T_NEW%1' and F_SHOPID = 'S01'").arg(c);
            EXPECT_EQ(conn->SelectOne("select count(*) from T_AUTOID where " + where).toInt(), 1) << c;
            // With eight shops the highest index is 7, so T_NEW1 must end at 107, T_NEW2 at 207
            // and T_NEW3 at 307. The largest value sent is kept whatever order the calls arrived
            // in.
            EXPECT_EQ(conn->SelectOne("select F_VALUE from T_AUTOID where " + where).toInt(),
                      c * 100 + shops - 1)
                << c;
        }
    }
}

}  // namespace
}  // namespace nuv::test
