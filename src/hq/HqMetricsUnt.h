// What the headquarters server counts as it serves: calls by method and outcome with their times,
// refusals, connects, and per shop the calls and errors of the last hour, the last error and the
// checkouts uploaded today. Kept in memory only (nothing goes into the business tables). Record from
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
};

class THqMetrics {
  public:
    // Upper bounds of the latency histogram, seconds.
    static constexpr std::array<double, 14> kBuckets = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                        0.25,  0.5,    1,     2.5,  5,     10,   30};
    // A shop's last error text is cut to this many characters.
    static constexpr int kMaxErrorText = 500;
    // Checkout ids remembered per shop and day; past it a save counts its rows without telling repeats.
    static constexpr int kMaxCheckoutIds = 100000;

    // Counters for every method of aCatalogue (read once: it must be complete).
    explicit THqMetrics(const rpc::TMethodCatalogue& aCatalogue);
    ~THqMetrics();
    THqMetrics(const THqMetrics&) = delete;
    THqMetrics& operator=(const THqMetrics&) = delete;

    // A connect or call as the server answered it.
    void Record(const rpc::TRpcCallRecord& aRecord);
    // Checkouts a shop uploaded (the ids of the T_CHECKOUT rows of a committed save).
    void RecordCheckouts(const QString& aShopID, const QStringList& aCheckoutIDs);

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

    const std::uint32_t FStartTicks;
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
