// The fleet as the headquarters page shows it: one row per shop joining the shop list, each shop's last
// business run, its open sessions, the fleet's figures of it in the database (whichever instance served
// it) and what it last reported of itself, sorted with problems first. Plain functions on values; any
// thread.
#pragma once

#include "hq/HqFleetStoreUnt.h"
#include "hq/HqMetricsUnt.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <map>
#include <vector>

namespace nuv::hq {

enum class THqShopStatus { Ok = 0, Warn = 1, Bad = 2 };

struct THqFleetShop {
    QString ShopID;
    QString Name;
    // Sessions used lately on any instance (the database's, with this instance's own); or 1 when none is
    // but an instance heard of the shop within OnlineSeconds.
    int Online = 0;
    int Sessions = 0;
    // The last business run as headquarters holds it (empty: none on record) and its age in seconds
    // (-1: none, or not a date-time).
    QString LastRun;
    std::int64_t LastRunAgeSeconds = -1;
    int CheckoutsToday = 0;
    int CallsLastHour = 0;
    int ErrorsLastHour = 0;
    QString LastError;
    QDateTime LastErrorAt;
    std::int64_t LastCallAgeSeconds = -1;
    // The instance that heard of it last, and the computer, user, program version and address it came
    // from then.
    QString LastSeenBy;
    QString Computer;
    QString User;
    QString Version;
    QString Peer;
    // The shop's last report (ReportedAt invalid: none): checkouts waiting for upload and the age of the
    // oldest, seconds (-1: none waits).
    QDateTime ReportedAt;
    int Waiting = -1;
    std::int64_t OldestWaitingAgeSeconds = -1;
    THqShopStatus Status = THqShopStatus::Ok;
    // Why the row is not Ok, in a few words.
    QString Problem;
};

struct THqFleetInput {
    // Shop id -> name (T_SHOP).
    std::map<QString, QString> Names;
    // Shop id -> LastSynDateTime text (T_WORKERQUEUEPARAMETER).
    std::map<QString, QString> LastRuns;
    // Shop id -> sessions used within OnlineSeconds, every instance's.
    std::map<QString, int> Online;
    std::vector<THqShopFigures> Figures;
    // The fleet's figures in the database, by shop id.
    std::map<QString, THqShopRecord> Records;
    QDateTime Now;
    int StaleMinutes = 30;
    int OnlineSeconds = 120;
    int BacklogMinutes = 60;
};

// Every shop of the list, and every shop seen in sessions, figures or records though not listed (ids
// compare without regard to case and surrounding blanks), worst status first, then by id.
std::vector<THqFleetShop> BuildFleet(const THqFleetInput& aInput);

// What the alert rules compare with, as the settings say ([Web] OfflineMinutes, StaleMinutes,
// BacklogMinutes).
struct THqAlertThresholds {
    int OfflineMinutes = 10;
    int StaleMinutes = 30;
    int BacklogMinutes = 60;
};

// The series of /metrics that come from the fleet's figures in the database (the same on every instance:
// rules take their max by shop) and name the instance: one series per shop of aFleet and kind, never one
// per client input. Times are Unix seconds of aNow less the ages.
QByteArray FleetPrometheusText(const std::vector<THqFleetShop>& aFleet, const QDateTime& aNow,
                               const QString& aInstance, const THqAlertThresholds& aThresholds);

// The age of a "yyyy-MM-dd HH:mm:ss[.zzz]" text at aNow in seconds; -1 when it does not parse.
std::int64_t AgeSeconds(const QString& aDateTime, const QDateTime& aNow);
// The same of a time (0 for one ahead of aNow); -1 when it is invalid.
std::int64_t AgeSeconds(const QDateTime& aTime, const QDateTime& aNow);

// "40 s", "12 min", "3 h", "2 days".
QString SpanText(std::int64_t aSeconds);

}  // namespace nuv::hq
