// What the headquarters server counts for its fleet page and metrics, and how the page judges a shop:
// the hour window, checkouts of the day, counting from many threads, statuses and order, [Web] settings.
#include "FakeClock.h"
#include "TestSupport.h"
#include "hq/HqConfigUnt.h"
#include "hq/HqFleetUnt.h"
#include "hq/HqMetricsUnt.h"
#include "platform/rpc/RpcCatalogue.h"
#include "util/NuvClock.h"
#include "util/NuvException.h"

#include <gtest/gtest.h>

#include <thread>

namespace nuv::hq {
namespace {

using rpc::TRpcOutcome;

rpc::TRpcCallRecord Call(const rpc::TRpcSession* aSession, TRpcOutcome aOutcome, const QString& aMessage = {},
                         rpc::TRpcErrorCode aCode = rpc::TRpcErrorCode::ServerError) {
    rpc::TRpcCallRecord r;
    r.Session = aSession;
    r.Method = rpc::MethodCatalogue().Find(QStringLiteral("TConnectAliveRule.CheckSum"));
    r.Outcome = aOutcome;
    r.Code = aCode;
    r.Microseconds = 1500;
    r.Message = aMessage;
    return r;
}

const THqShopFigures* Find(const std::vector<THqShopFigures>& aShops, const QString& aId) {
    for (const THqShopFigures& f : aShops)
        if (f.ShopID == aId) return &f;
    return nullptr;
}

double Series(const QByteArray& aText, const QByteArray& aSeries) {
    for (const QByteArray& line : aText.split('\n'))
        if (line.startsWith(aSeries + ' ')) return line.mid(aSeries.size() + 1).toDouble();
    return -1;
}

TEST(HqMetrics, TheHourWindowForgetsOldCallsButNotTheLastError) {
    TFakeClock clock;
    TScopedClock scoped(clock);
    THqMetrics metrics(rpc::MethodCatalogue());
    rpc::TRpcSession s01;
    s01.ShopID = QStringLiteral("S01");
    for (int i = 0; i < 3; ++i) metrics.Record(Call(&s01, TRpcOutcome::Ok));
    metrics.Record(Call(&s01, TRpcOutcome::Refused, QStringLiteral("names shop \"S02\""),
                        rpc::TRpcErrorCode::InvalidCall));
    // Given up by the caller: a call, not an error. Without a session: no shop's.
    metrics.Record(Call(&s01, TRpcOutcome::Cancelled));
    metrics.Record(Call(nullptr, TRpcOutcome::Refused, QStringLiteral("no valid session"),
                        rpc::TRpcErrorCode::NoSession));

    auto shops = metrics.Shops();
    ASSERT_EQ(shops.size(), 1u);
    EXPECT_EQ(shops[0].CallsLastHour, 5);
    EXPECT_EQ(shops[0].ErrorsLastHour, 1);
    EXPECT_EQ(shops[0].LastError, QStringLiteral("TConnectAliveRule.CheckSum: names shop \"S02\""));
    EXPECT_EQ(shops[0].LastErrorAt, clock.Now());
    EXPECT_EQ(shops[0].LastCallAgoMs, 0);

    clock.AdvanceMinutes(30);
    metrics.Record(Call(&s01, TRpcOutcome::Ok));
    EXPECT_EQ(metrics.Shops()[0].CallsLastHour, 6);
    clock.AdvanceMinutes(31);
    shops = metrics.Shops();
    EXPECT_EQ(shops[0].CallsLastHour, 1);
    EXPECT_EQ(shops[0].ErrorsLastHour, 0);
    EXPECT_EQ(shops[0].LastError, QStringLiteral("TConnectAliveRule.CheckSum: names shop \"S02\""));
    EXPECT_EQ(shops[0].LastCallAgoMs, 31 * 60000);
    clock.AdvanceHours(2);
    EXPECT_EQ(metrics.Shops()[0].CallsLastHour, 0);

    const QByteArray text = metrics.PrometheusText({});
    EXPECT_EQ(Series(text, R"(nuvhq_calls_total{method="TConnectAliveRule.CheckSum",outcome="ok"})"), 4);
    EXPECT_EQ(Series(text, R"(nuvhq_calls_total{method="TConnectAliveRule.CheckSum",outcome="refused"})"), 2);
    EXPECT_EQ(Series(text, R"(nuvhq_calls_total{method="TConnectAliveRule.CheckSum",outcome="cancelled"})"),
              1);
    EXPECT_EQ(Series(text, R"(nuvhq_refused_total{reason="no_session"})"), 1);
    EXPECT_EQ(Series(text, R"(nuvhq_refused_total{reason="invalid_call"})"), 1);
    // 1.5 ms each: in the 2.5 ms bucket and above, not in the 1 ms one.
    EXPECT_EQ(Series(text, R"(nuvhq_call_duration_seconds_bucket{le="0.001"})"), 0);
    EXPECT_EQ(Series(text, R"(nuvhq_call_duration_seconds_bucket{le="0.0025"})"), 7);
    EXPECT_EQ(Series(text, "nuvhq_call_duration_seconds_count"), 7);
    EXPECT_DOUBLE_EQ(Series(text, "nuvhq_call_duration_seconds_sum"), 7 * 0.0015);
}

TEST(HqMetrics, EachCheckoutCountsOnceADay) {
    TFakeClock clock(QDateTime(QDate(2026, 3, 1), QTime(23, 50, 0)));
    TScopedClock scoped(clock);
    THqMetrics metrics(rpc::MethodCatalogue());
    metrics.RecordCheckouts(QStringLiteral("S01"), {QStringLiteral("A"), QStringLiteral("B")});
    metrics.RecordCheckouts(QStringLiteral("S01"), {QStringLiteral("B"), QStringLiteral("C")});
    metrics.RecordCheckouts(QStringLiteral("S02"), {QStringLiteral("A")});
    metrics.RecordCheckouts(QString(), {QStringLiteral("X")});
    auto shops = metrics.Shops();
    ASSERT_EQ(shops.size(), 2u);
    EXPECT_EQ(Find(shops, QStringLiteral("S01"))->CheckoutsToday, 3);
    EXPECT_EQ(Find(shops, QStringLiteral("S02"))->CheckoutsToday, 1);
    // A shop with checkouts but no call yet.
    EXPECT_EQ(Find(shops, QStringLiteral("S01"))->LastCallAgoMs, -1);

    clock.AdvanceMinutes(20);
    clock.SetNow(QDateTime(QDate(2026, 3, 2), QTime(0, 10, 0)));
    EXPECT_EQ(Find(metrics.Shops(), QStringLiteral("S01"))->CheckoutsToday, 0);
    metrics.RecordCheckouts(QStringLiteral("S01"), {QStringLiteral("A")});
    EXPECT_EQ(Find(metrics.Shops(), QStringLiteral("S01"))->CheckoutsToday, 1);
    EXPECT_EQ(Series(metrics.PrometheusText({}), "nuvhq_checkouts_uploaded_total"), 5);
}

TEST(HqMetrics, ManyWorkersCountEveryCall) {
    THqMetrics metrics(rpc::MethodCatalogue());
    constexpr int kThreads = 8;
    constexpr int kCalls = 20000;
    constexpr int kShops = 50;
    std::vector<rpc::TRpcSession> sessions(kShops);
    for (int i = 0; i < kShops; ++i)
        sessions[static_cast<std::size_t>(i)].ShopID = QStringLiteral("S%1").arg(i);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                const auto& session = sessions[static_cast<std::size_t>((i + t) % kShops)];
                metrics.Record(Call(&session, i % 100 == 0 ? TRpcOutcome::Error : TRpcOutcome::Ok,
                                    QStringLiteral("failed")));
            }
        });
    for (auto& t : threads) t.join();
    int calls = 0, errors = 0;
    for (const THqShopFigures& f : metrics.Shops()) {
        calls += f.CallsLastHour;
        errors += f.ErrorsLastHour;
    }
    EXPECT_EQ(calls, kThreads * kCalls);
    EXPECT_EQ(errors, kThreads * kCalls / 100);
    EXPECT_EQ(metrics.Calls(TRpcOutcome::Ok) + metrics.Calls(TRpcOutcome::Error), kThreads * kCalls);
    EXPECT_EQ(Series(metrics.PrometheusText({}), "nuvhq_call_duration_seconds_count"), kThreads * kCalls);
}

