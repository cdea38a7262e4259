/*
 * Implements exact money and decimal values. Any text goes through SplitNumber, which yields a
 * sign, integer digits and fraction digits, with any exponent already shifted into them. TCurrency
 * turns those digits into a count of 1/10000 units using checked 128-bit arithmetic, while
 * TDecimal keeps them as canonical text built by CanonicalFromParts. Doubles enter through
 * std::to_chars fixed-point text, so the decimal a user would see is what gets rounded or stored.
 * TDecimal reaches TCurrency by reparsing its canonical text, and TCurrency reaches double by
 * going through TDecimal.
 */
#include "platform/dataset/ExactNumber.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/dataset/DataSetError.h"

namespace nuv::dataset {
namespace {

using u128 = unsigned __int128;
// Largest magnitude a positive unit count may reach, held in 128 bits so that intermediate
// products cannot wrap.
constexpr u128 kMaxPositive = static_cast<u128>(std::numeric_limits<std::int64_t>::max());
// One more than the positive limit, because a negative unit count can reach the int64 minimum,
// whose magnitude is 2^63.
constexpr u128 kMaxNegative = kMaxPositive + 1;

// A number split into its parts: sign, integer digits and fraction digits (ASCII, no leading/trailing
// zero trimming yet).
struct TNumberParts {
    bool Negative = false;
    QByteArray IntDigits;
    QByteArray FracDigits;
};

// Accepts [+-]digits[.digits][(e|E)[+-]digits] with at least one digit, surrounding blanks allowed.
// The exponent is folded into the digits; |exponent| above 400 is refused to keep the text small.
std::optional<TNumberParts> SplitNumber(QStringView aText) {
    // Blanks at either end are dropped here, so " +3.10 " parses while inner blanks still fail the
    // final i != n check.
    aText = aText.trimmed();
    TNumberParts parts;
    qsizetype i = 0;
    const qsizetype n = aText.size();
    if (i < n && (aText[i] == u'+' || aText[i] == u'-')) {
        parts.Negative = aText[i] == u'-';
        ++i;
    }
    // Only ASCII 0-9 are taken. A non-ASCII digit stops the scan and then fails the end-of-text
    // check.
    while (i < n && aText[i].isDigit() && aText[i].unicode() < 128)
        parts.IntDigits.append(char(aText[i++].unicode()));
    if (i < n && aText[i] == u'.') {
        ++i;
        while (i < n && aText[i].unicode() >= '0' && aText[i].unicode() <= '9')
            parts.FracDigits.append(char(aText[i++].unicode()));
    }
    // "+", "." or "-e5" carry no digit and are refused here, before any exponent is read.
    if (parts.IntDigits.isEmpty() && parts.FracDigits.isEmpty()) return std::nullopt;
    if (i < n && (aText[i] == u'e' || aText[i] == u'E')) {
        ++i;
        bool negExp = false;
        if (i < n && (aText[i] == u'+' || aText[i] == u'-')) {
            negExp = aText[i] == u'-';
            ++i;
        }
        int exp = 0;
        const qsizetype start = i;
        while (i < n && aText[i].unicode() >= '0' && aText[i].unicode() <= '9') {
            exp = exp * 10 + (aText[i++].unicode() - '0');
            // The check runs after each digit, so a long exponent string is refused as soon as its
            // value passes 400 and exp never overflows.
            if (exp > 400) return std::nullopt;
        }
        // An "e" with no digits after it, as in "1e" or "1e+", is not a number.
        if (i == start) return std::nullopt;
        if (negExp) {
            // Move digits from the integer part into the fraction.
            QByteArray digits = parts.IntDigits;
            // Example "1.5e-3": IntDigits "1" is padded to "001", its last 3 digits "001" go in
            // front of FracDigits "5" to give "0015", and IntDigits becomes empty, which reads as
            // 0.0015.
            if (digits.size() < exp) digits.prepend(QByteArray(exp - digits.size(), '0'));
            parts.FracDigits.prepend(digits.right(exp));
            parts.IntDigits = digits.left(digits.size() - exp);
        } else {
            // Example "1.5e3": FracDigits "5" is padded to "500", and its first 3 digits move onto
            // IntDigits "1" to give "1500", leaving an empty fraction.
            QByteArray frac = parts.FracDigits;
            if (frac.size() < exp) frac.append(QByteArray(exp - frac.size(), '0'));
            parts.IntDigits.append(frac.left(exp));
            parts.FracDigits = frac.mid(exp);
        }
    }
    // Any character left over, such as a second dot or a trailing letter, makes the whole text
    // invalid.
    if (i != n) return std::nullopt;
    return parts;
}

// Strips leading integer zeros and trailing fraction zeros. An empty integer part becomes "0", so
// "007.50" gives "7.5" and ".5" gives "0.5".
QByteArray CanonicalFromParts(const TNumberParts& aParts) {
    QByteArray intPart = aParts.IntDigits;
    qsizetype lead = 0;
    while (lead < intPart.size() && intPart[lead] == '0') ++lead;
    intPart = intPart.mid(lead);
    QByteArray frac = aParts.FracDigits;
    qsizetype end = frac.size();
    while (end > 0 && frac[end - 1] == '0') --end;
    frac.truncate(end);
    if (intPart.isEmpty()) intPart = "0";
    QByteArray out;
    out.reserve(intPart.size() + frac.size() + 2);
    // Zero carries no sign, so "-0.000" comes out as "0" and equal numbers keep equal text.
    const bool zero = intPart == "0" && frac.isEmpty();
    if (aParts.Negative && !zero) out.append('-');
    out.append(intPart);
    if (!frac.isEmpty()) {
        out.append('.');
        out.append(frac);
    }
    return out;
}

// Units (1/10000) of the parts, rounded half away from zero; std::nullopt on overflow.
std::optional<std::int64_t> UnitsFromParts(const TNumberParts& aParts) {
    // Example "12.34567": the integer digits give 12, the four fraction digits give 123456, and
    // the fifth digit 7 rounds it up to 123457 units.
    u128 magnitude = 0;
    // Choosing the limit by sign lets "-922337203685477.5808" reach exactly the int64 minimum in
    // units.
    const u128 limit = aParts.Negative ? kMaxNegative : kMaxPositive;
    for (char c : aParts.IntDigits) {
        magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
        // Stops early on very long integer parts. The exact unit-range check comes later, once the
        // number is scaled.
        if (magnitude > limit) return std::nullopt;
    }
    for (int k = 0; k < 4; ++k) {
        // Missing fraction digits count as zeros, so "1.5" scales to 15000.
        const int digit = k < aParts.FracDigits.size() ? aParts.FracDigits[k] - '0' : 0;
        magnitude = magnitude * 10 + static_cast<unsigned>(digit);
        // Bounds each intermediate value while scaling, so the 128-bit magnitude stays small
        // however many digits came before.
        if (magnitude > limit * 10000 + 9999) return std::nullopt;
    }
    // Only the fifth fraction digit decides the rounding. Since the magnitude is rounded before
    // the sign is applied, this rounds half away from zero: "-0.00005" gives -1 unit.
    if (aParts.FracDigits.size() > 4 && aParts.FracDigits[4] >= '5') ++magnitude;
    if (magnitude > limit) return std::nullopt;
    // The negation goes through __int128 because 2^63 does not fit int64 until it is negated.
    if (aParts.Negative) return static_cast<std::int64_t>(-static_cast<__int128>(magnitude));
    return static_cast<std::int64_t>(magnitude);
}

// The shortest fixed-point text that reads back as the same double.
QByteArray ShortestFixed(double aValue) {
    char buffer[400];
    // Fixed format without a precision gives the shortest round-trip digits. 400 characters hold
    // any finite double written this way.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, aValue, std::chars_format::fixed);
    if (result.ec != std::errc()) throw EDataSetError(QStringLiteral("number cannot be written as text"));
    return QByteArray(buffer, result.ptr - buffer);
}

[[noreturn]] void Overflow(const char* aWhat) {
    throw EDataSetError(QStringLiteral("currency overflow in %1").arg(QLatin1String(aWhat)));
}

}  // namespace

// Whole amounts are scaled by kScale, and overflow is caught by the checked multiply.
TCurrency TCurrency::FromInteger(std::int64_t aValue) {
    std::int64_t units = 0;
    if (__builtin_mul_overflow(aValue, kScale, &units))
        throw EDataSetError(QStringLiteral("%1 is out of the currency range").arg(aValue));
    return FromUnits(units);
}

TCurrency TCurrency::FromDouble(double aValue) {
    // NaN and infinity are refused before either path can cast them to an integer.
    if (!std::isfinite(aValue)) throw EDataSetError(QStringLiteral("%1 is not a valid currency").arg(aValue));
    // Most amounts have at most four decimals. When the scaled value, rounded, reads back as exactly this
    // double, that decimal is the shortest text's own: below 1e11 a double's neighbours are less than
    // 0.0001 apart, so no other number of four decimals reads back as the same double. No text is written.
    if (std::fabs(aValue) < 1e11) {
        // Example 12.5: 12.5 * 10000 rounds to 125000, and 125000 / 10000 equals 12.5 again, so
        // the fast path returns it.
        const double units = std::round(aValue * double(kScale));
        // Below 1e11 the unit count is under 1e15, so the cast to int64 cannot overflow.
        if (units / double(kScale) == aValue) return FromUnits(static_cast<std::int64_t>(units));
    }
    // Going through the shortest decimal text rounds the number the user sees, not its binary neighbour.
    // The text ("[-]digits[.digits]") is read in place: money columns are read a value per row.
    char buffer[400];
    // Same shortest fixed-point text as ShortestFixed, written into a local buffer so the slow
    // path builds no QByteArray.
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, aValue, std::chars_format::fixed);
    if (written.ec != std::errc()) throw EDataSetError(QStringLiteral("number cannot be written as text"));
    const char* p = buffer;
    const char* const end = written.ptr;
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    const u128 limit = negative ? kMaxNegative : kMaxPositive;
    u128 magnitude = 0;
    bool overflow = false;
    // The integer digits stop at the dot or at the end of the text. Overflow here ends the scan at
    // once.
    for (; p < end && *p != '.'; ++p) {
        magnitude = magnitude * 10 + static_cast<unsigned>(*p - '0');
        if (magnitude > limit) {
            overflow = true;
            break;
        }
    }
    if (!overflow) {
        // With no dot, p is already at end and the fraction is empty.
        const char* frac = p < end ? p + 1 : end;
        for (int k = 0; k < 4; ++k) {
            // After the integer check the magnitude is at most 2^63, so four more decimal digits
            // still fit in 128 bits.
            const int digit = frac + k < end ? frac[k] - '0' : 0;
            magnitude = magnitude * 10 + static_cast<unsigned>(digit);
        }
        // Rounds half away from zero on the fifth fraction digit, the same way UnitsFromParts
        // does.
        if (frac + 4 < end && frac[4] >= '5') ++magnitude;
        // The final check applies the sign-dependent limit to the rounded unit count.
        overflow = magnitude > limit;
    }
    if (overflow) throw EDataSetError(QStringLiteral("%1 is out of the currency range").arg(aValue));
    // Negated through __int128 so a magnitude of 2^63 becomes the int64 minimum.
    if (negative) return FromUnits(static_cast<std::int64_t>(-static_cast<__int128>(magnitude)));
    return FromUnits(static_cast<std::int64_t>(magnitude));
}

