/*
 * Counts this instance's remote calls for /metrics and keeps per-shop figures for the fleet.
 * Record runs for every answered call. It bumps lock-free atomics for outcomes, durations, the
 * histogram and refusals. For calls with a shop session it then updates that shop in a
 * mutex-guarded shard chosen by the id's hash: a 60-minute ring of calls and errors, plus pending
 * counts, session details and messages not yet taken. RecordCheckouts adds the day's distinct
 * checkouts to the same shard. TakeFleetDelta drains the pending part of every shop into
 * wall-clock deltas, Shops reads the ring without draining it, and PrometheusText writes the
 * atomics with the caller's gauges.
 */
#include "hq/HqMetricsUnt.h"

#include "platform/rpc/RpcCatalogue.h"
#include "util/NuvClock.h"

#include <QSet>

#include <algorithm>
#include <mutex>

namespace nuv::hq {

using rpc::TRpcErrorCode;
using rpc::TRpcOutcome;

namespace {
// kOutcomeNames is indexed by the numeric value of TRpcOutcome (OutcomeIndex casts directly), so
// its order must follow the enum's. kRefusalNames follows TRefusal in the same way.
constexpr const char* kOutcomeNames[] = {"ok", "error", "refused", "busy", "cancelled"};
enum TRefusal { kNoSession, kAuthentication, kInvalidCall, kNotServed, kBusy, kOtherRefusal };
constexpr const char* kRefusalNames[] = {"no_session", "authentication", "invalid_call",
                                         "not_served", "busy",           "other"};
constexpr std::uint32_t kMinuteMs = 60000;
constexpr int kWindowMinutes = 60;

std::size_t OutcomeIndex(TRpcOutcome aOutcome) {
    return static_cast<std::size_t>(aOutcome);
}

// Ok and Cancelled are not failures; Busy counts as one.
bool IsFailure(TRpcOutcome aOutcome) {
    return aOutcome == TRpcOutcome::Error || aOutcome == TRpcOutcome::Refused ||
           aOutcome == TRpcOutcome::Busy;
}

// Busy is its own reason whatever code came with it, and any code not listed counts as other.
TRefusal RefusalOf(const rpc::TRpcCallRecord& aRecord) {
    if (aRecord.Outcome == TRpcOutcome::Busy) return kBusy;
    switch (aRecord.Code) {
        case TRpcErrorCode::NoSession:
            return kNoSession;
        case TRpcErrorCode::AuthenticationFailed:
            return kAuthentication;
        case TRpcErrorCode::InvalidCall:
            return kInvalidCall;
        case TRpcErrorCode::NotImplemented:
            return kNotServed;
        default:
            return kOtherRefusal;
    }
}

}  // namespace

// Escapes backslash, double quote and newline, the three characters the text format escapes inside
// a label value. The loop works on UTF-8 bytes, and multibyte characters pass unchanged because
// none of their bytes equals those ASCII codes.
QByteArray PrometheusLabelValue(const QString& aValue) {
    QByteArray out;
    for (const char c : aValue.toUtf8()) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

namespace {
QByteArray LabelValue(const QString& aValue) {
    return PrometheusLabelValue(aValue);
}

// Twelve significant digits in 'g' form: 0.25 gives "0.25", and values past twelve digits switch
// to exponent form.
QByteArray Number(double aValue) {
    return QByteArray::number(aValue, 'g', 12);
}

void Header(QByteArray& aOut, const char* aName, const char* aType, const char* aHelp) {
    aOut += "# HELP ";
    aOut += aName;
    aOut += ' ';
    aOut += aHelp;
    aOut += "\n# TYPE ";
    aOut += aName;
    aOut += ' ';
    aOut += aType;
    aOut += '\n';
}

void Gauge(QByteArray& aOut, const char* aName, const char* aHelp, std::int64_t aValue) {
    Header(aOut, aName, "gauge", aHelp);
    aOut += aName;
    aOut += ' ';
    aOut += QByteArray::number(static_cast<qlonglong>(aValue));
    aOut += '\n';
}
}  // namespace

// Each element starts on a 64-byte boundary, so the counters of two methods never share a 64-byte
// cache line.
struct alignas(64) THqMetrics::TMethodCounters {
    std::array<std::atomic<std::int64_t>, kOutcomes> Outcomes{};
    std::atomic<std::int64_t> Micros{0};
};

struct alignas(64) THqMetrics::TShopShard {
    // Minute tags the bucket with the tick minute it holds, so a bucket left from an earlier hour
    // is recognised and reset, not added to.
    struct TMinute {
        std::uint32_t Minute = 0;
        int Calls = 0;
        int Errors = 0;
    };
    struct TShop {
        // One bucket per minute of the last hour, by minute number modulo 60.
        std::array<TMinute, kWindowMinutes> Minutes{};
        // Tells a LastCall of tick 0 apart from a shop that was never called (only its checkouts
        // were counted).
        bool Called = false;
        std::uint32_t LastCall = 0;
        QString LastError;
        // The tick of the last error: the wall clock is read when the figures are, not by every worker.
        std::uint32_t LastErrorTick = 0;
        QDate CheckoutDay;
        QSet<QString> CheckoutIDs;
        int Checkouts = 0;

        // What was counted since the last take, by wall-clock minute number.
        struct TPending {
            std::uint32_t Minute = 0;
            THqFleetCounts Counts;
        };
        // In arrival order, one entry per minute with activity, at most kMaxPendingMinutes of
        // them; the oldest entry is dropped to make room.
        std::vector<TPending> Pending;
        bool SeenPending = false;
        QString User;
        QString Computer;
        QString Version;
        QString Peer;
        struct TPendingError {
            QString Message;
            int Count = 0;
            std::uint32_t First = 0;
            std::uint32_t Last = 0;
        };
        std::vector<TPendingError> Errors;
        // The messages handed over in the current hour (by wall-clock minute number / 60).
        std::uint32_t ErrorKindsHour = 0;
        QSet<QString> ErrorKinds;

        // Only the last entry is compared, so a minute other than the last one's starts a new
        // entry, even an earlier one. TakeFleetDelta adds entries by their wall minute, so a split
        // minute merges there.
        THqFleetCounts& PendingAt(std::uint32_t aMinute) {
            if (Pending.empty() || Pending.back().Minute != aMinute) {
                if (Pending.size() >= static_cast<std::size_t>(kMaxPendingMinutes))
                    Pending.erase(Pending.begin());
                Pending.push_back(TPending{aMinute, {}});
            }
            return Pending.back().Counts;
        }

        // A message already pending adds to its entry. A new message keeps its own text only while
        // fewer than kMaxErrorKinds own messages are pending (the kOtherErrors entry not counted),
        // and the hour's set either already holds it or has room under kMaxErrorKindsPerHour.
        // Otherwise it adds to the kOtherErrors entry. The hour's set clears when aMinute / 60
        // changes: minute 179 is hour 2, minute 180 hour 3.
        void PendingError(const QString& aMessage, std::uint32_t aTicks, std::uint32_t aMinute) {
            if (ErrorKindsHour != aMinute / 60) {
                ErrorKindsHour = aMinute / 60;
                ErrorKinds.clear();
            }
            std::size_t kinds = 0;
            for (TPendingError& e : Errors) {
                if (e.Message == aMessage) {
                    ++e.Count;
                    e.Last = aTicks;
                    return;
                }
                if (e.Message != kOtherErrors) ++kinds;
            }
            // Messages come from anything that fails: only a few distinct ones are kept per take and hour.
            const bool keep = ErrorKinds.contains(aMessage) ||
                              ErrorKinds.size() < static_cast<qsizetype>(kMaxErrorKindsPerHour);
            const QString& message =
                keep && kinds < static_cast<std::size_t>(kMaxErrorKinds) ? aMessage : kOtherErrors;
            for (TPendingError& e : Errors)
                if (e.Message == message) {
                    ++e.Count;
                    e.Last = aTicks;
                    return;
                }
            // message refers to aMessage itself only when the own text was kept, so only kept
            // messages join the hour's set.
            if (&message == &aMessage) ErrorKinds.insert(aMessage);
            Errors.push_back(TPendingError{message, 1, aTicks, aTicks});
        }
    };
    // Guards Shops, the figures of this shard's shops.
    mutable std::mutex Lock;
    std::unordered_map<QString, TShop> Shops;
};

// FStartMinuteOffsetMs is how far into its wall-clock minute the start fell, so WallMinute counts
// along wall minute boundaries. Example: a start at 10:15:42.500 gives 42500, and a call 17500 ms
// later gives (17500 + 42500) / 60000 = 1, the next wall minute. Commands get slots 0 to n-1 in
// catalogue order.
THqMetrics::THqMetrics(const rpc::TMethodCatalogue& aCatalogue)
    : FStartTicks(Clock().Ticks()), FShards(std::make_unique<TShopShard[]>(kShards)) {
    const QTime wall = Clock().Now().time();
    FStartMinuteOffsetMs = static_cast<std::uint32_t>(wall.second() * 1000 + wall.msec());
    FMethodNames = aCatalogue.Commands();
    for (qsizetype i = 0; i < FMethodNames.size(); ++i)
        FMethodSlots.emplace(aCatalogue.Find(FMethodNames.at(i)), static_cast<std::size_t>(i));
    // The last slot takes calls of methods outside the catalogue.
    FMethods = std::make_unique<TMethodCounters[]>(static_cast<std::size_t>(FMethodNames.size()) + 1);
}

THqMetrics::~THqMetrics() = default;

// A null method, or one not found in the catalogue, counts in the extra last slot.
std::size_t THqMetrics::MethodSlot(const rpc::TMethodDef* aMethod) const {
    const auto it = aMethod ? FMethodSlots.find(aMethod) : FMethodSlots.end();
    return it != FMethodSlots.end() ? it->second : static_cast<std::size_t>(FMethodNames.size());
}

// An id always hashes to the same shard, so all of a shop's figures sit under one lock and other
// shops' calls spread over the rest.
THqMetrics::TShopShard& THqMetrics::ShardOf(const QString& aShopID) const {
    return FShards[qHash(aShopID) % kShards];
}

// Unsigned subtraction keeps aTicks - FStartTicks right across one tick wrap. Minute 0 is the wall
// minute the instance started in.
std::uint32_t THqMetrics::WallMinute(std::uint32_t aTicks) const {
    return (aTicks - FStartTicks + FStartMinuteOffsetMs) / kMinuteMs;
}

void THqMetrics::Record(const rpc::TRpcCallRecord& aRecord) {
    const std::size_t outcome = OutcomeIndex(aRecord.Outcome);
    // Refusals count here for connects and calls alike, before the two part ways.
    if (aRecord.Outcome == TRpcOutcome::Refused || aRecord.Outcome == TRpcOutcome::Busy)
        FRefused[RefusalOf(aRecord)].fetch_add(1, std::memory_order_relaxed);
    // Session opens feed only FConnects, never the method counters, the histogram or a shop's
    // figures.
    if (aRecord.Connect) {
        FConnects[outcome].fetch_add(1, std::memory_order_relaxed);
        return;
    }
    TMethodCounters& method = FMethods[MethodSlot(aRecord.Method)];
    method.Outcomes[outcome].fetch_add(1, std::memory_order_relaxed);
    const std::int64_t micros = std::max<std::int64_t>(0, aRecord.Microseconds);
    method.Micros.fetch_add(micros, std::memory_order_relaxed);
    FMicrosTotal.fetch_add(micros, std::memory_order_relaxed);
    const double seconds = static_cast<double>(micros) / 1e6;
    // lower_bound finds the first bound >= the duration, so a duration equal to a bound counts in
    // that bucket. One past every bound lands in index kBuckets.size(), the +Inf slot
    // PrometheusText reads last.
    const auto bucket = std::lower_bound(kBuckets.begin(), kBuckets.end(), seconds) - kBuckets.begin();
    FHistogram[static_cast<std::size_t>(bucket)].fetch_add(1, std::memory_order_relaxed);

    // Calls with no session or no shop id count only in the instance-wide counters above.
    if (!aRecord.Session || aRecord.Session->ShopID.isEmpty()) return;
    const bool failed = IsFailure(aRecord.Outcome);
    QString error;
    if (failed) {
        // Built outside the shard's lock: only failures pay for it.
        // Refusals of the server's checks name the method already.
        const QString method = aRecord.Method ? aRecord.Method->Command : QStringLiteral("call");
        // The method name is prefixed unless the message already starts with it, and the result is
        // cut to kMaxErrorText characters.
        error = (aRecord.Message.startsWith(method) ? aRecord.Message
                                                    : method + QStringLiteral(": ") + aRecord.Message)
                    .left(kMaxErrorText);
    }
    const std::uint32_t now = Clock().Ticks();
    // Minute numbers restart when the tick wraps (every 49.7 days): the hour before is then forgotten.
    const std::uint32_t minute = now / kMinuteMs;
    const std::uint32_t wallMinute = WallMinute(now);
    const rpc::TRpcSession& session = *aRecord.Session;
    TShopShard& shard = ShardOf(session.ShopID);
    std::lock_guard<std::mutex> guard(shard.Lock);
    TShopShard::TShop& shop = shard.Shops[session.ShopID];
    // Example: minute 125 maps to bucket 5, which last held minute 65, so the bucket is reset
    // before counting.
    TShopShard::TMinute& slot = shop.Minutes[minute % kWindowMinutes];
    if (slot.Minute != minute) slot = TShopShard::TMinute{minute, 0, 0};
    ++slot.Calls;
    shop.Called = true;
    shop.LastCall = now;
    // The pending counts are what TakeFleetDelta drains; the ring is never drained and only ages
    // out.
    THqFleetCounts& pending = shop.PendingAt(wallMinute);
    ++pending.Calls;
    shop.SeenPending = true;
    // Shared texts: a copy is a reference count.
    shop.User = session.UserName;
    shop.Computer = session.InstallationID;
    shop.Version = session.Version;
    shop.Peer = session.Peer;
    if (failed) {
        ++slot.Errors;
        ++pending.Errors;
        // PendingError gets the text before it is moved into LastError below.
        shop.PendingError(error, now, wallMinute);
        shop.LastError = std::move(error);
        shop.LastErrorTick = now;
    }
}

// The day's ids reset when the date changes. Once the set holds kMaxCheckoutIds ids, further ids
// count without the duplicate test. aNew, when 0 or more, replaces the counted number only in the
// pending figures. Example: aNew -1 and three ids, one already seen that day, adds 2 to Checkouts,
// FCheckouts and the pending minute.
void THqMetrics::RecordCheckouts(const QString& aShopID, const QStringList& aCheckoutIDs, int aNew) {
    if (aShopID.isEmpty() || aCheckoutIDs.isEmpty()) return;
    const QDate today = Clock().Now().date();
    const std::uint32_t wallMinute = WallMinute(Clock().Ticks());
    TShopShard& shard = ShardOf(aShopID);
    std::lock_guard<std::mutex> guard(shard.Lock);
    TShopShard::TShop& shop = shard.Shops[aShopID];
    if (shop.CheckoutDay != today) {
        shop.CheckoutDay = today;
        shop.CheckoutIDs.clear();
        shop.Checkouts = 0;
    }
    int counted = 0;
    for (const QString& id : aCheckoutIDs) {
        if (shop.CheckoutIDs.size() < kMaxCheckoutIds) {
            if (shop.CheckoutIDs.contains(id)) continue;
            shop.CheckoutIDs.insert(id);
        }
        ++shop.Checkouts;
        ++counted;
        FCheckouts.fetch_add(1, std::memory_order_relaxed);
    }
    const int fresh = aNew >= 0 ? aNew : counted;
    if (fresh > 0) shop.PendingAt(wallMinute).Checkouts += fresh;
}

std::vector<THqShopDelta> THqMetrics::TakeFleetDelta() {
    const std::uint32_t now = Clock().Ticks();
    const std::uint32_t nowMinute = WallMinute(now);
    const QDateTime wallNow = Clock().Now();
    // Each pending wall minute becomes a time by stepping whole minutes back from the current
    // minute's start. Example: now in minute 500 at 10:23:41, an entry of minute 497 becomes
    // 10:20:00.
    const QDateTime wallMinuteStart(wallNow.date(), QTime(wallNow.time().hour(), wallNow.time().minute()));
    const auto wallOfMinute = [&](std::uint32_t aMinute) {
        return wallMinuteStart.addSecs(-60 * static_cast<qint64>(nowMinute - aMinute));
    };
    const auto wallOfTicks = [&](std::uint32_t aTicks) {
        return wallNow.addMSecs(-static_cast<qint64>(now - aTicks));
    };
    std::vector<THqShopDelta> out;
    for (std::size_t i = 0; i < kShards; ++i) {
        TShopShard& shard = FShards[i];
        std::lock_guard<std::mutex> guard(shard.Lock);
        for (auto& [id, shop] : shard.Shops) {
            // Shops with nothing new since the last take give no delta. The shop stays in the map,
            // and so do its ring and day's checkouts.
            if (shop.Pending.empty() && !shop.SeenPending && shop.Errors.empty()) continue;
            THqShopDelta d;
            d.ShopID = id;
            for (const TShopShard::TShop::TPending& p : shop.Pending) {
                THqFleetCounts& c = d.Minutes[wallOfMinute(p.Minute)];
                c.Calls += p.Counts.Calls;
                c.Errors += p.Counts.Errors;
                c.Checkouts += p.Counts.Checkouts;
            }
            if (shop.SeenPending) {
                d.LastSeen = wallOfTicks(shop.LastCall);
                d.User = shop.User;
                d.Computer = shop.Computer;
                d.Version = shop.Version;
                d.Peer = shop.Peer;
            }
            // The messages can be moved out because Errors is cleared just after.
            for (TShopShard::TShop::TPendingError& e : shop.Errors)
                d.Errors.push_back(THqShopDelta::TError{std::move(e.Message), e.Count, wallOfTicks(e.First),
                                                        wallOfTicks(e.Last)});
            // The take clears what it copied under the same lock, so no call is counted twice or
            // lost between two takes.
            shop.Pending.clear();
            shop.SeenPending = false;
            shop.Errors.clear();
            out.push_back(std::move(d));
        }
    }
    return out;
}

// Reads the ring without changing it.
std::vector<THqShopFigures> THqMetrics::Shops() const {
    const std::uint32_t now = Clock().Ticks();
    const std::uint32_t minute = now / kMinuteMs;
    const QDateTime wallNow = Clock().Now();
    const QDate today = wallNow.date();
    std::vector<THqShopFigures> out;
    for (std::size_t i = 0; i < kShards; ++i) {
        const TShopShard& shard = FShards[i];
        std::lock_guard<std::mutex> guard(shard.Lock);
        for (const auto& [id, shop] : shard.Shops) {
            THqShopFigures f;
            f.ShopID = id;
            for (const TShopShard::TMinute& m : shop.Minutes) {
                // A bucket counts only when it lies less than 60 minutes back from the current
                // tick minute; older buckets are skipped.
                if (minute - m.Minute >= static_cast<std::uint32_t>(kWindowMinutes)) continue;
                f.CallsLastHour += m.Calls;
                f.ErrorsLastHour += m.Errors;
            }
            // Checkouts of an earlier day read as 0 until the next checkout resets the day.
            f.CheckoutsToday = shop.CheckoutDay == today ? shop.Checkouts : 0;
            f.LastError = shop.LastError;
            if (!shop.LastError.isEmpty())
                f.LastErrorAt = wallNow.addMSecs(-static_cast<qint64>(now - shop.LastErrorTick));
            // -1 for a shop known only from its checkouts.
            f.LastCallAgoMs = shop.Called ? static_cast<std::int64_t>(now - shop.LastCall) : -1;
            out.push_back(std::move(f));
        }
    }
    return out;
}

std::int64_t THqMetrics::Calls(TRpcOutcome aOutcome) const {
    std::int64_t total = 0;
    // The loop runs to FMethodNames.size() inclusive so that calls of unknown methods count too.
    for (qsizetype i = 0; i <= FMethodNames.size(); ++i)
        total += FMethods[static_cast<std::size_t>(i)].Outcomes[OutcomeIndex(aOutcome)].load();
    return total;
}

std::int64_t THqMetrics::Connects(TRpcOutcome aOutcome) const {
    return FConnects[OutcomeIndex(aOutcome)].load();
}

// A method writes only the outcomes it has counted, and its time only when it has any call. The
// extra slot is labelled "(unknown)". The time samples wait in their own buffer and follow all the
// call samples.
QByteArray THqMetrics::PrometheusText(const THqGauges& aGauges) const {
    QByteArray out;
    out.reserve(16384);

    Header(out, "nuvhq_calls_total", "counter", "Remote calls answered, by method and outcome.");
    Header(out, "nuvhq_call_seconds_total", "counter",
           "Time spent on the calls of each method, from arrival to answer, seconds.");
    QByteArray seconds;
    for (qsizetype i = 0; i <= FMethodNames.size(); ++i) {
        const TMethodCounters& m = FMethods[static_cast<std::size_t>(i)];
        const QByteArray name =
            LabelValue(i < FMethodNames.size() ? FMethodNames.at(i) : QStringLiteral("(unknown)"));
        bool any = false;
        for (std::size_t o = 0; o < static_cast<std::size_t>(kOutcomes); ++o) {
            const std::int64_t n = m.Outcomes[o].load(std::memory_order_relaxed);
            if (n == 0) continue;
            any = true;
            out += "nuvhq_calls_total{method=\"" + name + "\",outcome=\"" + kOutcomeNames[o] + "\"} " +
                   QByteArray::number(static_cast<qlonglong>(n)) + '\n';
        }
        if (any)
            seconds += "nuvhq_call_seconds_total{method=\"" + name + "\"} " +
                       Number(static_cast<double>(m.Micros.load(std::memory_order_relaxed)) / 1e6) + '\n';
    }
    out += seconds;

    Header(out, "nuvhq_call_duration_seconds", "histogram",
           "Time from a call's arrival to its answer, waiting for a worker included.");
    // Each bucket line carries the count up to its bound. The +Inf line thus holds every timed
    // call, and that total is written again as _count.
    std::int64_t cumulative = 0;
    for (std::size_t b = 0; b <= kBuckets.size(); ++b) {
        cumulative += FHistogram[b].load(std::memory_order_relaxed);
        out += "nuvhq_call_duration_seconds_bucket{le=\"" +
               (b < kBuckets.size() ? Number(kBuckets[b]) : QByteArray("+Inf")) + "\"} " +
               QByteArray::number(static_cast<qlonglong>(cumulative)) + '\n';
    }
    out += "nuvhq_call_duration_seconds_sum " +
           Number(static_cast<double>(FMicrosTotal.load(std::memory_order_relaxed)) / 1e6) + '\n';
    out +=
        "nuvhq_call_duration_seconds_count " + QByteArray::number(static_cast<qlonglong>(cumulative)) + '\n';

    Header(out, "nuvhq_connects_total", "counter", "Session opens, by outcome.");
    for (std::size_t o = 0; o < static_cast<std::size_t>(kOutcomes); ++o)
        out += QByteArray("nuvhq_connects_total{outcome=\"") + kOutcomeNames[o] + "\"} " +
               QByteArray::number(static_cast<qlonglong>(FConnects[o].load(std::memory_order_relaxed))) +
               '\n';

    Header(out, "nuvhq_refused_total", "counter",
           "Connects and calls turned away before they ran, by reason (busy: the queue was full).");
    // Every reason is written, zeros included.
    for (std::size_t r = 0; r < FRefused.size(); ++r)
        out += QByteArray("nuvhq_refused_total{reason=\"") + kRefusalNames[r] + "\"} " +
               QByteArray::number(static_cast<qlonglong>(FRefused[r].load(std::memory_order_relaxed))) + '\n';

    Header(out, "nuvhq_checkouts_uploaded_total", "counter",
           "Checkouts the shops uploaded since the start (each counted once a day per shop).");
    out += "nuvhq_checkouts_uploaded_total " + QByteArray::number(static_cast<qlonglong>(FCheckouts.load())) +
           '\n';

    Gauge(out, "nuvhq_sessions_active", "Sessions open now.", aGauges.Sessions);
    Gauge(out, "nuvhq_shops_online", "Shops with at least one open session.", aGauges.ShopsOnline);
    Header(out, "nuvhq_queue_waiting", "gauge", "Work waiting for a worker, by queue.");
    out += "nuvhq_queue_waiting{queue=\"calls\"} " + QByteArray::number(aGauges.CallsWaiting) + '\n';
    out += "nuvhq_queue_waiting{queue=\"connects\"} " + QByteArray::number(aGauges.ConnectsWaiting) + '\n';
    Gauge(out, "nuvhq_queue_limit", "Calls that may wait before one is refused as busy.", aGauges.QueueLimit);
    Gauge(out, "nuvhq_calls_running", "Calls running on a worker now.", aGauges.CallsRunning);
    Gauge(out, "nuvhq_workers", "Workers that run calls.", aGauges.Workers);
    Gauge(out, "nuvhq_db_pools", "Threads holding a pool of headquarters database connections.",
          aGauges.DbPools);
    Header(out, "nuvhq_db_connections", "gauge", "Headquarters database connections, by state.");
    out += "nuvhq_db_connections{state=\"in_use\"} " + QByteArray::number(aGauges.DbConnectionsInUse) + '\n';
    // Idle is open less in use, never below 0.
    out += "nuvhq_db_connections{state=\"idle\"} " +
           QByteArray::number(std::max(0, aGauges.DbConnectionsOpen - aGauges.DbConnectionsInUse)) + '\n';
    Header(out, "nuvhq_db_connection_failures_total", "counter",
           "Headquarters database connections asked for and not had: the database refused or could not be "
           "reached.");
    out += "nuvhq_db_connection_failures_total " +
           QByteArray::number(static_cast<qlonglong>(aGauges.DbConnectionFailures)) + '\n';
    // Uptime comes from the tick clock in milliseconds, divided down to seconds, and not from the
    // wall clock.
    Gauge(out, "nuvhq_uptime_seconds", "Seconds since the server's counters started.",
          static_cast<std::int64_t>(TicksSince(FStartTicks) / 1000));
    return out;
}

}  // namespace nuv::hq
