/*
 * Turns the inputs of the headquarters page into one judged row per shop, and the fleet's series
 * for /metrics. BuildFleet folds the shop list, open sessions, this instance's figures and the
 * database's records into one map keyed by the folded id. It then attaches last business runs to
 * shops already in that map, judges every row with Judge and sorts the worst first.
 * FleetPrometheusText writes the judged rows as gauges, turning ages back into Unix seconds
 * against aNow. AgeSeconds and SpanText give both of them ages and their text.
 */
#include "hq/HqFleetUnt.h"

#include <algorithm>

namespace nuv::hq {

namespace {
// The key under which every source meets, so " ab12 " and "AB12" land on the same row. Only the
// key is folded; the shown ShopID keeps its trimmed spelling.
QString Key(const QString& aShopID) {
    return aShopID.trimmed().toUpper();
}

QString Span(std::int64_t aSeconds) {
    return SpanText(aSeconds);
}

// Takes the first rule that matches, in this order: offline (Bad when the run is also stale, else
// Warn), half or more of the last hour's calls failed (Bad), a backlog older than aBacklogMinutes
// (Bad), a stale or missing run (Warn), any failed call (Warn), else Ok. Because of this order, an
// offline shop is reported as offline even when its calls failed too.
void Judge(THqFleetShop& aShop, int aStaleMinutes, int aBacklogMinutes) {
    const std::int64_t stale = static_cast<std::int64_t>(aStaleMinutes) * 60;
    // A shop with no run on record counts as stale, so it can never come out Ok.
    const bool noRun = aShop.LastRunAgeSeconds < 0;
    const bool runStale = noRun || aShop.LastRunAgeSeconds > stale;
    const QString runText =
        noRun ? QStringLiteral("no business run on record")
              : QStringLiteral("last business run %1 ago").arg(Span(aShop.LastRunAgeSeconds));
    if (aShop.Online == 0) {
        aShop.Status = runStale ? THqShopStatus::Bad : THqShopStatus::Warn;
        aShop.Problem = QStringLiteral("offline; ") + runText;
        return;
    }
    // Example: 3 failures in 6 calls gives 6 >= 6, so Bad; 2 in 6 gives 4 < 6 and falls through to
    // the Warn rule below. The > 0 test keeps a shop without calls from matching 0 >= 0.
    if (aShop.ErrorsLastHour > 0 && aShop.ErrorsLastHour * 2 >= aShop.CallsLastHour) {
        aShop.Status = THqShopStatus::Bad;
        aShop.Problem = QStringLiteral("%1 of %2 calls failed in the last hour")
                            .arg(aShop.ErrorsLastHour)
                            .arg(aShop.CallsLastHour);
        return;
    }
    // Waiting -1 (no report) fails the > 0 test, and an age of -1 never exceeds the limit, so
    // neither can raise this alarm.
    if (aShop.Waiting > 0 &&
        aShop.OldestWaitingAgeSeconds > static_cast<std::int64_t>(aBacklogMinutes) * 60) {
        aShop.Status = THqShopStatus::Bad;
        aShop.Problem = QStringLiteral("%1 checkout(s) waiting for upload, the oldest for %2")
                            .arg(aShop.Waiting)
                            .arg(Span(aShop.OldestWaitingAgeSeconds));
        return;
    }
    if (runStale) {
        aShop.Status = THqShopStatus::Warn;
        aShop.Problem = runText;
        return;
    }
    if (aShop.ErrorsLastHour > 0) {
        aShop.Status = THqShopStatus::Warn;
        aShop.Problem = QStringLiteral("%1 failed call(s) in the last hour").arg(aShop.ErrorsLastHour);
        return;
    }
    aShop.Status = THqShopStatus::Ok;
    aShop.Problem.clear();
}
}  // namespace

// Integer division truncates: 119 gives "119 s", 150 gives "2 min", 7199 gives "119 min", 7200
// gives "2 h" and 172800 gives "2 days". Negative values fall into the first branch.
QString SpanText(std::int64_t aSeconds) {
    if (aSeconds < 120) return QStringLiteral("%1 s").arg(aSeconds);
    if (aSeconds < 2 * 3600) return QStringLiteral("%1 min").arg(aSeconds / 60);
    if (aSeconds < 2 * 86400) return QStringLiteral("%1 h").arg(aSeconds / 3600);
    return QStringLiteral("%1 days").arg(aSeconds / 86400);
}

// A time ahead of aNow clamps to 0, so clock differences never give a negative age; -1 means only
// that an input was invalid.
std::int64_t AgeSeconds(const QDateTime& aTime, const QDateTime& aNow) {
    if (!aTime.isValid() || !aNow.isValid()) return -1;
    return std::max<std::int64_t>(0, aTime.secsTo(aNow));
}

std::int64_t AgeSeconds(const QString& aDateTime, const QDateTime& aNow) {
    const QString text = aDateTime.trimmed();
    // Tries the formats in turn (with milliseconds, without, then ISO 8601), and the first valid
    // result wins. A text with no zone is read as local time.
    QDateTime at = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    if (!at.isValid()) at = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!at.isValid()) at = QDateTime::fromString(text, Qt::ISODate);
    if (!at.isValid() || !aNow.isValid()) return -1;
    // A run stamped a little ahead of this machine's clock is a run of just now.
    return std::max<std::int64_t>(0, at.secsTo(aNow));
}

