/*
 * Formats dates and times with the shared short-date and long-time patterns and parses them back
 * leniently. Dates are year, month and day separated by '-' or '/'. Times have optional seconds
 * and milliseconds. A date-time is split at its first space or 'T'.
 */
#include "config/DateFormatUnt.h"

#include <QRegularExpression>

#include "util/NuvClock.h"

namespace nuv {

QString DateText(const QDate& aDate) {
    return aDate.toString(QLatin1String(kShortDateFormat));
}

QString TimeText(const QTime& aTime) {
    return aTime.toString(QLatin1String(kLongTimeFormat));
}

QString DateTimeText(const QDateTime& aDateTime) {
    return DateText(aDateTime.date()) + QLatin1Char(' ') + TimeText(aDateTime.time());
}

QString TodayText() {
    return DateText(Clock().Now().date());
}

QDate ParseDateText(const QString& aText) {
    // The pattern checks only the shape; QDate rejects impossible values, so month 13 or day 31 of
    // a 30-day month gives an invalid date.
    static const QRegularExpression re(QStringLiteral("^\\s*(\\d{4})[-/](\\d{1,2})[-/](\\d{1,2})\\s*$"));
    const QRegularExpressionMatch m = re.match(aText);
    if (!m.hasMatch()) return {};
    return QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
}

QTime ParseTimeText(const QString& aText) {
    static const QRegularExpression re(
        QStringLiteral("^\\s*(\\d{1,2}):(\\d{1,2})(?::(\\d{1,2})(?:\\.(\\d{1,3}))?)?\\s*$"));
    const QRegularExpressionMatch m = re.match(aText);
    if (!m.hasMatch()) return {};
    int ms = 0;
    if (m.hasCaptured(4)) {
        const QString digits = m.captured(4);
        ms = digits.toInt();
        // Fraction digits are scaled to milliseconds: ".5" becomes 500, ".05" becomes 50 and
        // ".123" stays 123.
        for (qsizetype i = digits.size(); i < 3; ++i) ms *= 10;
    }
    return QTime(m.captured(1).toInt(), m.captured(2).toInt(), m.hasCaptured(3) ? m.captured(3).toInt() : 0,
                 ms);
}

QDateTime ParseDateTimeText(const QString& aText) {
    const QString t = aText.trimmed();
    // Splitting at the first space or 'T' accepts both "date time" and ISO-style "dateTtime" text.
    const qsizetype split = t.indexOf(QRegularExpression(QStringLiteral("[ T]")));
    const QDate date = ParseDateText(split < 0 ? t : t.left(split));
    if (!date.isValid()) return {};
    // A date alone means midnight of that day; a date followed by an unparseable time is invalid
    // as a whole.
    if (split < 0) return QDateTime(date, QTime(0, 0));
    const QTime time = ParseTimeText(t.mid(split + 1));
    if (!time.isValid()) return {};
    return QDateTime(date, time);
}

}  // namespace nuv
