#include "hq/HqFleetUnt.h"

#include <algorithm>

namespace nuv::hq {

namespace {
QString Key(const QString& aShopID) {
    return aShopID.trimmed().toUpper();
}

QString Span(std::int64_t aSeconds) {
    if (aSeconds < 120) return QStringLiteral("%1 s").arg(aSeconds);
    if (aSeconds < 2 * 3600) return QStringLiteral("%1 min").arg(aSeconds / 60);
    if (aSeconds < 2 * 86400) return QStringLiteral("%1 h").arg(aSeconds / 3600);
    return QStringLiteral("%1 days").arg(aSeconds / 86400);
}

void Judge(THqFleetShop& aShop, int aStaleMinutes) {
    const std::int64_t stale = static_cast<std::int64_t>(aStaleMinutes) * 60;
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
    if (aShop.ErrorsLastHour > 0 && aShop.ErrorsLastHour * 2 >= aShop.CallsLastHour) {
        aShop.Status = THqShopStatus::Bad;
        aShop.Problem = QStringLiteral("%1 of %2 calls failed in the last hour")
                            .arg(aShop.ErrorsLastHour)
                            .arg(aShop.CallsLastHour);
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

std::int64_t AgeSeconds(const QString& aDateTime, const QDateTime& aNow) {
    const QString text = aDateTime.trimmed();
    QDateTime at = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    if (!at.isValid()) at = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!at.isValid()) at = QDateTime::fromString(text, Qt::ISODate);
    if (!at.isValid() || !aNow.isValid()) return -1;
    // A run stamped a little ahead of this machine's clock is a run of just now.
    return std::max<std::int64_t>(0, at.secsTo(aNow));
}

std::vector<THqFleetShop> BuildFleet(const THqFleetInput& aInput) {
    std::map<QString, THqFleetShop> shops;
    const auto row = [&](const QString& aShopID) -> THqFleetShop& {
        THqFleetShop& shop = shops[Key(aShopID)];
        if (shop.ShopID.isEmpty()) shop.ShopID = aShopID.trimmed();
        return shop;
    };
    for (const auto& [id, name] : aInput.Names) {
        if (id.trimmed().isEmpty()) continue;
        THqFleetShop& shop = row(id);
        shop.ShopID = id.trimmed();
        shop.Name = name.trimmed();
    }
    for (const auto& [id, count] : aInput.Online)
        if (!id.trimmed().isEmpty()) row(id).Online += count;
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
    for (const auto& [id, value] : aInput.LastRuns) {
        const auto it = shops.find(Key(id));
        // A parameter row of a shop that is neither listed nor seen is not a shop of the fleet.
        if (it == shops.end()) continue;
        it->second.LastRun = value.trimmed();
        it->second.LastRunAgeSeconds = AgeSeconds(value, aInput.Now);
    }
    std::vector<THqFleetShop> out;
    out.reserve(shops.size());
    for (auto& [key, shop] : shops) {
        Judge(shop, aInput.StaleMinutes);
        out.push_back(std::move(shop));
    }
    std::stable_sort(out.begin(), out.end(), [](const THqFleetShop& a, const THqFleetShop& b) {
        if (a.Status != b.Status) return a.Status > b.Status;
        return a.ShopID < b.ShopID;
    });
    return out;
}

}  // namespace nuv::hq