std::optional<TCurrency> TCurrency::Parse(const QString& aText) {
    // Parsing fails soft: text that is not a number, or that lies outside the unit range, yields
    // std::nullopt instead of throwing.
    const auto parts = SplitNumber(aText);
    if (!parts) return std::nullopt;
    const auto units = UnitsFromParts(*parts);
    if (!units) return std::nullopt;
    return FromUnits(*units);
}

double TCurrency::ToDouble() const {
    // Goes through the decimal text, so the double is the one nearest the exact amount.
    return TDecimal::FromCurrency(*this).ToDouble();
}

QString TCurrency::ToString() const {
    // Example -12345 units: the magnitude is 12345, whole is 1 and frac is 2345, giving "-1.2345".
    const bool negative = FUnits < 0;
    const u128 magnitude =
        negative ? static_cast<u128>(-static_cast<__int128>(FUnits)) : static_cast<u128>(FUnits);
    const std::uint64_t whole = static_cast<std::uint64_t>(magnitude / kScale);
    unsigned frac = static_cast<unsigned>(magnitude % kScale);
    QString out;
    if (negative) out.append(u'-');
    out.append(QString::number(whole));
    if (frac != 0) {
        // Pads to four digits and then drops trailing zeros. For 125000 units, frac 5000 becomes
        // "5", giving "12.5". For 1 unit, "0001" stays as it is.
        QString digits = QString::number(frac).rightJustified(4, u'0');
        while (digits.endsWith(u'0')) digits.chop(1);
        out.append(u'.');
        out.append(digits);
    }
    return out;
}

