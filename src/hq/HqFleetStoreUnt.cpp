/*
 * Moves counted fleet figures into the database and reads them back. THqFleetBatch gathers
 * per-shop deltas into hourly and recent-slot counts, the shop's latest sighting and error rows
 * keyed by hour and message; WriteFleetBatch flattens a batch into rows and upserts five tables in
 * one transaction, each column merged with what other instances already stored. SampleShopReports
 * turns shops' reports into hourly worst waiting and lag, PruneFleetFigures drops rows outside the
 * kept history, and the Read functions gather the stored figures into records, instance rows,
 * hourly history, error lists and a shop's report.
 */
#include "hq/HqFleetStoreUnt.h"

#include "platform/db/SqlConnection.h"

#include <QSqlQuery>

#include <algorithm>

namespace nuv::hq {

using db::TColumnKind;
using db::TDriverKind;

namespace {

// Rows per statement: far below every driver's bound on parameters (SQL Server: 2100).
constexpr int kRowsPerStatement = 100;

// How a new value meets the stored one of the same row.
enum class TMerge {
    Add,
    Max,  // the larger, a null giving way
    Min,
    Set,
    // The new value when the new row's time column (By) is not older than the stored one's.
    Newer
};

// By names the time column compared by TMerge::Newer; the other merges leave it null.
struct TColumn {
    const char* Name;
    TMerge Merge;
    const char* By = nullptr;
};

// Returns an SQL expression for the column's new value, aOld and aNew being the aliases of the
// stored and incoming rows. Example, Max on F_LASTSEEN with o and n: a null n.F_LASTSEEN keeps
// o.F_LASTSEEN, a null stored value takes the new one, otherwise the larger.
QString MergeSql(const TColumn& aColumn, const QString& aOld, const QString& aNew) {
    const QString name = QString::fromLatin1(aColumn.Name);
    const QString o = aOld + u'.' + name;
    const QString n = aNew + u'.' + name;
    switch (aColumn.Merge) {
        case TMerge::Add:
            return QStringLiteral("%1 + %2").arg(o, n);
        case TMerge::Max:
            return QStringLiteral(
                       "CASE WHEN %2 IS NULL THEN %1 WHEN %1 IS NULL OR %2 > %1 THEN %2 ELSE %1 END")
                .arg(o, n);
        case TMerge::Min:
            return QStringLiteral(
                       "CASE WHEN %2 IS NULL THEN %1 WHEN %1 IS NULL OR %2 < %1 THEN %2 ELSE %1 END")
                .arg(o, n);
        case TMerge::Set:
            return n;
        // The SET expressions of one UPDATE all read the row as it was, so comparing the By
        // columns sees the stored time even when that column is updated in the same statement.
        case TMerge::Newer: {
            const QString by = QString::fromLatin1(aColumn.By);
            return QStringLiteral(
                       "CASE WHEN %3.%5 IS NOT NULL AND (%4.%5 IS NULL OR %3.%5 >= %4.%5) THEN %2 "
                       "ELSE %1 END")
                .arg(o, n, aNew, aOld, by);
        }
    }
    // Reached only for a TMerge value outside the enumeration.
    return n;
}

// Adds or merges aRows (keys first, then aColumns, in order) into aTable, kRowsPerStatement at a time:
// INSERT ... ON CONFLICT on SQLite and PostgreSQL, MERGE holding the key range on SQL Server.
void Upsert(db::TSqlConnection& aConn, const char* aTable, std::initializer_list<const char*> aKeys,
            std::initializer_list<TColumn> aColumns, const std::vector<QVariantList>& aRows) {
    const QString table = QString::fromLatin1(aTable);
    QStringList keys;
    for (const char* k : aKeys) keys << QString::fromLatin1(k);
    QStringList all = keys;
    for (const TColumn& c : aColumns) all << QString::fromLatin1(c.Name);
    const bool sqlServer = aConn.Kind() == TDriverKind::SqlServer;
    // Example: 250 rows go out as three statements of 100, 100 and 50 rows.
    for (std::size_t start = 0; start < aRows.size(); start += kRowsPerStatement) {
        const std::size_t end = std::min(aRows.size(), start + kRowsPerStatement);
        db::TSqlParams params;
        QStringList tuples;
        for (std::size_t r = start; r < end; ++r) {
            QStringList markers;
            for (qsizetype c = 0; c < all.size(); ++c) {
                // Names restart with each statement, as v<row within statement>_<column>; the
                // third row's second column is v2_1.
                const QString name = QStringLiteral("v%1_%2").arg(r - start).arg(c);
                markers << u':' + name;
                // A row shorter than the column list binds a null here, since QList::value returns
                // a default QVariant when out of range.
                params << db::TSqlParam{name, aRows[r].value(c)};
            }
            tuples << u'(' + markers.join(QStringLiteral(", ")) + u')';
        }
        QString sql;
        // HOLDLOCK keeps the matched key range locked until the transaction ends, so no other
        // writer can insert the same key between the match and the insert.
        if (sqlServer) {
            QStringList on, sets, values;
            for (const QString& k : keys) on << QStringLiteral("o.%1 = n.%1").arg(k);
            for (const TColumn& c : aColumns)
                sets << QString::fromLatin1(c.Name) + QStringLiteral(" = ") +
                            MergeSql(c, QStringLiteral("o"), QStringLiteral("n"));
            for (const QString& a : all) values << QStringLiteral("n.") + a;
            // SQL Server requires a MERGE statement to end with a semicolon.
            sql = QStringLiteral(
                      "MERGE %1 WITH (HOLDLOCK) AS o USING (VALUES %2) AS n (%3) ON %4 WHEN MATCHED THEN "
                      "UPDATE SET %5 WHEN NOT MATCHED THEN INSERT (%3) VALUES (%6);")
                      .arg(table, tuples.join(QStringLiteral(", ")), all.join(QStringLiteral(", ")),
                           on.join(QStringLiteral(" AND ")), sets.join(QStringLiteral(", ")),
                           values.join(QStringLiteral(", ")));
        } else {
            QStringList sets;
            for (const TColumn& c : aColumns)
                sets << QString::fromLatin1(c.Name) + QStringLiteral(" = ") +
                            MergeSql(c, table, QStringLiteral("excluded"));
            sql = QStringLiteral("INSERT INTO %1 (%2) VALUES %3 ON CONFLICT (%4) DO UPDATE SET %5")
                      .arg(table, all.join(QStringLiteral(", ")), tuples.join(QStringLiteral(", ")),
                           keys.join(QStringLiteral(", ")), sets.join(QStringLiteral(", ")));
        }
        aConn.ExecNative(sql, params);
    }
}

// Negative values stand for unknown and become SQL null; -1 for Waiting is stored as null.
QVariant Nullable(int aValue) {
    return aValue < 0 ? QVariant() : QVariant(aValue);
}

QVariant Nullable(const QDateTime& aValue) {
    return aValue.isValid() ? QVariant(aValue) : QVariant();
}

// Empty text becomes null; other text is cut to aMax characters to fit its column.
QVariant Nullable(const QString& aValue, int aMax) {
    return aValue.isEmpty() ? QVariant() : QVariant(aValue.left(aMax));
}

// Report and figure times are read through the connection's own conversion of a driver's datetime
// value.
QDateTime Stamp(db::TSqlConnection& aConn, const QVariant& aRaw) {
    return aConn.FromDbValue(aRaw, TColumnKind::DateTime).toDateTime();
}

// Lets ReadHistory match stored hours to its prefilled ones on date and hour alone, whatever else
// differs between the two QDateTime values.
QString HourKey(const QDateTime& aTime) {
    return aTime.toString(QStringLiteral("yyyy-MM-dd HH"));
}

void AddCounts(THqFleetCounts& aTo, const THqFleetCounts& aFrom) {
    aTo.Calls += aFrom.Calls;
    aTo.Errors += aFrom.Errors;
    aTo.Checkouts += aFrom.Checkouts;
}

// Keys are times in order; lower_bound finds the first key not before aLimit, so a key equal to
// the limit is kept.
template <typename TMap>
void EraseBefore(TMap& aMap, const QDateTime& aLimit) {
    aMap.erase(aMap.begin(), aMap.lower_bound(aLimit));
}
}  // namespace

// Drops minutes and seconds: 14:37:12 becomes 14:00.
QDateTime HourOf(const QDateTime& aTime) {
    return QDateTime(aTime.date(), QTime(aTime.time().hour(), 0));
}

// Rounds the minute down to a multiple of the slot length; with 300-second slots 14:37:12 becomes
// 14:35.
QDateTime SlotOf(const QDateTime& aTime) {
    const QTime t = aTime.time();
    return QDateTime(aTime.date(),
                     QTime(t.hour(), t.minute() - t.minute() % (THqFleetBatch::kSlotSeconds / 60)));
}

// Each minute's counts go into both its hour and its slot, so one delta feeds the history and the
// recent view alike.
void THqFleetBatch::Add(const std::vector<THqShopDelta>& aDeltas) {
    for (const THqShopDelta& d : aDeltas) {
        TShop& shop = FShops[d.ShopID];
        for (const auto& [minute, counts] : d.Minutes) {
            AddCounts(shop.Hours[HourOf(minute)], counts);
            AddCounts(shop.Slots[SlotOf(minute)], counts);
        }
        // Uses >=, so of equal sightings the delta added later wins; an invalid LastSeen leaves
        // the stored sighting.
        if (d.LastSeen.isValid() && (!shop.LastSeen.isValid() || d.LastSeen >= shop.LastSeen)) {
            shop.LastSeen = d.LastSeen;
            shop.User = d.User;
            shop.Computer = d.Computer;
            shop.Version = d.Version;
            shop.Peer = d.Peer;
        }
        for (const THqShopDelta::TError& e : d.Errors) {
            // An error is filed under the hour of its last occurrence, so the same message in
            // another hour makes another row.
            TError& row = shop.Errors[{HourOf(e.Last), e.Message}];
            // A Count of zero marks a row just made, whose default times must not take part in the
            // comparison.
            if (row.Count == 0 || e.First < row.First) row.First = e.First;
            if (row.Count == 0 || e.Last >= row.Last) {
                row.Last = e.Last;
                row.Computer = d.Computer;
                row.Version = d.Version;
            }
            row.Count += e.Count;
            if (!shop.LastErrorAt.isValid() || e.Last >= shop.LastErrorAt) {
                shop.LastErrorAt = e.Last;
                shop.LastError = e.Message;
            }
        }
    }
}

// Merges a batch kept from an earlier flush into this newer one; sightings and last errors use
// strict > so the values already here win ties.
void THqFleetBatch::Add(const THqFleetBatch& aEarlier) {
    for (const auto& [id, earlier] : aEarlier.FShops) {
        TShop& shop = FShops[id];
        for (const auto& [hour, counts] : earlier.Hours) AddCounts(shop.Hours[hour], counts);
        for (const auto& [slot, counts] : earlier.Slots) AddCounts(shop.Slots[slot], counts);
        if (earlier.LastSeen.isValid() && (!shop.LastSeen.isValid() || earlier.LastSeen > shop.LastSeen)) {
            shop.LastSeen = earlier.LastSeen;
            shop.User = earlier.User;
            shop.Computer = earlier.Computer;
            shop.Version = earlier.Version;
            shop.Peer = earlier.Peer;
        }
        if (earlier.LastErrorAt.isValid() &&
            (!shop.LastErrorAt.isValid() || earlier.LastErrorAt > shop.LastErrorAt)) {
            shop.LastErrorAt = earlier.LastErrorAt;
            shop.LastError = earlier.LastError;
        }
        for (const auto& [key, e] : earlier.Errors) {
            TError& row = shop.Errors[key];
            // A row only the earlier batch has is copied whole.
            if (row.Count == 0) {
                row = e;
                continue;
            }
            row.Count += e.Count;
            if (e.First < row.First) row.First = e.First;
            if (e.Last > row.Last) {
                row.Last = e.Last;
                row.Computer = e.Computer;
                row.Version = e.Version;
            }
        }
    }
}

// Slots are kept from the slot holding aNow minus kRecentSeconds, hours and error rows from the
// hour aHistoryDays back, matching what PruneFleetFigures leaves in the database.
void THqFleetBatch::Trim(const QDateTime& aNow, int aHistoryDays) {
    const QDateTime recent = SlotOf(aNow.addSecs(-kRecentSeconds));
    const QDateTime history = HourOf(aNow.addDays(-aHistoryDays));
    for (auto& [id, shop] : FShops) {
        EraseBefore(shop.Slots, recent);
        EraseBefore(shop.Hours, history);
        // An empty message sorts first, so every error in the history hour itself is kept and only
        // earlier hours go.
        shop.Errors.erase(shop.Errors.begin(), shop.Errors.lower_bound({history, QString()}));
    }
}

void WriteFleetBatch(db::TSqlConnection& aConn, const THqFleetBatch& aBatch,
                     const THqInstanceRow& aInstance) {
    // Each row lists the keys and then the columns in the order passed to Upsert below.
    std::vector<QVariantList> hours, slots, seen, errors;
    for (const auto& [id, shop] : aBatch.Shops()) {
        for (const auto& [hour, c] : shop.Hours) hours.push_back({id, hour, c.Calls, c.Errors, c.Checkouts});
        for (const auto& [slot, c] : shop.Slots) slots.push_back({id, slot, c.Calls, c.Errors});
        // A shop with neither a sighting nor an error has no row here, so its stored row stays as
        // it is.
        if (shop.LastSeen.isValid() || shop.LastErrorAt.isValid())
            seen.push_back({id, Nullable(shop.LastSeen), Nullable(aInstance.Name, 100),
                            Nullable(shop.User, 60), Nullable(shop.Computer, 200), Nullable(shop.Version, 50),
                            Nullable(shop.Peer, 100), Nullable(shop.LastError, 500),
                            Nullable(shop.LastErrorAt)});
        for (const auto& [key, e] : shop.Errors)
            errors.push_back({id, key.first, key.second.left(500), e.Count, e.First, e.Last,
                              Nullable(aInstance.Name, 100), Nullable(e.Computer, 200),
                              Nullable(e.Version, 50)});
    }
    // All five upserts share this transaction; an exception from any of them leaves before Commit.
    db::TTransaction tx(aConn);
    Upsert(aConn, "T_HQ_FLEETHOUR", {"F_SHOPID", "F_HOUR"},
           {{"F_CALLS", TMerge::Add}, {"F_ERRORS", TMerge::Add}, {"F_CHECKOUTS", TMerge::Add}}, hours);
    Upsert(aConn, "T_HQ_FLEETRECENT", {"F_SHOPID", "F_SLOT"},
           {{"F_CALLS", TMerge::Add}, {"F_ERRORS", TMerge::Add}}, slots);
    Upsert(aConn, "T_HQ_SHOPSEEN", {"F_SHOPID"},
           {{"F_LASTSEEN", TMerge::Max},
            {"F_INSTANCE", TMerge::Newer, "F_LASTSEEN"},
            {"F_USER", TMerge::Newer, "F_LASTSEEN"},
            {"F_COMPUTER", TMerge::Newer, "F_LASTSEEN"},
            {"F_VERSION", TMerge::Newer, "F_LASTSEEN"},
            {"F_PEER", TMerge::Newer, "F_LASTSEEN"},
            {"F_LASTERROR", TMerge::Newer, "F_LASTERRORAT"},
            {"F_LASTERRORAT", TMerge::Max}},
           seen);
    Upsert(aConn, "T_HQ_SHOPERROR", {"F_SHOPID", "F_HOUR", "F_MESSAGE"},
           {{"F_COUNT", TMerge::Add},
            {"F_FIRSTAT", TMerge::Min},
            {"F_LASTAT", TMerge::Max},
            {"F_INSTANCE", TMerge::Newer, "F_LASTAT"},
            {"F_COMPUTER", TMerge::Newer, "F_LASTAT"},
            {"F_VERSION", TMerge::Newer, "F_LASTAT"}},
           errors);
    // Written on every flush, even with an empty batch, so F_LASTFLUSH shows the instance is still
    // writing.
    Upsert(aConn, "T_HQ_INSTANCE", {"F_NAME"},
           {{"F_STARTED", TMerge::Set},
            {"F_LASTFLUSH", TMerge::Set},
            {"F_VERSION", TMerge::Set},
            {"F_SESSIONS", TMerge::Set},
            {"F_SHOPSONLINE", TMerge::Set}},
           {{aInstance.Name.left(100), Nullable(aInstance.Started), Nullable(aInstance.LastFlush),
             Nullable(aInstance.Version, 50), aInstance.Sessions, aInstance.ShopsOnline}});
    tx.Commit();
}

// Groups reports newer than aSince by shop and hour of report, keeping the largest waiting count
// and lag seen in each, and returns the newest report time read (aSince when none).
QDateTime SampleShopReports(db::TSqlConnection& aConn, const QDateTime& aSince) {
    struct TWorst {
        int Waiting = -1;
        int LagSeconds = -1;
    };
    std::map<std::pair<QString, QDateTime>, TWorst> worst;
    QDateTime latest = aSince;
    {
        QSqlQuery q = aConn.Query(
            QStringLiteral("select F_SHOPID, F_REPORTEDAT, F_WAITING, F_OLDESTWAITING from T_HQ_SHOPREPORT "
                           "where F_REPORTEDAT > :since"),
            {{QStringLiteral("since"), aSince}});
        while (q.next()) {
            const QDateTime at = Stamp(aConn, q.value(1));
            // A report whose time cannot be read is skipped.
            if (!at.isValid()) continue;
            if (at > latest) latest = at;
            TWorst& w = worst[{q.value(0).toString(), HourOf(at)}];
            if (!q.value(2).isNull()) w.Waiting = std::max(w.Waiting, q.value(2).toInt());
            const QDateTime oldest = Stamp(aConn, q.value(3));
            // Lag is the seconds from the oldest waiting item to the report, never negative:
            // oldest 10:02:00, reported 10:05:30 gives 210.
            if (oldest.isValid())
                w.LagSeconds =
                    std::max<int>(w.LagSeconds, static_cast<int>(std::max<qint64>(0, oldest.secsTo(at))));
            else if (w.LagSeconds < 0 && w.Waiting >= 0)
                w.LagSeconds = 0;
        }
    }
    // Nothing new: no transaction is opened.
    if (worst.empty()) return latest;
    std::vector<QVariantList> rows;
    for (const auto& [key, w] : worst)
        rows.push_back({key.first, key.second, Nullable(w.Waiting), Nullable(w.LagSeconds)});
    db::TTransaction tx(aConn);
    // Max merges make reading the same report twice, as the overlap in the caller does, leave the
    // stored figures unchanged.
    Upsert(aConn, "T_HQ_FLEETHOUR", {"F_SHOPID", "F_HOUR"},
           {{"F_WAITING", TMerge::Max}, {"F_LAGSECONDS", TMerge::Max}}, rows);
    tx.Commit();
    return latest;
}

void PruneFleetFigures(db::TSqlConnection& aConn, const QDateTime& aNow, int aHistoryDays) {
    // Rows dated exactly at the cutoff hour or slot are kept, since each delete uses a strict <.
    const QDateTime history = HourOf(aNow.addDays(-aHistoryDays));
    const QDateTime recent = SlotOf(aNow.addSecs(-THqFleetBatch::kRecentSeconds));
    const db::TSqlParams h{{QStringLiteral("h"), history}};
    aConn.Exec(QStringLiteral("delete from T_HQ_FLEETHOUR where F_HOUR < :h"), h);
    aConn.Exec(QStringLiteral("delete from T_HQ_SHOPERROR where F_HOUR < :h"), h);
    aConn.Exec(QStringLiteral("delete from T_HQ_INSTANCE where F_LASTFLUSH < :h"), h);
    aConn.Exec(QStringLiteral("delete from T_HQ_FLEETRECENT where F_SLOT < :r"),
               {{QStringLiteral("r"), recent}});
}

// Builds one record per shop from several queries; record makes a shop's entry on first mention
// and sets its ID.
std::map<QString, THqShopRecord> ReadFleetRecords(db::TSqlConnection& aConn, const QDateTime& aNow) {
    std::map<QString, THqShopRecord> out;
    const auto record = [&](const QVariant& aId) -> THqShopRecord& {
        const QString id = aId.toString();
        THqShopRecord& r = out[id];
        r.ShopID = id;
        return r;
    };
    {
        QSqlQuery q = aConn.Query(QStringLiteral(
            "select F_SHOPID, F_LASTSEEN, F_INSTANCE, F_USER, F_COMPUTER, F_VERSION, F_PEER, F_LASTERROR, "
            "F_LASTERRORAT from T_HQ_SHOPSEEN"));
        while (q.next()) {
            THqShopRecord& r = record(q.value(0));
            r.LastSeen = Stamp(aConn, q.value(1));
            r.LastSeenBy = q.value(2).toString();
            r.User = q.value(3).toString();
            r.Computer = q.value(4).toString();
            r.Version = q.value(5).toString();
            r.Peer = q.value(6).toString();
            r.LastError = q.value(7).toString();
            r.LastErrorAt = Stamp(aConn, q.value(8));
        }
    }
    {
        // The slot that holds aNow and the eleven before it.
        const QDateTime since = SlotOf(aNow).addSecs(-(3600 - THqFleetBatch::kSlotSeconds));
        QSqlQuery q =
            aConn.Query(QStringLiteral("select F_SHOPID, sum(F_CALLS), sum(F_ERRORS) from T_HQ_FLEETRECENT "
                                       "where F_SLOT >= :since group by F_SHOPID"),
                        {{QStringLiteral("since"), since}});
        while (q.next()) {
            THqShopRecord& r = record(q.value(0));
            r.CallsLastHour = q.value(1).toInt();
            r.ErrorsLastHour = q.value(2).toInt();
        }
    }
    {
        QSqlQuery q =
            aConn.Query(QStringLiteral("select F_SHOPID, sum(F_CHECKOUTS) from T_HQ_FLEETHOUR where F_HOUR "
                                       ">= :today group by F_SHOPID"),
                        {{QStringLiteral("today"), QDateTime(aNow.date(), QTime(0, 0))}});
        while (q.next()) {
            const int checkouts = q.value(1).toInt();
            // A shop whose only row today has no checkouts gets no record of its own.
            if (checkouts > 0 || out.count(q.value(0).toString()))
                record(q.value(0)).CheckoutsToday = checkouts;
        }
    }
    {
        // Every shop's report is read, however old.
        QSqlQuery q = aConn.Query(
            QStringLiteral("select F_SHOPID, F_REPORTEDAT, F_WAITING, F_OLDESTWAITING from T_HQ_SHOPREPORT"));
        while (q.next()) {
            THqShopRecord& r = record(q.value(0));
            r.ReportedAt = Stamp(aConn, q.value(1));
            r.Waiting = q.value(2).isNull() ? -1 : q.value(2).toInt();
            r.OldestWaiting = Stamp(aConn, q.value(3));
        }
    }
    return out;
}

std::vector<THqInstanceRow> ReadInstances(db::TSqlConnection& aConn) {
    std::vector<THqInstanceRow> out;
    QSqlQuery q = aConn.Query(QStringLiteral(
        "select F_NAME, F_STARTED, F_LASTFLUSH, F_VERSION, F_SESSIONS, F_SHOPSONLINE from T_HQ_INSTANCE "
        "order by F_NAME"));
    while (q.next()) {
        THqInstanceRow r;
        r.Name = q.value(0).toString();
        r.Started = Stamp(aConn, q.value(1));
        r.LastFlush = Stamp(aConn, q.value(2));
        r.Version = q.value(3).toString();
        r.Sessions = q.value(4).toInt();
        r.ShopsOnline = q.value(5).toInt();
        out.push_back(r);
    }
    return out;
}

std::vector<THqHistoryPoint> ReadHistory(db::TSqlConnection& aConn, const QString& aShop,
                                         const QDateTime& aFrom, const QDateTime& aTo) {
    std::vector<THqHistoryPoint> out;
    std::map<QString, std::size_t> index;
    // Prefills one point per hour from aFrom's hour through aTo, at most 9600 points, so hours
    // without stored rows keep the point's defaults.
    for (QDateTime h = HourOf(aFrom); h <= aTo && out.size() < 24 * 400; h = h.addSecs(3600)) {
        index[HourKey(h)] = out.size();
        THqHistoryPoint p;
        p.Hour = h;
        out.push_back(p);
    }
    db::TSqlParams params{{QStringLiteral("from"), HourOf(aFrom)}, {QStringLiteral("to"), aTo}};
    QString sql;
    // Without a shop, each hour sums all shops' counts and waiting and takes the largest lag.
    if (aShop.isEmpty()) {
        sql = QStringLiteral(
            "select F_HOUR, sum(F_CALLS), sum(F_ERRORS), sum(F_CHECKOUTS), sum(F_WAITING), max(F_LAGSECONDS) "
            "from T_HQ_FLEETHOUR where F_HOUR >= :from and F_HOUR <= :to group by F_HOUR");
    } else {
        sql = QStringLiteral(
            "select F_HOUR, F_CALLS, F_ERRORS, F_CHECKOUTS, F_WAITING, F_LAGSECONDS from T_HQ_FLEETHOUR "
            "where F_SHOPID = :shop and F_HOUR >= :from and F_HOUR <= :to");
        params << db::TSqlParam{QStringLiteral("shop"), aShop};
    }
    QSqlQuery q = aConn.Query(sql, params);
    while (q.next()) {
        const auto it = index.find(HourKey(Stamp(aConn, q.value(0))));
        // Stored hours outside the prefilled points are skipped.
        if (it == index.end()) continue;
        THqHistoryPoint& p = out[it->second];
        p.Calls = q.value(1).toLongLong();
        p.Errors = q.value(2).toLongLong();
        p.Checkouts = q.value(3).toLongLong();
        p.Waiting = q.value(4).isNull() ? -1 : q.value(4).toLongLong();
        p.LagSeconds = q.value(5).isNull() ? -1 : q.value(5).toLongLong();
    }
    return out;
}

// Returns at most aLimit rows (at least one), the most recent F_LASTAT first.
std::vector<THqShopErrorRow> ReadShopErrors(db::TSqlConnection& aConn, const QString& aShop, int aLimit) {
    std::vector<THqShopErrorRow> out;
    QSqlQuery q = aConn.Query(
        QStringLiteral(
            "select top %1 F_FIRSTAT, F_LASTAT, F_COUNT, F_MESSAGE, F_INSTANCE, F_COMPUTER, F_VERSION "
            "from T_HQ_SHOPERROR where F_SHOPID = :shop order by F_LASTAT desc")
            .arg(std::max(1, aLimit)),
        {{QStringLiteral("shop"), aShop}});
    while (q.next()) {
        THqShopErrorRow r;
        r.FirstAt = Stamp(aConn, q.value(0));
        r.LastAt = Stamp(aConn, q.value(1));
        r.Count = q.value(2).toInt();
        r.Message = q.value(3).toString();
        r.Instance = q.value(4).toString();
        r.Computer = q.value(5).toString();
        r.Version = q.value(6).toString();
        out.push_back(r);
    }
    return out;
}

THqShopReportRow ReadShopReport(db::TSqlConnection& aConn, const QString& aShop) {
    THqShopReportRow out;
    QSqlQuery q = aConn.Query(QStringLiteral("select F_REPORTEDAT, F_WAITING, F_OLDESTWAITING, F_JOBS, "
                                             "F_VERSION from T_HQ_SHOPREPORT where F_SHOPID = :shop"),
                              {{QStringLiteral("shop"), aShop}});
    // Only the first row is read; a shop with no report returns the defaults of THqShopReportRow.
    if (q.next()) {
        out.ReportedAt = Stamp(aConn, q.value(0));
        out.Waiting = q.value(1).isNull() ? -1 : q.value(1).toInt();
        out.OldestWaiting = Stamp(aConn, q.value(2));
        out.Jobs = q.value(3).toString();
        out.Version = q.value(4).toString();
    }
    return out;
}

}  // namespace nuv::hq
