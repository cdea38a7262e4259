// What the headquarters server counts for its fleet page and metrics, and how the page judges a shop:
// the hour window, checkouts of the day, counting from many threads, statuses and order, [Web] settings.
#include "FakeClock.h"
#include "TestSupport.h"
#include "hq/HqConfigUnt.h"
#include "hq/HqFleetUnt.h"
#include "hq/HqMetricsUnt.h"
#include "platform/db/DbError.h"
#include "platform/rpc/RpcCatalogue.h"
#include "sync/ShopStatusRuleUnt.h"
#include "util/NuvClock.h"
#include "util/NuvException.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace nuv::hq {
namespace {

using rpc::TRpcOutcome;

// Builds one call record for the catalogued method. Every record lasts a fixed 1500 µs, and the
// histogram expectations further down rest on that. The message defaults to empty and the code
// defaults to ServerError; only refusals here pass a different code.
rpc::TRpcCallRecord Call(const rpc::TRpcSession* aSession, TRpcOutcome aOutcome, const QString& aMessage = {},
                         rpc::TRpcErrorCode aCode = rpc::TRpcErrorCode::ServerError) {
    rpc::TRpcCallRecord r;
    r.Session = aSession;
    // The method is looked up in the catalogue by name. That name is the prefix of the LastError
    // texts and the method label of the calls_total series checked below.
    r.Method = rpc::MethodCatalogue().Find(QStringLiteral("TConnectAliveRule.CheckSum"));
    r.Outcome = aOutcome;
    r.Code = aCode;
    // 1500 µs is 0.0015 s: above the 0.001 bucket bound and within 0.0025, so each call lands in
    // the 2.5 ms bucket.
    r.Microseconds = 1500;
    r.Message = aMessage;
    return r;
}

// Returns a pointer into aShops, or nullptr when no entry has that id. The pointer lives only as
// long as the vector passed in.
const THqShopFigures* Find(const std::vector<THqShopFigures>& aShops, const QString& aId) {
    for (const THqShopFigures& f : aShops)
        if (f.ShopID == aId) return &f;
    return nullptr;
}

// Scans the exposition text line by line for the exact series (name plus labels) followed by a
// space, and parses what follows as the value. It returns -1 when no line matches, and later
// checks use -1 to mean the series is not emitted.
double Series(const QByteArray& aText, const QByteArray& aSeries) {
    for (const QByteArray& line : aText.split('\n'))
        if (line.startsWith(aSeries + ' ')) return line.mid(aSeries.size() + 1).toDouble();
    return -1;
}

// The default fake clock stays still until advanced, so the first five calls share one instant.
TEST(HqMetrics, TheHourWindowForgetsOldCallsButNotTheLastError) {
    TFakeClock clock;
    TScopedClock scoped(clock);
    THqMetrics metrics(rpc::MethodCatalogue());
    rpc::TRpcSession s01;
    s01.ShopID = QStringLiteral("S01");
    // Trace for S01: three Ok, one Refused and one Cancelled make 5 calls in the hour, with 1
    // error. The session-less refusal further down belongs to no shop, so only one shop row
    // appears.
    for (int i = 0; i < 3; ++i) metrics.Record(Call(&s01, TRpcOutcome::Ok));
    metrics.Record(Call(&s01, TRpcOutcome::Refused, QStringLiteral("names shop \"S02\""),
                        rpc::TRpcErrorCode::InvalidCall));
    // Given up by the caller: a call, not an error. Without a session: no shop's.
    metrics.Record(Call(&s01, TRpcOutcome::Cancelled));
    // With no session this call still counts in the method totals and as a no_session refusal in
    // the metrics text.
    metrics.Record(Call(nullptr, TRpcOutcome::Refused, QStringLiteral("no valid session"),
                        rpc::TRpcErrorCode::NoSession));

    // Nothing has advanced the clock yet, which is why LastErrorAt equals Now and LastCallAgoMs is
    // 0.
    auto shops = metrics.Shops();
    ASSERT_EQ(shops.size(), 1u);
    EXPECT_EQ(shops[0].CallsLastHour, 5);
    EXPECT_EQ(shops[0].ErrorsLastHour, 1);
    EXPECT_EQ(shops[0].LastError, QStringLiteral("TConnectAliveRule.CheckSum: names shop \"S02\""));
    EXPECT_EQ(shops[0].LastErrorAt, clock.Now());
    EXPECT_EQ(shops[0].LastCallAgoMs, 0);

    // Thirty minutes on, one more Ok call makes 6, since all earlier calls are still inside the
    // hour.
    clock.AdvanceMinutes(30);
    metrics.Record(Call(&s01, TRpcOutcome::Ok));
    EXPECT_EQ(metrics.Shops()[0].CallsLastHour, 6);
    // At 61 minutes the first five calls and their error fall out of the window, leaving the
    // 30-minute call. The last error text survives, and the last call is 31 minutes old.
    clock.AdvanceMinutes(31);
    shops = metrics.Shops();
    EXPECT_EQ(shops[0].CallsLastHour, 1);
    EXPECT_EQ(shops[0].ErrorsLastHour, 0);
    EXPECT_EQ(shops[0].LastError, QStringLiteral("TConnectAliveRule.CheckSum: names shop \"S02\""));
    EXPECT_EQ(shops[0].LastCallAgoMs, 31 * 60000);
    // Two more hours push the remaining call out too, so the hour count reaches 0.
    clock.AdvanceHours(2);
    EXPECT_EQ(metrics.Shops()[0].CallsLastHour, 0);

    // The method totals never expire. Ok is 3+1=4, refused is the shop's refusal plus the
    // session-less one, 2, and cancelled is 1. That makes 7 calls in the histogram, and the sum is
    // 7 × 0.0015 s.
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

// The clock starts ten minutes before midnight, so a short advance crosses into the next day.
TEST(HqMetrics, EachCheckoutCountsOnceADay) {
    TFakeClock clock(QDateTime(QDate(2026, 3, 1), QTime(23, 50, 0)));
    TScopedClock scoped(clock);
    THqMetrics metrics(rpc::MethodCatalogue());
    // S01 uploads A,B and then B,C. B repeats, so the day holds 3 distinct checkouts. S02 counts
    // its own A separately.
    metrics.RecordCheckouts(QStringLiteral("S01"), {QStringLiteral("A"), QStringLiteral("B")});
    metrics.RecordCheckouts(QStringLiteral("S01"), {QStringLiteral("B"), QStringLiteral("C")});
    metrics.RecordCheckouts(QStringLiteral("S02"), {QStringLiteral("A")});
    // An empty shop id is ignored, which is why only two shop rows exist.
    metrics.RecordCheckouts(QString(), {QStringLiteral("X")});
    auto shops = metrics.Shops();
    ASSERT_EQ(shops.size(), 2u);
    EXPECT_EQ(Find(shops, QStringLiteral("S01"))->CheckoutsToday, 3);
    EXPECT_EQ(Find(shops, QStringLiteral("S02"))->CheckoutsToday, 1);
    // A shop with checkouts but no call yet.
    EXPECT_EQ(Find(shops, QStringLiteral("S01"))->LastCallAgoMs, -1);

    // Advancing twenty minutes and setting 00:10 of the next day reach the same instant. The daily
    // count then starts again from 0.
    clock.AdvanceMinutes(20);
    clock.SetNow(QDateTime(QDate(2026, 3, 2), QTime(0, 10, 0)));
    EXPECT_EQ(Find(metrics.Shops(), QStringLiteral("S01"))->CheckoutsToday, 0);
    metrics.RecordCheckouts(QStringLiteral("S01"), {QStringLiteral("A")});
    EXPECT_EQ(Find(metrics.Shops(), QStringLiteral("S01"))->CheckoutsToday, 1);
    // The uploaded total does not reset at midnight: 3 for S01 and 1 for S02 before midnight, plus
    // 1 after, makes 5. The empty-shop X is not included.
    EXPECT_EQ(Series(metrics.PrometheusText({}), "nuvhq_checkouts_uploaded_total"), 5);
}

// No fake clock is installed here, so the real clock runs and every call stays within the hour.
TEST(HqMetrics, ManyWorkersCountEveryCall) {
    THqMetrics metrics(rpc::MethodCatalogue());
    // 8 threads × 20000 calls = 160000 calls. Each hundredth call of each thread is an Error, so
    // 200 per thread and 1600 in all.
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
                // Offsetting by t makes threads walk the 50 shops out of step, so several threads
                // record for the same shop at the same time.
                const auto& session = sessions[static_cast<std::size_t>((i + t) % kShops)];
                metrics.Record(Call(&session, i % 100 == 0 ? TRpcOutcome::Error : TRpcOutcome::Ok,
                                    QStringLiteral("failed")));
            }
        });
    // All threads are joined before reading, so the totals compare against exact products. The
    // per-shop sums, the outcome totals and the histogram count must all agree.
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

