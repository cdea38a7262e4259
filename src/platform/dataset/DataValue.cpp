/*
 * Implements TValue, a tagged variant holding one field value, with its conversions, ordering,
 * equality and hashing. Each As... reader turns the held kind into the requested one: null gives
 * that type's empty value, and a kind that cannot be read or a text that does not parse raises
 * EDataSetError through CannotRead. ConvertTo picks the reader by field type and adds the range
 * checks for the smaller integer fields. Compare, operator== and Hash treat integers, floats,
 * currencies and decimals as one family ordered by value, so equal numbers of different kinds
 * compare equal and hash alike.
 */
#include "platform/dataset/DataValue.h"

#include <QHash>
#include <QMetaType>

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/dataset/DataSetError.h"

namespace nuv::dataset {

QString FloatText(double aValue) {
    // NaN and the infinities get fixed names, because they have no digits for to_chars to write.
    if (std::isnan(aValue)) return QStringLiteral("NaN");
    if (std::isinf(aValue)) return aValue > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    char buffer[64];
    // Without a precision, to_chars writes the shortest text that reads back to the same double,
    // so 0.1 gives "0.1" and not its full binary expansion.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, aValue);
    return QString::fromLatin1(buffer, r.ptr - buffer);
}

namespace {

// Joins the lambdas given to std::visit into one callable with an overload for each alternative.
template <class... Ts>
struct TOverload : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
TOverload(Ts...) -> TOverload<Ts...>;

const char* KindName(TValueKind aKind) {
    switch (aKind) {
        case TValueKind::Null:
            return "null";
        case TValueKind::String:
            return "text";
        case TValueKind::Integer:
            return "integer";
        case TValueKind::Boolean:
            return "Boolean";
        case TValueKind::Float:
            return "float";
        case TValueKind::Currency:
            return "currency";
        case TValueKind::Decimal:
            return "decimal";
        case TValueKind::Date:
            return "date";
        case TValueKind::Time:
            return "time";
        case TValueKind::DateTime:
            return "date-time";
        case TValueKind::Blob:
            return "blob";
    }
    return "?";
}

[[noreturn]] void CannotRead(const TValue& aValue, const char* aAs) {
    if (aValue.Kind() == TValueKind::String)
        throw EDataSetError(
            QStringLiteral("'%1' is not a valid %2").arg(aValue.StringRef().left(100), QLatin1String(aAs)));
    throw EDataSetError(QStringLiteral("a %1 value cannot be read as %2")
                            .arg(QLatin1String(KindName(aValue.Kind())), QLatin1String(aAs)));
}

std::optional<std::int64_t> RoundToInt64(double aValue) {
    if (!std::isfinite(aValue)) return std::nullopt;
    // std::round goes half away from zero, so 2.5 gives 3 and -2.5 gives -3. NaN and the
    // infinities were already turned away above.
    const double r = std::round(aValue);
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (r >= 9223372036854775808.0 || r < -9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(r);
}

// Integer of a unit count, rounded half away from zero.
std::int64_t UnitsToInteger(std::int64_t aUnits) {
    // C++ division truncates toward zero, so for negative units the remainder is negative too.
    // With kScale of 10000, 25000 units gives 2 rest 5000, then 3; -25000 gives -2 rest -5000,
    // then -3.
    const std::int64_t whole = aUnits / TCurrency::kScale;
    const std::int64_t rest = aUnits % TCurrency::kScale;
    if (rest >= TCurrency::kScale / 2) return whole + 1;
    if (rest <= -TCurrency::kScale / 2) return whole - 1;
    return whole;
}

// Rounded half away from zero; std::nullopt when out of range.
std::optional<std::int64_t> RoundDecimal(const TDecimal& aValue) {
    // Only the first digit after the dot decides the rounding: "12.5" gives 13, "-12.5" gives -13,
    // and "12.49" gives 12.
    const QByteArray& text = aValue.Canonical();
    const qsizetype dot = text.indexOf('.');
    bool ok = false;
    const qlonglong whole = (dot < 0 ? text : text.left(dot)).toLongLong(&ok);
    // An integer part too long for 64 bits fails the conversion and gives nullopt.
    if (!ok) return std::nullopt;
    if (dot < 0 || text[dot + 1] < '5') return whole;
    // Stepping one away from zero at either limit would overflow, so both limits are refused when
    // the fraction rounds up.
    if (whole == std::numeric_limits<std::int64_t>::max() ||
        whole == std::numeric_limits<std::int64_t>::min())
        return std::nullopt;
    return aValue.IsNegative() ? whole - 1 : whole + 1;
}

}  // namespace

TValue::TValue(const QDate& aValue) {
    // An invalid date is never stored, so the value stays null, just as a default TValue.
    if (aValue.isValid()) FData = aValue;
}

TValue::TValue(const QTime& aValue) {
    if (aValue.isValid()) FData = aValue;
}

TValue TValue::FromQDateTime(const QDateTime& aValue) {
    if (!aValue.isValid()) return {};
    return TValue(TDateTime::FromQDateTime(aValue));
}

TValue TValue::FromVariant(const QVariant& aValue) {
    // An invalid or null variant becomes a null value, whatever type it declares.
    if (!aValue.isValid() || aValue.isNull()) return {};
    switch (aValue.typeId()) {
        case QMetaType::QString:
            return TValue(aValue.toString());
        case QMetaType::QByteArray:
            return TValue(aValue.toByteArray());
        case QMetaType::Bool:
            return TValue(aValue.toBool());
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::SChar:
        case QMetaType::Long:
        case QMetaType::LongLong:
            // Every signed integer type is widened to 64 bits, so all of them land in the Integer
            // kind.
            return TValue(static_cast<std::int64_t>(aValue.toLongLong()));
        case QMetaType::UInt:
        case QMetaType::UShort:
        case QMetaType::UChar:
        case QMetaType::ULong:
        case QMetaType::ULongLong: {
            const qulonglong v = aValue.toULongLong();
            // Unsigned values above the largest int64 cannot be held as Integer, so they become
            // decimals parsed from their digits.
            if (v > static_cast<qulonglong>(std::numeric_limits<std::int64_t>::max()))
                return TValue(*TDecimal::Parse(QString::number(v)));
            return TValue(static_cast<std::int64_t>(v));
        }
        case QMetaType::Double:
        case QMetaType::Float:
            return TValue(aValue.toDouble());
        case QMetaType::QDate:
            return TValue(aValue.toDate());
        case QMetaType::QTime:
            return TValue(aValue.toTime());
        case QMetaType::QDateTime:
            return FromQDateTime(aValue.toDateTime());
        default:
            // Any type not listed falls back to its text form, so it is stored as a String.
            return TValue(aValue.toString());
    }
}

QString TValue::AsString() const {
    return std::visit(
        TOverload{[](std::monostate) { return QString(); }, [](const QString& s) { return s; },
                  [](std::int64_t v) { return QString::number(v); },
                  [](bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); },
                  [](double v) { return FloatText(v); }, [](TCurrency v) { return v.ToString(); },
                  [](const TDecimal& v) { return v.ToString(); },
                  [](const QDate& v) { return FormatDate(v); }, [](const QTime& v) { return FormatTime(v); },
                  [](TDateTime v) { return v.ToString(); },
                  [](const QByteArray& v) { return QString::fromUtf8(v); }},
        FData);
}

std::int64_t TValue::AsInteger() const {
    switch (Kind()) {
        case TValueKind::Null:
            // Null reads as 0, as it does in the other number readers, so a caller that must tell
            // null from zero checks IsNull first.
            return 0;
        case TValueKind::Integer:
            return std::get<std::int64_t>(FData);
        case TValueKind::Boolean:
            return std::get<bool>(FData) ? 1 : 0;
        case TValueKind::Float: {
            const auto v = RoundToInt64(std::get<double>(FData));
            if (!v) CannotRead(*this, "integer");
            return *v;
        }
        case TValueKind::Currency:
            // Currency is rounded to the nearest whole number, with halves going away from zero.
            return UnitsToInteger(std::get<TCurrency>(FData).Units());
        case TValueKind::Decimal: {
            const auto i = RoundDecimal(std::get<TDecimal>(FData));
            if (!i) CannotRead(*this, "integer");
            return *i;
        }
        case TValueKind::String: {
            // Texts must be whole numbers ("12", "12.0", "1e3"): a text is never rounded.
            const QString& s = std::get<QString>(FData);
            bool ok = false;
            // Plain integer texts parse here directly. Other forms, such as a decimal or exponent
            // text, go through TDecimal::Parse.
            const qlonglong v = s.trimmed().toLongLong(&ok);
            if (ok) return v;
            const auto d = TDecimal::Parse(s);
            const auto i = d ? d->ToInteger() : std::nullopt;
            if (!i) CannotRead(*this, "integer");
            return *i;
        }
        default:
            CannotRead(*this, "integer");
    }
}

bool TValue::AsBoolean() const {
    switch (Kind()) {
        case TValueKind::Null:
            return false;
        case TValueKind::Boolean:
            return std::get<bool>(FData);
        case TValueKind::Integer:
            return std::get<std::int64_t>(FData) != 0;
        case TValueKind::Float:
            return std::get<double>(FData) != 0.0;
        case TValueKind::Currency:
            return std::get<TCurrency>(FData).Units() != 0;
        case TValueKind::Decimal:
            // A decimal is false only when its canonical text is exactly "0".
            return std::get<TDecimal>(FData).Canonical() != "0";
        case TValueKind::String: {
            const QString s = std::get<QString>(FData).trimmed();
            // Only "true", "false" in any case, "1" and "0" are read, after trimming, so a text
            // such as "yes" raises.
            if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || s == QLatin1String("1"))
                return true;
            if (s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || s == QLatin1String("0"))
                return false;
            CannotRead(*this, "Boolean");
        }
        default:
            CannotRead(*this, "Boolean");
    }
}