TCurrency TCurrency::operator+(TCurrency aOther) const {
    std::int64_t r = 0;
    // The checked add throws instead of wrapping around.
    if (__builtin_add_overflow(FUnits, aOther.FUnits, &r)) Overflow("addition");
    return FromUnits(r);
}

TCurrency TCurrency::operator-(TCurrency aOther) const {
    std::int64_t r = 0;
    if (__builtin_sub_overflow(FUnits, aOther.FUnits, &r)) Overflow("subtraction");
    return FromUnits(r);
}

TCurrency TCurrency::operator-() const {
    // The int64 minimum has no positive counterpart in 64 bits, so negating it is refused.
    if (FUnits == std::numeric_limits<std::int64_t>::min()) Overflow("negation");
    return FromUnits(-FUnits);
}

// ---------------------------------------------------------------------------------------------------

std::optional<TDecimal> TDecimal::Parse(QStringView aText) {
    const auto parts = SplitNumber(aText);
    if (!parts) return std::nullopt;
    // Unlike TCurrency::Parse, no range applies: any digits SplitNumber accepts are kept exactly,
    // up to the exponent limit.
    return TDecimal(CanonicalFromParts(*parts));
}

TDecimal TDecimal::FromInteger(std::int64_t aValue) {
    // The integer text of QByteArray::number is already canonical.
    return TDecimal(QByteArray::number(aValue));
}

