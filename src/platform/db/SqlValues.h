// The text forms in which date-times and exact numbers are kept in databases that have no type of their own
// for them (SQLite), and back. Any thread.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

namespace nuv::db {

// "yyyy-MM-dd HH:mm:ss", with ".zzz" only when the milliseconds are not 0.
QString FormatDbDateTime(const QDateTime& aValue);
QString FormatDbDate(const QDate& aValue);
// "HH:mm:ss", with ".zzz" only when needed.
QString FormatDbTime(const QTime& aValue);

// Reads "yyyy-MM-dd HH:mm:ss[.fff...]" (also with "T", without seconds, or a date alone). The result is a
// local wall-clock value. Invalid QDateTime when the text is none of these.
QDateTime ParseDbDateTime(const QString& aText);
QDate ParseDbDate(const QString& aText);
QTime ParseDbTime(const QString& aText);

// An exact decimal text of a double rounded to aScale places ("12.3400" for 12.34 with scale 4), no exponent.
QString DecimalText(double aValue, int aScale);

}  // namespace nuv::db