namespace {
void MetricHeader(QByteArray& aOut, const char* aName, const char* aType, const char* aHelp) {
    aOut += QByteArray("# HELP ") + aName + ' ' + aHelp + "\n# TYPE " + aName + ' ' + aType + '\n';
}

// One sample line labelled by shop; the id goes through PrometheusLabelValue so quotes and
// backslashes in it cannot break the line.
QByteArray ShopSeries(const char* aName, const QString& aShop, qint64 aValue) {
    return QByteArray(aName) + "{shop=\"" + PrometheusLabelValue(aShop) + "\"} " +
           QByteArray::number(static_cast<qlonglong>(aValue)) + '\n';
}
}  // namespace

QByteArray FleetPrometheusText(const std::vector<THqFleetShop>& aFleet, const QDateTime& aNow,
                               const QString& aInstance, const THqAlertThresholds& aThresholds) {
    QByteArray out;
    // About 400 bytes per shop plus 2 KB for the fixed lines, so the buffer rarely grows while it
    // is being written.
    out.reserve(static_cast<qsizetype>(aFleet.size()) * 400 + 2048);
    MetricHeader(out, "nuvhq_instance_info", "gauge",
                 "The instance that answers: its name ([Listen] InstanceName) and program version.");
    out += "nuvhq_instance_info{instance_name=\"" + PrometheusLabelValue(aInstance) + "\",version=\"" +
           PrometheusLabelValue(QStringLiteral(NUV_VERSION)) + "\"} 1\n";
    MetricHeader(
        out, "nuvhq_alert_threshold_seconds", "gauge",
        "The thresholds of the shop alerts as nuvhq.ini sets them ([Web] OfflineMinutes, StaleMinutes, "
        "BacklogMinutes).");
    const struct {
        const char* Alert;
        int Minutes;
    } thresholds[] = {{"NuvShopOffline", aThresholds.OfflineMinutes},
                      {"NuvShopNoBusinessRun", aThresholds.StaleMinutes},
                      {"NuvShopBacklogOld", aThresholds.BacklogMinutes}};
    // Minutes are written as seconds: OfflineMinutes 10 becomes 600.
    for (const auto& t : thresholds)
        out += QByteArray("nuvhq_alert_threshold_seconds{alert=\"") + t.Alert + "\"} " +
               QByteArray::number(static_cast<qlonglong>(t.Minutes) * 60) + '\n';
    MetricHeader(out, "nuvhq_shops", "gauge",
                 "Shops the fleet's figures know (listed, registered or heard of).");
    out += "nuvhq_shops " + QByteArray::number(static_cast<qulonglong>(aFleet.size())) + '\n';

    // Ages become timestamps as now less the age. Example: now 1000000 and LastCallAgeSeconds 90
    // give 999910.
    const qint64 now = aNow.toSecsSinceEpoch();
    QByteArray online, seen, run, waiting, oldest, reported;
    // One pass fills a buffer per metric, and each buffer is appended after its own header below,
    // so the samples of a metric stay together. A shop without a value gets no sample of that
    // metric rather than a -1; only online is written for every shop.
    for (const THqFleetShop& s : aFleet) {
        online += ShopSeries("nuvhq_shop_online", s.ShopID, s.Online > 0 ? 1 : 0);
        if (s.LastCallAgeSeconds >= 0)
            seen +=
                ShopSeries("nuvhq_shop_last_seen_timestamp_seconds", s.ShopID, now - s.LastCallAgeSeconds);
        if (s.LastRunAgeSeconds >= 0)
            run += ShopSeries("nuvhq_shop_last_business_run_timestamp_seconds", s.ShopID,
                              now - s.LastRunAgeSeconds);
        if (s.ReportedAt.isValid()) {
            reported +=
                ShopSeries("nuvhq_shop_report_timestamp_seconds", s.ShopID, s.ReportedAt.toSecsSinceEpoch());
            if (s.Waiting >= 0) waiting += ShopSeries("nuvhq_shop_checkouts_waiting", s.ShopID, s.Waiting);
            // The oldest waiting time is written only while something waits, matching its help
            // text.
            if (s.Waiting > 0 && s.OldestWaitingAgeSeconds >= 0)
                oldest += ShopSeries("nuvhq_shop_oldest_waiting_checkout_timestamp_seconds", s.ShopID,
                                     now - s.OldestWaitingAgeSeconds);
        }
    }
    MetricHeader(out, "nuvhq_shop_online", "gauge",
                 "1 while the shop used a session or an instance heard of it lately ([Web] OnlineSeconds).");
    out += online;
    MetricHeader(out, "nuvhq_shop_last_seen_timestamp_seconds", "gauge",
                 "When an instance last answered a call of the shop.");
    out += seen;
    MetricHeader(out, "nuvhq_shop_last_business_run_timestamp_seconds", "gauge",
                 "The shop's last business run (LastSynDateTime at headquarters).");
    out += run;
    MetricHeader(out, "nuvhq_shop_report_timestamp_seconds", "gauge",
                 "When the shop last reported its backlog.");
    out += reported;
    MetricHeader(out, "nuvhq_shop_checkouts_waiting", "gauge",
                 "Checkouts waiting in the shop for upload, as it last reported.");
    out += waiting;
    MetricHeader(out, "nuvhq_shop_oldest_waiting_checkout_timestamp_seconds", "gauge",
                 "The time of the shop's oldest checkout waiting for upload (none while nothing waits).");
    out += oldest;
    return out;
}

