// Exact numbers, wall-clock date-times and the conversions a value goes through on its way into a field.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "TestPackets.h"
#include "platform/dataset/DataSetError.h"
#include "platform/dataset/DataValue.h"
#include "platform/dataset/PacketDump.h"

using namespace nuv::dataset;

// Units are ten-thousandths: "12" is 120000. "0.00005" is half a unit and rounds to 1, "-0.00005"
// to -1, and "0.00004999" to 0. INT64_MAX units is 922337203685477.5807, and anything rounding
// past it fails.
TEST(CurrencyTest, ParsesExactlyAndRoundsHalfAwayFromZeroAtFourDecimals) {
    struct Case {
        const char* Text;
        std::optional<std::int64_t> Units;
        const char* Shown;
    };
    const Case cases[] = {
        {"12", 120000, "12"},
        {"12.5", 125000, "12.5"},
        {" +3.10 ", 31000, "3.1"},
        {"-0.0001", -1, "-0.0001"},
        {"0.00005", 1, "0.0001"},
        {"-0.00005", -1, "-0.0001"},
        {"0.00004999", 0, "0"},
        {"1e2", 1000000, "100"},
        {"922337203685477.5807", INT64_MAX, "922337203685477.5807"},
        {"-922337203685477.5808", INT64_MIN, "-922337203685477.5808"},
        {"922337203685477.5808", std::nullopt, ""},
        {"922337203685477.58075", std::nullopt, ""},  // rounds past the top
        {"abc", std::nullopt, ""},
        {"", std::nullopt, ""},
        {".", std::nullopt, ""},
        {"1.2.3", std::nullopt, ""},
    };
    // An unparsable text must give no value at all; a parsed one must give the units and the
    // shortest shown text, with trailing zeros dropped (" +3.10 " shows as "3.1").
    for (const Case& c : cases) {
        const auto v = TCurrency::Parse(QString::fromUtf8(c.Text));
        ASSERT_EQ(v.has_value(), c.Units.has_value()) << c.Text;
        if (!v) continue;
        EXPECT_EQ(v->Units(), *c.Units) << c.Text;
        EXPECT_EQ(v->ToString(), QString::fromUtf8(c.Shown)) << c.Text;
    }
}

// Ten additions of 1000 units give exactly 10000 units, which equals FromInteger(1).
TEST(CurrencyTest, SumsStayExactAndOverflowIsAnError) {
    TCurrency sum;
    for (int i = 0; i < 10; ++i) sum = sum + *TCurrency::Parse("0.1");
    EXPECT_EQ(sum, TCurrency::FromInteger(1));
    // From a double, the rounding is that of the number as written, not of its binary neighbour.
    EXPECT_EQ(TCurrency::FromDouble(1.00005).Units(), 10001);
    // The shortest text of 0.1 + 0.2 is 0.30000000000000004, which rounds to 3000 units at four
    // places.
    EXPECT_EQ(TCurrency::FromDouble(0.1 + 0.2).Units(), 3000);
    EXPECT_THROW(TCurrency::FromDouble(std::nan("")), EDataSetError);
    EXPECT_THROW(TCurrency::FromUnits(INT64_MAX) + TCurrency::FromUnits(1), EDataSetError);
    // INT64_MIN units has no positive counterpart.
    EXPECT_THROW(-TCurrency::FromUnits(INT64_MIN), EDataSetError);
    // INT64_MAX / 1000 is about 9.2e15, and times 10000 units it lies far past INT64_MAX.
    EXPECT_THROW(TCurrency::FromInteger(INT64_MAX / 1000), EDataSetError);
}