double TValue::AsFloat() const {
    switch (Kind()) {
        case TValueKind::Null:
            return 0.0;
        case TValueKind::Float:
            return std::get<double>(FData);
        case TValueKind::Integer:
            return static_cast<double>(std::get<std::int64_t>(FData));
        case TValueKind::Boolean:
            return std::get<bool>(FData) ? 1.0 : 0.0;
        case TValueKind::Currency:
            return std::get<TCurrency>(FData).ToDouble();
        case TValueKind::Decimal:
            return std::get<TDecimal>(FData).ToDouble();
        case TValueKind::String: {
            const QString s = std::get<QString>(FData).trimmed();
            bool ok = false;
            const double v = s.toDouble(&ok);
            if (!ok) CannotRead(*this, "number");
            return v;
        }
        default:
            CannotRead(*this, "number");
    }
}

TCurrency TValue::AsCurrency() const {
    switch (Kind()) {
        case TValueKind::Null:
            return {};
        case TValueKind::Currency:
            return std::get<TCurrency>(FData);
        case TValueKind::Integer:
            return TCurrency::FromInteger(std::get<std::int64_t>(FData));
        case TValueKind::Boolean:
            return TCurrency::FromInteger(std::get<bool>(FData) ? 1 : 0);
        case TValueKind::Float:
            // Float to currency goes through TCurrency::FromDouble, so any rounding of fractions
            // is that method's.
            return TCurrency::FromDouble(std::get<double>(FData));
        case TValueKind::Decimal: {
            const auto c = std::get<TDecimal>(FData).ToCurrency();
            if (!c) CannotRead(*this, "currency");
            return *c;
        }
        case TValueKind::String: {
            const auto c = TCurrency::Parse(std::get<QString>(FData));
            if (!c) CannotRead(*this, "currency");
            return *c;
        }
        default:
            CannotRead(*this, "currency");
    }
}