// What a flush takes: the counts by wall-clock minute (however the tick lies in its minute), the last
// call with the session it came in, and the failed calls by message, only a few kinds of them.
TEST(HqMetrics, TheFleetDeltaIsTakenOnceByMinuteWithTheSession) {
    // The clock starts at 10:59:40, twenty seconds before a minute and hour boundary. The second
    // constructor argument is passed as given.
    TFakeClock clock(QDateTime(QDate(2026, 3, 1), QTime(10, 59, 40)), 123457);
    TScopedClock scoped(clock);
    THqMetrics metrics(rpc::MethodCatalogue());
    rpc::TRpcSession s01;
    s01.ShopID = QStringLiteral("S01");
    s01.UserName = QStringLiteral("shop01");
    s01.InstallationID = QStringLiteral("PC-1");
    s01.Version = QStringLiteral("2.3.4");
    s01.Peer = QStringLiteral("ipv4:10.0.0.7:5123");
    // Trace: two calls at 10:59:40 and one at 10:59:59 fill minute 10:59 with 3 calls and 1 error.
    // The call at 11:00:01 and the two new checkouts fill minute 11:00.
    metrics.Record(Call(&s01, TRpcOutcome::Ok));
    metrics.Record(Call(&s01, TRpcOutcome::Error, QStringLiteral("boom")));
    clock.AdvanceSeconds(19);  // 10:59:59
    metrics.Record(Call(&s01, TRpcOutcome::Ok));
    clock.AdvanceSeconds(2);  // 11:00:01
    metrics.Record(Call(&s01, TRpcOutcome::Ok));
    metrics.RecordCheckouts(QStringLiteral("S01"), {QStringLiteral("A"), QStringLiteral("B")});
    // A repeat of a checkout of the day is not counted again.
    metrics.RecordCheckouts(QStringLiteral("S01"), {QStringLiteral("A")});

    // Only one shop has recorded anything, so the delta has one entry. Its LastSeen is the
    // 11:00:01 call, and its computer, version, user and peer come from that call's session.
    std::vector<THqShopDelta> delta = metrics.TakeFleetDelta();
    ASSERT_EQ(delta.size(), 1u);
    const THqShopDelta& d = delta[0];
    EXPECT_EQ(d.ShopID, QStringLiteral("S01"));
    ASSERT_EQ(d.Minutes.size(), 2u);
    const THqFleetCounts before = d.Minutes.at(QDateTime(QDate(2026, 3, 1), QTime(10, 59)));
    const THqFleetCounts after = d.Minutes.at(QDateTime(QDate(2026, 3, 1), QTime(11, 0)));
    EXPECT_EQ(before.Calls, 3);
    EXPECT_EQ(before.Errors, 1);
    EXPECT_EQ(after.Calls, 1);
    EXPECT_EQ(after.Checkouts, 2);
    EXPECT_EQ(d.LastSeen, clock.Now());
    EXPECT_EQ(d.Computer, QStringLiteral("PC-1"));
    EXPECT_EQ(d.Version, QStringLiteral("2.3.4"));
    EXPECT_EQ(d.User, QStringLiteral("shop01"));
    EXPECT_EQ(d.Peer, QStringLiteral("ipv4:10.0.0.7:5123"));
    ASSERT_EQ(d.Errors.size(), 1u);
    EXPECT_EQ(d.Errors[0].Message, QStringLiteral("TConnectAliveRule.CheckSum: boom"));
    EXPECT_EQ(d.Errors[0].Count, 1);
    // The error's First is the moment of the "boom" call, before the clock moved.
    EXPECT_EQ(d.Errors[0].First, QDateTime(QDate(2026, 3, 1), QTime(10, 59, 40)));
    // Taken is taken; the in-memory figures stay.
    EXPECT_TRUE(metrics.TakeFleetDelta().empty());
    // The hour window still holds all 4 calls despite the take.
    EXPECT_EQ(metrics.Shops()[0].CallsLastHour, 4);

    // A shop failing in many ways: a few messages are kept, the rest counted together.
    for (int i = 0; i < 30; ++i)
        metrics.Record(Call(&s01, TRpcOutcome::Error, QStringLiteral("failure %1").arg(i % 10)));
    delta = metrics.TakeFleetDelta();
    ASSERT_EQ(delta.size(), 1u);
    ASSERT_EQ(delta[0].Errors.size(), static_cast<std::size_t>(THqMetrics::kMaxErrorKinds) + 1);
    int counted = 0;
    for (const THqShopDelta::TError& e : delta[0].Errors) counted += e.Count;
    EXPECT_EQ(counted, 30);
    EXPECT_EQ(delta[0].Errors.back().Message, THqMetrics::kOtherErrors);
    EXPECT_EQ(delta[0].Errors.back().Count, 15);
    // Within the hour no more than kMaxErrorKindsPerHour messages are handed over, however many takes: six
    // were so far ("boom" and five failures).
    int kinds = 0;
    // The clock does not move in this loop, so all ten takes fall within one hour. Each take
    // offers kMaxErrorKinds fresh messages, and only entries other than kOtherErrors are counted.
    for (int take = 0; take < 10; ++take) {
        for (int i = 0; i < THqMetrics::kMaxErrorKinds; ++i)
            metrics.Record(
                Call(&s01, TRpcOutcome::Error, QStringLiteral("take %1 kind %2").arg(take).arg(i)));
        for (const THqShopDelta& t : metrics.TakeFleetDelta())
            for (const THqShopDelta::TError& e : t.Errors)
                kinds += e.Message != THqMetrics::kOtherErrors ? 1 : 0;
    }
    // The count of handed-over messages is capped across takes, not per take. After the six
    // already handed over, only the remainder of the hourly budget appears.
    EXPECT_EQ(kinds, THqMetrics::kMaxErrorKindsPerHour - 6);
}

