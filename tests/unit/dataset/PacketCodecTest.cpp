// The binary packet: exact round trips, and clean refusal of truncated, corrupted or hostile input.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "TestPackets.h"
#include "packet.pb.h"
#include "platform/dataset/DataSetError.h"

using namespace nuv::dataset;
using namespace nuv::dataset::test;
namespace pb = nuv::packet;

namespace {

// Encodes the packet and parses the bytes into the generated protobuf message, so a case can edit
// single wire fields. A failed parse is recorded as a test failure, but the message is still
// returned.
pb::Packet Wire(const TDataPacket& aPacket) {
    pb::Packet msg;
    const QByteArray bytes = aPacket.Encode();
    EXPECT_TRUE(msg.ParseFromArray(bytes.constData(), int(bytes.size())));
    return msg;
}

// The way back from Wire: serializes an edited message into the QByteArray that
// TDataPacket::Decode takes. The cast is needed because std::string sizes are unsigned.
QByteArray Bytes(const pb::Packet& aMsg) {
    const std::string s = aMsg.SerializeAsString();
    return QByteArray(s.data(), qsizetype(s.size()));
}

// The refusal message, or "decoded" when the bytes were accepted.
std::string Outcome(const QByteArray& aBytes) {
    // Only EPacketError is caught. Any other exception escapes into the calling test and fails it,
    // so every refusal must come as this type.
    try {
        TDataPacket::Decode(aBytes);
        return "decoded";
    } catch (const EPacketError& e) {
        return e.Message().toStdString();
    }
}

}  // namespace

// Checks both packet kinds, so plain rows and the three delta row kinds all go through Encode and
// Decode and compare exactly.
TEST(PacketCodecTest, EveryTypeAndNullRoundTripsExactly) {
    const TDataPacket p = AllTypesPacket();
    ExpectSamePacket(TDataPacket::Decode(p.Encode()), p);

    // The delta reuses rows of the sample: row 0 as an inserted row, rows 1 and 2 paired as one
    // modified row (so Original is filled), and row 3, null except its key, as a deleted row.
    TDataPacket delta(AllTypeFields(), TPacketKind::Delta);
    delta.AddInserted(p.Rows()[0].Values);
    delta.AddModified(p.Rows()[1].Values, p.Rows()[2].Values);
    delta.AddDeleted(p.Rows()[3].Values);
    ExpectSamePacket(TDataPacket::Decode(delta.Encode()), delta);
}

TEST(PacketCodecTest, AnEmptyResultStillCarriesItsColumns) {
    const TDataPacket empty(AllTypeFields());
    const QByteArray bytes = empty.Encode();
    // Even with no rows, the encoding holds the header and the field definitions.
    EXPECT_FALSE(bytes.isEmpty());
    const TDataPacket back = TDataPacket::Decode(bytes);
    EXPECT_EQ(back.Fields(), AllTypeFields());
    EXPECT_EQ(back.RowCount(), 0);
    EXPECT_FALSE(back.IsDelta());
}

// AddRow checks each value against its field when it is added, and a refused row leaves the packet
// as it was.
TEST(PacketCodecTest, RowsAreCheckedWhenAdded) {
    TDataPacket p(AllTypeFields());
    // One value for thirteen fields.
    EXPECT_THROW(p.AddRow({"too few"}), EDataSetError);
    std::vector<TValue> row(AllTypeFields().size());
    row[0] = QString(21, u'x');
    EXPECT_THROW(p.AddRow(row), EDataSetError);  // over the size of 20
    row[0] = "ok";
    row[1] = 40000;
    EXPECT_THROW(p.AddRow(row), EDataSetError);  // not a 16-bit integer
    // The text "7" is accepted and converted; the next check shows that it is stored as an
    // Integer, not as text.
    row[1] = "7";
    p.AddRow(row);
    EXPECT_EQ(p.Value(0, "F_I16").Kind(), TValueKind::Integer);
    EXPECT_THROW(p.AddInserted(row), EDataSetError);  // a data packet holds plain rows only
    // A packet that already has rows takes no new fields.
    EXPECT_THROW(p.AddField(TFieldDef("F_LATE", TFieldType::Integer)), EDataSetError);
    // The names differ only in letter case and still count as duplicates.
    EXPECT_THROW(TDataPacket({TFieldDef("A", TFieldType::Integer), TFieldDef("a", TFieldType::Memo)}),
                 EDataSetError);
    EXPECT_EQ(p.RowCount(), 1);
}