TDecimal TValue::AsDecimal() const {
    switch (Kind()) {
        case TValueKind::Null:
            return {};
        case TValueKind::Decimal:
            return std::get<TDecimal>(FData);
        case TValueKind::Integer:
            return TDecimal::FromInteger(std::get<std::int64_t>(FData));
        case TValueKind::Boolean:
            return TDecimal::FromInteger(std::get<bool>(FData) ? 1 : 0);
        case TValueKind::Float:
            return TDecimal::FromDouble(std::get<double>(FData));
        case TValueKind::Currency:
            return TDecimal::FromCurrency(std::get<TCurrency>(FData));
        case TValueKind::String: {
            const auto d = TDecimal::Parse(std::get<QString>(FData));
            if (!d) CannotRead(*this, "decimal");
            return *d;
        }
        default:
            CannotRead(*this, "decimal");
    }
}

QDate TValue::AsDate() const {
    switch (Kind()) {
        case TValueKind::Null:
            return {};
        case TValueKind::Date:
            return std::get<QDate>(FData);
        case TValueKind::DateTime:
            return std::get<TDateTime>(FData).Date();
        case TValueKind::String: {
            const QString& s = std::get<QString>(FData);
            // A text is tried as a date first, then as a date-time whose time part is dropped.
            if (const auto d = ParseDate(s)) return *d;
            if (const auto dt = TDateTime::Parse(s)) return dt->Date();
            CannotRead(*this, "date");
        }
        default:
            CannotRead(*this, "date");
    }
}

