/*
 * Converts values between Qt types and the forms kept in the database. The Format functions write
 * dates and times as text, and the Parse functions read them back in a fixed "yyyy-MM-dd" and
 * "HH:mm[:ss[.f]]" layout. DecimalText writes doubles as plain decimals. TSqlConnection::ToDbValue
 * uses the Format functions for every driver other than SQL Server. FromDbValue uses the Parse
 * functions and ExactText to turn what the driver returns into the type of the column kind, giving
 * a typed null for null input.
 */
#include "platform/db/SqlValues.h"

#include <QMetaType>
#include <QVariant>

#include <cmath>

#include "platform/db/SqlConnection.h"
#include "util/DateFormatUnt.h"

namespace nuv::db {

QString FormatDbDateTime(const QDateTime& aValue) {
    return DateTimeTextMs(aValue);
}

QString FormatDbDate(const QDate& aValue) {
    return DateText(aValue);
}

QString FormatDbTime(const QTime& aValue) {
    return TimeTextMs(aValue);
}

QTime ParseDbTime(const QString& aText) {
    const QString t = aText.trimmed();
    // HH:mm[:ss[.f...]]
    static const auto digits = [](const QString& s, qsizetype from, qsizetype n, int& out) {
        if (from + n > s.size()) return false;
        int v = 0;
        for (qsizetype i = from; i < from + n; ++i) {
            if (!s[i].isDigit()) return false;
            v = v * 10 + s[i].digitValue();
        }
        out = v;
        return true;
    };
    int h = 0, m = 0, sec = 0, ms = 0;
    // The two-digit hour, the ":" and the two-digit minute are required, so "7:05" fails because
    // its second character is not a digit. Out-of-range fields such as "25:00" reach QTime, which
    // makes an invalid time.
    if (!digits(t, 0, 2, h) || t.size() < 5 || t[2] != u':' || !digits(t, 3, 2, m)) return {};
    qsizetype i = 5;
    if (i < t.size()) {
        if (t[i] != u':' || !digits(t, i + 1, 2, sec)) return {};
        i += 3;
        if (i < t.size()) {
            if (t[i] != u'.' && t[i] != u',') return {};
            ++i;
            // Fraction digits are weighted 100, 10, 1 and then 0. So ".25" gives 250 ms and
            // ".1239" gives 123 ms: digits after the third are dropped but must still be digits.
            int scale = 100;
            while (i < t.size() && t[i].isDigit()) {
                ms += t[i].digitValue() * scale;
                scale /= 10;
                ++i;
            }
            // Anything after the fraction, such as a zone suffix, makes the whole text invalid.
            if (i < t.size()) return {};
        }
    }
    return QTime(h, m, sec, ms);
}

QDate ParseDbDate(const QString& aText) {
    const QString t = aText.trimmed();
    if (t.size() < 10) return {};
    const QDate d = QDate::fromString(t.left(10), QStringLiteral("yyyy-MM-dd"));
    if (!d.isValid()) return {};
    if (t.size() == 10) return d;
    // A date-time text: the date part counts.
    return (t[10] == u' ' || t[10] == u'T') ? d : QDate();
}

QDateTime ParseDbDateTime(const QString& aText) {
    const QString t = aText.trimmed();
    const QDate d = t.size() >= 10 ? QDate::fromString(t.left(10), QStringLiteral("yyyy-MM-dd")) : QDate();
    if (!d.isValid()) return {};
    // A date alone is read as midnight.
    if (t.size() == 10) return QDateTime(d, QTime(0, 0));
    if (t[10] != u' ' && t[10] != u'T') return {};
    const QTime time = ParseDbTime(t.mid(11));
    if (!time.isValid()) return {};
    return QDateTime(d, time);
}

QString DecimalText(double aValue, int aScale) {
    QString s = QString::number(aValue, 'f', aScale);
    // "-0.0000" is zero.
    if (s.startsWith(u'-') && s.count(u'0') + s.count(u'.') == s.size() - 1) s.remove(0, 1);
    return s;
}

namespace {
QMetaType KindType(TColumnKind aKind) {
    switch (aKind) {
        case TColumnKind::String:
        case TColumnKind::Memo:
        case TColumnKind::Currency:
        case TColumnKind::Decimal:
            return QMetaType::fromType<QString>();
        case TColumnKind::Int16:
        case TColumnKind::Int32:
            return QMetaType::fromType<int>();
        case TColumnKind::Int64:
            return QMetaType::fromType<qlonglong>();
        case TColumnKind::Bool:
            return QMetaType::fromType<bool>();
        case TColumnKind::Float:
            return QMetaType::fromType<double>();
        case TColumnKind::Date:
            return QMetaType::fromType<QDate>();
        case TColumnKind::Time:
            return QMetaType::fromType<QTime>();
        case TColumnKind::DateTime:
            return QMetaType::fromType<QDateTime>();
        case TColumnKind::Blob:
            return QMetaType::fromType<QByteArray>();
        case TColumnKind::Unknown:
            break;
    }
    // TColumnKind::Unknown has no type, so FromDbValue returns an untyped null for it.
    return {};
}

// A decimal text without exponent and without trailing blanks.
QString ExactText(const QVariant& aRaw, int aScale) {
    switch (aRaw.typeId()) {
        case QMetaType::Double:
        case QMetaType::Float:
            return DecimalText(aRaw.toDouble(), aScale);
        default:
            break;
    }
    QString s = aRaw.toString().trimmed();
    // Text with an exponent is read again as a double, so "1.5E+2" at scale 4 becomes "150.0000".
    // Text without one keeps its own places, so "12.3" stays "12.3".
    if (s.contains(u'e') || s.contains(u'E')) return DecimalText(s.toDouble(), aScale);
    return s;
}
}  // namespace

QVariant TSqlConnection::ToDbValue(const QVariant& aValue) const {
    // Nulls and invalid variants pass through unchanged for every driver.
    if (!aValue.isValid() || aValue.isNull()) return aValue;
    const bool sqlServer = FParams.Kind == TDriverKind::SqlServer;
    switch (aValue.typeId()) {
        case QMetaType::QDateTime:
            return sqlServer ? aValue : QVariant(FormatDbDateTime(aValue.toDateTime()));
        case QMetaType::QDate:
            return sqlServer ? aValue : QVariant(FormatDbDate(aValue.toDate()));
        case QMetaType::QTime:
            return sqlServer ? aValue : QVariant(FormatDbTime(aValue.toTime()));
        case QMetaType::Bool:
            // Flags are small integers outside SQL Server so that "F_FLAG = 0" works everywhere.
            return sqlServer ? aValue : QVariant(aValue.toBool() ? 1 : 0);
        default:
            return aValue;
    }
}

QVariant TSqlConnection::FromDbValue(const QVariant& aRaw, TColumnKind aKind) const {
    if (!aRaw.isValid() || aRaw.isNull()) {
        const QMetaType t = KindType(aKind);
        // A null keeps the type of its column kind: a null Date column gives a null QVariant of
        // type QDate.
        return t.isValid() ? QVariant(t) : QVariant();
    }
    switch (aKind) {
        case TColumnKind::String:
        case TColumnKind::Memo:
            return aRaw.toString();
        case TColumnKind::Int16:
        case TColumnKind::Int32:
            return aRaw.toInt();
        case TColumnKind::Int64:
            return aRaw.toLongLong();
        case TColumnKind::Bool:
            if (aRaw.typeId() == QMetaType::QString) {
                const QString s = aRaw.toString().trimmed().toLower();
                // Only these words count as true after trimming and lower-casing. "Yes" and "T"
                // are true, while "2" or "no" are false.
                return s == u"1" || s == u"true" || s == u"t" || s == u"y" || s == u"yes";
            }
            return aRaw.toBool();
        case TColumnKind::Float:
            return aRaw.toDouble();
        case TColumnKind::Currency:
            // Currency keeps 4 places and Decimal 6 when the driver returns a double or exponent
            // text.
            return ExactText(aRaw, 4);
        case TColumnKind::Decimal:
            return ExactText(aRaw, 6);
        case TColumnKind::Date:
            if (aRaw.typeId() == QMetaType::QDate) return aRaw;
            if (aRaw.typeId() == QMetaType::QDateTime) return aRaw.toDateTime().date();
            {
                const QDate d = ParseDbDate(aRaw.toString());
                // Text that is not a date is returned as the raw value rather than as an invalid
                // date.
                return d.isValid() ? QVariant(d) : aRaw;
            }
        case TColumnKind::Time:
            if (aRaw.typeId() == QMetaType::QTime) return aRaw;
            if (aRaw.typeId() == QMetaType::QDateTime) return aRaw.toDateTime().time();
            {
                const QTime t = ParseDbTime(aRaw.toString());
                return t.isValid() ? QVariant(t) : aRaw;
            }
        case TColumnKind::DateTime:
            if (aRaw.typeId() == QMetaType::QDateTime) {
                // Wall-clock values without zone: keep the date and time as the database holds them.
                const QDateTime dt = aRaw.toDateTime();
                // Rebuilding from date() and time() drops the zone or offset the driver attached,
                // keeping the same date and time fields.
                return QDateTime(dt.date(), dt.time());
            }
            // A bare date is read as midnight of that day.
            if (aRaw.typeId() == QMetaType::QDate) return QDateTime(aRaw.toDate(), QTime(0, 0));
            {
                const QDateTime dt = ParseDbDateTime(aRaw.toString());
                return dt.isValid() ? QVariant(dt) : aRaw;  // an unreadable text is kept as it is, not lost
            }
        case TColumnKind::Blob:
            return aRaw.toByteArray();
        case TColumnKind::Unknown:
            break;
    }
    return aRaw;
}

}  // namespace nuv::db
