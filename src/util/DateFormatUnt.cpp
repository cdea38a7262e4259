/*
 * Dates and times are formatted as fixed-width text by writing digits straight into a stack
 * buffer. Qt's formatter is used only for years outside 1..9999. The same shapes are parsed back
 * with regular expressions, and invalid input gives empty text or an invalid value.
 */
#include "util/DateFormatUnt.h"

#include <QRegularExpression>

#include "util/NuvClock.h"

namespace nuv {

namespace {

// Hand-made rather than QDate::toString(format): these run for every date value of every packet and
// statement, and the pattern parser of toString costs several times the formatting itself.
void PutDigits(char16_t*& aOut, int aValue, int aWidth) {
    // Digits are filled right to left and zero padded, so a value of 7 with a width of 2 gives
    // "07".
    for (int i = aWidth - 1; i >= 0; --i) {
        aOut[i] = static_cast<char16_t>(u'0' + aValue % 10);
        aValue /= 10;
    }
    aOut += aWidth;
}

// Years 1..9999 as four digits; others (QDate allows them) the way Qt writes them.
void PutDate(char16_t*& aOut, const QDate& aDate) {
    PutDigits(aOut, aDate.year(), 4);
    *aOut++ = u'-';
    PutDigits(aOut, aDate.month(), 2);
    *aOut++ = u'-';
    PutDigits(aOut, aDate.day(), 2);
}

void PutTime(char16_t*& aOut, const QTime& aTime, bool aMs) {
    PutDigits(aOut, aTime.hour(), 2);
    *aOut++ = u':';
    PutDigits(aOut, aTime.minute(), 2);
    *aOut++ = u':';
    PutDigits(aOut, aTime.second(), 2);
    // Milliseconds appear only when nonzero: 12:00:00.000 prints "12:00:00", while half a second
    // past prints "12:00:00.500".
    if (aMs && aTime.msec() != 0) {
        *aOut++ = u'.';
        PutDigits(aOut, aTime.msec(), 3);
    }
}

bool PlainYear(const QDate& aDate) {
    return aDate.year() >= 1 && aDate.year() <= 9999;
}

QString Text(const char16_t* aBegin, const char16_t* aEnd) {
    return QString(reinterpret_cast<const QChar*>(aBegin), aEnd - aBegin);
}

}  // namespace

QString DateText(const QDate& aDate) {
    if (!aDate.isValid()) return {};
    if (!PlainYear(aDate)) return aDate.toString(QLatin1String(kShortDateFormat));
    // Ten characters hold yyyy-MM-dd.
    char16_t buffer[10];
    char16_t* out = buffer;
    PutDate(out, aDate);
    return Text(buffer, out);
}

QString TimeText(const QTime& aTime) {
    if (!aTime.isValid()) return {};
    char16_t buffer[8];
    char16_t* out = buffer;
    PutTime(out, aTime, false);
    return Text(buffer, out);
}

QString TimeTextMs(const QTime& aTime) {
    if (!aTime.isValid()) return {};
    // Eight characters for HH:mm:ss, plus the dot and three digits of milliseconds.
    char16_t buffer[12];
    char16_t* out = buffer;
    PutTime(out, aTime, true);
    return Text(buffer, out);
}

namespace {
QString DateTimeTextOf(const QDateTime& aDateTime, bool aMs) {
    if (!aDateTime.date().isValid() || !aDateTime.time().isValid()) return {};
    const QDate date = aDateTime.date();
    if (!PlainYear(date))
        return DateText(date) + QLatin1Char(' ') +
               (aMs ? TimeTextMs(aDateTime.time()) : TimeText(aDateTime.time()));
    // Twenty-three is the date's 10, the space, and the 12 of a time with milliseconds.
    char16_t buffer[23];
    char16_t* out = buffer;
    PutDate(out, date);
    *out++ = u' ';
    PutTime(out, aDateTime.time(), aMs);
    return Text(buffer, out);
}
}  // namespace

QString DateTimeText(const QDateTime& aDateTime) {
    return DateTimeTextOf(aDateTime, false);
}

QString DateTimeTextMs(const QDateTime& aDateTime) {
    return DateTimeTextOf(aDateTime, true);
}

QString TodayText() {
    return DateText(Clock().Now().date());
}

QDate ParseDateText(const QString& aText) {
    // Either '-' or '/' is accepted, and the month and day may have one digit. Parts out of range,
    // such as month 2 with day 30, give an invalid QDate.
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
        // The fraction is read as a decimal fraction: ".5" scales to 500 ms and ".05" to 50 ms.
        for (qsizetype i = digits.size(); i < 3; ++i) ms *= 10;
    }
    return QTime(m.captured(1).toInt(), m.captured(2).toInt(), m.hasCaptured(3) ? m.captured(3).toInt() : 0,
                 ms);
}

QDateTime ParseDateTimeText(const QString& aText) {
    const QString t = aText.trimmed();
    // The text is split at the first space or 'T', so both "date time" and ISO-style text parse.
    // Without a split the value is the date at midnight.
    const qsizetype split = t.indexOf(QRegularExpression(QStringLiteral("[ T]")));
    const QDate date = ParseDateText(split < 0 ? t : t.left(split));
    if (!date.isValid()) return {};
    if (split < 0) return QDateTime(date, QTime(0, 0));
    const QTime time = ParseTimeText(t.mid(split + 1));
    // A valid date followed by a bad time makes the whole value invalid, rather than giving the
    // date alone.
    if (!time.isValid()) return {};
    return QDateTime(date, time);
}

}  // namespace nuv
