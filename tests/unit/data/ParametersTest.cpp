// Parameter readers and the record loader over an in-memory parameter table (no database).
#include "FakeClock.h"
#include "TestSupport.h"
#include "data/ParametersUnt.h"
#include "platform/dataset/MemDataSet.h"
#include "util/NuvClock.h"
#include "util/NuvException.h"

#include <QFile>

#include <gtest/gtest.h>

namespace nuv {
namespace {

using dataset::TCurrency;
using dataset::TFieldDef;
using dataset::TFieldType;

// Builds a two-column parameter table (F_ID up to 50, F_VALUE up to 3000 characters) with one row
// per pair, in the given order.
dataset::TDataPacket ParameterRows(const std::vector<std::pair<QString, dataset::TValue>>& aRows) {
    dataset::TDataPacket packet(
        {TFieldDef("F_ID", TFieldType::String, 50, true), TFieldDef("F_VALUE", TFieldType::String, 3000)});
    for (const auto& [id, value] : aRows) packet.AddRow({id, value});
    return packet;
}

TEST(ParameterReader, ConvertsValuesByTheReadersRules) {
    dataset::TMemDataSet cds;
    cds.SetData(ParameterRows({{"Int", "12"},
                               {"Spaced", " 7 "},
                               {"Text", "abc"},
                               {"Big", "99999999999"},
                               {"One", "1"},
                               {"Two", "2"},
                               {"Money", "12.5"},
                               {"Empty", ""},
                               {"Null", dataset::TValue()}}));
    TGetSystemParameter reader(cds);
    EXPECT_EQ(reader.GetIntegerByID("Int"), 12);
    // The integer reader trims spaces. Text, a value beyond the 32-bit range ("99999999999"), a
    // missing id and an id of different case all read as 0.
    EXPECT_EQ(reader.GetIntegerByID("Spaced"), 7);
    EXPECT_EQ(reader.GetIntegerByID("Text"), 0);
    EXPECT_EQ(reader.GetIntegerByID("Big"), 0);
    EXPECT_EQ(reader.GetIntegerByID("Missing"), 0);
    EXPECT_EQ(reader.GetIntegerByID("int"), 0);  // names match exactly

    // Only "1" reads as true; "2", text and a missing row read as false.
    EXPECT_TRUE(reader.GetBooleanByID("One"));
    EXPECT_FALSE(reader.GetBooleanByID("Two"));
    EXPECT_FALSE(reader.GetBooleanByID("Text"));
    EXPECT_FALSE(reader.GetBooleanByID("Missing"));

    // 12.5 becomes 125000 units, which is 10000 units per whole; 9.99 becomes 99900 below on the
    // same scale. A missing row gives zero, but text or an empty value raises.
    EXPECT_EQ(reader.GetFloatByID("Money"), TCurrency::FromUnits(125000));
    EXPECT_EQ(reader.GetFloatByID("Int"), TCurrency::FromInteger(12));
    EXPECT_EQ(reader.GetFloatByID("Missing"), TCurrency());
    EXPECT_THROW(reader.GetFloatByID("Text"), ENuvException);
    EXPECT_THROW(reader.GetFloatByID("Empty"), ENuvException);

    EXPECT_EQ(reader.GetStringByID("Text"), "abc");
    EXPECT_EQ(reader.GetStringByID("Missing"), "");
    // A null value reads as an empty string, the same as a missing row.
    EXPECT_EQ(reader.GetStringByID("Null"), "");
}

// A record with every kind of field, standing in for the many parameters the tables carry.
struct TTestRecord {
    // Every starting value differs from the readers' defaults, so a test can tell a field that was
    // written from one that was kept.
    std::int32_t Count = -5;
    bool Flag = false;
    double Rate = -1;
    TCurrency Price = TCurrency::FromInteger(-1);
    QString Name = "old";
};

// Each entry holds a field's address, so the record must outlive the returned list while it is
// used.
std::vector<TParameterField> TestFields(TTestRecord& aRecord) {
    return {{"Count", &aRecord.Count},
            {"Flag", &aRecord.Flag},
            {"Rate", &aRecord.Rate},
            {"Price", &aRecord.Price},
            {"Name", &aRecord.Name}};
}

// Each test gets a temporary home, so the error list lands in its LocalData folder, and a clock
// fixed at 2026-03-01 08:30:00 that stamps the list's first line.
class ParameterLoader : public ::testing::Test {
  protected:
    QString ErrorFile() const { return FDir.File("LocalData/TestParameterError.Log"); }

    test::TempDir FDir;
    test::ScopedEnv FHome{"NUVSYNC_HOME", FDir.Path().toUtf8()};
    TFakeClock FClock{QDateTime(QDate(2026, 3, 1), QTime(8, 30, 0))};
    TScopedClock FUseClock{FClock};
};

TEST_F(ParameterLoader, FillsEveryFieldAndWritesNoFileWhenAllConvert) {
    TTestRecord record;
    dataset::TMemDataSet cds;
    LoadParameterRecord(cds,
                        ParameterRows({{"Count", "3"}, {"Flag", "1"}, {"Rate", "0.25"}, {"Price", "9.99"}}),
                        TestFields(record), true, " 系统参数错误列表:", "TestParameterError.Log");
    EXPECT_EQ(record.Count, 3);
    EXPECT_TRUE(record.Flag);
    EXPECT_DOUBLE_EQ(record.Rate, 0.25);
    EXPECT_EQ(record.Price, TCurrency::FromUnits(99900));
    EXPECT_EQ(record.Name, "");  // a missing row gives the reader's default
    // With every value converted, no error file is created.
    EXPECT_FALSE(QFile::exists(ErrorFile()));
}

TEST_F(ParameterLoader, UnconvertibleValuesKeepTheFieldAndAreListed) {
    // The older content is gone from the result below, so a new list replaces the file rather than
    // adding to it.
    test::WriteFileBytes(FDir.File("LocalData/TestParameterError.Log"), "an older list\r\n");
    TTestRecord record;
    dataset::TMemDataSet cds;
    LoadParameterRecord(cds,
                        ParameterRows({{"Count", "abc"}, {"Rate", "x1"}, {"Price", "1,5"}, {"Name", "新"}}),
                        TestFields(record), true, " 系统参数错误列表:", "TestParameterError.Log");
    EXPECT_EQ(record.Count, 0);  // the integer reader's default, not an error
    EXPECT_DOUBLE_EQ(record.Rate, -1);
    EXPECT_EQ(record.Price, TCurrency::FromInteger(-1));
    EXPECT_EQ(record.Name, "新");
    // Only the values that raised are listed: "Count" read as 0 without error. Each listed line is
    // the name followed directly by its value, under a line made of the clock's time and the
    // title.
    EXPECT_EQ(QString::fromUtf8(test::ReadFileBytes(ErrorFile())),
              "2026-03-01 08:30:00 系统参数错误列表:\r\nRatex1\r\nPrice1,5\r\n");

    // With false as the fourth argument, the list names the field without its value, and the file
    // is replaced again.
    LoadParameterRecord(cds, ParameterRows({{"Rate", "x1"}}), TestFields(record), false,
                        " 店内参数错误列表:", "TestParameterError.Log");
    EXPECT_EQ(QString::fromUtf8(test::ReadFileBytes(ErrorFile())),
              "2026-03-01 08:30:00 店内参数错误列表:\r\nRate\r\n");
}

}  // namespace
}  // namespace nuv