QTime TValue::AsTime() const {
    switch (Kind()) {
        case TValueKind::Null:
            return {};
        case TValueKind::Time:
            return std::get<QTime>(FData);
        case TValueKind::DateTime:
            return std::get<TDateTime>(FData).Time();
        case TValueKind::String: {
            const QString& s = std::get<QString>(FData);
            if (const auto t = ParseTime(s)) return *t;
            // As in AsDate: a time text first, then a date-time whose date part is dropped.
            if (const auto dt = TDateTime::Parse(s)) return dt->Time();
            CannotRead(*this, "time");
        }
        default:
            CannotRead(*this, "time");
    }
}

TDateTime TValue::AsDateTime() const {
    switch (Kind()) {
        case TValueKind::Null:
            return {};
        case TValueKind::DateTime:
            return std::get<TDateTime>(FData);
        case TValueKind::Date:
            // A plain date becomes a date-time at midnight of that day.
            return TDateTime(std::get<QDate>(FData), QTime(0, 0));
        case TValueKind::String: {
            const auto dt = TDateTime::Parse(std::get<QString>(FData));
            if (!dt) CannotRead(*this, "date-time");
            return *dt;
        }
        default:
            CannotRead(*this, "date-time");
    }
}

QDateTime TValue::AsQDateTime() const {
    // Null gives an invalid QDateTime directly, without going through a default TDateTime.
    if (IsNull()) return {};
    return AsDateTime().ToQDateTime();
}

QByteArray TValue::AsBytes() const {
    switch (Kind()) {
        case TValueKind::Null:
            return {};
        case TValueKind::Blob:
            return std::get<QByteArray>(FData);
        default:
            // Every non-blob kind gives the UTF-8 bytes of its text form.
            return AsString().toUtf8();
    }
}

QVariant TValue::ToVariant() const {
    return std::visit(
        TOverload{[](std::monostate) { return QVariant(); }, [](const QString& s) { return QVariant(s); },
                  [](std::int64_t v) { return QVariant(static_cast<qlonglong>(v)); },
                  [](bool v) { return QVariant(v); }, [](double v) { return QVariant(v); },
                  [](TCurrency v) { return QVariant(v.ToString()); },
                  [](const TDecimal& v) { return QVariant(v.ToString()); },
                  [](const QDate& v) { return QVariant(v); }, [](const QTime& v) { return QVariant(v); },
                  [](TDateTime v) { return QVariant(v.ToQDateTime()); },
                  [](const QByteArray& v) { return QVariant(v); }},
        FData);
}