// A double becomes the currency its shortest fixed text parses to, at every magnitude, half-way case and
// edge of the range.
TEST(CurrencyTest, FromDoubleIsTheCurrencyOfItsShortestText) {
    // to_chars in fixed format with no precision writes the shortest digits that read back to the
    // same double. That text, parsed as currency, is the oracle FromDouble must match.
    const auto viaText = [](double aValue) -> std::optional<TCurrency> {
        char buffer[400];
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, aValue, std::chars_format::fixed);
        return TCurrency::Parse(QString::fromLatin1(buffer, r.ptr - buffer));
    };
    // The fixed values cover half-way cases, both ends of the currency range, and magnitudes far
    // outside it, which must throw.
    std::vector<double> values = {0.0,
                                  -0.0,
                                  0.00005,
                                  -0.00005,
                                  0.00004999,
                                  1.23455,
                                  -1.23455,
                                  12.3456,
                                  1000.5,
                                  1e-300,
                                  -1e-300,
                                  1e15,
                                  1e18,
                                  -1e18,
                                  1e300,
                                  -1e300,
                                  922337203685477.5807,
                                  -922337203685477.5808,
                                  922337203685477.0,
                                  922337203685478.0,
                                  9.3e14,
                                  5e-5,
                                  4.99999e-5,
                                  99999999999.9999,
                                  -99999999999.9999,
                                  100000000000.0001,
                                  12345678901.2345,
                                  0.1 + 0.7};
    std::uint64_t seed = 12345;
    for (int i = 0; i < 20000; ++i) {
        // A 64-bit linear congruential step with a fixed seed keeps the 20000 draws the same on
        // every run.
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        // The top 53 bits scaled to [0, 1), minus 0.5, give a mantissa in [-0.5, 0.5).
        const double mantissa = double(seed >> 11) / double(1ull << 53) - 0.5;
        // Exponents from -20 to 19, so values range from far below one unit to far past the range.
        const int exponent = int((seed >> 3) % 40) - 20;
        values.push_back(mantissa * std::pow(10.0, exponent));
        // mantissa * 2e6 rounded, then divided by 1e4, gives four-place values in [-100, 100).
        values.push_back(std::round(mantissa * 2e6) / 1e4);   // typical prices of four places
        // The same with 2e15 reaches about ±1e11, where four places start to strain a double.
        values.push_back(std::round(mantissa * 2e15) / 1e4);  // four places up to 1e11 and beyond
    }
    for (const double v : values) {
        const std::optional<TCurrency> expected = viaText(v);
        // When the shortest text does not parse, the double is out of range and FromDouble must
        // throw rather than clamp.
        if (!expected) {
            EXPECT_THROW(TCurrency::FromDouble(v), EDataSetError) << v;
            continue;
        }
        EXPECT_EQ(TCurrency::FromDouble(v).Units(), expected->Units()) << v;
    }
}

TEST(DecimalTest, CanonicalTextMakesEqualNumbersEqual) {
    const std::pair<const char*, const char*> cases[] = {
        {"1.50", "1.5"},
        {"-0", "0"},
        {"000.000", "0"},
        {".5", "0.5"},
        {"1e-3", "0.001"},
        {"-1.2E+2", "-120"},
        {"+007", "7"},
        {"-0.000", "0"},
        {"12345678901234567890.1234567890123", "12345678901234567890.1234567890123"},
    };
    // Each input must reach the expected canonical text, and that text must itself pass
    // IsCanonical.
    for (const auto& [in, out] : cases) {
        const auto d = TDecimal::Parse(QString::fromUtf8(in));
        ASSERT_TRUE(d) << in;
        EXPECT_EQ(d->Canonical(), QByteArray(out)) << in;
        EXPECT_TRUE(TDecimal::IsCanonical(d->Canonical())) << in;
    }
    // Refused inputs: extra points or signs, an exponent without digits, hex, a comma separator,
    // and an exponent too large to hold.
    for (const char* bad : {"1.2.3", "--1", "e5", "1e", "0x10", "1,5", "1e999"})
        EXPECT_FALSE(TDecimal::Parse(QString::fromUtf8(bad))) << bad;
    // The canonical form has no leading zero, no trailing fractional zero, no negative zero, no
    // bare or leading point, no plus sign, and is never empty.
    for (const char* notCanonical : {"01", "1.50", "-0", "1.", ".5", "", "-", "+1"})
        EXPECT_FALSE(TDecimal::IsCanonical(QByteArray(notCanonical))) << notCanonical;
}