TEST(HqFleet, ProblemsComeFirstWithTheirReason) {
    const QDateTime now(QDate(2026, 3, 1), QTime(12, 0, 0));
    const auto ago = [&](int aMinutes) {
        return now.addSecs(-60 * aMinutes).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    };
    const struct {
        const char* Id;
        int Online;
        QString LastRun;
        int Calls;
        int Errors;
        THqShopStatus Status;
        const char* Problem;
    } cases[] = {
        {"A", 0, QString(), 0, 0, THqShopStatus::Bad, "offline; no business run on record"},
        {"B", 0, ago(10), 0, 0, THqShopStatus::Warn, "offline; last business run 10 min ago"},
        {"C", 0, ago(180), 0, 0, THqShopStatus::Bad, "offline; last business run 3 h ago"},
        {"D", 1, ago(5), 40, 0, THqShopStatus::Ok, ""},
        {"E", 1, ago(5), 10, 5, THqShopStatus::Bad, "5 of 10 calls failed in the last hour"},
        {"F", 2, ago(5), 10, 1, THqShopStatus::Warn, "1 failed call(s) in the last hour"},
        {"G", 1, ago(120), 10, 0, THqShopStatus::Warn, "last business run 2 h ago"},
        {"H", 1, QString(), 10, 0, THqShopStatus::Warn, "no business run on record"},
        {"I", 1, QStringLiteral("not a date"), 10, 0, THqShopStatus::Warn, "no business run on record"},
        {"J", 1, ago(3 * 24 * 60), 1, 0, THqShopStatus::Warn, "last business run 3 days ago"},
    };
    THqFleetInput input;
    input.Now = now;
    input.StaleMinutes = 30;
    for (const auto& c : cases) {
        const QString id = QString::fromLatin1(c.Id);
        input.Names[id] = QStringLiteral("shop ") + id;
        if (c.Online) input.Online[id] = c.Online;
        if (!c.LastRun.isEmpty()) input.LastRuns[id] = c.LastRun;
        THqShopFigures f;
        f.ShopID = id;
        f.CallsLastHour = c.Calls;
        f.ErrorsLastHour = c.Errors;
        input.Figures.push_back(f);
    }
    const std::vector<THqFleetShop> fleet = BuildFleet(input);
    ASSERT_EQ(fleet.size(), std::size(cases));
    for (const auto& c : cases) {
        const auto it = std::find_if(fleet.begin(), fleet.end(),
                                     [&](const THqFleetShop& s) { return s.ShopID == QLatin1String(c.Id); });
        ASSERT_NE(it, fleet.end()) << c.Id;
        EXPECT_EQ(it->Status, c.Status) << c.Id;
        EXPECT_EQ(it->Problem, QString::fromLatin1(c.Problem)) << c.Id;
    }
    QStringList order;
    for (const THqFleetShop& s : fleet) order << s.ShopID;
    EXPECT_EQ(order.join(','), QStringLiteral("A,C,E,B,F,G,H,I,J,D"));
}