TValue TValue::ConvertTo(TFieldType aType) const {
    // Null converts to null for every field type, so no reader below sees a null.
    if (IsNull()) return {};
    const TValueKind want = KindOfField(aType);
    // A blank text bound for a non-text field becomes null instead of raising, so "  " into an
    // Integer field gives null.
    if (want != TValueKind::String && Kind() == TValueKind::String &&
        std::get<QString>(FData).trimmed().isEmpty())
        return {};
    if (Kind() == want) {
        // A value of the wanted kind is returned unchanged, except an integer bound for a SmallInt
        // or Integer field, which still needs the range check below.
        if (want != TValueKind::Integer || aType == TFieldType::LargeInt) return *this;
    }
    switch (aType) {
        case TFieldType::String:
        case TFieldType::Memo:
            return TValue(AsString());
        case TFieldType::SmallInt:
        case TFieldType::Integer:
        case TFieldType::LargeInt: {
            const std::int64_t v = AsInteger();
            // For example, 40000 fits an Integer field but not a SmallInt, whose range ends at
            // 32767, so it raises only for the latter.
            const bool fits =
                aType == TFieldType::LargeInt ||
                (aType == TFieldType::Integer ? (v >= std::numeric_limits<std::int32_t>::min() &&
                                                 v <= std::numeric_limits<std::int32_t>::max())
                                              : (v >= std::numeric_limits<std::int16_t>::min() &&
                                                 v <= std::numeric_limits<std::int16_t>::max()));
            if (!fits)
                throw EDataSetError(
                    QStringLiteral("%1 is out of range for a %2 field").arg(v).arg(FieldTypeName(aType)));
            return TValue(v);
        }
        case TFieldType::Boolean:
            return TValue(AsBoolean());
        case TFieldType::Float:
            return TValue(AsFloat());
        case TFieldType::Currency:
            return TValue(AsCurrency());
        case TFieldType::Decimal:
            return TValue(AsDecimal());
        case TFieldType::Date:
            return TValue(AsDate());
        case TFieldType::Time:
            return TValue(AsTime());
        case TFieldType::DateTime:
            return TValue(AsDateTime());
        case TFieldType::Blob:
            return TValue(AsBytes());
    }
    // A field type outside the listed cases gives null.
    return {};
}

bool IsNumberKind(TValueKind aKind) {
    return aKind == TValueKind::Integer || aKind == TValueKind::Float || aKind == TValueKind::Currency ||
           aKind == TValueKind::Decimal;
}

namespace {

// The place of a kind in the order of Compare: numbers of every kind share the place of Integer, so that
// they order by value among themselves.
std::size_t KindRank(TValueKind aKind) {
    return static_cast<std::size_t>(IsNumberKind(aKind) ? TValueKind::Integer : aKind);
}

template <class T>
int Sign(T aX, T aY) {
    // Only operator< is used, so this serves every ordered type here, bool and TCurrency among
    // them.
    return aX < aY ? -1 : (aY < aX ? 1 : 0);
}

// A finite float as the decimal of its shortest round-trip text ("1e+300" is 1 and 300 zeros, not the
// binary value's 301 digits that TDecimal::FromDouble writes).
TDecimal FloatDecimal(double aValue) {
    return *TDecimal::Parse(FloatText(aValue));
}

// A finite number as an exact decimal; a float by FloatDecimal.
TDecimal ExactOf(const TValue& aValue) {
    switch (aValue.Kind()) {
        case TValueKind::Integer:
            return TDecimal::FromInteger(aValue.IntegerRef());
        case TValueKind::Float:
            return FloatDecimal(aValue.AsFloat());
        case TValueKind::Currency:
            return TDecimal::FromCurrency(aValue.AsCurrency());
        default:
            return aValue.AsDecimal();
    }
}

// Two numbers of any kinds by value. NaN comes first (and equals NaN), then -INF, the finite numbers and
// +INF.
int CompareNumbers(const TValue& a, const TValue& b) {
    const TValueKind ka = a.Kind();
    const TValueKind kb = b.Kind();
    // Two integers compare directly, which is the common case and needs no decimal.
    if (ka == TValueKind::Integer && kb == TValueKind::Integer) return Sign(a.IntegerRef(), b.IntegerRef());
    // When a float takes part, only NaN and the infinities are settled here and two floats compare
    // as doubles. A finite float against another kind goes on to the exact decimal comparison, so
    // the integer 9007199254740993 still compares above the float 9007199254740992.0.
    if (ka == TValueKind::Float || kb == TValueKind::Float) {
        const double x = ka == TValueKind::Float ? a.AsFloat() : 0.0;
        const double y = kb == TValueKind::Float ? b.AsFloat() : 0.0;
        const bool nanX = ka == TValueKind::Float && std::isnan(x);
        const bool nanY = kb == TValueKind::Float && std::isnan(y);
        // Sign(!nanX, !nanY) puts NaN below every number, and two NaNs give 0.
        if (nanX || nanY) return Sign(!nanX, !nanY);
        if (ka == kb) return Sign(x, y);
        // An infinite float outranks any finite number of another kind: -INF is below it and +INF
        // above it.
        if (ka == TValueKind::Float && std::isinf(x)) return x < 0 ? -1 : 1;
        // Here only b is a float, so the signs are reversed: +INF in b makes a smaller.
        if (kb == TValueKind::Float && std::isinf(y)) return y < 0 ? 1 : -1;
    }
    if (ka == TValueKind::Currency && kb == TValueKind::Currency) return Sign(a.AsCurrency(), b.AsCurrency());
    if ((ka == TValueKind::Currency && kb == TValueKind::Integer) ||
        (ka == TValueKind::Integer && kb == TValueKind::Currency)) {
        // Units of 1/10000 in 128 bits: no overflow for any 64-bit integer.
        const auto units = [](const TValue& v) {
            // An integer is scaled to currency units, so integer 3 against currency 2.5 compares
            // 30000 with 25000 units.
            return v.Kind() == TValueKind::Integer ? static_cast<__int128>(v.IntegerRef()) * TCurrency::kScale
                                                   : static_cast<__int128>(v.AsCurrency().Units());
        };
        return Sign(units(a), units(b));
    }
    // Every remaining mix, such as a decimal with any number or a finite float with a currency,
    // compares as exact decimals.
    return TDecimal::Compare(ExactOf(a), ExactOf(b));
}

}  // namespace