// Table-driven. Each case corrupts one thing in a parsed copy of the sample and expects Reason to
// appear within the refusal message.
TEST(PacketCodecTest, HostilePacketsAreRefusedWithAClearReason) {
    const TDataPacket sample = AllTypesPacket();
    struct Case {
        const char* Name;
        std::function<void(pb::Packet&)> Corrupt;
        const char* Reason;
    };
    // In row 0, the reasons below show that the integer values are F_I16 at 0, F_BOOL at 3, F_DATE
    // at 5, F_TIME at 6 and F_DT at 7. Eight integer-coded fields plus one appended give the "9
    // for 8". The texts hold F_STR at 0 and F_DEC at 1. "f_str" duplicates F_STR only because
    // names compare without regard to case. The last case makes the packet a delta first, so that
    // ROW_MODIFIED is a legal kind and only the missing originals are wrong.
    const Case cases[] = {
        {"bad magic", [](pb::Packet& m) { m.set_magic(0x12345678); }, "not a data packet"},
        {"wrong version", [](pb::Packet& m) { m.set_version(2); },
         "unsupported data packet format version 2"},
        {"unknown packet kind", [](pb::Packet& m) { m.set_kind(pb::PacketKind(7)); },
         "unknown packet kind 7"},
        {"unknown field type", [](pb::Packet& m) { m.mutable_fields(1)->set_type(pb::FieldType(99)); },
         "unknown type 99"},
        {"field without name", [](pb::Packet& m) { m.mutable_fields(1)->set_name(""); }, "has no name"},
        {"duplicate field", [](pb::Packet& m) { m.mutable_fields(1)->set_name("f_str"); }, "defined twice"},
        {"field name not UTF-8", [](pb::Packet& m) { m.mutable_fields(1)->set_name("\xc3\x28"); },
         "not valid UTF-8"},
        {"impossible size", [](pb::Packet& m) { m.mutable_fields(0)->set_size(0xFFFFFFFFu); },
         "impossible size"},
        {"too many fields",
         [](pb::Packet& m) {
             // Each name is unique, so the refusal comes from the count of 13 + 4100 fields, not
             // from a duplicate name.
             for (int i = 0; i < 4100; ++i) {
                 // Appended rather than "x" + to_string(i): GCC 12 warns falsely (-Wrestrict) on the latter.
                 std::string name = "x";
                 name += std::to_string(i);
                 m.add_fields()->set_name(name);
             }
         },
         "more than 4096 fields"},
        {"rows without fields", [](pb::Packet& m) { m.clear_fields(); }, "rows without fields"},
        {"extra value in a row", [](pb::Packet& m) { m.mutable_rows(0)->mutable_values()->add_ints(1); },
         "field count mismatch: 9 integer values for 8"},
        {"missing value in a row",
         [](pb::Packet& m) { m.mutable_rows(0)->mutable_values()->mutable_texts()->RemoveLast(); },
         "field count mismatch"},
        {"null map past the field list",
         [](pb::Packet& m) { m.mutable_rows(0)->mutable_values()->set_nulls(std::string("\0\0\x80", 3)); },
         "null map longer than the field list"},
        {"null bit past the last field",
         [](pb::Packet& m) { m.mutable_rows(0)->mutable_values()->set_nulls(std::string("\0\x80", 2)); },
         "beyond the field list"},
        {"string over its size",
         [](pb::Packet& m) { m.mutable_rows(0)->mutable_values()->set_texts(0, std::string(21, 'x')); },
         "exceeds the size 20"},
        {"text not UTF-8",
         [](pb::Packet& m) { m.mutable_rows(0)->mutable_values()->set_texts(0, "\xed\xa0\x80"); },
         "not valid UTF-8"},
        {"16-bit out of range",
         [](pb::Packet& m) { m.mutable_rows(0)->mutable_values()->set_ints(0, 40000); }, "16-bit"},
        {"Boolean 2", [](pb::Packet& m) { m.mutable_rows(0)->mutable_values()->set_ints(3, 2); },
         "not a Boolean"},
        {"date out of range",
         [](pb::Packet& m) { m.mutable_rows(0)->mutable_values()->set_ints(5, INT64_MAX); },
         "date out of range"},
        {"time out of range",
         [](pb::Packet& m) { m.mutable_rows(0)->mutable_values()->set_ints(6, 86400000); },
         "time out of range"},
        {"date-time out of range",
         [](pb::Packet& m) { m.mutable_rows(0)->mutable_values()->set_ints(7, INT64_MIN); },
         "date-time out of range"},
        {"decimal not canonical",
         [](pb::Packet& m) { m.mutable_rows(0)->mutable_values()->set_texts(1, "1.50"); },
         "not a decimal number"},
        {"delta row in a data packet", [](pb::Packet& m) { m.mutable_rows(0)->set_kind(pb::ROW_INSERTED); },
         "does not belong in a data packet"},
        {"unknown row kind", [](pb::Packet& m) { m.mutable_rows(0)->set_kind(pb::RowKind(9)); },
         "unknown kind 9"},
        {"modified row without original",
         [](pb::Packet& m) {
             m.set_kind(pb::PACKET_DELTA);
             for (auto& r : *m.mutable_rows()) r.set_kind(pb::ROW_MODIFIED);
         },
         "does not carry the values its kind needs"},
    };
    // Every case starts from a fresh copy, so corruptions never add up from case to case.
    for (const Case& c : cases) {
        pb::Packet msg = Wire(sample);
        c.Corrupt(msg);
        // Outcome runs a second time only to show the actual message when the substring is
        // missing.
        EXPECT_NE(Outcome(Bytes(msg)).find(c.Reason), std::string::npos)
            << c.Name << ": " << Outcome(Bytes(msg));
    }

    // Empty input has its own exact message.
    EXPECT_EQ(Outcome(QByteArray()), "malformed data packet: empty");
    // A length that claims four gigabytes in a handful of bytes.
    const QByteArray giant = QByteArray::fromHex(
                                 "0d4e5556501001180100"
                                 "2a"
                                 "ffffffff0f") +
                             QByteArray(16, 'x');
    // The decoder must refuse from the bytes actually present, not trust the declared length.
    EXPECT_EQ(Outcome(giant), "malformed data packet: truncated or corrupted");
    // Unknown groups nested far deeper than any stack should go.
    EXPECT_EQ(Outcome(QByteArray(200000, '\x7b')), "malformed data packet: truncated or corrupted");
    // rfind with position 0 is a starts-with test: input that is not a packet at all must still
    // get the malformed-packet prefix.
    EXPECT_EQ(Outcome(QByteArray("<?xml version=\"1.0\"?><datapacket/>")).rfind("malformed data packet", 0),
              0u);
}

