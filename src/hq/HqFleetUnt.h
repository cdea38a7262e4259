// The fleet as the headquarters page shows it: one row per shop joining the shop list, each shop's last
// business run, its open sessions and what the server counted for it, sorted with problems first; and
// its JSON form. Plain functions on values; any thread.
#pragma once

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
    int Online = 0;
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
    THqShopStatus Status = THqShopStatus::Ok;
    // Why the row is not Ok, in a few words.
    QString Problem;
};

struct THqFleetInput {
    // Shop id -> name (T_SHOP).
    std::map<QString, QString> Names;
    // Shop id -> LastSynDateTime text (T_WORKERQUEUEPARAMETER).
    std::map<QString, QString> LastRuns;
    // Shop id -> open sessions.
    std::map<QString, int> Online;
    std::vector<THqShopFigures> Figures;
    QDateTime Now;
    int StaleMinutes = 30;
};

// Every shop of the list, and every shop seen in sessions or figures though not listed (ids compare
// without regard to case and surrounding blanks), worst status first, then by id.
std::vector<THqFleetShop> BuildFleet(const THqFleetInput& aInput);

// The age of a "yyyy-MM-dd HH:mm:ss[.zzz]" text at aNow in seconds; -1 when it does not parse.
std::int64_t AgeSeconds(const QString& aDateTime, const QDateTime& aNow);

}  // namespace nuv::hq