// Takes gather by hour and five minutes; a batch that waits for the database keeps what the database would
// still keep, and adds up with the next.
TEST(HqFleetBatch, CountsAddUpByHourAndFiveMinutesAndAWaitingBatchStaysBounded) {
    // t0 is 10:58. The three minutes 10:58, 10:59 and 11:00 straddle both an hour and a
    // five-minute boundary.
    const QDateTime t0(QDate(2026, 3, 1), QTime(10, 58));
    THqShopDelta d;
    d.ShopID = QStringLiteral("S01");
    // The brace order is Calls, Errors, Checkouts, as the hour checks show. For example, 11:00
    // gets 4 calls and 2 checkouts.
    d.Minutes[t0] = {3, 1, 0};
    d.Minutes[t0.addSecs(60)] = {2, 0, 1};
    d.Minutes[t0.addSecs(120)] = {4, 0, 2};
    d.LastSeen = t0.addSecs(150);
    d.Computer = QStringLiteral("PC-1");
    // One error "m" with count 1, first seen at t0. Clearing only Minutes later leaves this entry
    // in the earlier delta as well.
    d.Errors.push_back({QStringLiteral("m"), 1, t0, t0});
    THqFleetBatch batch;
    batch.Add({d});
    THqFleetBatch earlier;
    d.Minutes.clear();
    // The earlier delta is two hours back, at 08:58 with 7 calls, from another computer. It
    // supplies the third hour.
    d.Minutes[t0.addSecs(-7200)] = {7, 0, 0};
    d.LastSeen = t0.addSecs(-7200);
    d.Computer = QStringLiteral("PC-OLD");
    earlier.Add({d});
    // Merging a batch into a batch. Hour 10:00 sums 3+2=5 calls, slot 10:55 sums the same two
    // minutes, and slot 11:00 holds 4.
    batch.Add(earlier);
    const THqFleetBatch::TShop& shop = batch.Shops().at(QStringLiteral("S01"));
    ASSERT_EQ(shop.Hours.size(), 3u);
    EXPECT_EQ(shop.Hours.at(QDateTime(QDate(2026, 3, 1), QTime(10, 0))).Calls, 5);
    EXPECT_EQ(shop.Hours.at(QDateTime(QDate(2026, 3, 1), QTime(11, 0))).Checkouts, 2);
    EXPECT_EQ(shop.Slots.at(QDateTime(QDate(2026, 3, 1), QTime(10, 55))).Calls, 5);
    EXPECT_EQ(shop.Slots.at(QDateTime(QDate(2026, 3, 1), QTime(11, 0))).Calls, 4);
    // The newer last call and its computer stay; the same error of the same hour adds up.
    EXPECT_EQ(shop.LastSeen, t0.addSecs(150));
    EXPECT_EQ(shop.Computer, QStringLiteral("PC-1"));
    ASSERT_EQ(shop.Errors.size(), 1u);
    EXPECT_EQ(shop.Errors.begin()->second.Count, 2);

    // Trimming a copy leaves batch itself untouched.
    THqFleetBatch trimmed = batch;
    // Trimming at 11:00 drops the 08:55 slot, more than two hours back, while all three hours
    // stay.
    trimmed.Trim(t0.addSecs(120), 8);
    const THqFleetBatch::TShop& kept = trimmed.Shops().at(QStringLiteral("S01"));
    EXPECT_EQ(kept.Slots.size(), 2u) << "five-minute figures older than two hours go";
    EXPECT_EQ(kept.Hours.size(), 3u);
    // Nine days on, with the same second argument of 8, every hour and every error of the shop is
    // dropped. The shop entry itself remains.
    trimmed.Trim(t0.addDays(9), 8);
    EXPECT_TRUE(trimmed.Shops().at(QStringLiteral("S01")).Hours.empty());
    EXPECT_TRUE(trimmed.Shops().at(QStringLiteral("S01")).Errors.empty());
}

