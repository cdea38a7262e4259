// Exact money and decimal numbers: TCurrency (fixed point, four decimals) and TDecimal (any precision).
// Plain values; any thread.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace nuv::dataset {

// Money as a 64-bit count of 1/10000 units; never a binary double.
class TCurrency {
  public:
    static constexpr std::int64_t kScale = 10000;

    constexpr TCurrency() = default;
    static constexpr TCurrency FromUnits(std::int64_t aUnits) {
        TCurrency c;
        c.FUnits = aUnits;
        return c;
    }
    // Whole amounts; throws EDataSetError when out of range.
    static TCurrency FromInteger(std::int64_t aValue);
    // Rounded half away from zero to four decimals; throws EDataSetError for NaN, infinity or overflow.
    static TCurrency FromDouble(double aValue);
    // "12", "-0.5", "1234.5678", " +3.10 "; more than four decimals round half away from zero.
    // std::nullopt when the text is not a number or out of range.
    static std::optional<TCurrency> Parse(const QString& aText);

    constexpr std::int64_t Units() const { return FUnits; }
    double ToDouble() const;
    // Shortest exact text: "12", "12.5", "-0.0001".
    QString ToString() const;

    friend constexpr bool operator==(TCurrency a, TCurrency b) { return a.FUnits == b.FUnits; }
    friend constexpr auto operator<=>(TCurrency a, TCurrency b) { return a.FUnits <=> b.FUnits; }
    // Checked arithmetic; throws EDataSetError on overflow.
    TCurrency operator+(TCurrency aOther) const;
    TCurrency operator-(TCurrency aOther) const;
    TCurrency operator-() const;

  private:
    std::int64_t FUnits = 0;
};

// An exact decimal kept as canonical text: optional "-", integer digits without leading zeros,
// fraction without trailing zeros ("0", "-12.5", "0.001"). Equal numbers have equal text.
class TDecimal {
  public:
    TDecimal() : FText("0") {}
    // Accepts "+1.50", "-0", ".5", "1.5e3" (exponents up to 400); std::nullopt when not a number.
    static std::optional<TDecimal> Parse(QStringView aText);
    static std::optional<TDecimal> Parse(const char* aText) { return Parse(QString::fromUtf8(aText)); }
    static TDecimal FromInteger(std::int64_t aValue);
    static TDecimal FromCurrency(TCurrency aValue);
    // The shortest text that reads back as the same double; throws EDataSetError for NaN or infinity.
    static TDecimal FromDouble(double aValue);
    // REQUIRES: aCanonical is already canonical (the packet decoder checks with IsCanonical).
    static TDecimal FromCanonical(QByteArray aCanonical);
    static bool IsCanonical(const QByteArray& aText);

    const QByteArray& Canonical() const { return FText; }
    QString ToString() const { return QString::fromLatin1(FText); }
    double ToDouble() const;
    // Rounded half away from zero to four decimals; std::nullopt when out of range.
    std::optional<TCurrency> ToCurrency() const;
    // Only when the number is whole and fits; std::nullopt otherwise.
    std::optional<std::int64_t> ToInteger() const;
    bool IsNegative() const { return FText.startsWith('-'); }

    friend bool operator==(const TDecimal& a, const TDecimal& b) { return a.FText == b.FText; }
    static int Compare(const TDecimal& a, const TDecimal& b);

  private:
    explicit TDecimal(QByteArray aText) : FText(std::move(aText)) {}
    QByteArray FText;
};

}  // namespace nuv::dataset
