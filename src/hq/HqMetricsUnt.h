// What the headquarters server counts as it serves: calls by method and outcome with their times,
// refusals, connects, and per shop the calls and errors of the last hour, the last error and the
// checkouts uploaded today. Kept in memory (nothing goes into the business tables); what was counted per
// shop since the last TakeFleetDelta is handed over for the fleet's figures in the database. Record from
// any thread (atomics and a lock per shard of shops, never one lock for all); read from any thread.
#pragma once

#include "platform/rpc/RpcServerHost.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace nuv::rpc {
class TMethodCatalogue;
}

namespace nuv::hq {

// One shop's figures at a moment.
struct THqShopFigures {
    QString ShopID;
    int CallsLastHour = 0;
    int ErrorsLastHour = 0;
    // Checkout ids uploaded today (each counted once however often it was saved).
    int CheckoutsToday = 0;
    QString LastError;
    QDateTime LastErrorAt;
    // Milliseconds since the shop's last call; -1 when none was seen since the start.
    std::int64_t LastCallAgoMs = -1;
};

// Calls, failed calls and checkouts of one shop in one stretch of time.
struct THqFleetCounts {
    int Calls = 0;
    int Errors = 0;
    int Checkouts = 0;
};

// What the server counted for one shop since the figures were last taken (local wall-clock times).
struct THqShopDelta {
    QString ShopID;
    // By the start of each minute.
    std::map<QDateTime, THqFleetCounts> Minutes;
    // The last call since the last take (invalid: none) and the session it came in.
    QDateTime LastSeen;
    QString User;
    QString Computer;
    QString Version;
    QString Peer;
    struct TError {
        QString Message;
        int Count = 0;
        QDateTime First;
        QDateTime Last;
    };
    // Failed calls by message; the last entry may gather those whose messages were not kept.
    std::vector<TError> Errors;
};

// The gauges the metrics text shows beside the counters, read by the caller when it asks for the text.
struct THqGauges {
    int Sessions = 0;
    int ShopsOnline = 0;
    int CallsWaiting = 0;
    int CallsRunning = 0;
    int ConnectsWaiting = 0;
    int QueueLimit = 0;
    int Workers = 0;
    int DbPools = 0;
    int DbConnectionsOpen = 0;
    int DbConnectionsInUse = 0;
    std::int64_t DbConnectionFailures = 0;
};

// A label value of the Prometheus text format: backslash, double quote and line feed escaped.
QByteArray PrometheusLabelValue(const QString& aValue);

class THqMetrics {
  public:
    // Upper bounds of the latency histogram, seconds.
    static constexpr std::array<double, 14> kBuckets = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                        0.25,  0.5,    1,     2.5,  5,     10,   30};
    // A shop's last error text is cut to this many characters.
    static constexpr int kMaxErrorText = 500;
    // Checkout ids remembered per shop and day; past it a save counts its rows without telling repeats.
    static constexpr int kMaxCheckoutIds = 100000;
    // Messages of failed calls handed over per shop and take, and kept per shop and hour; the failures
    // beyond are counted under kOtherErrors.
    static constexpr int kMaxErrorKinds = 5;
    static constexpr int kMaxErrorKindsPerHour = 20;
    static inline const QString kOtherErrors = QStringLiteral("(failed calls of other kinds)");
    // Minutes of figures kept per shop while nobody takes them.
    static constexpr int kMaxPendingMinutes = 1440;

    // Counters for every method of aCatalogue (read once: it must be complete).
    explicit THqMetrics(const rpc::TMethodCatalogue& aCatalogue);
    ~THqMetrics();
    THqMetrics(const THqMetrics&) = delete;
    THqMetrics& operator=(const THqMetrics&) = delete;

    // A connect or call as the server answered it.
    void Record(const rpc::TRpcCallRecord& aRecord);
    // Checkouts a shop uploaded (the ids of the T_CHECKOUT rows of a committed save), aNew of them new at
    // headquarters (inserted by the save): those go to the fleet's figures, which count every checkout once
    // whichever instance took it (-1: as many as were not seen today).
    void RecordCheckouts(const QString& aShopID, const QStringList& aCheckoutIDs, int aNew = -1);

    // What was counted per shop since the last take (shops with nothing new are left out); forgets it.
    std::vector<THqShopDelta> TakeFleetDelta();

    // Every shop seen since the start, in no particular order.
    std::vector<THqShopFigures> Shops() const;
    // The Prometheus text exposition (format 0.0.4) of the counters and aGauges.
    QByteArray PrometheusText(const THqGauges& aGauges) const;

    // Totals since the start.
    std::int64_t Calls(rpc::TRpcOutcome aOutcome) const;
    std::int64_t Connects(rpc::TRpcOutcome aOutcome) const;

  private:
    static constexpr int kOutcomes = 5;
    struct TMethodCounters;
    struct TShopShard;

    std::size_t MethodSlot(const rpc::TMethodDef* aMethod) const;
    TShopShard& ShardOf(const QString& aShopID) const;
    // The number of the wall-clock minute a tick falls in, counted from the start.
    std::uint32_t WallMinute(std::uint32_t aTicks) const;

    const std::uint32_t FStartTicks;
    // How far into its minute the wall clock was at the start: minute numbers follow the wall clock's.
    std::uint32_t FStartMinuteOffsetMs = 0;
    QStringList FMethodNames;
    std::unordered_map<const rpc::TMethodDef*, std::size_t> FMethodSlots;
    std::unique_ptr<TMethodCounters[]> FMethods;
    std::array<std::atomic<std::int64_t>, kBuckets.size() + 1> FHistogram{};
    std::atomic<std::int64_t> FMicrosTotal{0};
    std::array<std::atomic<std::int64_t>, kOutcomes> FConnects{};
    // Refusals by reason (see the cpp's kRefusalNames).
    std::array<std::atomic<std::int64_t>, 6> FRefused{};
    std::atomic<std::int64_t> FCheckouts{0};
    static constexpr std::size_t kShards = 32;
    std::unique_ptr<TShopShard[]> FShards;
};

}  // namespace nuv::hq