TEST(HqFleet, ShopsMeetWhateverTheCaseOfTheirIds) {
    THqFleetInput input;
    input.Now = QDateTime(QDate(2026, 3, 1), QTime(12, 0, 0));
    input.Names[QStringLiteral("S01")] = QStringLiteral("一号店");
    input.Online[QStringLiteral("s01 ")] = 1;
    input.LastRuns[QStringLiteral("s01")] = QStringLiteral("2026-03-01 11:59:00.250");
    // Parameter rows of a shop that is neither listed nor seen make no row.
    input.LastRuns[QStringLiteral("GONE")] = QStringLiteral("2026-03-01 11:00:00");
    THqShopFigures f;
    f.ShopID = QStringLiteral("S01");
    f.CheckoutsToday = 4;
    f.LastCallAgoMs = 2500;
    input.Figures.push_back(f);
    // A shop seen in calls but missing from the list still shows.
    f.ShopID = QStringLiteral("S09");
    input.Figures.push_back(f);
    const std::vector<THqFleetShop> fleet = BuildFleet(input);
    ASSERT_EQ(fleet.size(), 2u);
    const THqFleetShop& s01 = fleet[1];
    EXPECT_EQ(s01.ShopID, QStringLiteral("S01"));
    EXPECT_EQ(s01.Name, QStringLiteral("一号店"));
    EXPECT_EQ(s01.Online, 1);
    EXPECT_EQ(s01.LastRunAgeSeconds, 59);
    EXPECT_EQ(s01.CheckoutsToday, 4);
    EXPECT_EQ(s01.LastCallAgeSeconds, 2);
    EXPECT_EQ(fleet[0].ShopID, QStringLiteral("S09"));
    EXPECT_TRUE(fleet[0].Name.isEmpty());
    // A run stamped ahead of this clock is a run of just now.
    EXPECT_EQ(AgeSeconds(QStringLiteral("2026-03-01 12:00:05"), input.Now), 0);
    EXPECT_EQ(AgeSeconds(QStringLiteral("2026-03-01T11:00:00"), input.Now), 3600);
    EXPECT_EQ(AgeSeconds(QStringLiteral(""), input.Now), -1);
}

