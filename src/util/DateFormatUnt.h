// The fixed date and time formats of the process ("yyyy-MM-dd", "HH:mm:ss"), whatever the machine's
// locale: every date text shown, logged, compared or written to System.ini goes through here. Any thread.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

namespace nuv {

inline constexpr const char* kShortDateFormat = "yyyy-MM-dd";
inline constexpr const char* kLongTimeFormat = "HH:mm:ss";

// The one formatter of these texts; an invalid value gives an empty text.
QString DateText(const QDate& aDate);              // "yyyy-MM-dd"
QString TimeText(const QTime& aTime);              // "HH:mm:ss"
QString DateTimeText(const QDateTime& aDateTime);  // "yyyy-MM-dd HH:mm:ss"
// The same with ".zzz" appended only when the milliseconds are not 0 (values stored and sent exactly).
QString TimeTextMs(const QTime& aTime);              // "HH:mm:ss[.zzz]"
QString DateTimeTextMs(const QDateTime& aDateTime);  // "yyyy-MM-dd HH:mm:ss[.zzz]"
// Today's date text by the process clock (Clock().Now()).
QString TodayText();

// Lenient readers of the same formats; an invalid value when the text does not parse.
// Dates: "yyyy-M-d" (also with "/"); times: "H:m" or "H:m:s" with optional ".zzz";
// date-times: a date, optionally followed by a space or "T" and a time.
QDate ParseDateText(const QString& aText);
QTime ParseTimeText(const QString& aText);
QDateTime ParseDateTimeText(const QString& aText);

}  // namespace nuv
