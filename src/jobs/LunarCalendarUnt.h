// The Chinese lunisolar calendar of the reminder windows: a Gregorian date to its lunar year, month and
// day (a leap month carries the number of the month it repeats), and the "MMDD" text the reminder methods
// take. Pure functions over a fixed table; any thread.
#pragma once

#include <QDate>
#include <QString>

#include <optional>

namespace nuv {

struct TLunarDate {
    int Year = 0;   // the Gregorian year in which the lunar year begins
    int Month = 0;  // 1..12
    int Day = 0;    // 1..30
    bool IsLeapMonth = false;
};

// The dates the table covers: lunar new year 1900 (1900-01-31) to the last day of lunar year 2100.
QDate FirstLunarTableDate();
QDate LastLunarTableDate();

// The lunar date of a Gregorian date; nullopt outside the table (or for an invalid date).
std::optional<TLunarDate> LunarDateOf(const QDate& aDate);

// Month and day of the lunar date, two digits each ("1111" for 1901-01-01). Raises ENuvException for a
// date outside the table.
QString LunarMmDd(const QDate& aDate);

// The Gregorian date of lunar new year of aYear; invalid outside the table.
QDate LunarNewYear(int aYear);
// The month that lunar year aYear repeats as its leap month; 0 when it has none or is outside the table.
int LunarLeapMonth(int aYear);

}  // namespace nuv