TEST(DecimalTest, ComparesNumerically) {
    const char* ordered[] = {"-100", "-99.99", "-0.5", "0",  "0.001",
                             "0.5",  "0.51",   "9",    "10", "123456789012345678901"};
    // Checks adjacent pairs of the ascending list both ways, plus each value against itself.
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
        const TDecimal a = *TDecimal::Parse(QString::fromUtf8(ordered[i]));
        const TDecimal b = *TDecimal::Parse(QString::fromUtf8(ordered[i + 1]));
        EXPECT_LT(TDecimal::Compare(a, b), 0) << ordered[i] << " < " << ordered[i + 1];
        EXPECT_GT(TDecimal::Compare(b, a), 0);
        EXPECT_EQ(TDecimal::Compare(a, a), 0);
    }
    // The result is the double's shortest text, not its full binary expansion.
    EXPECT_EQ(TDecimal::FromDouble(0.1).Canonical(), QByteArray("0.1"));
    // The text 2.675 is exact as a decimal, so the currency is exactly 26750 units.
    EXPECT_EQ(TDecimal::Parse("2.675")->ToCurrency()->Units(), 26750);
}

TEST(DateTimeTest, KeepsTheWallClockExactly) {
    const TDateTime dt(QDate(2024, 3, 10), QTime(2, 30, 0, 5));
    EXPECT_EQ(dt.ToString(), "2024-03-10 02:30:00.005");
    EXPECT_EQ(TDateTime::Parse(dt.ToString()), dt);
    // A QDateTime in any zone is taken as it shows, never converted.
    const QDateTime utc(QDate(2024, 3, 10), QTime(23, 59), Qt::UTC);
    EXPECT_EQ(TDateTime::FromQDateTime(utc).ToString(), "2024-03-10 23:59:00");
    // One millisecond before 2000-01-01 00:00 is -1, so the count is taken from that instant and
    // earlier times are negative.
    EXPECT_EQ(TDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 999)).MsSince2000(), -1);

    // Accepted forms: date only, one-digit month, day and hour, a T separator, and fractions
    // padded to milliseconds or reduced to them when longer.
    const std::pair<const char*, const char*> parsed[] = {
        {"2024-01-05", "2024-01-05 00:00:00"},
        {"2024-1-5 9:05", "2024-01-05 09:05:00"},
        {"2024-01-05T13:05:07.1", "2024-01-05 13:05:07.100"},
        {" 2024-01-05 13:05:07.1234567 ", "2024-01-05 13:05:07.123"},
        {"0001-01-01 00:00:00", "0001-01-01 00:00:00"},
    };
    for (const auto& [in, out] : parsed) {
        const auto v = TDateTime::Parse(QString::fromUtf8(in));
        ASSERT_TRUE(v) << in;
        EXPECT_EQ(v->ToString(), QString::fromUtf8(out)) << in;
    }
    // Refused forms: a missing day, hour 24, an unknown separator, a two-digit year, minute 60,
    // year 0, a dangling point, and words.
    for (const char* bad : {"2024-02-30", "2024-01-05 24:00", "2024-01-05X10:00", "24-01-05",
                            "2024-01-05 10:60", "0000-12-31", "2024-01-05 10:00:00.", "tomorrow"})
        EXPECT_FALSE(TDateTime::Parse(QString::fromUtf8(bad))) << bad;
}