TDecimal TDecimal::FromCurrency(TCurrency aValue) {
    // TCurrency::ToString already produces canonical text: no leading zeros, no trailing fraction
    // zeros, and no sign on zero.
    return TDecimal(aValue.ToString().toLatin1());
}

TDecimal TDecimal::FromDouble(double aValue) {
    if (!std::isfinite(aValue)) throw EDataSetError(QStringLiteral("%1 is not a valid decimal").arg(aValue));
    TNumberParts parts;
    // The shortest fixed text is split at the sign and the dot, then normalized. -0.0 becomes "0",
    // and "1.0", if written, becomes "1".
    QByteArray text = ShortestFixed(aValue);
    if (text.startsWith('-')) {
        parts.Negative = true;
        text.remove(0, 1);
    }
    const qsizetype dot = text.indexOf('.');
    parts.IntDigits = dot < 0 ? text : text.left(dot);
    parts.FracDigits = dot < 0 ? QByteArray() : text.mid(dot + 1);
    return TDecimal(CanonicalFromParts(parts));
}

TDecimal TDecimal::FromCanonical(QByteArray aCanonical) {
    return TDecimal(std::move(aCanonical));
}

// Accepts only the form CanonicalFromParts produces. "", "-", "+1", "01", "1.", "1.50" and "-0"
// are all refused.
bool TDecimal::IsCanonical(const QByteArray& aText) {
    qsizetype i = 0;
    const qsizetype n = aText.size();
    if (n == 0) return false;
    const bool negative = aText[0] == '-';
    if (negative) ++i;
    const qsizetype intStart = i;
    while (i < n && aText[i] >= '0' && aText[i] <= '9') ++i;
    const qsizetype intLen = i - intStart;
    if (intLen == 0) return false;
    // A leading zero is allowed only when it is the whole integer part, as in "0.5".
    if (intLen > 1 && aText[intStart] == '0') return false;
    bool hasFraction = false;
    if (i < n) {
        if (aText[i] != '.') return false;
        ++i;
        const qsizetype fracStart = i;
        while (i < n && aText[i] >= '0' && aText[i] <= '9') ++i;
        // After the dot there must be at least one digit, only digits up to the end, and no
        // trailing zero.
        if (i != n || i == fracStart || aText[n - 1] == '0') return false;
        hasFraction = true;
    }
    if (negative && intLen == 1 && aText[intStart] == '0' && !hasFraction) return false;  // "-0"
    return true;
}