// What a shop sends of its jobs is kept only in the known shape and bounds.
TEST(ShopStatus, TheJobListIsCheckedAndKeptInItsOwnShape) {
    // An empty job list passes through as empty, without an error.
    EXPECT_EQ(TShopStatusRule::CheckedJobs(QString()), QString());
    // The unknown "extra" field is dropped. The kept fields come back in sorted key order, as the
    // expected text shows.
    EXPECT_EQ(
        TShopStatusRule::CheckedJobs(QStringLiteral(
            R"([{"job":"SynBusinessData","at":"2026-03-01 10:00:00","ms":250,"ok":false,"error":"x","extra":1}])")),
        QStringLiteral(
            R"([{"at":"2026-03-01 10:00:00","error":"x","job":"SynBusinessData","ms":250,"ok":false}])"));
    // 41 repeated entries plus the final one make 42 jobs, which is refused as too many.
    const QString many = QStringLiteral("[") + QStringLiteral(R"({"job":"A"},)").repeated(41) +
                         QStringLiteral(R"({"job":"A"}])");
    // Each refused input must throw db::EBadInput, and What names the case when an expectation
    // fails.
    const struct {
        const char* What;
        QString Jobs;
    } refused[] = {
        {"not JSON", QStringLiteral("{{")},
        {"not an array", QStringLiteral(R"({"job":"A"})")},
        {"a job without a name", QStringLiteral(R"([{"ok":true}])")},
        {"a name that is no identifier", QStringLiteral(R"([{"job":"<script>"}])")},
        {"too many jobs", many},
        {"too long", QStringLiteral("[") + QString(TShopStatusRule::kMaxJobsText, QLatin1Char(' ')) +
                         QStringLiteral("]")},
    };
    // The "too long" case is kMaxJobsText spaces inside brackets. That exceeds the text bound by
    // the two bracket characters while being otherwise valid.
    for (const auto& r : refused) EXPECT_THROW(TShopStatusRule::CheckedJobs(r.Jobs), db::EBadInput) << r.What;
    // An error text is cut; a time that is no time is dropped.
    const QString kept =
        TShopStatusRule::CheckedJobs(QStringLiteral(R"([{"job":"A","at":"yesterday","error":")") +
                                     QString(1000, QLatin1Char('e')) + QStringLiteral(R"("}])"));
    // The unparseable "at" value is kept as null rather than removed. The 1000-character error is
    // cut to exactly kMaxJobError characters: the run right before the closing quote has that
    // length, and no longer run exists.
    EXPECT_TRUE(kept.contains(QStringLiteral(R"("at":null)"))) << kept.toStdString();
    EXPECT_TRUE(
        kept.contains(QString(TShopStatusRule::kMaxJobError, QLatin1Char('e')) + QStringLiteral("\"")));
    EXPECT_FALSE(kept.contains(QString(TShopStatusRule::kMaxJobError + 1, QLatin1Char('e'))));
}