TEST(HqWebConfig, TheSectionTurnsThePageOnAndNamesItsUsers) {
    test::TempDir dir;
    const QString file = dir.File(QStringLiteral("nuvhq.ini"));
    const QByteArray base =
        "[Database]\r\nDriver=SQLITE\r\nDatabase=hq.db\r\n[Listen]\r\nPort=0\r\n"
        "[Auth]\r\nChainUsers=boss, audit\r\n";
    test::WriteFileBytes(file, base);
    THqConfig c = THqConfig::Load(file);
    EXPECT_FALSE(c.WebEnabled);

    test::WriteFileBytes(file, base + "[Web]\r\nPort=0\r\n");
    c = THqConfig::Load(file);
    EXPECT_TRUE(c.WebEnabled);
    EXPECT_EQ(c.WebOptions().Host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(c.WebOptions().Users, QStringList({QStringLiteral("boss"), QStringLiteral("audit")}));

    test::WriteFileBytes(file, base +
                                   "[Web]\r\nHost=0.0.0.0\r\nPort=8443\r\nUsers=ops\r\nStaleMinutes=90\r\n"
                                   "[TLS]\r\nCertificate=c.pem\r\nKey=k.pem\r\n");
    c = THqConfig::Load(file);
    const THqWebOptions o = c.WebOptions();
    EXPECT_EQ(o.Port, 8443);
    EXPECT_EQ(o.Users, QStringList({QStringLiteral("ops")}));
    EXPECT_EQ(o.StaleMinutes, 90);
    EXPECT_EQ(o.Tls.CertificateFile, QStringLiteral("c.pem"));

    for (const QByteArray& bad :
         {QByteArray("Port=70000"), QByteArray("Port=x"), QByteArray("Port=1\r\nStaleMinutes=0")}) {
        test::WriteFileBytes(file, base + "[Web]\r\n" + bad + "\r\n");
        EXPECT_THROW(THqConfig::Load(file), ENuvException) << bad.constData();
    }
}

}  // namespace
}  // namespace nuv::hq