// A conversion either gives the expected dump or throws; the text "12.5" fails to become an
// Integer, while the double 12.5 becomes 13.
TEST(ValueTest, ConvertsIntoFieldTypesOrSaysWhyNot) {
    struct Case {
        TValue In;
        TFieldType To;
        const char* Expected;  // dump of the result, or nullptr when the conversion must fail
    };
    // Rounding is half away from zero (decimal -2.5 gives -3, 2.49995 gives 2). Empty or blank
    // text becomes null for non-text types but stays '' for String. A Blob from text holds its
    // UTF-8 bytes. A Time alone cannot become a DateTime.
    const Case cases[] = {
        {"12", TFieldType::SmallInt, "12"},
        {"70000", TFieldType::SmallInt, nullptr},
        {70000, TFieldType::Integer, "70000"},
        {std::int64_t(1) << 31, TFieldType::Integer, nullptr},
        {"12.0", TFieldType::Integer, "12"},
        {"12.5", TFieldType::Integer, nullptr},  // a text is never rounded
        {12.5, TFieldType::Integer, "13"},
        {*TDecimal::Parse("-2.5"), TFieldType::LargeInt, "-3"},
        {*TDecimal::Parse("2.49995"), TFieldType::LargeInt, "2"},
        {true, TFieldType::Integer, "1"},
        {"", TFieldType::Integer, "NULL"},
        {"  ", TFieldType::Date, "NULL"},
        {"", TFieldType::String, "''"},
        {"abc", TFieldType::Float, nullptr},
        {"1.23456", TFieldType::Currency, "1.2346"},
        {1.5, TFieldType::Currency, "1.5"},
        {*TCurrency::Parse("1.5"), TFieldType::Decimal, "1.5"},
        {"1.5e1", TFieldType::Decimal, "15"},
        {"true", TFieldType::Boolean, "true"},
        {"0", TFieldType::Boolean, "false"},
        {"yes", TFieldType::Boolean, nullptr},
        {"2024-02-29", TFieldType::Date, "2024-02-29"},
        {"2024-02-30", TFieldType::Date, nullptr},
        {QDate(2024, 1, 5), TFieldType::DateTime, "2024-01-05 00:00:00"},
        {TDateTime(QDate(2024, 1, 5), QTime(8, 0)), TFieldType::Date, "2024-01-05"},
        {TDateTime(QDate(2024, 1, 5), QTime(8, 0)), TFieldType::Time, "08:00:00"},
        {"13:05:07.5", TFieldType::Time, "13:05:07.500"},
        {QTime(8, 0), TFieldType::DateTime, nullptr},
        {"中文", TFieldType::Blob, "x'e4b8ade69687'"},
        {QByteArray("ab"), TFieldType::Memo, "'ab'"},
        {12, TFieldType::String, "'12'"},
        {*TCurrency::Parse("-0.5"), TFieldType::String, "'-0.5'"},
        {QDate(2024, 1, 5), TFieldType::Integer, nullptr},
    };
    for (const Case& c : cases) {
        // what labels each case in failure output, as input dump and target type name.
        const std::string what = DumpValue(c.In).toStdString() + " -> " + FieldTypeName(c.To).toStdString();
        if (!c.Expected) {
            EXPECT_THROW(c.In.ConvertTo(c.To), EDataSetError) << what;
            continue;
        }
        TValue out;
        ASSERT_NO_THROW(out = c.In.ConvertTo(c.To)) << what;
        EXPECT_EQ(DumpValue(out), QString::fromUtf8(c.Expected)) << what;
        // A null result has no kind to check.
        if (!out.IsNull()) {
            EXPECT_EQ(out.Kind(), KindOfField(c.To)) << what;
        }
    }
}

TEST(ValueTest, NullReadsAsTheEmptyValueOfEveryType) {
    const TValue null;
    // Every enumerator value from 0 through Memo is tried as a target type.
    for (int t = 0; t <= static_cast<int>(TFieldType::Memo); ++t)
        EXPECT_TRUE(null.ConvertTo(static_cast<TFieldType>(t)).IsNull()) << t;
    EXPECT_EQ(null.AsString(), "");
    EXPECT_EQ(null.AsInteger(), 0);
    EXPECT_FALSE(null.AsBoolean());
    EXPECT_EQ(null.AsFloat(), 0.0);
    EXPECT_EQ(null.AsCurrency().Units(), 0);
    EXPECT_EQ(null.AsDecimal().Canonical(), "0");
    EXPECT_FALSE(null.AsDate().isValid());
    EXPECT_FALSE(null.AsTime().isValid());
    EXPECT_FALSE(null.AsQDateTime().isValid());
    EXPECT_TRUE(null.AsBytes().isEmpty());
    EXPECT_FALSE(null.ToVariant().isValid());
    // Null and an empty text are different values.
    EXPECT_FALSE(null == TValue(""));
    // An invalid QDate is taken as null.
    EXPECT_TRUE(TValue(QDate()).IsNull());
}