// With StaleMinutes 30, an offline shop whose run is 10 minutes old is only Warn (B), while one of
// 3 hours is Bad (C). Half the calls failing is Bad (E), and one in ten is Warn (F).
TEST(HqFleet, ProblemsComeFirstWithTheirReason) {
    const QDateTime now(QDate(2026, 3, 1), QTime(12, 0, 0));
    // Formats a time as the "yyyy-MM-dd HH:mm:ss" text that LastRuns holds.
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
    // Every shop with figures yields a row, whether or not it is online or has a run.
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
    // Bad rows come first (A,C,E), then Warn (B,F,G,H,I,J), then Ok (D). Within each status, the
    // ids keep their listed order, which here is also alphabetical.
    EXPECT_EQ(order.join(','), QStringLiteral("A,C,E,B,F,G,H,I,J,D"));
}

TEST(HqFleet, ShopsMeetWhateverTheCaseOfTheirIds) {
    THqFleetInput input;
    input.Now = QDateTime(QDate(2026, 3, 1), QTime(12, 0, 0));
    // The name is keyed "S01", the online entry "s01 " with a trailing space, and the run "s01".
    // All three still meet on one row.
    input.Names[QStringLiteral("S01")] = QStringLiteral("一号店");
    input.Online[QStringLiteral("s01 ")] = 1;
    // The run is 59.75 s before 12:00:00, and the age is reported as 59 whole seconds.
    input.LastRuns[QStringLiteral("s01")] = QStringLiteral("2026-03-01 11:59:00.250");
    // Parameter rows of a shop that is neither listed nor seen make no row.
    input.LastRuns[QStringLiteral("GONE")] = QStringLiteral("2026-03-01 11:00:00");
    THqShopFigures f;
    f.ShopID = QStringLiteral("S01");
    f.CheckoutsToday = 4;
    // 2500 ms is reported as a last call age of 2 seconds.
    f.LastCallAgoMs = 2500;
    input.Figures.push_back(f);
    // A shop seen in calls but missing from the list still shows.
    f.ShopID = QStringLiteral("S09");
    input.Figures.push_back(f);
    // GONE only has a run entry, so it makes no row; hence the size is 2. The test expects
    // unlisted S09, with no name, before S01.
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

// The database's records of a shop: another instance heard of it lately (online here too), its backlog
// is old (a problem), and /metrics says so once per shop, with the thresholds and the instance's name.
TEST(HqFleet, RecordsOfOtherInstancesCountAndBecomeSeries) {
    // A shop counts as online for 120 s after it was last heard of. A backlog becomes a problem
    // when its oldest checkout is older than 60 minutes.
    const QDateTime now(QDate(2026, 3, 1), QTime(12, 0, 0));
    THqFleetInput input;
    input.Now = now;
    input.OnlineSeconds = 120;
    input.BacklogMinutes = 60;
    input.Names[QStringLiteral("S01")] = QStringLiteral("one");
    input.Names[QStringLiteral("S02")] = QStringLiteral("two");
    input.Names[QStringLiteral("S03")] = QStringLiteral("three");
    input.LastRuns[QStringLiteral("S01")] = QStringLiteral("2026-03-01 11:59:00");
    input.LastRuns[QStringLiteral("S02")] = QStringLiteral("2026-03-01 11:59:00");
    THqShopRecord r;
    r.ShopID = QStringLiteral("S01");
    r.CallsLastHour = 40;
    r.CheckoutsToday = 7;
    // S01 was heard of 30 s ago by another instance. It is therefore online with no local session,
    // and its checkouts and last call age come from this record.
    r.LastSeen = now.addSecs(-30);
    r.LastSeenBy = QStringLiteral("hq-b:8211");
    r.Version = QStringLiteral("2.3.4");
    r.ReportedAt = now.addSecs(-20);
    r.Waiting = 0;
    input.Records[r.ShopID] = r;
    // Records are keyed by the id as stored. The lowercase s02 still meets S02, and its 12 waiting
    // checkouts, the oldest two hours old, make it Bad.
    r.ShopID = QStringLiteral("s02");
    r.LastSeen = now.addSecs(-50);
    r.Waiting = 12;
    r.OldestWaiting = now.addSecs(-2 * 3600);
    input.Records[r.ShopID] = r;
    // Resetting the record leaves S03 with only a LastSeen, 600 s back and beyond the 120 s
    // window. S03 also has no run entry.
    r = THqShopRecord();
    r.ShopID = QStringLiteral("S03");
    r.LastSeen = now.addSecs(-600);
    input.Records[r.ShopID] = r;

    const std::vector<THqFleetShop> fleet = BuildFleet(input);
    ASSERT_EQ(fleet.size(), 3u);
    const auto find = [&](const char* aId) {
        return *std::find_if(fleet.begin(), fleet.end(),
                             [&](const THqFleetShop& s) { return s.ShopID == QLatin1String(aId); });
    };
    const THqFleetShop s01 = find("S01"), s02 = find("S02"), s03 = find("S03");
    EXPECT_EQ(s01.Online, 1);
    EXPECT_EQ(s01.Sessions, 0);
    EXPECT_EQ(s01.Status, THqShopStatus::Ok) << s01.Problem.toStdString();
    EXPECT_EQ(s01.LastSeenBy, QStringLiteral("hq-b:8211"));
    EXPECT_EQ(s01.CheckoutsToday, 7);
    EXPECT_EQ(s01.LastCallAgeSeconds, 30);
    EXPECT_EQ(s02.Status, THqShopStatus::Bad);
    EXPECT_EQ(s02.Problem, QStringLiteral("12 checkout(s) waiting for upload, the oldest for 2 h"));
    EXPECT_EQ(s02.OldestWaitingAgeSeconds, 7200);
    EXPECT_EQ(s03.Online, 0) << "heard of ten minutes ago: offline";
    EXPECT_EQ(s03.Status, THqShopStatus::Bad);

    // The thresholds are in minutes and are reported in seconds: 15 → 900 for NuvShopOffline and
    // 60 → 3600 for NuvShopBacklogOld. The instance name comes from the argument, and the version
    // from NUV_VERSION.
    const QByteArray text =
        FleetPrometheusText(fleet, now, QStringLiteral("hq-a:8211"), THqAlertThresholds{15, 30, 60});
    const qint64 epoch = now.toSecsSinceEpoch();
    const struct {
        QByteArray Series;
        double Value;
    } expected[] = {
        {R"(nuvhq_instance_info{instance_name="hq-a:8211",version=")" NUV_VERSION R"("})", 1},
        {R"(nuvhq_alert_threshold_seconds{alert="NuvShopOffline"})", 900},
        {R"(nuvhq_alert_threshold_seconds{alert="NuvShopBacklogOld"})", 3600},
        {"nuvhq_shops", 3},
        {R"(nuvhq_shop_online{shop="S01"})", 1},
        {R"(nuvhq_shop_online{shop="S03"})", 0},
        {R"(nuvhq_shop_last_seen_timestamp_seconds{shop="S03"})", static_cast<double>(epoch - 600)},
        {R"(nuvhq_shop_last_business_run_timestamp_seconds{shop="S01"})", static_cast<double>(epoch - 60)},
        {R"(nuvhq_shop_checkouts_waiting{shop="S02"})", 12},
        {R"(nuvhq_shop_oldest_waiting_checkout_timestamp_seconds{shop="S02"})",
         static_cast<double>(epoch - 7200)},
        // Nothing waits at S01, and S03 never reported: no series.
        {R"(nuvhq_shop_oldest_waiting_checkout_timestamp_seconds{shop="S01"})", -1},
        {R"(nuvhq_shop_checkouts_waiting{shop="S03"})", -1},
    };
    // A value of -1 expects the series to be absent, following the convention of the Series
    // helper.
    for (const auto& e : expected) EXPECT_EQ(Series(text, e.Series), e.Value) << e.Series.constData();
}

TEST(HqWebConfig, TheSectionTurnsThePageOnAndNamesItsUsers) {
    test::TempDir dir;
    const QString file = dir.File(QStringLiteral("nuvhq.ini"));
    // The base file uses CRLF line ends and has [Database], [Listen] and [Auth] sections but no
    // [Web] section. Without [Web], the page stays off.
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

    // Explicit Host, Port, Users and StaleMinutes override the defaults, and the certificate file
    // comes from the [TLS] section.
    test::WriteFileBytes(file, base +
                                   "[Web]\r\nHost=0.0.0.0\r\nPort=8443\r\nUsers=ops\r\nStaleMinutes=90\r\n"
                                   "[TLS]\r\nCertificate=c.pem\r\nKey=k.pem\r\n");
    c = THqConfig::Load(file);
    const THqWebOptions o = c.WebOptions();
    EXPECT_EQ(o.Port, 8443);
    EXPECT_EQ(o.Users, QStringList({QStringLiteral("ops")}));
    EXPECT_EQ(o.StaleMinutes, 90);
    EXPECT_EQ(o.Tls.CertificateFile, QStringLiteral("c.pem"));

    // Each of these makes Load throw ENuvException: a port above 65535, a non-numeric port, and a
    // StaleMinutes of 0 even with a valid port.
    for (const QByteArray& bad :
         {QByteArray("Port=70000"), QByteArray("Port=x"), QByteArray("Port=1\r\nStaleMinutes=0")}) {
        test::WriteFileBytes(file, base + "[Web]\r\n" + bad + "\r\n");
        EXPECT_THROW(THqConfig::Load(file), ENuvException) << bad.constData();
    }
}

}  // namespace
}  // namespace nuv::hq