bool operator==(const TValue& a, const TValue& b) {
    if (a.FData.index() != b.FData.index()) {
        // Values of different stored kinds are equal only when both are numbers of equal value, so
        // Integer 1 equals Float 1.0, while the text "1" differs from Integer 1.
        return IsNumberKind(a.Kind()) && IsNumberKind(b.Kind()) && CompareNumbers(a, b) == 0;
    }
    if (a.Kind() == TValueKind::Float) {
        const double x = std::get<double>(a.FData);
        const double y = std::get<double>(b.FData);
        // NaN equals NaN here, unlike plain double comparison, which matches CompareNumbers
        // returning 0 for two NaNs and Hash giving every NaN one hash.
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    return a.FData == b.FData;
}

int TValue::Compare(const TValue& a, const TValue& b, bool aCaseInsensitive) {
    const std::size_t ra = KindRank(a.Kind());
    const std::size_t rb = KindRank(b.Kind());
    // Kinds of different ranks order by rank alone, whatever their values; all numbers share one
    // rank and fall through to CompareNumbers.
    if (ra != rb) return ra < rb ? -1 : 1;
    if (IsNumberKind(a.Kind())) return CompareNumbers(a, b);
    switch (a.Kind()) {
        case TValueKind::Null:
            // Two nulls are equal.
            return 0;
        case TValueKind::String: {
            // Texts ignore case only when the caller asks for it.
            const int c = std::get<QString>(a.FData).compare(
                std::get<QString>(b.FData), aCaseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive);
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        case TValueKind::Boolean:
            return Sign(std::get<bool>(a.FData), std::get<bool>(b.FData));
        case TValueKind::Date:
            return Sign(std::get<QDate>(a.FData), std::get<QDate>(b.FData));
        case TValueKind::Time:
            return Sign(std::get<QTime>(a.FData), std::get<QTime>(b.FData));
        case TValueKind::DateTime:
            return Sign(std::get<TDateTime>(a.FData), std::get<TDateTime>(b.FData));
        case TValueKind::Blob: {
            // QByteArray::compare goes byte by byte, so blobs order by their first differing byte.
            const int c = std::get<QByteArray>(a.FData).compare(std::get<QByteArray>(b.FData));
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        default:
            break;
    }
    return 0;
}

std::size_t TValue::Hash(bool aCaseInsensitive) const {
    // Numbers equal across kinds hash alike: a whole number that fits 64 bits as that integer, any other
    // finite number as its exact decimal text.
    const std::size_t numberSeed = KindRank(TValueKind::Integer) * 0x9E3779B97F4A7C15ull;
    const auto wholeHash = [&](std::int64_t v) { return qHash(static_cast<qint64>(v), numberSeed); };
    const auto decimalHash = [&](const TDecimal& v) {
        // A decimal holding a whole number hashes as that integer, so Decimal 5 and Integer 5 hash
        // alike.
        if (const auto whole = v.ToInteger()) return wholeHash(*whole);
        return qHash(v.Canonical(), numberSeed);
    };
    switch (Kind()) {
        case TValueKind::Integer:
            return wholeHash(std::get<std::int64_t>(FData));
        case TValueKind::Float: {
            const double v = std::get<double>(FData);
            // NaN and the two infinities get fixed hashes of their own, next to the number seed.
            if (std::isnan(v)) return numberSeed + 1;
            if (std::isinf(v)) return numberSeed + (v > 0 ? 2 : 3);
            // Below 2^53 a whole float's shortest text is that integer; beyond, FloatDecimal decides.
            if (std::trunc(v) == v && std::fabs(v) < 9007199254740992.0)
                return wholeHash(static_cast<std::int64_t>(v));
            return decimalHash(FloatDecimal(v));
        }
        case TValueKind::Currency: {
            const std::int64_t units = std::get<TCurrency>(FData).Units();
            // A whole currency hashes as its integer, so 50000 units hash as 5.
            if (units % TCurrency::kScale == 0) return wholeHash(units / TCurrency::kScale);
            // A fractional currency hashes by its decimal form, the same path a fractional float
            // or decimal takes.
            return decimalHash(TDecimal::FromCurrency(std::get<TCurrency>(FData)));
        }
        case TValueKind::Decimal:
            return decimalHash(std::get<TDecimal>(FData));
        default:
            break;
    }
    // Kinds outside the number family are seeded by their variant index, so a blob and a text with
    // the same bytes start from different seeds.
    const std::size_t seed = FData.index() * 0x9E3779B97F4A7C15ull;
    return std::visit(
        TOverload{[&](std::monostate) { return seed; },
                  [&](const QString& s) {
                      // Case folding makes texts that differ only in case hash alike, to match a
                      // case-insensitive Compare.
                      return aCaseInsensitive ? qHash(s.toCaseFolded(), seed) : qHash(s, seed);
                  },
                  [&](bool v) { return qHash(v, seed); },
                  // Numbers are hashed above.
                  [&](std::int64_t) { return seed; }, [&](double) { return seed; },
                  [&](TCurrency) { return seed; }, [&](const TDecimal&) { return seed; },
                  [&](const QDate& v) { return qHash(static_cast<qint64>(v.toJulianDay()), seed); },
                  [&](const QTime& v) { return qHash(v.msecsSinceStartOfDay(), seed); },
                  [&](TDateTime v) { return qHash(static_cast<qint64>(v.MsSince2000()), seed); },
                  [&](const QByteArray& v) { return qHash(v, seed); }},
        FData);
}

TValueKind KindOfField(TFieldType aType) {
    switch (aType) {
        // String and Memo share the String kind, and the three integer field types share Integer,
        // with their range checks done in ConvertTo.
        case TFieldType::String:
        case TFieldType::Memo:
            return TValueKind::String;
        case TFieldType::SmallInt:
        case TFieldType::Integer:
        case TFieldType::LargeInt:
            return TValueKind::Integer;
        case TFieldType::Boolean:
            return TValueKind::Boolean;
        case TFieldType::Float:
            return TValueKind::Float;
        case TFieldType::Currency:
            return TValueKind::Currency;
        case TFieldType::Decimal:
            return TValueKind::Decimal;
        case TFieldType::Date:
            return TValueKind::Date;
        case TFieldType::Time:
            return TValueKind::Time;
        case TFieldType::DateTime:
            return TValueKind::DateTime;
        case TFieldType::Blob:
            return TValueKind::Blob;
    }
    // A field type outside the listed cases maps to Null.
    return TValueKind::Null;
}

}  // namespace nuv::dataset