double TDecimal::ToDouble() const {
    return FText.toDouble();
}

std::optional<TCurrency> TDecimal::ToCurrency() const {
    // The same parser and rounding as any currency text, so out-of-range values give std::nullopt.
    return TCurrency::Parse(QString::fromLatin1(FText));
}

std::optional<std::int64_t> TDecimal::ToInteger() const {
    // Canonical text has a dot only when there is a non-zero fraction, so its absence means the
    // number is whole.
    if (FText.contains('.')) return std::nullopt;
    bool ok = false;
    const qlonglong v = FText.toLongLong(&ok);
    // toLongLong reports failure when the whole number is outside the int64 range.
    if (!ok) return std::nullopt;
    return v;
}

int TDecimal::Compare(const TDecimal& a, const TDecimal& b) {
    const bool negA = a.IsNegative();
    const bool negB = b.IsNegative();
    // A sign difference decides the order outright, because canonical text never writes zero with
    // a sign.
    if (negA != negB) return negA ? -1 : 1;
    auto split = [](const QByteArray& t, QByteArrayView& intPart, QByteArrayView& frac) {
        QByteArrayView v(t);
        if (v.startsWith('-')) v = v.sliced(1);
        const qsizetype dot = v.indexOf('.');
        intPart = dot < 0 ? v : v.first(dot);
        frac = dot < 0 ? QByteArrayView() : v.sliced(dot + 1);
    };
    QByteArrayView intA, fracA, intB, fracB;
    split(a.FText, intA, fracA);
    split(b.FText, intB, fracB);
    int magnitude = 0;
    // Without leading zeros, a longer integer part means a larger magnitude.
    if (intA.size() != intB.size()) {
        magnitude = intA.size() < intB.size() ? -1 : 1;
    } else {
        // With equal lengths, comparing the digit bytes in order is the numeric comparison.
        const int c = intA.compare(intB);
        if (c != 0) {
            magnitude = c < 0 ? -1 : 1;
        } else {
            const int f = fracA.compare(fracB);  // no trailing zeros, so plain comparison is numeric
            magnitude = f < 0 ? -1 : (f > 0 ? 1 : 0);
        }
    }
    // For two negatives, the larger magnitude is the smaller number, so the result is flipped.
    return negA ? -magnitude : magnitude;
}

}  // namespace nuv::dataset
