// The sync rule's members on the shop database: selections to upload, marks and their flag values,
// saves, deletes and reads, on a small shop fixture.
#include <gtest/gtest.h>
#include "TestEngine.h"

#include "HqFixture.h"
#include "platform/dataset/DeltaBundle.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/db/SelectPacket.h"
#include "sync/SynServerRuleUnt.h"

#include <functional>
#include <optional>

namespace nuv::test {
namespace {

// Each checkout is set up to be chosen by one selection. F_ISDATAUPLOAD 0, 5 and 2 with or without
// a client pick N0, M5, PM and PN, and 1 while unchecked picks U1 and U2. OLD, KEEP and OLD2 are
// old and checked, and R3 and R6 refer to KEEP and N0 only as their prior checkout.
const char* const kShopSeed[] = {
    "insert into T_CHECKOUT (F_ID, F_SHOPID, F_CLIENTID, F_DATETIME, F_ISDATAUPLOAD, F_ISCHECKED, F_TYPE) "
    "values "
    "('N0', 'S1', NULL, '2026-03-01 10:00:00', 0, 0, '现金'), "
    "('M5', 'S1', 'C1', '2026-03-01 10:00:00', 5, 0, '储值卡+现金'), "
    "('PM', 'S1', 'C1', '2026-03-01 10:00:00', 2, 0, NULL), "
    "('PN', 'S1', NULL, '2026-03-01 10:00:00', 2, 0, NULL), "
    "('U1', 'S1', 'C2', '2026-03-01 10:00:00', 1, 0, NULL), "
    "('U2', 'S1', NULL, '2026-03-01 10:00:00', 1, 0, ''), "
    "('OLD', 'S1', NULL, '2026-01-01 10:00:00', 1, 1, NULL), "
    "('KEEP', 'S1', NULL, '2026-01-01 10:00:00', 1, 1, NULL), "
    "('OLD2', 'S2', NULL, '2026-01-01 10:00:00', 1, 1, NULL)",
    "insert into T_RECEIVE (F_ID, F_SHOPID, F_CHECKOUTID, F_PRIORCHECKOUTID) values "
    "('R1', 'S1', 'OLD', NULL), ('R2', 'S1', 'KEEP', NULL), ('R3', 'S1', NULL, 'KEEP'), "
    "('R4', 'S1', 'N0', NULL), ('R5', 'S2', 'OLD2', NULL), ('R6', 'S1', 'U1', 'N0')",
    "insert into T_CREDIT (F_ID, F_CHECKOUTID, F_SHOPID) values ('CR1', 'OLD', 'S1'), ('CR2', 'N0', 'S1')",
    "insert into T_WORKERSATISFIED (F_ID, F_ConsumeWorkerID, F_SHOPID, F_ISCHECKED) values "
    "('WS1', 'W1', 'S1', 0), ('WS2', 'W2', 'S1', 1), ('WS3', NULL, 'S1', 0)",
    "insert into T_DESTINE (F_ID, F_SHOPID, F_ISCHECKED) values ('D1', 'S1', 0), ('D2', 'S1', 1)",
    "insert into T_SYN_BILL (F_ID, F_SHOPID, F_CHECKOUTID, F_ISHANDLE) values ('B1', 'S1', 'U1', 0)",
    "insert into T_WORKERQUEUE (F_ID, F_SHOPID) values ('Q1', 'S1'), ('Q2', NULL)",
    "insert into T_UPDATELOG (F_ID, F_SHOPID, F_KEYID, F_IsUpload) values ('L1', 'S1', 'K1', 0), "
    "('L2', 'S1', 'K2', NULL), ('L3', 'S1', '', 0), ('L4', 'S1', 'K4', 0), ('L5', 'S2', 'K5', 0)",
    "insert into T_AwokeCheckout (F_ID, F_SHOPID, F_SynState) values ('A1', 'S1', 2), ('A2', 'S1', 1)",
    "insert into T_SYN_RECEIVEACTION (F_ID, F_SHOPID, F_RECEIVEID, F_STATE) values ('RA1', 'S1', 'R1', 0), "
    "('RA2', 'S1', 'R2', 1), ('RA3', 'S2', 'R5', 0)",
    "insert into T_WORKERQUEUEPARAMETER (F_ID, F_VALUE, F_SHOPID) values ('P1', 'a', 'S1')",
};

// Distinct markers separate no packet, a packet without columns and a packet without rows. The IDs
// are sorted so that row order never affects the comparison.
QString Ids(const TPacketVariant& aPacket) {
    if (!aPacket) return "<none>";
    if (aPacket->Fields().empty()) return "<no columns>";
    if (aPacket->RowCount() == 0) return "-";
    const int id = aPacket->FieldIndex(u"F_ID");
    QStringList ids;
    for (int row = 0; row < aPacket->RowCount(); ++row) ids << aPacket->Value(row, id).AsString();
    ids.sort();
    return ids.join(',');
}

// The shop tests run on SQLite only, and every test starts from the seed rows.
class SynServerRuleLocal : public ::testing::Test {
  protected:
    void SetUp() override {
        F.emplace(db::TDriverKind::SQLite);
        // Each seed statement is converted from UTF-8 so its Chinese values reach the database
        // unchanged.
        for (const char* sql : kShopSeed) F->Shop().Exec(QString::fromUtf8(sql));
    }
    // Returns the first column of the first row as text, for example a count or a group_concat.
    QString ShopValue(const QString& aSql) { return F->Shop().SelectOne(aSql).toString(); }
    std::optional<THqFixture> F;
};

TEST_F(SynServerRuleLocal, SelectionsToUpload) {
    TSynServerRule r;
    struct TCase {
        const char* Member;
        std::function<TPacketVariant()> Run;
        const char* Expected;
    };
    // Traced from the seed: WS3 is unchecked but has no worker, so only WS1 comes back. KEEP is
    // R2's checkout and R3's prior checkout. R3 is the only receipt without a checkout. Only A1
    // has F_SynState 2. RA1 is S1's action in state 0. Q2 is the queue row with no shop. The calls
    // with an empty argument return a packet with columns but no rows.
    const TCase cases[] = {
        {"GetNonMemberCheckoutDataForUpLoad", [&] { return r.GetNonMemberCheckoutDataForUpLoad(); }, "N0"},
        {"GetMemberCheckoutDataForUpLoad", [&] { return r.GetMemberCheckoutDataForUpLoad(); }, "M5"},
        {"GetPreMemberCheckoutDataForUpLoad", [&] { return r.GetPreMemberCheckoutDataForUpLoad(); }, "PM"},
        {"GetPreNonMemberCheckoutDataForUpLoad", [&] { return r.GetPreNonMemberCheckoutDataForUpLoad(); },
         "PN"},
        // Only uploaded checkouts are checked.
        {"GetMemberCheckoutDataForUnChecked", [&] { return r.GetMemberCheckoutDataForUnChecked(); }, "U1"},
        {"GetNonMemberCheckoutDataForUnChecked", [&] { return r.GetNonMemberCheckoutDataForUnChecked(); },
         "U2"},
        {"GetSatisfyCardDataForUnChecked", [&] { return r.GetSatisfyCardDataForUnChecked(); }, "WS1"},
        {"GetDestineDataForUnChecked", [&] { return r.GetDestineDataForUnChecked(); }, "D1"},
        {"GetReceiveDataForUpLoad", [&] { return r.GetReceiveDataForUpLoad("KEEP"); }, "R2,R3"},
        {"GetCreditDataForUpLoad", [&] { return r.GetCreditDataForUpLoad("OLD"); }, "CR1"},
        {"GetWorkerSatisfiedDataForUpLoad", [&] { return r.GetWorkerSatisfiedDataForUpLoad("W1"); }, "WS1"},
        {"GetWorkerSatisfiedDataForUpLoad empty", [&] { return r.GetWorkerSatisfiedDataForUpLoad(""); }, "-"},
        {"GetDestineDataForUpLoad empty", [&] { return r.GetDestineDataForUpLoad(""); }, "-"},
        {"GetWorkerQueueStatisticsDataForUpLoad empty",
         [&] { return r.GetWorkerQueueStatisticsDataForUpLoad(""); }, "-"},
        {"GetBathAmountDataByLocalForUpLoad empty", [&] { return r.GetBathAmountDataByLocalForUpLoad(""); },
         "-"},
        {"GetSatisfyForUpLoadByTable",
         [&] { return r.GetSatisfyForUpLoadByTable("T_WORKERSATISFIED", "F_ConsumeWorkerID", "W2"); }, "WS2"},
        {"GetNotCheckoutDataByLocal", [&] { return r.GetNotCheckoutDataByLocal(); }, "R3"},
        {"LoadLocalAworkCheckoutData upload", [&] { return r.LoadLocalAworkCheckoutData("S1", true); }, "A1"},
        {"LoadLocalAworkCheckoutData not upload", [&] { return r.LoadLocalAworkCheckoutData("S1", false); },
         "-"},
        {"GetReceiveActionFromLocal", [&] { return r.GetReceiveActionFromLocal("S1"); }, "RA1"},
        {"GetWorkerQueueDataByLocal no shop", [&] { return r.GetWorkerQueueDataByLocal(""); }, "Q2"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Member);
        EXPECT_EQ(Ids(c.Run()), c.Expected);
    }
    // U1 carries upload flag 1, an unknown ID finds nothing, and the seeded database is not empty.
    EXPECT_TRUE(r.CheckIsUploadByClient("U1"));
    EXPECT_FALSE(r.CheckIsUploadByClient("NONE"));
    EXPECT_FALSE(r.CheckIsEmptyDataBase());
}

TEST_F(SynServerRuleLocal, MarksSetTheFlagValues) {
    TSynServerRule r;
    struct TCase {
        const char* Member;
        std::function<bool()> Run;
        bool Result;
        const char* Query;
        const char* Value;
    };
    // The cases run in order on one database, so each sees the earlier changes. N0 goes to 1, then
    // 5, then 0, which leaves the five rows U1, U2, OLD, KEEP and OLD2 at 1. U2, checked by
    // MarkChecked, is reset to 0/0. The worker marks take a worker ID and MarkSynLog takes a
    // checkout ID.
    const TCase cases[] = {
        {"MarkUpload", [&] { return r.MarkUpload("N0"); }, true,
         "select F_ISDATAUPLOAD from T_CHECKOUT where F_ID = 'N0'", "1"},
        {"MarkMemberUnUpload", [&] { return r.MarkMemberUnUpload("N0"); }, true,
         "select F_ISDATAUPLOAD from T_CHECKOUT where F_ID = 'N0'", "5"},
        {"MarkNonMemberUnUpload", [&] { return r.MarkNonMemberUnUpload("N0"); }, true,
         "select F_ISDATAUPLOAD from T_CHECKOUT where F_ID = 'N0'", "0"},
        {"MarkUpload unknown", [&] { return r.MarkUpload("NONE"); }, false,
         "select count(*) from T_CHECKOUT where F_ISDATAUPLOAD = 1", "5"},
        {"MarkChecked", [&] { return r.MarkChecked("U2"); }, true,
         "select F_ISCHECKED from T_CHECKOUT where F_ID = 'U2'", "1"},
        {"MarkUnUploadByCheckoutId stored-value card", [&] { return r.MarkUnUploadByCheckoutId("M5"); }, true,
         "select F_ISDATAUPLOAD || '/' || F_ISCHECKED from T_CHECKOUT where F_ID = 'M5'", "5/0"},
        {"MarkUnUploadByCheckoutId other type", [&] { return r.MarkUnUploadByCheckoutId("U1"); }, true,
         "select F_ISDATAUPLOAD || '/' || F_ISCHECKED from T_CHECKOUT where F_ID = 'U1'", "0/0"},
        {"MarkUnUploadByCheckoutId empty type", [&] { return r.MarkUnUploadByCheckoutId("U2"); }, true,
         "select F_ISDATAUPLOAD || '/' || F_ISCHECKED from T_CHECKOUT where F_ID = 'U2'", "0/0"},
        {"MarkWorkerSatisfiedChecked", [&] { return r.MarkWorkerSatisfiedChecked("W1"); }, true,
         "select F_ISCHECKED from T_WORKERSATISFIED where F_ID = 'WS1'", "1"},
        {"MarkWorkerSatisfiedUnUpload", [&] { return r.MarkWorkerSatisfiedUnUpload("W2"); }, true,
         "select F_ISCHECKED from T_WORKERSATISFIED where F_ID = 'WS2'", "0"},
        {"MarkDestineChecked", [&] { return r.MarkDestineChecked("D1"); }, true,
         "select F_ISCHECKED from T_DESTINE where F_ID = 'D1'", "1"},
        {"MarkDestineUnUpload", [&] { return r.MarkDestineUnUpload("D2"); }, true,
         "select F_ISCHECKED from T_DESTINE where F_ID = 'D2'", "0"},
        {"MarkSynLog", [&] { return r.MarkSynLog("U1"); }, true,
         "select F_ISHANDLE from T_SYN_BILL where F_ID = 'B1'", "2"},
        {"MarkSynLog unknown", [&] { return r.MarkSynLog("NONE"); }, false, "select count(*) from T_SYN_BILL",
         "1"},
        {"UpdateWorkerQueueParameterForLocal",
         [&] { return r.UpdateWorkerQueueParameterForLocal("P1", "b"); }, true,
         "select F_VALUE from T_WORKERQUEUEPARAMETER where F_ID = 'P1'", "b"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Member);
        // The result is checked first and then the stored value, so a call that reports success
        // without writing is caught.
        EXPECT_EQ(c.Run(), c.Result);
        EXPECT_EQ(ShopValue(c.Query), c.Value);
    }
}

TEST_F(SynServerRuleLocal, DeletesAndSaves) {
    TSynServerRule r;
    EXPECT_FALSE(r.DelDataByLocalByTableByID("T_CREDIT", "F_ID", "NONE")) << "unlike headquarters: false";
    EXPECT_TRUE(r.DelDataByLocalByTableByID("T_CREDIT", "F_ID", "CR2"));
    // An empty ID list returns false. 'D1','D9' returns true although only D1 exists.
    EXPECT_FALSE(r.DelDataByLocalByTableByIDS("T_DESTINE", "F_ID", ""));
    EXPECT_TRUE(r.DelDataByLocalByTableByIDS("T_DESTINE", "F_ID", "'D1','D9'"));
    // An empty shop deletes only Q2, the row without a shop, so one row remains.
    EXPECT_TRUE(r.DeleteWorkerQueueDataByLocal(""));
    EXPECT_EQ(ShopValue("select count(*) from T_WORKERQUEUE"), "1");

    EXPECT_FALSE(r.DeleteUpdateLogByLocal("S1", 0)) << "aCount 0 deletes nothing";
    // Traced: the S1 rows still waiting with a key are L1, L2 and L4. The first two are deleted.
    // L3 has an empty key and L5 belongs to S2.
    EXPECT_TRUE(r.DeleteUpdateLogByLocal("S1", 2));
    EXPECT_EQ(ShopValue("select group_concat(F_ID) from (select F_ID from T_UPDATELOG order by F_ID)"),
              "L3,L4,L5")
        << "the first two waiting rows of the shop with a key";

    // Old checkouts: OLD goes with its receipt and credit; KEEP is some receipt's prior checkout and stays
    // with its receipts; S2's are another shop's.
    EXPECT_TRUE(r.DeleteCheckOutDataByDateTimeForLocal("S1", "2026-02-01 00:00:00"));
    EXPECT_EQ(ShopValue("select group_concat(F_ID) from (select F_ID from T_CHECKOUT where F_DATETIME < "
                        "'2026-02-01' order by F_ID)"),
              "KEEP,OLD2");
    EXPECT_EQ(ShopValue("select group_concat(F_ID) from (select F_ID from T_RECEIVE order by F_ID)"),
              "R2,R3,R4,R5,R6");
    EXPECT_EQ(ShopValue("select count(*) from T_CREDIT"), "0");

    // A queue bundle row saved; without one nothing happens.
    dataset::TMemDataSet queue;
    // A select that returns no rows gives the dataset the table's columns. Append and Post then
    // make its Delta hold one insert, Q9.
    queue.SetData(db::SelectPacket(F->Shop(), "select * from T_WORKERQUEUE where 1 = 0"));
    queue.Append();
    queue.FieldByName(u"F_ID").SetAsString("Q9");
    queue.Post();
    dataset::TMemDataSet bundle;
    dataset::CreateDeltaBundle(bundle);
    dataset::AddTablePacket(bundle, "T_WORKERQUEUE", queue.Delta());
    // errors starts at 7 so the test can see the call overwrite it with 0.
    std::int32_t errors = 7;
    QString message;
    r.SaveWorkerQueueForLocal(bundle.DataPacket(), errors, message);
    EXPECT_EQ(errors, 0) << message.toStdString();
    EXPECT_EQ(ShopValue("select count(*) from T_WORKERQUEUE where F_ID = 'Q9'"), "1");
    dataset::TMemDataSet empty;
    dataset::CreateDeltaBundle(empty);
    // An empty bundle leaves errors at 0 and saves nothing.
    r.SaveWorkerQueueForLocal(empty.DataPacket(), errors, message);
    EXPECT_EQ(errors, 0);
    // An unknown table sets errors to -1 and fills the message.
    r.SaveDataToLocal(queue.Delta(), "T_NOPE", errors, message);
    EXPECT_EQ(errors, -1);
    EXPECT_FALSE(message.isEmpty());

    QString error;
    // Only D2 is left after the deletes above, so one row is updated. An unknown table returns -1
    // with the error text filled.
    EXPECT_EQ(r.ExecSQL("update T_DESTINE set F_NAME = 'x'", error), 1) << error.toStdString();
    EXPECT_EQ(r.ExecSQL("update T_NOPE set F_NAME = 'x'", error), -1);
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(SynServerRuleLocal, ModifyLogReadsAndBundleSaves) {
    // Clearing the log first leaves only the three entries inserted next, whatever the seeding
    // logged.
    F->Shop().Exec("delete from T_MODIFYLOG");
    F->Shop().Exec(
        "insert into T_MODIFYLOG (F_SYSINDEX, F_TABLENAME, F_PK, F_VALUE, F_UPDATEINDEX, F_TYPE, F_SHOPID) "
        "values "
        "(1001, 'T_X', 'F_ID', 'b', 7, 'DEL', 'S2'), (1002, 'T_X', 'F_ID', 'a', 5, 'DEL', 'S1'), "
        "(1003, 'T_Y', 'F_ID', 'c', 9, 'DEL', 'S1')");
    TSynServerRule r;
    // Unlike Ids, the values are kept in packet order, because the order is what is being tested.
    const auto values = [](const TPacketVariant& aLog) {
        QStringList out;
        if (!aLog) return QString("<none>");
        const int value = aLog->FieldIndex(u"F_VALUE");
        for (int row = 0; row < aLog->RowCount(); ++row) out << aLog->Value(row, value).AsString();
        return out.join(',');
    };
    // The T_X entries are b (index 7, S2) and a (index 5, S1). Position 5 excludes a itself. The
    // maximum ignores its second argument, and an unknown table gives 0.
    EXPECT_EQ(values(r.GetLocalModifyLog("T_X", "", 0)), "a,b") << "ordered by F_UPDATEINDEX";
    EXPECT_EQ(values(r.GetLocalModifyLog("T_X", "S1", 0)), "a");
    EXPECT_EQ(values(r.GetLocalModifyLog("T_X", "", 5)), "b");
    EXPECT_EQ(r.GetLocalMaxUpdateIndex("T_X", "ignored"), 7);
    EXPECT_EQ(r.GetLocalMaxUpdateIndex("T_NONE", ""), 0);
    EXPECT_EQ(r.GetDeleteIdsByLocal("T_X", 0), "'a','b',");

    // A bundle for the shop: the listed tables saved together, a failing row keeps all of them out.
    const auto newRows = [&](const QString& aTable, const QStringList& aIds) {
        dataset::TMemDataSet table;
        table.SetData(db::SelectPacket(F->Shop(), "select * from " + aTable + " where 1 = 0"));
        for (const QString& id : aIds) {
            table.Append();
            table.FieldByName(u"F_ID").SetAsString(id);
            table.Post();
        }
        return table.Delta();
    };
    // Wraps several named table deltas into one delta bundle packet.
    const auto bundleOf = [](const std::vector<std::pair<QString, dataset::TDataPacket>>& aTables) {
        dataset::TMemDataSet bundle;
        dataset::CreateDeltaBundle(bundle);
        for (const auto& [name, delta] : aTables) dataset::AddTablePacket(bundle, name, delta);
        return bundle.DataPacket();
    };
    std::int32_t errors = 7;
    QString message;
    // B9 and C9 are both saved from one bundle.
    r.SaveByAllDeltaForLocal(bundleOf({{"T_SYN_BILL", newRows("T_SYN_BILL", {"B9"})},
                                       {"T_CHECKOUT", newRows("T_CHECKOUT", {"C9"})}}),
                             errors, message);
    EXPECT_EQ(errors, 0) << message.toStdString();
    EXPECT_EQ(ShopValue("select count(*) from T_CHECKOUT where F_ID = 'C9'"), "1");
    // N0 already exists in T_CHECKOUT from the seed, so this bundle fails. Its T_SYN_BILL row B8
    // must then be missing too.
    r.SaveChangedBusinessData(bundleOf({{"T_SYN_BILL", newRows("T_SYN_BILL", {"B8"})},
                                        {"T_CHECKOUT", newRows("T_CHECKOUT", {"C8", "N0"})}}),
                              errors, message);
    EXPECT_TRUE(errors > 0 || errors == -1);
    EXPECT_EQ(ShopValue("select count(*) from T_SYN_BILL where F_ID = 'B8'"), "0") << "all or nothing";
    // The state save accepts a T_ROOM bundle in the same way.
    r.SaveStateByAllDeltaForLocal(bundleOf({{"T_ROOM", newRows("T_ROOM", {"RM9"})}}), errors, message);
    EXPECT_EQ(errors, 0) << message.toStdString();
    EXPECT_EQ(ShopValue("select count(*) from T_ROOM where F_ID = 'RM9'"), "1");
}

}  // namespace
}  // namespace nuv::test
