// The XML packet of the reminder table: round trips of every type, and refusal of bad documents.
#include <gtest/gtest.h>

#include "TestPackets.h"
#include "platform/dataset/DataSetError.h"
#include "platform/dataset/XmlPacket.h"

using namespace nuv::dataset;
using namespace nuv::dataset::test;

// AllTypesPacket is written to XML and the text is checked for the UTF-8 declaration, for a field
// element with width, required, key and label attributes, and for a row with only F_STR present.
// The text is then read back and compared with ExpectSamePacket.
TEST(XmlPacketTest, EveryTypeRoundTripsAndNullIsAnAbsentAttribute) {
    const TDataPacket p = AllTypesPacket();
    const QByteArray xml = WriteXmlPacket(p);
    EXPECT_TRUE(xml.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_TRUE(xml.contains(
        "<field name=\"F_STR\" type=\"string\" width=\"20\" required=\"true\" key=\"true\" label=\"编号\"/>"))
        << xml.toStdString();
    // Only F_STR appears in this row, so every other field's null is carried by leaving its
    // attribute out. Reading must turn each absent attribute back into a null.
    EXPECT_TRUE(xml.contains("<row F_STR=\"nulls\"/>"));  // the row of nulls
    ExpectSamePacket(ReadXmlPacket(xml), p);

    // An empty text is kept apart from null.
    TDataPacket texts({TFieldDef("F_A", TFieldType::String, 5)});
    // The empty string is written as an attribute with an empty value, while the null in the next
    // row has no attribute at all. The round trip must keep the two rows distinct.
    texts.AddRow({""});
    texts.AddRow({TValue()});
    ExpectSamePacket(ReadXmlPacket(WriteXmlPacket(texts)), texts);

    // A packet with the full field list and no rows checks that the metadata alone survives and
    // the rowdata stays empty.
    const TDataPacket empty(AllTypeFields());
    ExpectSamePacket(ReadXmlPacket(WriteXmlPacket(empty)), empty);
}

TEST(XmlPacketTest, FieldNamesThatAreNoXmlNamesStillRoundTrip) {
    // Names with a space, a leading digit, the name xmlns, a colon or non-ASCII letters must all
    // come back unchanged after the round trip. ExpectSamePacket compares the packet read back
    // with the one written.
    TDataPacket p({TFieldDef("F A", TFieldType::Integer), TFieldDef("c0", TFieldType::Integer),
                   TFieldDef("1st", TFieldType::Integer), TFieldDef("xmlns", TFieldType::Integer),
                   TFieldDef("会员号", TFieldType::String), TFieldDef("a:b", TFieldType::Integer)});
    p.AddRow({1, 2, 3, 4, "五", 6});
    ExpectSamePacket(ReadXmlPacket(WriteXmlPacket(p)), p);
}

TEST(XmlPacketTest, BadDocumentsAreRefused) {
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const QByteArray meta =
        "<metadata><field name=\"F_ID\" type=\"string\" width=\"3\"/>"
        "<field name=\"F_N\" type=\"integer\"/></metadata>";
    // doc wraps a rowdata body in a complete version 1 document. An empty aMeta selects the
    // default two-field metadata: F_ID is a string of width 3 and F_N is an integer.
    auto doc = [&](const QByteArray& aRows, const QByteArray& aMeta = QByteArray()) {
        return head + "<datapacket version=\"1\">" + (aMeta.isEmpty() ? meta : aMeta) + "<rowdata>" + aRows +
               "</rowdata></datapacket>";
    };
    // The baseline: a proper row in this wrapper is read as one row, so each refused case below
    // differs from an accepted document only in the part it names.
    ASSERT_EQ(ReadXmlPacket(doc("<row F_ID=\"abc\" F_N=\"7\"/>")).RowCount(), 1);

    // Notes on the cases: "truncated" keeps only the first 80 bytes. "duplicate field" differs
    // only in letter case, so field names clash regardless of case. "blank integer" holds a single
    // space. "over the width" puts four characters into width 3.
    const std::pair<const char*, QByteArray> cases[] = {
        {"empty", QByteArray()},
        {"not XML", "garbage"},
        {"truncated", doc("<row F_ID=\"abc\"/>").left(80)},
        {"wrong root", head + "<packet version=\"1\"/>"},
        {"wrong version", head + "<datapacket version=\"2\"><metadata/><rowdata/></datapacket>"},
        {"unknown type", doc("", "<metadata><field name=\"F\" type=\"money\"/></metadata>")},
        {"unknown field attribute",
         doc("", "<metadata><field name=\"F\" type=\"integer\" size=\"2\"/></metadata>")},
        {"duplicate field",
         doc("",
             "<metadata><field name=\"F\" type=\"integer\"/><field name=\"f\" type=\"memo\"/></metadata>")},
        {"unknown row attribute", doc("<row F_X=\"1\"/>")},
        {"not an integer", doc("<row F_N=\"seven\"/>")},
        {"blank integer", doc("<row F_N=\" \"/>")},
        {"over the width", doc("<row F_ID=\"abcd\"/>")},
        {"text in rowdata", doc("hello")},
        {"row with content", doc("<row><x/></row>")},
        {"trailing element", doc("") + "<extra/>"},
        {"document type", head +
                              "<!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>"
                              "<datapacket version=\"1\"><metadata/><rowdata><row/></rowdata></datapacket>"},
        {"bad base64", doc("", "<metadata><field name=\"B\" type=\"blob\"/></metadata>")
                           .replace("<rowdata>", "<rowdata><row B=\"@@@\"/>")},
    };
    // Each case must throw EPacketError with the common message prefix, and an accepted case is
    // reported by its name. Any other exception escapes the loop and fails the test, so the loop
    // also checks the error's type.
    for (const auto& [name, xml] : cases) {
        try {
            ReadXmlPacket(xml);
            ADD_FAILURE() << name << " was accepted";
        } catch (const EPacketError& e) {
            EXPECT_TRUE(e.Message().startsWith("malformed XML data packet"))
                << name << ": " << e.Message().toStdString();
        }
    }
}

TEST(XmlPacketTest, WhatXmlCannotCarryIsRefusedBeforeWriting) {
    TDataPacket p({TFieldDef("F_MEMO", TFieldType::Memo)});
    p.AddRow({QStringLiteral("bell\x07")});
    EXPECT_THROW(WriteXmlPacket(p), EDataSetError);
    EXPECT_THROW(WriteXmlPacket(TDataPacket(AllTypeFields(), TPacketKind::Delta)), EDataSetError);
}
