/*
 * Maps a wall-clock date and time to one signed millisecond count from 2000-01-01 00:00:00.000,
 * and parses and formats its text forms. The constructor turns the QDate's Julian day and the
 * time's milliseconds into that count. Date and Time split it back with floor division, so counts
 * before 2000 still give a real day and a non-negative time of day. The parse helpers read
 * "yyyy-M-d", then an optional blank or "T" and "H:mm[:ss[.fff]]", requiring all of the trimmed
 * text. Every entry point limits dates to Julian days kJulianFirst..kJulianLast.
 */
#include "platform/dataset/WallDateTime.h"

#include "platform/dataset/DataSetError.h"
#include "util/DateFormatUnt.h"

namespace nuv::dataset {
namespace {

constexpr std::int64_t kJulian2000 = 2451545;   // 2000-01-01
constexpr std::int64_t kJulianFirst = 1721426;  // 0001-01-01
constexpr std::int64_t kJulianLast = 5373484;   // 9999-12-31

// C++ division truncates toward zero; this rounds toward minus infinity. Example: FloorDiv(-1,
// 86400000) gives q 0, a non-zero remainder and differing signs, so -1: one millisecond before
// 2000 falls on 1999-12-31.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Reads 1..aMaxDigits ASCII digits at aPos; advances aPos. -1 when there is no digit.
int ReadNumber(QStringView aText, qsizetype& aPos, int aMinDigits, int aMaxDigits) {
    int value = 0;
    int count = 0;
    while (aPos < aText.size() && count < aMaxDigits) {
        const char16_t c = aText[aPos].unicode();
        if (c < u'0' || c > u'9') break;
        value = value * 10 + (c - u'0');
        ++aPos;
        ++count;
    }
    // When fewer than aMinDigits digits were read, aPos has still moved past them; callers fail in
    // that case, so the moved position is never used.
    return count >= aMinDigits ? value : -1;
}

// H:mm[:ss[.fff...]] starting at aPos; the whole rest of the text must be used.
std::optional<QTime> ParseTimeAt(QStringView aText, qsizetype aPos) {
    const int h = ReadNumber(aText, aPos, 1, 2);
    // The hour may have one or two digits and must be followed by ':'; the minutes need exactly
    // two.
    if (h < 0 || aPos >= aText.size() || aText[aPos] != u':') return std::nullopt;
    ++aPos;
    const int m = ReadNumber(aText, aPos, 2, 2);
    if (m < 0) return std::nullopt;
    int s = 0;
    int ms = 0;
    if (aPos < aText.size() && aText[aPos] == u':') {
        ++aPos;
        s = ReadNumber(aText, aPos, 2, 2);
        if (s < 0) return std::nullopt;
        if (aPos < aText.size() && aText[aPos] == u'.') {
            ++aPos;
            // Sub-millisecond digits (datetime2) are cut: the value holds milliseconds.
            int digits = 0;
            while (aPos < aText.size() && aText[aPos].unicode() >= u'0' && aText[aPos].unicode() <= u'9') {
                // Only the first three fraction digits count: ".1234567" gives 123 ms, and more
                // than nine digits fail.
                if (digits < 3) ms = ms * 10 + (aText[aPos].unicode() - u'0');
                ++digits;
                ++aPos;
                if (digits > 9) return std::nullopt;
            }
            if (digits == 0) return std::nullopt;
            // Scales a short fraction to milliseconds: ".5" reads 5, then is multiplied by 10
            // twice to give 500.
            for (int k = digits; k < 3; ++k) ms *= 10;
        }
    }
    // Trailing characters, such as a zone suffix, make the whole time invalid.
    if (aPos != aText.size()) return std::nullopt;
    const QTime t(h, m, s, ms);
    // QTime rejects out-of-range parts such as 24:00 or 12:60.
    if (!t.isValid()) return std::nullopt;
    return t;
}

// yyyy-M-d at the start; aPos is left after it.
std::optional<QDate> ParseDateAt(QStringView aText, qsizetype& aPos) {
    const int y = ReadNumber(aText, aPos, 4, 4);
    // The year needs exactly four digits and y < 1 rejects 0000, so years stay within 1..9999.
    if (y < 1 || aPos >= aText.size() || aText[aPos] != u'-') return std::nullopt;
    ++aPos;
    const int mo = ReadNumber(aText, aPos, 1, 2);
    if (mo < 0 || aPos >= aText.size() || aText[aPos] != u'-') return std::nullopt;
    ++aPos;
    const int d = ReadNumber(aText, aPos, 1, 2);
    if (d < 0) return std::nullopt;
    const QDate date(y, mo, d);
    // QDate rejects impossible days such as 2023-02-30.
    if (!date.isValid()) return std::nullopt;
    return date;
}

}  // namespace

TDateTime::TDateTime(const QDate& aDate, const QTime& aTime) {
    if (!aDate.isValid() || aDate.toJulianDay() < kJulianFirst || aDate.toJulianDay() > kJulianLast)
        throw EDataSetError(QStringLiteral("date out of range (years 1 to 9999)"));
    // An invalid time counts as midnight, as the header's REQUIRES note states.
    const std::int64_t ms = aTime.isValid() ? aTime.msecsSinceStartOfDay() : 0;
    // Example: 2000-01-02 12:00 gives (2451546 - 2451545) * 86400000 + 43200000 = 129600000.
    FMs = (aDate.toJulianDay() - kJulian2000) * kMsPerDay + ms;
}

TDateTime TDateTime::FromQDateTime(const QDateTime& aValue) {
    if (!aValue.isValid()) throw EDataSetError(QStringLiteral("invalid date-time"));
    return TDateTime(aValue.date(), aValue.time());
}

std::optional<TDateTime> TDateTime::Parse(QStringView aText) {
    aText = aText.trimmed();
    qsizetype pos = 0;
    const auto date = ParseDateAt(aText, pos);
    if (!date) return std::nullopt;
    QTime time(0, 0);
    if (pos < aText.size()) {
        // Only a blank or "T" may follow the date; a date alone keeps the midnight set above.
        if (aText[pos] != u' ' && aText[pos] != u'T') return std::nullopt;
        const auto t = ParseTimeAt(aText, pos + 1);
        if (!t) return std::nullopt;
        time = *t;
    }
    // Checked here so an out-of-range date yields std::nullopt rather than the constructor's
    // exception.
    if (date->toJulianDay() < kJulianFirst || date->toJulianDay() > kJulianLast) return std::nullopt;
    return TDateTime(*date, time);
}

bool TDateTime::IsInRange(std::int64_t aMsSince2000) {
    // Uses the same floor division as Date(), so a count passes exactly when its day falls within
    // years 1 to 9999. FromMsSince2000 does no such check itself.
    const std::int64_t day = FloorDiv(aMsSince2000, kMsPerDay) + kJulian2000;
    return day >= kJulianFirst && day <= kJulianLast;
}

QDate TDateTime::Date() const {
    return QDate::fromJulianDay(FloorDiv(FMs, kMsPerDay) + kJulian2000);
}

QTime TDateTime::Time() const {
    // After floor division the remainder is always 0..kMsPerDay-1, so the int cast fits and the
    // time is valid. Example: -1 gives 86399999, which is 23:59:59.999.
    const std::int64_t ms = FMs - FloorDiv(FMs, kMsPerDay) * kMsPerDay;
    return QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms));
}

QDateTime TDateTime::ToQDateTime() const {
    return QDateTime(Date(), Time());
}

QString TDateTime::ToString() const {
    return FormatDate(Date()) + u' ' + FormatTime(Time());
}

QString FormatDate(const QDate& aDate) {
    return DateText(aDate);
}

QString FormatTime(const QTime& aTime) {
    return TimeTextMs(aTime);
}

std::optional<QDate> ParseDate(QStringView aText) {
    aText = aText.trimmed();
    qsizetype pos = 0;
    const auto date = ParseDateAt(aText, pos);
    // Unlike TDateTime::Parse, nothing may follow the date.
    if (!date || pos != aText.size()) return std::nullopt;
    if (date->toJulianDay() < kJulianFirst || date->toJulianDay() > kJulianLast) return std::nullopt;
    return date;
}

std::optional<QTime> ParseTime(QStringView aText) {
    // ParseTimeAt requires the whole trimmed text to be the time.
    return ParseTimeAt(aText.trimmed(), 0);
}

}  // namespace nuv::dataset
