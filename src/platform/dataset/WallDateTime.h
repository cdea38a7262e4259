// TDateTime: a local wall-clock date and time without zone, exact to the millisecond.
// It never converts between zones, so a value reads back exactly as it was written. Any thread.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

#include <compare>
#include <cstdint>
#include <optional>

namespace nuv::dataset {

class TDateTime {
  public:
    // Milliseconds of 2000-01-01 00:00:00.000 counted from the start of the Julian day count.
    static constexpr std::int64_t kMsPerDay = 86400000;

    constexpr TDateTime() = default;  // 2000-01-01 00:00:00
    // REQUIRES: aDate valid (years 1 to 9999); an invalid aTime counts as midnight.
    TDateTime(const QDate& aDate, const QTime& aTime);
    // Takes the date and time exactly as the QDateTime shows them, whatever its zone.
    static TDateTime FromQDateTime(const QDateTime& aValue);
    // Milliseconds since 2000-01-01 00:00:00 (negative before it).
    static constexpr TDateTime FromMsSince2000(std::int64_t aMs) {
        TDateTime d;
        d.FMs = aMs;
        return d;
    }
    // "yyyy-MM-dd HH:mm:ss[.zzz]", also with "T" instead of the blank, or a date alone;
    // std::nullopt when not a valid date-time.
    static std::optional<TDateTime> Parse(QStringView aText);
    static std::optional<TDateTime> Parse(const char* aText) { return Parse(QString::fromUtf8(aText)); }
    static bool IsInRange(std::int64_t aMsSince2000);

    constexpr std::int64_t MsSince2000() const { return FMs; }
    QDate Date() const;
    QTime Time() const;
    // A local-time QDateTime with the same date and time (for comparisons with Clock().Now()).
    QDateTime ToQDateTime() const;
    // "yyyy-MM-dd HH:mm:ss", with ".zzz" only when the milliseconds are not 0.
    QString ToString() const;

    friend constexpr bool operator==(TDateTime a, TDateTime b) { return a.FMs == b.FMs; }
    friend constexpr auto operator<=>(TDateTime a, TDateTime b) { return a.FMs <=> b.FMs; }

  private:
    std::int64_t FMs = 0;
};

// Text forms shared by the value, the dump and the XML packet.
QString FormatDate(const QDate& aDate);  // yyyy-MM-dd
QString FormatTime(const QTime& aTime);  // HH:mm:ss[.zzz]
std::optional<QDate> ParseDate(QStringView aText);
std::optional<QTime> ParseTime(QStringView aText);

}  // namespace nuv::dataset
