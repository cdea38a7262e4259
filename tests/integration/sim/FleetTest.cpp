// The fleet driver against an in-process headquarters: a few simulated shops, each with its own folder,
// database and engine context, run their scheduled jobs and cashiers for a few seconds; every checkout
// reaches headquarters and is checked, each shop's business run is on record, and the figures are printed.
#include <gtest/gtest.h>
#include "TestEngine.h"

#include "FleetSetupUnt.h"
#include "FleetUnt.h"
#include "HqFixture.h"

namespace nuv::test {
namespace {

class Fleet : public ::testing::TestWithParam<db::TDriverKind> {
  protected:
    void SetUp() override {
        if (GetParam() == db::TDriverKind::PostgreSQL) NUV_REQUIRE_PG();
        F.emplace(GetParam());
    }
    std::optional<THqFixture> F;
};

TEST_P(Fleet, ShopsUploadAndCheckTheirCheckouts) {
    constexpr int kShops = 3;
    EXPECT_EQ(sim::PrepareFleetHq(F->Hq(), kShops, 10), kShops);
    // A second set-up adds nothing.
    EXPECT_EQ(sim::PrepareFleetHq(F->Hq(), kShops, 10), 0);

    TempDir work;
    sim::TFleetOptions o;
    o.Shops = kShops;
    o.Port = F->Port();
    o.User = THqFixture::kUser;
    o.Password = THqFixture::kPassword;
    o.Key = THqFixture::kMiddleWaresKey;
    o.WorkFolder = work.File("fleet");
    // About one checkout a shop every two seconds, then at most a minute to catch up (one business run
    // every ten seconds is enough).
    o.RatePerHour = 1800;
    o.RunSeconds = 5;
    o.DrainSeconds = 60;
    o.RampSeconds = 1;
    o.ReportSeconds = 2;
    o.Workers = 2;
    o.Members = 10;
    QStringList lines;
    sim::TFleet fleet(o, [&](const QString& aLine) { lines << aLine; });
    const sim::TFleetSummary s = fleet.Run();
    const QString text = lines.join('\n');
    SCOPED_TRACE(text.toStdString());

    EXPECT_EQ(s.Started, kShops) << s.FirstStartError.toStdString();
    EXPECT_EQ(s.FailedToStart, 0);
    EXPECT_GT(s.Lag.Written, 0);
    EXPECT_EQ(s.Lag.Verified, s.Lag.Written);
    EXPECT_EQ(s.Lag.AtHq, s.Lag.Written);
    EXPECT_EQ(s.Lag.Behind, 0);
    EXPECT_EQ(s.Lag.Unverified, 0);
    EXPECT_EQ(s.Lag.OpenPre, 0);
    EXPECT_EQ(s.Total.Errors, 0);
    EXPECT_EQ(s.Total.Busy, 0);
    EXPECT_EQ(s.JobErrors, 0) << s.FirstJobError.toStdString();
    EXPECT_GT(s.Total.Calls, 0);
    EXPECT_GE(s.Total.Connects, kShops);
    EXPECT_GT(s.Total.P99Ms, 0);

    // Headquarters has every checkout, checked, and each shop's business run on record.
    EXPECT_EQ(F->HqValue("select count(*) from T_CHECKOUT where F_SHOPID in ('S0001', 'S0002', 'S0003')")
                  .toLongLong(),
              s.Lag.Written);
    for (int i = 1; i <= kShops; ++i) {
        const QString shop = sim::FleetShopID(i);
        EXPECT_FALSE(
            F->HqValue("select F_VALUE from T_WORKERQUEUEPARAMETER where F_ID = 'LastSynDateTime' and "
                       "F_SHOPID = :s",
                       {{"s", shop}})
                .toString()
                .isEmpty())
            << shop.toStdString();
    }

    // An interval line at least, and the totals, with the figures an operator reads.
    EXPECT_TRUE(text.contains("fleet 00:0")) << "no interval line";
    EXPECT_TRUE(text.contains("fleet total"));
    for (const char* figure : {"calls/s=", "p50=", "p99=", "errors=0", "busy=0",
                               "verified=", "behind=", "unverified=", "rss=", "pass-late p99="})
        EXPECT_TRUE(text.contains(figure)) << figure;
}

INSTANTIATE_TEST_SUITE_P(Hq, Fleet, ::testing::Values(db::TDriverKind::SQLite, db::TDriverKind::PostgreSQL),
                         [](const auto& aInfo) { return std::string(DriverTestName(aInfo.param)); });

}  // namespace
}  // namespace nuv::test
