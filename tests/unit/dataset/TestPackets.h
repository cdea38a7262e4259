// Packets shared by the dataset tests: one field of every type, with ordinary, extreme and null rows.
#pragma once

#include <gtest/gtest.h>

#include "platform/dataset/DataPacket.h"
#include "platform/dataset/PacketDump.h"

#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString& aText, std::ostream* aOut) {
    *aOut << '"' << aText.toStdString() << '"';
}

namespace nuv::dataset::test {

// Thirteen fields, one per field type, in the order the codec and value tests index them by
// position.
inline TFieldDefs AllTypeFields() {
    TFieldDefs f = {
        TFieldDef("F_STR", TFieldType::String, 20), TFieldDef("F_I16", TFieldType::SmallInt),
        TFieldDef("F_I32", TFieldType::Integer),    TFieldDef("F_I64", TFieldType::LargeInt),
        TFieldDef("F_BOOL", TFieldType::Boolean),   TFieldDef("F_FLOAT", TFieldType::Float),
        TFieldDef("F_MONEY", TFieldType::Currency), TFieldDef("F_DEC", TFieldType::Decimal),
        TFieldDef("F_DATE", TFieldType::Date),      TFieldDef("F_TIME", TFieldType::Time),
        TFieldDef("F_DT", TFieldType::DateTime),    TFieldDef("F_BLOB", TFieldType::Blob),
        TFieldDef("F_MEMO", TFieldType::Memo),
    };
    // F_STR is made the required key with a non-ASCII label, F_I16 gets a default expression, and
    // F_DEC gets precision 38 and scale 10. Field equality in round trips therefore covers these
    // attributes as well as names and types.
    f[0].Required = true;
    f[0].Key = true;
    f[0].Label = QStringLiteral("编号");
    f[1].DefaultExpression = QStringLiteral("0");
    f[7].Precision = 38;
    f[7].Scale = 10;
    return f;
}

// Four rows: ordinary values, the lowest values, the highest values, and one nearly all null.
inline TDataPacket AllTypesPacket() {
    TDataPacket p(AllTypeFields());
    p.AddRow({"会员A1", 12, -70000, std::int64_t(1) << 40, true, 0.1, *TCurrency::Parse("12.3456"),
              *TDecimal::Parse("12345678901234567890.0123456789"), QDate(2024, 2, 29), QTime(13, 5, 7, 250),
              TDateTime(QDate(2024, 12, 31), QTime(23, 59, 59, 999)), QByteArray("\0\x01\xff", 3),
              QStringLiteral("line1\nline2\t'quoted' & <tag> \"x\"")});
    // Lowest bounds of each type, negative zero for the float, the earliest date, and an empty
    // blob and memo.
    p.AddRow({"😀x", -32768, INT32_MIN, INT64_MIN, false, -0.0, TCurrency::FromUnits(INT64_MIN),
              *TDecimal::Parse("-0.5"), QDate(1, 1, 1), QTime(0, 0), TDateTime(QDate(1, 1, 1), QTime(0, 0)),
              QByteArray(), QString()});
    // Highest bounds, a 200-byte blob and a 5000-character memo, so lengths beyond a single byte
    // are exercised.
    p.AddRow({"max", 32767, INT32_MAX, INT64_MAX, true, 1e308, TCurrency::FromUnits(INT64_MAX),
              *TDecimal::Parse("0"), QDate(9999, 12, 31), QTime(23, 59, 59, 999),
              TDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999)), QByteArray(200, 'z'),
              QString(5000, u'长')});
    // Every value is null except F_STR, the required key.
    std::vector<TValue> nulls(p.Fields().size());
    nulls[0] = TValue("nulls");
    p.AddRow(nulls);
    return p;
}

// Same kind, fields and values (value equality is exact: kind and value).
inline void ExpectSamePacket(const TDataPacket& a, const TDataPacket& b) {
    // The shape is asserted, which stops at the first mismatch; values use EXPECT, so every
    // differing field is reported.
    ASSERT_EQ(a.Kind(), b.Kind());
    ASSERT_EQ(a.Fields(), b.Fields());
    ASSERT_EQ(a.RowCount(), b.RowCount());
    for (int r = 0; r < a.RowCount(); ++r) {
        const TPacketRow& x = a.Rows()[static_cast<std::size_t>(r)];
        const TPacketRow& y = b.Rows()[static_cast<std::size_t>(r)];
        EXPECT_EQ(x.Kind, y.Kind) << "row " << r;
        ASSERT_EQ(x.Values.size(), y.Values.size());
        ASSERT_EQ(x.Original.size(), y.Original.size());
        // Each dump is cut to 80 characters, so a mismatch on the 5000-character memo still gives
        // a readable line.
        for (std::size_t i = 0; i < x.Values.size(); ++i)
            EXPECT_TRUE(x.Values[i] == y.Values[i])
                << "row " << r << " field " << a.Fields()[i].Name.toStdString() << ": "
                << DumpValue(x.Values[i]).left(80).toStdString() << " vs "
                << DumpValue(y.Values[i]).left(80).toStdString();
        for (std::size_t i = 0; i < x.Original.size(); ++i)
            EXPECT_TRUE(x.Original[i] == y.Original[i]) << "row " << r << " original field " << i;
    }
}

}  // namespace nuv::dataset::test
