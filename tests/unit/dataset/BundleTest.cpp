// Delta bundles: many tables' changes in one packet, read back by table name.
#include <gtest/gtest.h>

#include "TestPackets.h"
#include "platform/dataset/DataSetError.h"
#include "platform/dataset/DeltaBundle.h"
#include "platform/dataset/MemDataSet.h"

using namespace nuv::dataset;
using namespace nuv::dataset::test;

namespace {
void OpenWithRow(TMemDataSet& aDs, const char* aId) {
    aDs.SetFieldDefs(
        {TFieldDef("F_ID", TFieldType::String, 20, true), TFieldDef("F_MONEY", TFieldType::Currency)});
    aDs.CreateDataSet();
    aDs.MergeChangeLog();
    aDs.AppendRecord({aId, *TCurrency::Parse("9.99")});
}
}  // namespace

TEST(BundleTest, TablesWithChangesTravelInOneBundleAndComeBackByName) {
    TMemDataSet checkout("cdsCheckout"), receive("cdsReceive"), unchanged("cdsConsume"), closed("cdsCredit");
    OpenWithRow(checkout, "C1");
    OpenWithRow(receive, "R1");
    OpenWithRow(unchanged, "X1");
    unchanged.MergeChangeLog();
    const QString receiveDelta = DumpDelta(receive);

    TMemDataSet bundle("cdsSave");
    CreateDeltaBundle(bundle);
    EXPECT_TRUE(AddTableDelta(bundle, "T_CHECKOUT", checkout));
    EXPECT_FALSE(AddTableDelta(bundle, "T_CONSUME", unchanged));
    EXPECT_FALSE(AddTableDelta(bundle, "T_CREDIT", closed));
    EXPECT_TRUE(AddTableDelta(bundle, "T_RECEIVE", receive));
    EXPECT_FALSE(checkout.Active());  // a table that went into the bundle is emptied and closed
    EXPECT_TRUE(unchanged.Active());  // one without changes is left alone
    EXPECT_EQ(bundle.RecordCount(), 2);

    // The whole bundle travels as one packet.
    const TDataPacket sent = TDataPacket::Decode(bundle.DataPacket().Encode());
    ASSERT_TRUE(IsDeltaBundle(sent));
    const auto found = FindBundleDelta(sent, u"t_receive");
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->IsDelta());
    EXPECT_EQ(DumpRows(*found), receiveDelta);
    EXPECT_FALSE(FindBundleDelta(sent, u"T_CONSUME"));
    EXPECT_FALSE(FindBundleDelta(sent, u"T_RECEIVE2"));  // whole value, not a prefix

    const auto entries = ReadDeltaBundle(sent);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].TableName, "T_CHECKOUT");
    EXPECT_EQ(entries[1].TableName, "T_RECEIVE");

    EXPECT_EQ(DumpPacket(sent).split(u'\n').size(),
              1 + 2 * 3);  // header, and per table its row, header and change
}

TEST(BundleTest, WholeDataPacketsAndNullDeltas) {
    TMemDataSet bundle("cdsBackSave");
    CreateDeltaBundle(bundle);
    TDataPacket receipt = AllTypesPacket();
    AddTablePacket(bundle, "T_RECEIVE", receipt);
    bundle.Append();
    bundle.FieldByName("F_Table").SetAsString("T_CONSUME");
    bundle.Post();
    EXPECT_THROW(AddTablePacket(bundle, QString(31, u'T'), receipt), EDataSetError);  // F_Table is 30 wide
    EXPECT_EQ(bundle.State(), TDataSetState::Browse);

    const TDataPacket sent = bundle.DataPacket();
    const auto whole = FindBundleDelta(sent, u"T_RECEIVE");
    ASSERT_TRUE(whole);
    ExpectSamePacket(*whole, receipt);
    EXPECT_FALSE(FindBundleDelta(sent, u"T_CONSUME"));  // a null F_Delta
    EXPECT_FALSE(ReadDeltaBundle(sent)[1].Packet);

    EXPECT_FALSE(IsDeltaBundle(receipt));
    EXPECT_THROW(ReadDeltaBundle(receipt), EPacketError);

    // A bundle row whose packet is damaged is reported with its table.
    TDataPacket damaged(DeltaBundleFields());
    damaged.AddRow({"T_BAD", QByteArray("junk")});
    try {
        FindBundleDelta(damaged, u"t_bad");
        FAIL();
    } catch (const EPacketError& e) {
        EXPECT_TRUE(e.Message().contains("T_BAD")) << e.Message().toStdString();
    }
}
