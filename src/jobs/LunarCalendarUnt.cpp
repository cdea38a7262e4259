/*
 * Converts Gregorian dates to Chinese lunar dates using a packed table with one entry per lunar
 * year, giving its month lengths and leap month. The days from the table's start to each lunar new
 * year are summed once into a static array. A date is found by scanning that array for its year,
 * then walking the year's months, with the leap month placed after the month it repeats. LunarMmDd
 * formats the result and raises outside the table's range; LunarNewYear and LunarLeapMonth read
 * the offsets or the entry directly.
 */
#include "jobs/LunarCalendarUnt.h"

#include "jobs/LunarTableUnt.h"
#include "util/NuvException.h"

#include <array>

namespace nuv {
namespace {

constexpr int kFirstYear = kLunarTableFirstYear;
constexpr int kLastYear = kLunarTableFirstYear + kLunarTableYears - 1;

// There is no bounds check here: callers keep aYear within kFirstYear..kLastYear.
std::uint32_t Entry(int aYear) {
    return kLunarYearTable[static_cast<std::size_t>(aYear - kFirstYear)];
}

int LeapMonthOf(std::uint32_t aEntry) {
    return static_cast<int>(aEntry & 0xf);
}

int MonthDays(std::uint32_t aEntry, int aMonth) {
    // Month 1 is bit 15 (0x8000) and month 12 is bit 4 (0x8000 >> 11 = 0x10). For example, month 3
    // tests 0x2000.
    return (aEntry & (0x8000u >> (aMonth - 1))) ? 30 : 29;
}

int LeapMonthDays(std::uint32_t aEntry) {
    if (LeapMonthOf(aEntry) == 0) return 0;
    return (aEntry & 0x10000u) ? 30 : 29;
}

int YearDays(std::uint32_t aEntry) {
    int days = LeapMonthDays(aEntry);
    for (int month = 1; month <= 12; ++month) days += MonthDays(aEntry, month);
    return days;
}

QDate TableStart() {
    return QDate(1900, 1, 31);
}

// Days from the table's start to each lunar new year, and one past the last year.
const std::array<qint64, kLunarTableYears + 1>& NewYearOffsets() {
    // The lambda fills the array on first use only. result[0] stays 0, the table start itself, and
    // result[i + 1] adds lunar year i's length.
    static const std::array<qint64, kLunarTableYears + 1> offsets = [] {
        std::array<qint64, kLunarTableYears + 1> result{};
        for (int i = 0; i < kLunarTableYears; ++i) {
            result[static_cast<std::size_t>(i) + 1] =
                result[static_cast<std::size_t>(i)] + YearDays(kLunarYearTable[static_cast<std::size_t>(i)]);
        }
        return result;
    }();
    return offsets;
}

}  // namespace

QDate FirstLunarTableDate() {
    return TableStart();
}

QDate LastLunarTableDate() {
    // The last covered day is the day before the lunar new year that would follow the final table
    // year.
    return TableStart().addDays(NewYearOffsets().back() - 1);
}

std::optional<TLunarDate> LunarDateOf(const QDate& aDate) {
    if (!aDate.isValid()) return std::nullopt;
    qint64 offset = TableStart().daysTo(aDate);
    const auto& newYears = NewYearOffsets();
    if (offset < 0 || offset >= newYears.back()) return std::nullopt;
    int index = 0;
    while (newYears[static_cast<std::size_t>(index) + 1] <= offset) ++index;
    offset -= newYears[static_cast<std::size_t>(index)];
    const int year = kFirstYear + index;
    const std::uint32_t entry = Entry(year);
    const int leap = LeapMonthOf(entry);
    for (int month = 1; month <= 12; ++month) {
        const int days = MonthDays(entry, month);
        // offset counts from 0 within the month, so an offset of 0 left after the year's start
        // gives day 1 of month 1.
        if (offset < days) return TLunarDate{year, month, static_cast<int>(offset) + 1, false};
        offset -= days;
        // The leap month is checked only after the month with the same number has been used up, so
        // it follows that month.
        if (month == leap) {
            const int leapDays = LeapMonthDays(entry);
            if (offset < leapDays) return TLunarDate{year, month, static_cast<int>(offset) + 1, true};
            offset -= leapDays;
        }
    }
    return std::nullopt;  // not reached: the offsets sum the same month lengths
}

QString LunarMmDd(const QDate& aDate) {
    const std::optional<TLunarDate> lunar = LunarDateOf(aDate);
    if (!lunar) {
        throw ENuvException(QStringLiteral("日期 %1 不在农历表的范围(%2 至 %3)内")
                                .arg(aDate.toString(QStringLiteral("yyyy-MM-dd")),
                                     FirstLunarTableDate().toString(QStringLiteral("yyyy-MM-dd")),
                                     LastLunarTableDate().toString(QStringLiteral("yyyy-MM-dd"))));
    }
    return QStringLiteral("%1%2")
        .arg(lunar->Month, 2, 10, QLatin1Char('0'))
        .arg(lunar->Day, 2, 10, QLatin1Char('0'));
}

QDate LunarNewYear(int aYear) {
    // A year outside the table gives a default-constructed QDate, which is invalid.
    if (aYear < kFirstYear || aYear > kLastYear) return {};
    return TableStart().addDays(NewYearOffsets()[static_cast<std::size_t>(aYear - kFirstYear)]);
}

int LunarLeapMonth(int aYear) {
    if (aYear < kFirstYear || aYear > kLastYear) return 0;
    return LeapMonthOf(Entry(aYear));
}

}  // namespace nuv