TEST(ValueTest, EqualityIsByValue) {
    EXPECT_TRUE(TValue(1) == TValue(std::int64_t(1)));
    EXPECT_TRUE(TValue(1) == TValue(1.0));  // numbers by value whatever their kinds (below)
    EXPECT_FALSE(TValue(1) == TValue("1"));
    // Unlike a double comparison, NaN equals NaN here.
    EXPECT_TRUE(TValue(std::nan("")) == TValue(std::nan("")));
    // With true, texts that differ only in letter case hash and compare as equal.
    EXPECT_EQ(TValue("abc").Hash(true), TValue("ABC").Hash(true));
    EXPECT_EQ(TValue::Compare(TValue("abc"), TValue("ABC"), true), 0);
    // Null sorts before every number.
    EXPECT_LT(TValue::Compare(TValue(), TValue(-5)), 0);  // null first
}

// Numbers of different kinds are equal, ordered and hashed by value (a PostgreSQL numeric against an SQLite
// integer, money against a count). A float counts as the decimal of its shortest round-trip text.
TEST(ValueTest, NumbersOfDifferentKindsCompareByValue) {
    const double inf = std::numeric_limits<double>::infinity();
    const auto dec = [](const char* t) { return TValue(*TDecimal::Parse(t)); };
    const auto cur = [](const char* t) { return TValue(*TCurrency::Parse(QString::fromUtf8(t))); };
    struct TCase {
        const char* Name;
        TValue A;
        TValue B;
        int Order;  // sign of Compare(A, B)
    };
    // Some traces: 0.1 + 0.2 has the shortest text 0.30000000000000004, so it is above 0.3. 2^53 +
    // 1 exceeds the float 2^53, so integers are not compared through double. 0.00005 lies below
    // currency's four places, so it is above currency 0. INT64_MAX is beyond any currency amount.
    const TCase cases[] = {
        {"decimal and integer", dec("5"), TValue(5), 0},
        {"decimal with zeros and integer", dec("5.000"), TValue(std::int64_t(5)), 0},
        {"currency and integer", cur("5.0000"), TValue(5), 0},
        {"currency and decimal", cur("12.34"), dec("12.34"), 0},
        {"float and integer", TValue(5.0), TValue(5), 0},
        {"float and decimal", TValue(0.1), dec("0.1"), 0},
        {"float and currency", TValue(0.1), cur("0.1"), 0},
        {"float sum is not the decimal", TValue(0.1 + 0.2), dec("0.3"), 1},
        {"negative zero", TValue(-0.0), TValue(0), 0},
        {"decimal beyond currency", dec("0.00005"), cur("0"), 1},
        {"integer below currency", TValue(4), cur("4.0001"), -1},
        {"largest integer and currency", TValue(std::numeric_limits<std::int64_t>::max()), cur("1"), 1},
        {"smallest integer and currency", TValue(std::numeric_limits<std::int64_t>::min()), cur("-1"), -1},
        {"integer beyond the exact floats", TValue(std::int64_t(9007199254740993)),
         TValue(9007199254740992.0), 1},
        {"huge decimal and float", dec("1e300"), TValue(1e300), 0},
        {"tiny decimal and float", dec("5e-324"), TValue(5e-324), 0},
        // The shortest text of 2^60 as a float is its 19 digits (the text form "1.152921504606847e+18" is
        // longer).
        {"whole float beyond 2^53", TValue(std::int64_t(1) << 60), TValue(1152921504606846976.0), 0},
        {"decimal next to a whole float beyond 2^53", dec("1152921504606847000"),
         TValue(1152921504606846976.0), 1},
        {"negative decimal and integer", dec("-7.5"), TValue(-7), -1},
        {"infinity above every decimal", TValue(inf), dec("1e400"), 1},
        {"minus infinity below every integer", TValue(-inf), TValue(std::numeric_limits<std::int64_t>::min()),
         -1},
        {"NaN first", TValue(std::nan("")), dec("-1e400"), -1},
        {"NaN equals NaN", TValue(std::nan("")), TValue(std::nan("")), 0},
        // Numbers keep their place among the other kinds.
        {"number before boolean", dec("99"), TValue(false), -1},
        {"text after null, before number", TValue("5"), TValue(5), -1},
        {"null first", TValue(), dec("-1"), -1},
    };
    // Each pair is checked in both directions. == must agree with Compare, and values that compare
    // equal must hash equal.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(TValue::Compare(c.A, c.B), c.Order);
        EXPECT_EQ(TValue::Compare(c.B, c.A), -c.Order);
        EXPECT_EQ(c.A == c.B, c.Order == 0);
        EXPECT_EQ(c.B == c.A, c.Order == 0);
        if (c.Order == 0) {
            EXPECT_EQ(c.A.Hash(), c.B.Hash());
        }
    }
    // Equal numeric value does not make a number equal to a text or a Boolean.
    EXPECT_FALSE(TValue(1) == TValue("1"));
    EXPECT_FALSE(TValue(1) == TValue(true));
}

