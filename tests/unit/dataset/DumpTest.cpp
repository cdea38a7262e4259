// The readable dump used by tests, logs and "nuvctl packet dump".
#include <gtest/gtest.h>

#include "TestPackets.h"
#include "platform/dataset/PacketDump.h"

using namespace nuv::dataset;
using namespace nuv::dataset::test;

// Each case pairs a value with its exact dump text: strings are single-quoted with quotes doubled
// and backslashes and control bytes escaped, null is a bare NULL, and decimals lose their trailing
// zeros.
TEST(DumpTest, ValuesAreWrittenUnambiguously) {
    const std::pair<TValue, const char*> cases[] = {
        {TValue(), "NULL"},
        {"", "''"},
        {"it's \\ a\nb\r\tc\x01", "'it''s \\\\ a\\nb\\r\\tc\\x01'"},
        {-5, "-5"},
        {true, "true"},
        {0.1, "0.1"},
        {*TCurrency::Parse("-12.5"), "-12.5"},
        {*TDecimal::Parse("1.50"), "1.5"},
        {QDate(2024, 1, 5), "2024-01-05"},
        {QTime(13, 5), "13:05:00"},
        {TDateTime(QDate(2024, 1, 5), QTime(13, 5, 0, 7)), "2024-01-05 13:05:00.007"},
        {QByteArray("\x00\xff", 2), "x'00ff'"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(DumpValue(value), QString::fromUtf8(text));
    // A 100-byte blob is not written out in full: its dump must end with the byte count after the
    // closing quote.
    const QString longBlob = DumpValue(QByteArray(100, 'a'));
    EXPECT_TRUE(longBlob.endsWith("'...(100 bytes)")) << longBlob.toStdString();
}

TEST(DumpTest, APacketDumpStartsWithItsFields) {
    TDataPacket p({TFieldDef("F_ID", TFieldType::String, 10, true), TFieldDef("F_AMT", TFieldType::Decimal)});
    p.AddRow({"A", "1.5"});
    // The first line is the header: packet kind, row count, then each field with its type, size
    // and required flag. Each row follows on its own line as name=value pairs.
    EXPECT_EQ(DumpPacket(p), "DATA 1 rows: F_ID string(10) required, F_AMT decimal\nF_ID='A' F_AMT=1.5");
}