TEST(PacketCodecTest, TruncatedAndBitFlippedPacketsNeverCrash) {
    const QByteArray good = AllTypesPacket().Encode();
    int refused = 0;
    // Every prefix length from 0 to one byte short of the whole packet is tried.
    for (qsizetype n = 0; n < good.size(); ++n) {
        // A prefix that ends between two rows is a valid, shorter packet; every other prefix is refused.
        try {
            const TDataPacket p = TDataPacket::Decode(good.left(n));
            // No prefix can hold all four rows, because the last byte is always missing.
            EXPECT_LT(p.RowCount(), 4);
        } catch (const EPacketError&) {
            ++refused;
        }
    }
    // More than nine tenths of the prefixes must be refused. With integer arithmetic, a 1000-byte
    // packet needs more than 900 refusals.
    EXPECT_GT(refused, good.size() * 9 / 10);

    // A fixed seed makes the same corruptions happen on every run.
    std::mt19937 random(20240105);
    for (int i = 0; i < 5000; ++i) {
        QByteArray bad = good;
        // One to four bytes are overwritten; a new byte may equal the old one, so the packet can
        // stay intact.
        const int flips = 1 + int(random() % 4);
        for (int f = 0; f < flips; ++f) bad[qsizetype(random() % bad.size())] = char(random());
        try {
            // Both outcomes pass. The test only fails on a crash or an exception other than
            // EPacketError.
            TDataPacket::Decode(bad);
        } catch (const EPacketError&) {
        }
    }
}