TEST(ValueTest, VariantsFromTheDatabaseKeepTheirMeaning) {
    // A missing variant and a typed null variant both read as null.
    EXPECT_TRUE(TValue::FromVariant(QVariant()).IsNull());
    EXPECT_TRUE(TValue::FromVariant(QVariant(QMetaType::fromType<int>())).IsNull());
    // The unsigned maximum does not fit in 64 signed bits, so it becomes a Decimal.
    EXPECT_EQ(TValue::FromVariant(QVariant(qulonglong(18446744073709551615ull))).Kind(), TValueKind::Decimal);
    // A UTC QDateTime is kept as its wall clock, not shifted.
    EXPECT_EQ(DumpValue(TValue::FromVariant(QVariant(QDateTime(QDate(2024, 1, 5), QTime(8, 1), Qt::UTC)))),
              "2024-01-05 08:01:00");
    EXPECT_EQ(TValue(*TCurrency::Parse("1.25")).ToVariant().toString(), "1.25");
}

TEST(ValueTest, TheTextZeroThatRequiredFieldsGetByDefaultFitsAllButDates) {
    // Rows appended from a packet give required fields it lacks the text "0": it must fit every
    // number and text type, and is refused with a clear error by the date and time types.
    const std::pair<TFieldType, const char*> cases[] = {
        {TFieldType::String, "'0'"},     {TFieldType::Memo, "'0'"},   {TFieldType::SmallInt, "0"},
        {TFieldType::Integer, "0"},      {TFieldType::LargeInt, "0"}, {TFieldType::Boolean, "false"},
        {TFieldType::Float, "0"},        {TFieldType::Currency, "0"}, {TFieldType::Decimal, "0"},
        {TFieldType::Blob, "x'30'"},     {TFieldType::Date, nullptr}, {TFieldType::Time, nullptr},
        {TFieldType::DateTime, nullptr},
    };
    // A null expectation means the conversion of "0" must throw. The others give the dump shown:
    // false for Boolean, and the single byte of the text for Blob.
    for (const auto& [type, expected] : cases) {
        if (!expected) {
            EXPECT_THROW(TValue("0").ConvertTo(type), EDataSetError) << FieldTypeName(type).toStdString();
            continue;
        }
        EXPECT_EQ(DumpValue(TValue("0").ConvertTo(type)), QString::fromUtf8(expected))
            << FieldTypeName(type).toStdString();
    }
}
