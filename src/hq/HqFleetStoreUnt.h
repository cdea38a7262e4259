// The fleet's figures in the headquarters database, which every nuvhq instance on it writes and reads:
// calls, failed calls and checkouts per shop and hour (and per five minutes for the last hour), the worst
// backlog each shop reported in an hour, when and how each shop was last heard of, its failed calls by
// message, what it last reported of itself, and the instances. A write adds to what is there (two
// instances flushing at once both count) or keeps the newer or larger value; times are local wall-clock.
// Batches are plain values (any thread); the functions on a connection run on its thread.
#pragma once

#include "hq/HqMetricsUnt.h"

#include <QDateTime>
#include <QString>

#include <map>
#include <utility>
#include <vector>

namespace nuv::db {
class TSqlConnection;
}

namespace nuv::hq {

// What one or more takes of the server's counts add to the database, gathered by hour and five minutes.
class THqFleetBatch {
  public:
    struct TError {
        int Count = 0;
        QDateTime First;
        QDateTime Last;
        QString Computer;
        QString Version;
    };
    struct TShop {
        std::map<QDateTime, THqFleetCounts> Hours;
        std::map<QDateTime, THqFleetCounts> Slots;
        // The last call (invalid: none in this batch) and the session it came in.
        QDateTime LastSeen;
        QString User;
        QString Computer;
        QString Version;
        QString Peer;
        QString LastError;
        QDateTime LastErrorAt;
        // By hour and message.
        std::map<std::pair<QDateTime, QString>, TError> Errors;
    };

    // Five minutes: the grain of the last hour's figures.
    static constexpr int kSlotSeconds = 300;
    // The five-minute figures are kept this long in the database (and in a batch that waits).
    static constexpr int kRecentSeconds = 2 * 3600;

    void Add(const std::vector<THqShopDelta>& aDeltas);
    // Adds an earlier batch that could not be written (its counts add; the newer last call stays).
    void Add(const THqFleetBatch& aEarlier);
    // Forgets what the database would not keep any more at aNow: the five-minute figures older than
    // kRecentSeconds, the hours and errors older than aHistoryDays. Keeps a batch that waits for the
    // database bounded.
    void Trim(const QDateTime& aNow, int aHistoryDays);
    bool Empty() const { return FShops.empty(); }
    const std::map<QString, TShop>& Shops() const { return FShops; }

  private:
    std::map<QString, TShop> FShops;
};

// The hour and the five minutes a time falls in.
QDateTime HourOf(const QDateTime& aTime);
QDateTime SlotOf(const QDateTime& aTime);

// One nuvhq instance as the database knows it.
struct THqInstanceRow {
    QString Name;
    QDateTime Started;
    QDateTime LastFlush;
    QString Version;
    int Sessions = 0;
    int ShopsOnline = 0;
};

// Writes the batch and the instance's row (aInstance.LastFlush is the time written) in one transaction.
// Rows are written in key order, so that two instances writing the same rows at once wait for each
// other instead of deadlocking. Raises EDbException; nothing is written then.
void WriteFleetBatch(db::TSqlConnection& aConn, const THqFleetBatch& aBatch, const THqInstanceRow& aInstance);

// Takes the backlog of the reports made since aSince (exclusive) into the hours they were made in (the
// largest per hour; reading a report twice changes nothing). Returns the time of the latest report read
// (aSince when none).
QDateTime SampleShopReports(db::TSqlConnection& aConn, const QDateTime& aSince);

// Deletes the figures that are no longer kept at aNow: hours and errors older than aHistoryDays, the
// five-minute figures older than two hours, instances silent for aHistoryDays.
void PruneFleetFigures(db::TSqlConnection& aConn, const QDateTime& aNow, int aHistoryDays);

// A shop as the fleet's figures in the database show it.
struct THqShopRecord {
    QString ShopID;
    int CallsLastHour = 0;
    int ErrorsLastHour = 0;
    int CheckoutsToday = 0;
    QDateTime LastSeen;
    QString LastSeenBy;
    QString User;
    QString Computer;
    QString Version;
    QString Peer;
    QString LastError;
    QDateTime LastErrorAt;
    // The shop's last report (ReportedAt invalid: none): checkouts waiting for upload and the oldest
    // one's time (invalid: none waits).
    QDateTime ReportedAt;
    int Waiting = -1;
    QDateTime OldestWaiting;
};

// Every shop the figures know, by its id as stored. The last hour is the five-minute slots from aNow's
// back to an hour before; today is aNow's date.
std::map<QString, THqShopRecord> ReadFleetRecords(db::TSqlConnection& aConn, const QDateTime& aNow);
std::vector<THqInstanceRow> ReadInstances(db::TSqlConnection& aConn);

// One hour of history: the calls, failed calls and checkouts; the checkouts waiting (the most a shop
// reported in the hour; for the fleet the sum of those) and the lag (the age of the oldest waiting
// checkout, the largest reported), -1 when no report came in the hour.
struct THqHistoryPoint {
    QDateTime Hour;
    qint64 Calls = 0;
    qint64 Errors = 0;
    qint64 Checkouts = 0;
    qint64 Waiting = -1;
    qint64 LagSeconds = -1;
};

// The hours from aFrom to aTo (both hour starts), every one of them, for a shop or (aShop empty) the
// whole fleet.
std::vector<THqHistoryPoint> ReadHistory(db::TSqlConnection& aConn, const QString& aShop,
                                         const QDateTime& aFrom, const QDateTime& aTo);

// A shop's failed calls of one hour and message.
struct THqShopErrorRow {
    QDateTime FirstAt;
    QDateTime LastAt;
    int Count = 0;
    QString Message;
    QString Instance;
    QString Computer;
    QString Version;
};

// The shop's most recent failed calls, the latest first, at most aLimit.
std::vector<THqShopErrorRow> ReadShopErrors(db::TSqlConnection& aConn, const QString& aShop, int aLimit);

// The shop's own last report: its time and the jobs' last runs as it sent them (a JSON array; empty when
// none came).
struct THqShopReportRow {
    QDateTime ReportedAt;
    int Waiting = -1;
    QDateTime OldestWaiting;
    QString Jobs;
    QString Version;  // of the shop's program
};
THqShopReportRow ReadShopReport(db::TSqlConnection& aConn, const QString& aShop);

}  // namespace nuv::hq