std::vector<THqFleetShop> BuildFleet(const THqFleetInput& aInput) {
    std::map<QString, THqFleetShop> shops;
    const auto row = [&](const QString& aShopID) -> THqFleetShop& {
        // Using operator[] creates an empty row on the first mention of a key, and the first
        // non-empty trimmed spelling becomes its ShopID.
        THqFleetShop& shop = shops[Key(aShopID)];
        if (shop.ShopID.isEmpty()) shop.ShopID = aShopID.trimmed();
        return shop;
    };
    // Names come first, so the listed spelling of an id is the one shown even when sessions or
    // figures spell it differently.
    for (const auto& [id, name] : aInput.Names) {
        if (id.trimmed().isEmpty()) continue;
        THqFleetShop& shop = row(id);
        shop.ShopID = id.trimmed();
        shop.Name = name.trimmed();
    }
    for (const auto& [id, count] : aInput.Online)
        if (!id.trimmed().isEmpty()) row(id).Sessions += count;
    // This instance's live figures: counts add, the latest error by time wins, and the smallest
    // call age wins. Milliseconds truncate to seconds, so 1999 ms gives 1 s.
    for (const THqShopFigures& f : aInput.Figures) {
        if (f.ShopID.trimmed().isEmpty()) continue;
        THqFleetShop& shop = row(f.ShopID);
        shop.CheckoutsToday += f.CheckoutsToday;
        shop.CallsLastHour += f.CallsLastHour;
        shop.ErrorsLastHour += f.ErrorsLastHour;
        if (!f.LastError.isEmpty() && (!shop.LastErrorAt.isValid() || f.LastErrorAt > shop.LastErrorAt)) {
            shop.LastError = f.LastError;
            shop.LastErrorAt = f.LastErrorAt;
        }
        if (f.LastCallAgoMs >= 0) {
            const std::int64_t seconds = f.LastCallAgoMs / 1000;
            if (shop.LastCallAgeSeconds < 0 || seconds < shop.LastCallAgeSeconds)
                shop.LastCallAgeSeconds = seconds;
        }
    }
    // The database's figures add to the live ones. The session details come from the record with
    // the freshest sighting; with <= a record as fresh as a live figure still supplies them, and
    // live figures never set them.
    for (const auto& [id, r] : aInput.Records) {
        if (id.trimmed().isEmpty()) continue;
        THqFleetShop& shop = row(id);
        shop.CheckoutsToday += r.CheckoutsToday;
        shop.CallsLastHour += r.CallsLastHour;
        shop.ErrorsLastHour += r.ErrorsLastHour;
        if (!r.LastError.isEmpty() && (!shop.LastErrorAt.isValid() || r.LastErrorAt > shop.LastErrorAt)) {
            shop.LastError = r.LastError;
            shop.LastErrorAt = r.LastErrorAt;
        }
        const std::int64_t seen = AgeSeconds(r.LastSeen, aInput.Now);
        if (seen >= 0 && (shop.LastCallAgeSeconds < 0 || seen <= shop.LastCallAgeSeconds)) {
            shop.LastCallAgeSeconds = seen;
            shop.LastSeenBy = r.LastSeenBy;
            shop.Computer = r.Computer;
            shop.User = r.User;
            shop.Version = r.Version;
            shop.Peer = r.Peer;
        }
        // Example: seen 90 s ago with OnlineSeconds 120 marks the shop online even when it has no
        // session.
        if (seen >= 0 && seen <= aInput.OnlineSeconds) shop.Online = 1;
        // When several ids fold to one key, the last record in map order that has a report
        // supplies it.
        if (r.ReportedAt.isValid()) {
            shop.ReportedAt = r.ReportedAt;
            shop.Waiting = r.Waiting;
            shop.OldestWaitingAgeSeconds =
                r.OldestWaiting.isValid() ? AgeSeconds(r.OldestWaiting, aInput.Now) : -1;
        }
    }
    // A shop with 3 sessions shows 3, and one only heard of lately shows 1.
    for (auto& [key, shop] : shops) shop.Online = std::max(shop.Online, shop.Sessions);
    for (const auto& [id, value] : aInput.LastRuns) {
        const auto it = shops.find(Key(id));
        // A parameter row of a shop that is neither listed nor seen is not a shop of the fleet.
        if (it == shops.end()) continue;
        it->second.LastRun = value.trimmed();
        // A text that does not parse leaves the age at -1, which Judge treats as no run, while
        // LastRun still shows the text.
        it->second.LastRunAgeSeconds = AgeSeconds(value, aInput.Now);
    }
    std::vector<THqFleetShop> out;
    out.reserve(shops.size());
    for (auto& [key, shop] : shops) {
        Judge(shop, aInput.StaleMinutes, aInput.BacklogMinutes);
        out.push_back(std::move(shop));
    }
    // Bad (2) before Warn (1) before Ok (0), then by id as stored. Ids compare case-sensitively
    // here.
    std::stable_sort(out.begin(), out.end(), [](const THqFleetShop& a, const THqFleetShop& b) {
        if (a.Status != b.Status) return a.Status > b.Status;
        return a.ShopID < b.ShopID;
    });
    return out;
}

}  // namespace nuv::hq
