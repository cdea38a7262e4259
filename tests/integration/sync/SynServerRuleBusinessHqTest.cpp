// The headquarters behaviour of the business-data methods: each method called through its remote form
// against a real in-process headquarters server, and through its local form on the shop database seeded
// with the same rows; both answers must be the expected one.
#include <gtest/gtest.h>
#include "FakeClock.h"
#include "TestEngine.h"

#include "HqFixture.h"
#include "data/DBConnectionUnt.h"
#include "data/DBPoolUnt.h"
#include "data/DSConnectPoolUnt.h"
#include "data/EngineContextUnt.h"
#include "platform/dataset/DeltaBundle.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/db/SelectPacket.h"
#include "platform/db/SqlDialect.h"
#include "sync/AwokeRulesUnt.h"
#include "sync/CallerQueryUnt.h"
#include "sync/SynServerRuleBusinessUnt.h"
#include "util/NuvClock.h"

#include <QElapsedTimer>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace nuv::test {
namespace {

// The business rows of both databases: two checkouts of shop S1 in the window of 4 March (CO1 uploaded,
// CO2 waiting), two pre-checkout bills (CO3 a member's, CO4 not), one checkout of S2, one without a shop
// and one of S1 on the next day; receipts of those checkouts, one that names CO1 as its prior checkout,
// open ones; and the rows that hang off them.
const char* const kSeed[] = {
    "insert into T_CHECKOUT (F_ID, F_SHOPID, F_CLIENTID, F_DATETIME, F_ISDATAUPLOAD, F_TYPE) values "
    "('CO1', 'S1', 'C1', '2026-03-04 10:00:00', 1, '储值卡'), "
    "('CO2', 'S1', NULL, '2026-03-04 11:00:00', 0, '现金'), "
    "('CO3', 'S1', 'C2', '2026-03-04 12:00:00', 2, NULL), "
    "('CO4', 'S1', NULL, '2026-03-04 12:30:00', 2, NULL), "
    "('CO5', 'S2', NULL, '2026-03-04 10:00:00', 1, NULL), "
    "('CO6', NULL, NULL, '2026-03-04 10:00:00', 1, NULL), "
    "('CO7', 'S1', NULL, '2026-03-05 10:00:00', 1, NULL)",
    "insert into T_RECEIVE (F_ID, F_SHOPID, F_CHECKOUTID, F_PRIORCHECKOUTID, F_DATETIME, F_UPDATETIME) "
    "values "
    "('R1', 'S1', 'CO1', NULL, '2026-03-04 09:00:00', '2026-03-04 09:30:00'), "
    "('R2', 'S1', 'CO1', NULL, '2026-03-04 09:00:00', NULL), "
    "('R3', 'S1', 'CO2', NULL, '2026-03-04 09:00:00', NULL), "
    "('R4', 'S1', NULL, 'CO1', '2026-03-04 09:00:00', NULL), "
    "('R5', 'S1', NULL, NULL, '2026-03-04 09:00:00', '2026-03-04 09:45:00'), "
    "('R6', 'S2', NULL, NULL, '2026-03-04 09:00:00', NULL), "
    "('R7', NULL, NULL, NULL, '2026-03-04 09:00:00', NULL), "
    "('R8', 'S1', 'CO3', NULL, '2026-03-04 09:00:00', NULL), "
    "('R9', 'S2', 'CO5', NULL, '2026-03-04 09:00:00', NULL)",
    "insert into T_CONSUME (F_ID, F_RECEIVEID, F_SHOPID) values ('K1', 'R1', 'S1'), ('K2', 'R1', 'S1'), "
    "('K3', 'R3', 'S1'), ('K4', 'R9', 'S2')",
    "insert into T_CONSUMEWORKER (F_ID, F_RECEIVEID, F_CONSUMEID, F_SHOPID) values ('W1', 'R1', 'K1', 'S1'), "
    "('W2', 'R3', 'K3', 'S1'), ('W3', 'R5', 'K9', 'S1'), ('W4', 'R1', 'K2', 'S1')",
    "insert into T_GRATISTCONSUME (F_ID, F_RECEIVEID, F_SHOPID) values ('G1', 'R1', 'S1'), ('G2', 'R3', "
    "'S1'), "
    "('G3', 'R8', 'S1'), ('G4', 'R5', 'S1'), ('G5', 'R9', 'S2')",
    "insert into T_TEABILL (F_ID, F_RECEIVEID, F_SHOPID) values ('TB1', 'R2', 'S1'), ('TB2', 'R5', 'S1')",
    "insert into T_BathAmount (F_ID, F_CONSUMEID, F_SHOPID) values ('BA1', 'K1', 'S1'), ('BA2', 'K4', 'S2')",
    "insert into T_OverNightAmount (F_ID, F_CONSUMEID, F_SHOPID) values ('ON1', 'K3', 'S1')",
    "insert into T_CONSUMECASEHISTORY (F_ID, F_CONSUMEID, F_SHOPID) values ('CH1', 'K1', 'S1'), "
    "('CH2', 'K2', 'S1')",
    "insert into T_WORKERQUEUESTATISTICS (F_ID, F_CONSUMEWORKERID, F_SHOPID) values ('Q1', 'W1', 'S1'), "
    "('Q2', 'W2', 'S1')",
    "insert into T_WORKERQUEUESTATISTICS_H (F_ID, F_CONSUMEWORKERID, F_SHOPID) values ('QH1', 'W2', 'S1')",
    "insert into T_WORKERSATISFIED (F_ID, F_ConsumeWorkerID, F_SHOPID) values ('WS1', 'W1', 'S1'), "
    "('WS2', 'W1', 'S1'), ('WS3', 'W2', 'S1')",
    "insert into T_DESTINE (F_ID, F_SHOPID, F_NAME) values ('D1', 'S1', '预约')",
    "insert into T_TICKET (F_ID, F_CHECKOUTID, F_SHOPID) values ('T1', 'CO1', 'S1'), ('T2', 'CO1', 'S1'), "
    "('T3', 'CO2', 'S1')",
    "insert into T_WeiXinPay (F_ID, F_CheckOutID, F_SHOPID) values ('X1', 'CO1', 'S1'), ('X2', 'CO2', 'S1')",
    "insert into T_RECEIVE_PREPAY (F_ID, F_RECEIVEID, F_SHOPID) values ('P1', 'R1', 'S1'), ('P2', 'R5', "
    "'S1')",
    "insert into T_CHECKOUTPAYMENT (F_ID, F_CHECKOUTID, F_SHOPID) values ('CP1', 'CO1', 'S1'), "
    "('CP2', 'CO1', 'S1'), ('CP3', 'CO2', 'S1')",
    "insert into T_CREDIT (F_ID, F_CHECKOUTID, F_SHOPID) values ('CR1', 'CO1', 'S1')",
    "insert into T_ROOM (F_ID, F_SHOPID, F_STATE, F_AMOUNT, F_CHECKINAMOUNT) values ('RM1', 'S1', 1, 4, 2), "
    "('RM2', 'S2', 0, 2, 0), ('RM3', NULL, 0, 1, 0)",
    "insert into T_HANDBRAND (F_ID, F_SHOPID, F_STATE) values ('HB1', 'S1', 1), ('HB2', 'S2', 0)",
    "insert into T_WORKERQUEUE (F_ID, F_SHOPID, F_WORKERID) values ('WQ1', 'S1', 'E1'), ('WQ2', 'S1', 'E2'), "
    "('WQ3', NULL, 'E3')",
    "insert into T_SATISFYCARD (F_ID, F_SHOPID) values ('SC1', 'S1'), ('SC2', 'S2')",
    "insert into T_AwokeCheckout (F_ID, F_SHOPID, F_SynState) values ('A1', 'S1', 1), ('A2', 'S1', 0), "
    "('A3', 'S2', 1), ('A4', 'S1', 2), ('A5', NULL, 0)",
    "insert into T_DISPOSE (F_ID, F_SHOPID, F_MONTH) values ('DP1', 'S1', '2026-03'), "
    "('DP2', 'S1', '2026-02'), ('DP3', 'S2', '2026-03')",
};

// A result as a comparable text: the F_ID values sorted and joined by ","; "-" for no row (the columns
// kept), "<no columns>" for an empty result without them, "<none>" for no packet.
QString Ids(const TPacketVariant& aPacket) {
    if (!aPacket) return "<none>";
    if (aPacket->Fields().empty()) return "<no columns>";
    if (aPacket->RowCount() == 0) return "-";
    // The ID column is looked up once by name, so Ids is only used for results that select F_ID.
    const int id = aPacket->FieldIndex(u"F_ID");
    QStringList ids;
    for (int row = 0; row < aPacket->RowCount(); ++row) ids << aPacket->Value(row, id).AsString();
    // Sorting makes the text independent of the order rows come back from SQLite or PostgreSQL.
    // For example, W4 and W1 read back in any order give "W1,W4". The sort compares strings, which
    // is enough for the short IDs of the seed.
    ids.sort();
    return ids.join(',');
}

// The column names, then every row's values, rows sorted: for the methods that name their columns.
QString Columns(const TPacketVariant& aPacket) {
    // Unlike Ids, an empty result is not told apart here: it gives the column names followed by ":
    // " and nothing after.
    if (!aPacket) return "<none>";
    QStringList names;
    // Names are upper-cased so the case in which a driver reports a column name does not affect
    // the comparison. Column order is kept, so the expected text also fixes the order in which a
    // method selects its columns.
    for (const auto& field : aPacket->Fields()) names << field.Name.toUpper();
    QStringList rows;
    for (int row = 0; row < aPacket->RowCount(); ++row) {
        QStringList values;
        for (int i = 0; i < static_cast<int>(aPacket->Fields().size()); ++i) {
            const dataset::TValue value = aPacket->Value(row, i);
            // A null is written as "NULL" so that it differs from an empty string. For example,
            // R4's F_UPDATETIME shows as "R4|NULL|…".
            values << (value.IsNull() ? QString("NULL") : value.AsString());
        }
        rows << values.join('|');
    }
    // Only the rows are sorted, not the values within a row. A result of R2 and R1 with their
    // checkouts becomes "F_ID,F_CHECKOUTID: R1|CO1;R2|CO1".
    rows.sort();
    return names.join(',') + ": " + rows.join(';');
}

// The bool and int32 overloads let BOTH wrap any method's answer in a QString. The overload is
// chosen by the method's return type, so every case compares against one Expected text.
QString Show(bool aValue) {
    return aValue ? "true" : "false";
}
QString Show(std::int32_t aValue) {
    return QString::number(aValue);
}

// Method is the SCOPED_TRACE label. Run calls the remote form when its flag is false and the
// Do-prefixed local form when it is true. Expected is the one text both forms must produce.
struct TCase {
    const char* Method;
    std::function<QString(TSynServerRule&, bool aLocal)> Run;
    QString Expected;
};

// Runs one method through its remote form (aLocal false) or its local form on the shop database.
#define BOTH(SHOW, M, ...) \
#M, [](TSynServerRule & r, bool l) { return SHOW(l ? r.Do##M(__VA_ARGS__) : r.M(__VA_ARGS__)); }

// The suite is parameterized by driver kind, so every TEST_P below runs once against SQLite and
// once against PostgreSQL; see the instantiation at the end.
class SynServerRuleBusinessHq : public ::testing::TestWithParam<db::TDriverKind> {
  protected:
    // PostgreSQL runs are gated by NUV_REQUIRE_PG before any fixture is built.
    void SetUp() override {
        if (GetParam() == db::TDriverKind::PostgreSQL) NUV_REQUIRE_PG();
        // A fresh headquarters fixture is built for each test, so rows written or deleted by one
        // test never reach another.
        F.emplace(GetParam());
        // Each seed statement runs on headquarters and on the shop database in the same order.
        // Both therefore hold identical rows, and one expected text can check the remote and the
        // local form alike.
        for (const char* sql : kSeed) {
            F->HqExec(QString::fromUtf8(sql));
            F->Shop().Exec(QString::fromUtf8(sql));
        }
    }
    // Resetting the optional destroys the fixture after each test, before the next SetUp emplaces
    // a new one.
    void TearDown() override { F.reset(); }

    // One rule object serves all cases. For each case the remote form runs first, then the local
    // form, each against its own database. Cases run in list order, so a case sees what earlier
    // cases changed on both databases; the delete test depends on this.
    void RunCases(const std::vector<TCase>& aCases) {
        TSynServerRule rule;
        for (const TCase& c : aCases) {
            SCOPED_TRACE(c.Method);
            EXPECT_EQ(c.Run(rule, false), c.Expected) << "headquarters' answer";
            EXPECT_EQ(c.Run(rule, true), c.Expected) << "the local form's answer";
        }
    }

    int HqCount(const QString& aSql) { return F->HqValue(aSql).toInt(); }

    // The fixture is held in an optional because it needs the test parameter, which is only
    // available in SetUp.
    std::optional<THqFixture> F;
};

// The window bounds are inclusive to the last second of 4 March. CO7, at 10:00 on 5 March, falls
// outside it.
const QString kStart = "2026-03-04 00:00:00";
const QString kEnd = "2026-03-04 23:59:59";

// These cases check boolean and count answers against the seed, with both forms required to agree.
TEST_P(SynServerRuleBusinessHq, UploadChecksAndCounts) {
    // Worked counts from the seed. GetReceiveCheckOutCountByServer("CO1") is 2: R1 and R2, while
    // R4 only names CO1 as its prior checkout. The consume-worker count for CO1 is 2: W1 and W4,
    // both on R1. CO2 counts W2 through R3. The S1 receipt count of 3 is R1 and R2 of CO1 plus R3
    // of CO2; R8 belongs to the bill CO3. CheckOutIsUpLoad("W1") goes W1 to R1 to CO1. Widening
    // the window to 5 March adds CO7, giving 3.
    RunCases({
        {BOTH(Show, CheckIsUploadByServer, "CO1"), "true"},
        {BOTH(Show, CheckIsUploadByServer, "CO2"), "false"},  // present, not uploaded
        {BOTH(Show, CheckIsUploadByServer, "NOPE"), "false"},
        {BOTH(Show, CheckIsUploadByServerByClient, "CO2"), "true"},
        {BOTH(Show, CheckIsUploadByServerByClient, "CO3"), "true"},
        {BOTH(Show, CheckIsUploadByServerByClient, ""), "false"},
        {BOTH(Show, CheckOutIsUpLoad, "W1"), "true"},
        {BOTH(Show, CheckOutIsUpLoad, "W3"), "false"},  // its receipt has no checkout
        {BOTH(Show, CheckOutIsUpLoad, "NOPE"), "false"},
        {BOTH(Show, ReceiveIsUpLoad, "R5"), "true"},
        {BOTH(Show, ReceiveIsUpLoad, "R0"), "false"},
        {BOTH(Show, GetReceiveCheckOutCountByServer, "CO1"), "2"},  // the prior-checkout receipt is not one
        {BOTH(Show, GetReceiveCheckOutCountByServer, "NOPE"), "0"},
        {BOTH(Show, GetConsumeCheckOutCountByServer, "CO1"), "2"},
        {BOTH(Show, GetConsumeWorkerCheckOutCountByServer, "CO1"), "2"},
        {BOTH(Show, GetConsumeWorkerCheckOutCountByServer, "CO2"), "1"},
        {BOTH(Show, GetSatisfyCountByServer, "W1"), "2"},
        {BOTH(Show, GetSatisfyCountByServer, "W9"), "0"},
        {BOTH(Show, GetDestineCountByServer, "D1"), "1"},
        {BOTH(Show, GetDestineCountByServer, "D9"), "0"},
        // Shop S1's window: CO1 and CO2 (the bills CO3 and CO4 and the next day's CO7 left out).
        {BOTH(Show, GetTodayCheckoutCountByServer, "S1", kStart, kEnd), "2"},
        {BOTH(Show, GetTodayCheckoutCountByServer, "", kStart, kEnd), "1"},  // the checkout without a shop
        {BOTH(Show, GetTodayCheckoutCountByServer, "S1", kStart, "2026-03-05 23:59:59"), "3"},
        {BOTH(Show, GetReceiveCountByByCheckoutServer, "S1", kStart, kEnd), "3"},
        {BOTH(Show, GetReceiveCountByByCheckoutServer, "S2", kStart, kEnd), "1"},
        // The view carries every free tea of a checkout, bills included: G1, G2, G3.
        {BOTH(Show, GetMonthGratistconsumeCountByServer, "S1", kStart, kEnd), "3"},
        {BOTH(Show, GetMonthGratistconsumeCountByServer, "S1", "2026-03-05 00:00:00", "2026-03-05 23:59:59"),
         "0"},
    });
}

// List parameters are passed as ready-quoted fragments such as "'R1','R3'". An empty fragment must
// still return the columns with no rows ("-").
TEST_P(SynServerRuleBusinessHq, RowsByKeyAndIdList) {
    // GetReceiveDataForUpLoadByServerByCheckoutID("CO1") returns R1, R2 and R4, where the matching
    // count gave 2, so the rows include the prior-checkout receipt.
    // GetDataByServerByTableByIDSByReceiveId unites the ID list with the receipt's rows: "'K3'"
    // plus R1 gives K1, K2 and K3, and an empty list gives R1's K1 and K2. Lower-case table and
    // column names ("t_ticket", "f_checkoutid") are accepted. The quoted "or '1'='1" value matches
    // nothing.
    RunCases({
        {BOTH(Ids, GetCheckoutDataByServerForUpLoad, "CO2"), "CO2"},
        {BOTH(Ids, GetCheckoutDataByServerForUpLoad, "NOPE"), "-"},
        {BOTH(Ids, GetReceiveDataForUpLoadByServerByID, "R4"), "R4"},
        {BOTH(Ids, GetReceiveDataForUpLoadByServerByCheckoutID, "CO1"), "R1,R2,R4"},
        {BOTH(Ids, GetCheckoutPaymentDataByServerForUpLoad, "CO1"), "CP1,CP2"},
        {BOTH(Ids, GetCreditDataForUpLoadByServer, "CO1"), "CR1"},
        {BOTH(Ids, GetCreditDataForUpLoadByServer, "CO2"), "-"},
        {BOTH(Ids, GetConsumeDataByServerForUpLoad, "'R1','R3'"), "K1,K2,K3"},
        {BOTH(Ids, GetConsumeDataByServerForUpLoad, ""), "-"},
        {BOTH(Ids, GetGratistConsumeDataByServerForUpLoad, "'R1','R5'"), "G1,G4"},
        {BOTH(Ids, GetTeaBillDataByServerForUpLoad, "'R2'"), "TB1"},
        {BOTH(Ids, GetConsumeWorkerDataByServerForUpLoad, "'R1'"), "W1,W4"},
        {BOTH(Ids, GetBathAmountDataByServerForUpLoad, "'K1','K4'"), "BA1,BA2"},
        {BOTH(Ids, GetBathAmountDataByServerForUpLoad, ""), "-"},
        {BOTH(Ids, GetCCHDataByServerForUpLoad, "'K1'"), "CH1"},
        {BOTH(Ids, GetCCHDataByServerForUpLoad, ""), "-"},
        {BOTH(Ids, GetOverNightAmountDataByServerForUpLoad, "'K3'"), "ON1"},
        {BOTH(Ids, GetOverNightAmountDataByServerForUpLoad, ""), "-"},
        {BOTH(Ids, GetWQSDataByServerForUpLoad, "'W1','W2'"), "Q1,Q2"},
        {BOTH(Ids, GetWQSDataByServerForUpLoad, ""), "-"},
        {BOTH(Ids, GetWQSHDataByServerForUpLoad, "'W2'"), "QH1"},
        {BOTH(Ids, GetWQSHDataByServerForUpLoad, ""), "-"},
        // One consume-worker ID, although the name says "Ids".
        {BOTH(Ids, GetWorkerSatisfiedDataByServerForUpLoad, "W1"), "WS1,WS2"},
        {BOTH(Ids, GetWorkerSatisfiedDataByServerForUpLoad, ""), "-"},
        {BOTH(Ids, GetDestineDataByServerForUpLoad, "D1"), "D1"},
        {BOTH(Ids, GetDestineDataByServerForUpLoad, ""), "-"},
        {BOTH(Ids, GetTicketDataForUpLoadByServer, "'T1','T3'"), "T1,T3"},
        {BOTH(Ids, GetWeiXinPayDataForUpLoadByServer, "'X2'"), "X2"},
        {BOTH(Ids, GetReceivePrepayFromRemote, "'R1','R5'"), "P1,P2"},
        {BOTH(Ids, GetReceivePrepayFromRemote, ""), "-"},
        {BOTH(Ids, GetDataForServerByTable, "T_TICKET", "F_CHECKOUTID", "CO1"), "T1,T2"},
        {BOTH(Ids, GetDataForUpLoadByServerByTable, "t_ticket", "f_checkoutid", "CO2"), "T3"},
        {BOTH(Ids, GetDataByServerByTableByIDSByReceiveId, "T_CONSUME", "F_ID", "'K3'", "R1"), "K1,K2,K3"},
        {BOTH(Ids, GetDataByServerByTableByIDSByReceiveId, "T_CONSUME", "F_ID", "", "R1"), "K1,K2"},
        // A value is bound, never spliced into the statement.
        {BOTH(Ids, GetDataForServerByTable, "T_TICKET", "F_CHECKOUTID", "CO1' or '1'='1"), "-"},
    });
}

// These cases filter by shop, and some also by the 4 March window. An empty shop ID selects the
// rows whose shop is NULL, as with CO6, R7, RM3 and A5.
TEST_P(SynServerRuleBusinessHq, RowsByShopAndWindow) {
    // CO3 is the member bill because it has client C2, and CO4 the non-member one.
    // GetNotCheckoutDataByServer("S1") gives only R5, while GetNotCheckoutReceiveFromRemote("S1")
    // also returns R4, in the column order shown. Free teas of S1 are G1 and G2 through R1 and R3,
    // plus G3 through R8 of the bill CO3; G4 hangs off the open R5 and is left out.
    // LoadServerAworkCheckoutData with true picks A1 (state 1), with false picks A2 (state 0), and
    // A4 (state 2) appears in neither.
    RunCases({
        {BOTH(Ids, GetPreMemberCheckoutDataByServerForUpLoad, "S1"), "CO3"},
        {BOTH(Ids, GetPreNonMemberCheckoutDataByServerForUpLoad, "S1"), "CO4"},
        {BOTH(Ids, GetPreNonMemberCheckoutDataByServerForUpLoad, "S2"), "-"},
        {BOTH(Ids, GetTodayCheckoutDataByServerForUpLoad, "S1", kStart, kEnd), "CO1,CO2"},
        {BOTH(Ids, GetTodayCheckoutDataByServerForUpLoad, "", kStart, kEnd), "CO6"},
        {BOTH(Columns, GetCheckoutIdsByServer, "S1", kStart, kEnd), "F_ID: CO1;CO2"},
        {BOTH(Columns, GetReceiveIdsByServer, "S1", kStart, kEnd), "F_ID,F_CHECKOUTID: R1|CO1;R2|CO1;R3|CO2"},
        {BOTH(Ids, GetGratistconsumeByServer, "S1", kStart, kEnd), "G1,G2,G3"},
        {BOTH(Ids, GetGratistconsumeByServer, "S2", kStart, kEnd), "G5"},
        {BOTH(Ids, GetNotCheckoutDataByServer, "S1"), "R5"},  // R4 names a prior checkout
        {BOTH(Ids, GetNotCheckoutDataByServer, ""), "R7"},
        {BOTH(Columns, GetNotCheckoutReceiveFromRemote, "S1"),
         "F_ID,F_UPDATETIME,F_CHECKOUTID,F_DATETIME: R4|NULL|NULL|2026-03-04 09:00:00;"
         "R5|2026-03-04 09:45:00|NULL|2026-03-04 09:00:00"},
        {BOTH(Columns, GetRoomDataByServer, "S1"), "F_ID,F_STATE,F_AMOUNT,F_CHECKINAMOUNT: RM1|1|4|2"},
        {BOTH(Columns, GetRoomDataByServer, ""), "F_ID,F_STATE,F_AMOUNT,F_CHECKINAMOUNT: RM3|0|1|0"},
        {BOTH(Columns, GetHandBrandDataByServer, "S2"), "F_ID,F_STATE: HB2|0"},
        {BOTH(Ids, GetWorkerQueueDataByShopIDByServer, "S1"), "WQ1,WQ2"},
        {BOTH(Ids, LoadServerAworkCheckoutData, "S1", true), "A1"},
        {BOTH(Ids, LoadServerAworkCheckoutData, "S1", false), "A2"},
        {BOTH(Ids, LoadServerAworkCheckoutData, "", false), "A5"},
        {BOTH(Ids, LoadServerDisposeData, "S1", "2026-03"), "DP1"},
        {BOTH(Ids, LoadServerDisposeData, "S9", "2026-03"), "-"},
    });
}

// A delta of new rows for a table: each row's values by column name.
dataset::TDataPacket NewRows(db::TSqlConnection& aConn, const QString& aTable,
                             const std::vector<std::vector<std::pair<const char*, QString>>>& aRows) {
    // The "where 1 = 0" select returns the table's columns with no rows, so the dataset starts as
    // an empty template of that database's own schema.
    dataset::TMemDataSet table;
    table.SetData(db::SelectPacket(aConn, "select * from " + aTable + " where 1 = 0"));
    for (const auto& row : aRows) {
        // Each row is appended, given its named fields as strings, and posted. Columns the row
        // does not name are not set.
        table.Append();
        for (const auto& [name, value] : row) table.FieldByName(QString::fromLatin1(name)).SetAsString(value);
        table.Post();
    }
    // The delta carries the appended rows, which the save methods below receive as new rows.
    return table.Delta();
}

// A bundle of whole deltas, one row per table.
dataset::TDataPacket Bundle(const std::vector<std::pair<QString, dataset::TDataPacket>>& aTables) {
    // The bundle dataset is prepared first. Each delta is then added under its given name, which
    // may differ in case from the table name; the satisfaction-card case uses "t_satisfycard".
    dataset::TMemDataSet bundle;
    dataset::CreateDeltaBundle(bundle);
    for (const auto& [name, delta] : aTables) dataset::AddTablePacket(bundle, name, delta);
    return bundle.DataPacket();
}

// Every save through headquarters and, with the same deltas, through the local form on the shop database:
// both databases end in the same state.
TEST_P(SynServerRuleBusinessHq, SavesApplyWholeBundlesOrNothing) {
    // ExpectedCount 0 means success with an empty message. -1 means the bundle was refused with a
    // message. 1 means either a positive error count or -1, with a message. Check is run on the
    // same database afterwards, and its first value is compared as text.
    struct TSaveCase {
        const char* What;
        std::function<void(TSynServerRule&, bool aLocal, db::TSqlConnection& aDb, std::int32_t& oErrorCount,
                           QString& oMessage)>
            Save;
        int ExpectedCount;  // 0, -1, or 1 for "a positive count"
        const char* Check;  // a query whose single value shows the effect
        QString Expected;
    };
    // Every lambda builds its deltas against the connection the save will write to, so the
    // templates come from that database's schema.
    const std::vector<TSaveCase> cases = {
        {"worker queue row of the bundle",
         [](TSynServerRule& r, bool l, db::TSqlConnection& db, std::int32_t& n, QString& m) {
             // The bundle also carries a T_ROOM row. The check counts WQ9 or RX in T_WORKERQUEUE
             // and expects 1: only the bundle's worker-queue row lands in that table.
             const TPacketVariant b = Bundle(
                 {{"T_ROOM", NewRows(db, "T_ROOM", {{{"F_ID", "RX"}}})},
                  {"T_WORKERQUEUE", NewRows(db, "T_WORKERQUEUE", {{{"F_ID", "WQ9"}, {"F_SHOPID", "S1"}}})}});
             l ? r.DoSaveWorkerQueueForServer(b, n, m) : r.SaveWorkerQueueForServer(b, n, m);
         },
         0, "select count(*) from T_WORKERQUEUE where F_ID = 'WQ9' or F_ID = 'RX'", "1"},
        {"worker queue without its bundle row",
         [](TSynServerRule& r, bool l, db::TSqlConnection& db, std::int32_t& n, QString& m) {
             // With no T_WORKERQUEUE table in the bundle, the save must answer -1 with a message
             // and leave T_ROOM without RX.
             const TPacketVariant b = Bundle({{"T_ROOM", NewRows(db, "T_ROOM", {{{"F_ID", "RX"}}})}});
             l ? r.DoSaveWorkerQueueForServer(b, n, m) : r.SaveWorkerQueueForServer(b, n, m);
         },
         -1, "select count(*) from T_ROOM where F_ID = 'RX'", "0"},
        {"satisfaction card row of the bundle",
         [](TSynServerRule& r, bool l, db::TSqlConnection& db, std::int32_t& n, QString& m) {
             // The lower-case bundle name is still found. S1's cards go from SC1 alone to SC1 and
             // SC9, hence "2".
             const TPacketVariant b = Bundle(
                 {{"t_satisfycard", NewRows(db, "T_SATISFYCARD", {{{"F_ID", "SC9"}, {"F_SHOPID", "S1"}}})}});
             l ? r.DoSaveSatisfyCardForServer(b, n, m) : r.SaveSatisfyCardForServer(b, n, m);
         },
         0, "select count(*) from T_SATISFYCARD where F_SHOPID = 'S1'", "2"},
        {"satisfaction cards without their bundle row",
         [](TSynServerRule& r, bool l, db::TSqlConnection& db, std::int32_t& n, QString& m) {
             // A bundle without the card table is refused (-1), and its worker-queue row WQ8 is
             // not written either.
             const TPacketVariant b = Bundle(
                 {{"T_WORKERQUEUE", NewRows(db, "T_WORKERQUEUE", {{{"F_ID", "WQ8"}, {"F_SHOPID", "S1"}}})}});
             l ? r.DoSaveSatisfyCardForServer(b, n, m) : r.SaveSatisfyCardForServer(b, n, m);
         },
         -1, "select count(*) from T_WORKERQUEUE where F_ID = 'WQ8'", "0"},
        {"room state and hand brands",
         [](TSynServerRule& r, bool l, db::TSqlConnection& db, std::int32_t& n, QString& m) {
             // Both the hand-brand row and the room row must land. The cross join of the two
             // lookups counts 1 only if each exists.
             const TPacketVariant b =
                 Bundle({{"T_HANDBRAND", NewRows(db, "T_HANDBRAND", {{{"F_ID", "HB9"}}})},
                         {"T_ROOM", NewRows(db, "T_ROOM", {{{"F_ID", "RM9"}}})}});
             l ? r.DoSaveStateByAllDeltaForServer(b, n, m) : r.SaveStateByAllDeltaForServer(b, n, m);
         },
         0, "select count(*) from T_ROOM r, T_HANDBRAND h where r.F_ID = 'RM9' and h.F_ID = 'HB9'", "1"},
        {"business bundle",
         [](TSynServerRule& r, bool l, db::TSqlConnection& db, std::int32_t& n, QString& m) {
             // All three tables of the bundle are written; the cross join of the three lookups is
             // 1 only when CO9, R10 and P9 all exist.
             const TPacketVariant b = Bundle(
                 {{"T_RECEIVE_PREPAY",
                   NewRows(db, "T_RECEIVE_PREPAY", {{{"F_ID", "P9"}, {"F_RECEIVEID", "R9"}}})},
                  {"T_CHECKOUT", NewRows(db, "T_CHECKOUT", {{{"F_ID", "CO9"}, {"F_SHOPID", "S1"}}})},
                  {"T_RECEIVE", NewRows(db, "T_RECEIVE", {{{"F_ID", "R10"}, {"F_CHECKOUTID", "CO9"}}})}});
             l ? r.DoSaveByAllDeltaForServer(b, n, m) : r.SaveByAllDeltaForServer(b, n, m);
         },
         0,
         "select count(*) from T_CHECKOUT c, T_RECEIVE r, T_RECEIVE_PREPAY p where c.F_ID = 'CO9' and "
         "r.F_ID = 'R10' and p.F_ID = 'P9'",
         "1"},
        {"business bundle with one failing row",
         [](TSynServerRule& r, bool l, db::TSqlConnection& db, std::int32_t& n, QString& m) {
             // The receipt comes first in the bundle but is saved after the checkout that fails.
             const TPacketVariant b =
                 Bundle({{"T_RECEIVE", NewRows(db, "T_RECEIVE", {{{"F_ID", "R11"}}})},
                         {"T_CONSUME", NewRows(db, "T_CONSUME", {{{"F_ID", "K11"}, {"F_RECEIVEID", "R11"}}})},
                         {"T_CHECKOUT", NewRows(db, "T_CHECKOUT", {{{"F_ID", "CO8"}}, {{"F_ID", "CO1"}}})}});
             // CO1 already exists, so the second checkout row fails on its key. The check expects
             // CO8, from the same delta, to be absent, so nothing of the bundle is kept. Any
             // positive error count or -1 is accepted here.
             l ? r.DoSaveByAllDeltaForServer(b, n, m) : r.SaveByAllDeltaForServer(b, n, m);
         },
         1,
         "select count(*) from T_CHECKOUT where F_ID = 'CO8' or F_ID = 'R11' or F_ID in (select F_ID from "
         "T_RECEIVE where F_ID = 'R11') or F_ID in (select F_ID from T_CONSUME where F_ID = 'K11')",
         "0"},
        {"one table's delta (messages before the count)",
         [](TSynServerRule& r, bool l, db::TSqlConnection& db, std::int32_t& n, QString& m) {
             // SaveDataToServer takes the message before the count, unlike the other saves. The
             // lower-case table name "t_ticket" is accepted.
             const TPacketVariant d = NewRows(db, "T_TICKET", {{{"F_ID", "T9"}, {"F_CHECKOUTID", "CO9"}}});
             l ? r.DoSaveDataToServer(d, "t_ticket", m, n) : r.SaveDataToServer(d, "t_ticket", m, n);
         },
         0, "select count(*) from T_TICKET where F_ID = 'T9'", "1"},
        {"one table's delta into a table that remote calls may not write",
         [](TSynServerRule& r, bool l, db::TSqlConnection& db, std::int32_t& n, QString& m) {
             // The T_TICKET delta is aimed at T_COMPUTERLIST. The save must answer -1, and T8 must
             // not appear in T_TICKET.
             const TPacketVariant d = NewRows(db, "T_TICKET", {{{"F_ID", "T8"}}});
             l ? r.DoSaveDataToServer(d, "T_COMPUTERLIST", m, n)
               : r.SaveDataToServer(d, "T_COMPUTERLIST", m, n);
         },
         -1, "select count(*) from T_TICKET where F_ID = 'T8'", "0"},
        {"satisfaction delta",
         [](TSynServerRule& r, bool l, db::TSqlConnection& db, std::int32_t& n, QString& m) {
             // W9 is not a seeded consume worker, yet the row is saved (count "1").
             const TPacketVariant d =
                 NewRows(db, "T_WORKERSATISFIED", {{{"F_ID", "WS9"}, {"F_ConsumeWorkerID", "W9"}}});
             l ? r.DoSaveSatisfyDeltaForServer(d, n, m) : r.SaveSatisfyDeltaForServer(d, n, m);
         },
         0, "select count(*) from T_WORKERSATISFIED where F_ConsumeWorkerID = 'W9'", "1"},
        {"booking delta",
         [](TSynServerRule& r, bool l, db::TSqlConnection& db, std::int32_t& n, QString& m) {
             // D1 from the seed plus D9 make the expected total of 2.
             const TPacketVariant d = NewRows(db, "T_DESTINE", {{{"F_ID", "D9"}}});
             l ? r.DoSaveDetineDeltaForServer(d, n, m) : r.SaveDetineDeltaForServer(d, n, m);
         },
         0, "select count(*) from T_DESTINE", "2"},
        {"booking delta that fails",
         [](TSynServerRule& r, bool l, db::TSqlConnection& db, std::int32_t& n, QString& m) {
             // D1 collides with the seeded row. The check expects D8, from the same delta, to be
             // absent, so the failing delta leaves no row behind.
             const TPacketVariant d = NewRows(db, "T_DESTINE", {{{"F_ID", "D8"}}, {{"F_ID", "D1"}}});
             l ? r.DoSaveDetineDeltaForServer(d, n, m) : r.SaveDetineDeltaForServer(d, n, m);
         },
         1, "select count(*) from T_DESTINE where F_ID = 'D8'", "0"},
    };
    // The remote pass runs every case against headquarters, and the local pass then repeats them
    // on the shop database. Each database is changed only by its own pass, so expected counts such
    // as "2" bookings hold in both. Within a pass, cases build on each other: D9 is already saved
    // when the D8 case runs.
    for (const bool local : {false, true}) {
        db::TSqlConnection& db = local ? F->Shop() : F->Hq();
        for (const TSaveCase& c : cases) {
            SCOPED_TRACE(std::string(c.What) + (local ? " (local form)" : " (headquarters)"));
            TSynServerRule rule;
            // The values 99 and "stale" are set so that a save which leaves either output
            // untouched fails the checks below.
            std::int32_t errorCount = 99;
            QString message = "stale";
            c.Save(rule, local, db, errorCount, message);
            // For a case expected to fail, any positive error count is accepted, and so is -1, as
            // long as a message comes back.
            if (c.ExpectedCount > 0) {
                EXPECT_TRUE(errorCount > 0 || errorCount == -1) << errorCount;
                EXPECT_FALSE(message.isEmpty());
            } else {
                // Otherwise the count must match exactly, and the message must be empty on 0 and
                // non-empty on -1.
                EXPECT_EQ(errorCount, c.ExpectedCount) << message.toStdString();
                EXPECT_EQ(message.isEmpty(), c.ExpectedCount == 0) << message.toStdString();
            }
            EXPECT_EQ(db.SelectOne(c.Check).toString(), c.Expected);
        }
    }
}

// The cases form a sequence: each deletion's effect is checked by the lookup after it, on both
// databases. Deleting T1 leaves T2 for CO1. Deleting the consumes of R1 and R3 removes K1, K2 and
// K3, leaving K4. Deleting S1's queue leaves WQ3, whose shop is NULL, so a second S1 delete is
// false and the empty-shop delete is true. No card has a NULL shop, so the empty-shop card delete
// is false.
TEST_P(SynServerRuleBusinessHq, DeletesByKeyListAndShop) {
    RunCases({
        {BOTH(Show, DelDataByServerByTableByID, "T_TICKET", "F_ID", "T1"), "true"},
        {BOTH(Ids, GetDataForServerByTable, "T_TICKET", "F_CHECKOUTID", "CO1"), "T2"},
        // True also when nothing matched: the statement ran.
        {BOTH(Show, DelDataByServerByTableByID, "T_TICKET", "F_ID", "T1"), "true"},
        {BOTH(Show, DelDataByServerByTableByIDS, "T_CONSUME", "F_RECEIVEID", "'R1','R3'"), "true"},
        {BOTH(Ids, GetConsumeDataByServerForUpLoad, "'R1','R3','R9'"), "K4"},
        {BOTH(Show, DelDataByServerByTableByIDS, "T_CONSUME", "F_RECEIVEID", ""), "true"},
        {BOTH(Show, DeleteWorkerQueueDataByServer, "S1"), "true"},
        {BOTH(Ids, GetWorkerQueueDataByShopIDByServer, ""), "WQ3"},
        // False when no row matched.
        {BOTH(Show, DeleteWorkerQueueDataByServer, "S1"), "false"},
        {BOTH(Show, DeleteWorkerQueueDataByServer, ""), "true"},
        {BOTH(Show, DeleteSatisfyCardDataByServer, "S2"), "true"},
        {BOTH(Show, DeleteSatisfyCardDataByServer, "S2"), "false"},
        {BOTH(Show, DeleteSatisfyCardDataByServer, ""), "false"},
    });
    // Each case ran on both databases in turn: the local form on the shop's found the rows it deleted.
    EXPECT_EQ(F->HqValue("select count(*) from T_SATISFYCARD").toInt(), 1);
    // Both databases are left with SC1 alone, since SC2 was removed once from each.
    EXPECT_EQ(F->Shop().SelectOne("select count(*) from T_SATISFYCARD").toInt(), 1);
}

// A caller's query must be a single read-only statement; anything else is refused without touching
// data or spoiling the connection.
TEST_P(SynServerRuleBusinessHq, CallersQueryRunsReadOnlyAndAloneOrIsRefused) {
    TSynServerRule rule;
    // A plain select keeps its named columns in order.
    EXPECT_EQ(Columns(rule.LoadServerDataBySql("select F_ID, F_SHOPID from T_ROOM where F_SHOPID = 'S1'")),
              "F_ID,F_SHOPID: RM1|S1");
    // A leading WITH and a trailing semicolon are accepted. R4 to R7 are the receipts with no
    // checkout.
    EXPECT_EQ(Ids(rule.LoadServerDataBySql(
                  "with open_receipts as (select F_ID from T_RECEIVE where F_CHECKOUTID is null) "
                  "select F_ID from open_receipts;")),
              "R4,R5,R6,R7");
    EXPECT_EQ(Ids(rule.DoLoadServerDataBySql("select * from T_HANDBRAND")), "HB1,HB2") << "the local form";

    // A snapshot of T_ROOM is taken, to be compared after every refused statement has run.
    const QString before = F->HqRows("T_ROOM", "F_ID, F_STATE", "F_ID");
    const char* const refused[] = {
        "delete from T_ROOM",
        "update T_ROOM set F_STATE = 9",
        "select 1; delete from T_ROOM",
        "select F_ID from T_ROOM; select 1",
        "with gone as (delete from T_ROOM returning F_ID) select * from gone",
        "select * into T_ROOM2 from T_ROOM",
        "insert into T_ROOM (F_ID) select 'RZ'",
        "select setval('nuv_nothing', 1)",
        "select pg_advisory_lock(1)",
        "select set_config('statement_timeout', '0', false)",
        "select F_ID from T_ROOM where pg_sleep(1) is null",
        "select load_extension('libnothing')",
        "select F_ID from T_ROOM for update",  // passes the text check; the database refuses it
        "PRAGMA query_only = 0",
        "",
    };
    for (const char* sql : refused) {
        SCOPED_TRACE(sql);
        // A statement that runs without throwing fails the test. Any exception other than
        // EShowNuvException escapes the try and also fails it.
        try {
            rule.LoadServerDataBySql(QString::fromUtf8(sql));
            ADD_FAILURE() << "not refused";
        } catch (const EShowNuvException& e) {
            EXPECT_TRUE(e.Message().startsWith("远程错误:")) << e.Message().toStdString();
        }
    }
    // The comparison covers every row's ID and state in T_ROOM, so a partial write by any refused
    // statement would show.
    EXPECT_EQ(F->HqRows("T_ROOM", "F_ID, F_STATE", "F_ID"), before) << "nothing changed";
    // After the refusals the remote connection still answers. DeleteWorkerQueueDataByServer("S1")
    // then removes WQ1 and WQ2, leaving only WQ3, so writes work too.
    EXPECT_EQ(Ids(rule.LoadServerDataBySql("select F_ID from T_ROOM where F_ID = 'RM2'")), "RM2")
        << "the connection is usable and writable work is unaffected afterwards";
    rule.DeleteWorkerQueueDataByServer("S1");
    EXPECT_EQ(F->HqValue("select count(*) from T_WORKERQUEUE").toInt(), 1);

    // The limits, on the shop's SQLite database through the local pool: more rows than allowed is refused
    // whole; a statement past its time is stopped.
    EXPECT_THROW(CallerQueryPacket("select F_ID from T_ROOM", 2, 5000), db::EBadInput);
    EXPECT_EQ(CallerQueryPacket("select F_ID from T_ROOM", 3, 5000).RowCount(), 3);
    // ... and so is an answer larger than its bytes.
    EXPECT_THROW(CallerQueryPacket("select * from T_ROOM", 10, 5000, 100), db::EBadInput);
    EXPECT_EQ(CallerQueryPacket("select * from T_ROOM", 10, 5000, 100000).RowCount(), 3);
    // The recursive count to 200 million gets a 200 ms budget. It must throw, and the whole call
    // must end within 5 seconds, which shows the statement was cut off rather than run to its end.
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_ANY_THROW(
        CallerQueryPacket("with recursive c(x) as (select 1 union all select x + 1 from c where x < "
                          "200000000) select count(*) from c",
                          10, 200));
    EXPECT_LT(elapsed.elapsed(), 5000);
    // The second statement is caught as bad input, but "for update" reaches the database and comes
    // back as a database exception.
    EXPECT_THROW(CallerQueryPacket("select 1; delete from T_ROOM", 10, 5000), db::EBadInput);
    EXPECT_THROW(CallerQueryPacket("select F_ID from T_ROOM for update", 10, 5000), db::EDbException);
    // After the timeout and refusals, the local form still reads, and its delete of S2's card
    // still succeeds.
    EXPECT_EQ(Ids(rule.DoLoadServerDataBySql("select * from T_HANDBRAND")), "HB1,HB2") << "usable afterwards";
    EXPECT_TRUE(rule.DoDeleteSatisfyCardDataByServer("S2")) << "and writable again";

    // Every connection of the local pool, each held at once: none was switched to query_only, each
    // writes.
    TDBPool* pool = DBPool();
    ASSERT_NE(pool, nullptr);
    std::vector<TDBConnection*> all;
    // FreeCount is read once at the start, and the loop locks that many connections.
    for (int i = pool->FreeCount(); i > 0; --i) all.push_back(pool->Lock());
    ASSERT_GE(all.size(), 1U);
    for (TDBConnection* module : all) {
        ASSERT_NE(module, nullptr);
        // Each connection must report query_only as 0 and must apply an update. The no-op update
        // of RM1 affects one row.
        EXPECT_EQ(module->dbConn().SelectOne("PRAGMA query_only").toInt(), 0);
        EXPECT_EQ(module->dbConn().Exec("update T_ROOM set F_STATE = F_STATE where F_ID = 'RM1'"), 1);
    }
    // All locked connections are returned so the pool is whole for teardown.
    for (TDBConnection* module : all) pool->Unlock(module);
}

// The same financial months go into both databases. S1 has its own current month, M1. S2 has only
// M4, which is not current, so it gets the shop-less current month M3; so does the empty shop ID.
TEST_P(SynServerRuleBusinessHq, CurrentMonthOfTheShopOrOfAllShops) {
    for (db::TSqlConnection* db : {&F->Hq(), &F->Shop()}) {
        db->Exec(
            "insert into T_MONTHFINANCIAL (F_ID, F_NAME, F_SHOPID, F_IsCurMonth) values "
            "('M1', '2026年3月', 'S1', 1), ('M2', '2026年2月', 'S1', 0), ('M3', '共用3月', NULL, 1), "
            "('M4', '二店2月', 'S2', 0)");
    }
    TMonthRule rule;
    for (const bool local : {false, true}) {
        SCOPED_TRACE(local ? "local form" : "headquarters");
        const auto month = [&](const QString& aShop) {
            return local ? rule.DoGetCurMonth(aShop) : rule.GetCurMonth(aShop);
        };
        EXPECT_EQ(month("S1"), "2026年3月");
        EXPECT_EQ(month("S2"), "共用3月") << "no current month of its own: the shared one";
        EXPECT_EQ(month(""), "共用3月");
    }
    // Once headquarters has no current month without a shop, S2 gets an empty string rather than
    // an exception. Only the remote form is checked after this change.
    F->HqExec("update T_MONTHFINANCIAL set F_IsCurMonth = 0 where F_SHOPID is null");
    EXPECT_EQ(rule.GetCurMonth("S2"), "");
}

TEST_P(SynServerRuleBusinessHq, ReminderSources) {
    // The fake clock fixes "now" at 09:00 on 4 March 2026 for as long as useClock is in scope, so
    // the reminder methods that use today's date see that day.
    TFakeClock clock(QDateTime(QDate(2026, 3, 4), QTime(9, 0, 0)));
    TScopedClock useClock(clock);
    const char* const seed[] = {
        "insert into T_CREDIT (F_ID, F_CHECKOUTID, F_SHOPID, F_CREDITMONEY, F_GATHERING, F_DATETIME) values "
        "('CR2', 'CO2', 'S1', 100, 40, '2026-03-02 10:00:00'), ('CR3', 'CO2', 'S1', 50, 50, "
        "'2026-03-02 10:00:00')",
        "insert into T_CARDCHANGE (F_ID, F_SHOPID, F_DATETIME) values ('CC1', 'S1', '2026-03-01 10:00:00'), "
        "('CC2', 'S1', '2026-03-06 10:00:00'), ('CC3', 'S1', '2026-03-09 10:00:00')",
        "insert into T_MEMBERIDEA (F_ID, F_SHOPID, F_DATETIME, F_ISHANDLED) values "
        "('MI1', 'S1', '2026-03-02 10:00:00', 0), ('MI2', 'S1', '2026-03-02 10:00:00', 1)",
        "insert into T_WORKERLEAVE (F_ID, F_WORKERID, F_SHOPID, F_STARTDATE, F_ENDDATE) values "
        "('WL1', 'E1', 'S1', '2026-03-01', '2026-03-05'), ('WL2', 'E2', 'S1', '2026-03-01', '2026-03-20')",
        "update T_CLIENT set F_BIRTHDAY = NULL",
        "insert into T_CLIENT (F_AUTOID, F_ID, F_NAME, F_SHOPID, F_BIRTHDAY, F_LASTDATE, F_CONSUMETOTALTIME) "
        "values (1, 'C1', '甲', 'S1', '1990-03-05', '2026-01-10 10:00:00', 5), "
        "(2, 'C2', '乙', 'S1', '1985-12-30', '2026-02-10 10:00:00', 1), "
        "(3, 'C3', '丙', 'S2', '1990-03-05', '2026-01-10 10:00:00', 9)",
        "insert into T_CLIENTCOMMEMORATE (F_ID, F_CLIENTID, F_SHOPID, F_DATE) values ('CM1', 'C1', 'S1', "
        "'2020-03-06'), ('CM2', 'C2', 'S1', '2020-07-01')",
        "insert into T_CLIENTCARD (F_ID, F_CLIENTID, F_SHOPID, F_MATUREDATE) values ('CD1', 'C1', 'S1', "
        "'2026-03-10'), ('CD2', 'C2', 'S1', '2026-05-10')",
        "insert into T_CLIENTVISIT (F_ID, F_CLIENTID, F_SHOPID, F_NEXTDATE) values ('V1', 'C1', 'S1', "
        "'2026-03-05 15:00:00'), ('V2', 'C2', 'S1', '2026-03-06 15:00:00')",
        "insert into T_DYEBURN (F_ID, F_SHOPID, F_NEXTDATE) values ('DB1', 'S1', '2026-03-05 10:00:00')",
        "insert into T_EXPENSES (F_ID, F_SHOPID, F_PAYDATE, F_ISPAID) values ('EX1', 'S1', '2026-03-06', 0), "
        "('EX2', 'S1', '2026-03-06', 1), ('EX3', 'S1', '2026-04-06', 0)",
        "insert into T_SUPPLEMENT (F_ID, F_SHOPID, F_DATETIME) values ('SU1', 'S1', '2026-03-01 08:00:00'), "
        "('SU2', 'S1', '2026-03-03 08:30:00')",
        "insert into T_NOTICE (F_ID, F_SHOPID, F_TYPE, F_CONTENT, F_STARTDATETIME, F_ENDDATETIME) values "
        "('N1', 'S1', '公告', '本店通知', '2026-03-01 00:00:00', '2026-03-31 00:00:00'), "
        "('N2', NULL, '公告', '全店通知', '2026-03-02 00:00:00', '2026-03-31 00:00:00'), "
        "('N3', 'S2', '公告', '二店通知', '2026-03-01 00:00:00', '2026-03-31 00:00:00'), "
        "('N4', 'S1', '公告', '过期', '2026-01-01 00:00:00', '2026-02-01 00:00:00')",
        "insert into T_CLIENTPROMOTION (F_ID, F_SHOPID, F_STATE) values ('PR1', 'S1', 0), ('PR2', 'S1', 1)",
        "insert into T_MONTHFINANCIAL (F_ID, F_NAME, F_SHOPID, F_IsCurMonth) values ('M1', '2026-03', 'S1', "
        "1)",
        "insert into T_STORAGE (F_ID, F_SHOPID, F_MONTH, F_GOODSID, F_AMOUNT, F_MINAMOUNT) values "
        "('ST1', 'S1', '2026-03', 'G1', 1, 5), ('ST2', 'S1', '2026-03', 'G2', 9, 5), "
        "('ST3', 'S1', '2026-02', 'G1', 1, 5)",
        "insert into T_TALK (F_ID, F_SHOPID, F_AWOKEDATE) values ('TK1', 'S1', '2026-03-04'), "
        "('TK2', 'S1', '2026-03-10')",
        "insert into T_WORKER (F_ID, F_NAME, F_SHOPID, F_BIRTHDAY) values ('E1', '技师一', 'S1', "
        "'1995-03-04'), "
        "('E2', '技师二', 'S1', '1995-08-04')",
        "insert into T_WORKERCOMMEMORATE (F_ID, F_WORKERID, F_SHOPID, F_TYPE, F_DATE) values "
        "('WC1', 'E1', 'S1', '入职', '2020-03-04'), ('WC2', 'E2', 'S1', '入职', '2026-03-04'), "
        "('WC3', 'E2', 'S1', '生日', '2000-03-05')",
        "insert into T_WORKERDIMISSION (F_ID, F_WORKERID, F_SHOPID, F_DATE) values ('WD1', 'E3', 'S1', "
        "'2026-03-02')",
    };
    // These rows go only to headquarters, and only the remote forms are called below.
    for (const char* sql : seed) F->HqExec(QString::fromUtf8(sql));

    TSynServerRule rule;
    // CR2 still owes 60 of its 100. CR3 gathered all 50 of its 50 and is not expected.
    EXPECT_EQ(Ids(rule.LoadServerAwokeArrearageData("2026-03-01 00:00:00", "2026-03-04 23:59:59", "S1")),
              "CR2");
    // With 3 as the third argument, CC1 (1 March) and CC2 (6 March) are expected, but CC3 (9
    // March) is not.
    EXPECT_EQ(Ids(rule.LoadServerAwokeCardChangeData("2026-03-01 00:00:00", "2026-03-04 23:59:59", 3, "S1")),
              "CC1,CC2");
    // MI2 is marked handled and is left out.
    EXPECT_EQ(Ids(rule.LoadServerAwokeMemberIdeaData("2026-03-01 00:00:00", "2026-03-04 23:59:59", "S1")),
              "MI1");
    // With 3 as the argument, WL1, ending 5 March, is expected, and WL2, ending 20 March, is not.
    EXPECT_EQ(Ids(rule.LoadServerAwokeWorkerLeaveData(3, "S1")), "WL1");
    // C1's birthday of 5 March is in range. C3 shares it but belongs to S2, so the count is 1. The
    // earlier update cleared every existing client's birthday, so only these seeded clients can
    // match.
    EXPECT_EQ(rule.LoadServerAworkClientBirthdayData("03-01", "03-07", "", "", "S1"), 1);
    // The range 12-28 to 01-03 wraps past the year's end and still catches C2's birthday of 30
    // December.
    EXPECT_EQ(rule.LoadServerAworkClientBirthdayData("12-28", "01-03", "", "", "S1"), 1) << "across the year";
    // CM1, dated 6 March 2020, matches the range by month and day. CM2 in July does not.
    EXPECT_EQ(Ids(rule.LoadServerAworkClientCommemorateData("2026-03-04", "2026-03-10")), "CM1");
    // C1 (5 visits, last on 10 January) is expected with 3 as the last argument. C2 made a single
    // visit, and C3 belongs to S2.
    EXPECT_EQ(Ids(rule.LoadServerAworkClientConsumeCountData("2026-01-01 00:00:00", "2026-02-28 23:59:59",
                                                             "S1", 3)),
              "C1");
    // CD1 matures on 10 March, inside the month. CD2 matures in May.
    EXPECT_EQ(Ids(rule.LoadServerAworkClientMatureData("2026-03-01", "2026-03-31")), "CD1");
    EXPECT_EQ(rule.LoadServerAworkClientNotComeDaysData("2026-01-01 00:00:00", "2026-01-31 23:59:59", "S1"),
              1);
    // V1 is due on 5 March. V2 is due on the 6th.
    EXPECT_EQ(Ids(rule.LoadServerAworkClientVisitData("2026-03-05", "S1")), "V1");
    EXPECT_EQ(Ids(rule.LoadServerAworkDyeBurnData("S1", "2026-03-04 00:00:00", "2026-03-06 00:00:00")),
              "DB1");
    // Over 7 days, EX1 is unpaid and due 6 March. EX2 is already paid, and EX3 falls in April.
    EXPECT_EQ(Ids(rule.LoadServerAworkExpensesData("S1", 7)), "EX1");
    // The latest S1 checkout in the seed is CO7, at 10:00 on 5 March.
    EXPECT_EQ(rule.LoadServerAworkLastCheckOutDateTimeData("S1"), QDateTime(QDate(2026, 3, 5), QTime(10, 0)));
    // SU2 is the later of S1's two supplements. S2 has none, which gives an invalid QDateTime.
    EXPECT_EQ(rule.LoadServerAworkLastSupplementDateTimeData("S1"),
              QDateTime(QDate(2026, 3, 3), QTime(8, 30)));
    EXPECT_FALSE(rule.LoadServerAworkLastSupplementDateTimeData("S2").isValid()) << "none";
    // At 09:00 on 4 March, N2, which has no shop, and N1, S1's own, are both in force. They are
    // joined in that order by CRLF. N3 belongs to S2, and N4 has expired.
    EXPECT_EQ(rule.LoadServerAworkNoticeData("S1", "2026-03-04 09:00:00", "公告"), "全店通知\r\n本店通知");
    EXPECT_EQ(rule.LoadServerAworkPromotionData("S1"), 1);
    // S1's current month is 2026-03 through M1. ST1 holds 1 against a minimum of 5. ST2 holds 9.
    // ST3 is February's.
    EXPECT_EQ(Ids(rule.LoadServerAworkStorageLessData("S1")), "ST1");
    // TK1 falls on the fake today, and TK2 on 10 March is not expected with 3 as the argument.
    EXPECT_EQ(Ids(rule.LoadServerAworkTalkData("S1", 3)), "TK1");
    // E1 was born on 4 March and E2 in August, hence 1.
    EXPECT_EQ(rule.LoadServerAworkWorkerBirthdayData("03-04", "03-04", "", "", "S1"), 1);
    // All three worker dates fall on 4 or 5 March, whatever their year, so all three are returned.
    EXPECT_EQ(Ids(rule.LoadServerAworkWorkerCommemorateData("03-04", "03-05", "S1")), "WC1,WC2,WC3");
    EXPECT_EQ(Ids(rule.LoadServerAworkWorkerDimissionData("2026-03-01", "2026-03-04")), "WD1");
    EXPECT_EQ(rule.LoadServerAworkWorkerYearData("S1"), 1) << "entered in an earlier year, on this day";
}

// The low stock of the shop's current month: two remote calls (the month, then that month's stock) over one
// connection of the shop's remote pool, taken once and given back also when a call fails; the local form
// takes none.
TEST_P(SynServerRuleBusinessHq, StorageLessAsksForTheMonthAndItsStockOverOneConnection) {
    // Stock is kept at headquarters only; the shop gets the table for the local form.
    F->Shop().Exec(
        "create table T_STORAGE (F_ID varchar(40) not null primary key, F_SHOPID varchar(20), F_MONTH "
        "varchar(20), F_GOODSID varchar(40), F_AMOUNT float, F_MINAMOUNT float)");
    // The same months and stock go into both databases. S1's current month is 2026-03, and S2's is
    // 2026-02.
    for (db::TSqlConnection* db : {&F->Hq(), &F->Shop()}) {
        db->Exec(
            "insert into T_MONTHFINANCIAL (F_ID, F_NAME, F_SHOPID, F_IsCurMonth) values "
            "('M1', '2026-03', 'S1', 1), ('M2', '2026-02', 'S1', 0), ('M3', '2026-02', 'S2', 1)");
        db->Exec(
            "insert into T_STORAGE (F_ID, F_SHOPID, F_MONTH, F_GOODSID, F_AMOUNT, F_MINAMOUNT) values "
            "('ST1', 'S1', '2026-03', 'G1', 1, 5), ('ST2', 'S1', '2026-03', 'G2', 9, 5), "
            "('ST3', 'S1', '2026-02', 'G1', 1, 5), ('ST4', 'S2', '2026-02', 'G1', 0, 5), "
            "('ST5', 'S2', '2026-03', 'G1', 0, 5)");
    }
    // Only headquarters has this one: it tells whose answer came back.
    F->HqExec(
        "insert into T_STORAGE (F_ID, F_SHOPID, F_MONTH, F_GOODSID, F_AMOUNT, F_MINAMOUNT) values "
        "('ST6', 'S1', '2026-03', 'G3', 0, 2)");
    // The remote pool's LockCount and UsedCount show how many connections each call takes and
    // whether it gives them back.
    TDSConnectionPool& pool = F->RemotePool();
    TSynServerRule rule;
    struct TStep {
        const char* Shop;
        const char* Expected;
    };
    // S1 gets ST1 (1 below 5) and ST6 (0 below 2, present only at headquarters). S2, whose month
    // is 2026-02, gets ST4 but not its March row ST5. S9 has no current month, so the answer is
    // columns with no rows.
    for (const TStep& step : {TStep{"S1", "ST1,ST6"}, TStep{"S2", "ST4"}, TStep{"S9", "-"}}) {
        SCOPED_TRACE(step.Shop);
        const std::uint64_t before = pool.LockCount();
        EXPECT_EQ(Ids(rule.LoadServerAworkStorageLessData(step.Shop)), step.Expected);
        EXPECT_EQ(pool.LockCount(), before + 1) << "one connection taken for both calls";
        EXPECT_EQ(pool.UsedCount(), 0) << "and given back";
    }
    // Each call of its own takes a connection: what the shared one saves.
    const std::uint64_t before = pool.LockCount();
    // Asking for the month and the stock separately locks a connection for each call, so LockCount
    // rises by 2.
    const QString month = TMonthRule().GetCurMonth("S1");
    EXPECT_EQ(Ids(TStorageRule().GetAworkStorageMonth(month, "S1")), "ST1,ST6");
    EXPECT_EQ(pool.LockCount(), before + 2);

    // With RemoteMode off, the same call runs locally on the shop database: ST6 is missing, and no
    // remote connection is locked. RemoteMode is switched back on before the steps that follow,
    // which call headquarters again.
    Engine().RemoteMode = false;
    EXPECT_EQ(Ids(rule.LoadServerAworkStorageLessData("S1")), "ST1") << "the local form";
    EXPECT_EQ(pool.LockCount(), before + 2) << "no remote connection";
    Engine().RemoteMode = true;

    // Headquarters gone: the first call fails with the remote error and the connection still comes back.
    F->StopServer();
    EXPECT_THROW(rule.LoadServerAworkStorageLessData("S1"), EShowNuvException);
    EXPECT_EQ(pool.UsedCount(), 0);
}

// The statement each database receives for a caller's query, SQL Server's included (rendered, not run).
TEST(CallerQueryText, LimitsRowsInEachDialect) {
    const QString query =
        "with q as (select F_ID from T_ROOM where F_NAME <> 'top 5') select F_ID from q order "
        "by F_ID;";
    // For SQL Server the trailing semicolon is dropped and the rest is left as written, including
    // the 'top 5' inside the literal. The rendered text carries no row clause.
    EXPECT_EQ(db::TSqlDialect(db::TDriverKind::SqlServer)
                  .Render(CallerQueryText(query, 10, db::TDriverKind::SqlServer)),
              "with q as (select F_ID from T_ROOM where F_NAME <> 'top 5') select F_ID from q order by F_ID");
    for (const db::TDriverKind kind : {db::TDriverKind::SQLite, db::TDriverKind::PostgreSQL}) {
        // For SQLite and PostgreSQL the query, without its semicolon, is wrapped as a subselect
        // named nuv_caller_query. The closing parenthesis starts a new line.
        const QString rendered = db::TSqlDialect(kind).Render(CallerQueryText(query, 10, kind));
        EXPECT_TRUE(
            rendered.startsWith("select * from (with q as (select F_ID from T_ROOM where F_NAME <> "
                                "'top 5') select F_ID from q order by F_ID\n) nuv_caller_query"))
            << rendered.toStdString();
        // The limit of 10 is rendered as LIMIT 11: one row more than allowed is fetched, so a
        // result over the limit can be seen and refused.
        EXPECT_TRUE(rendered.trimmed().endsWith("LIMIT 11")) << rendered.toStdString();
    }
}

// Each instance is named by DriverTestName, so results show which database a failure came from.
INSTANTIATE_TEST_SUITE_P(Databases, SynServerRuleBusinessHq,
                         ::testing::Values(db::TDriverKind::SQLite, db::TDriverKind::PostgreSQL),
                         [](const auto& aInfo) { return std::string(DriverTestName(aInfo.param)); });

}  // namespace
}  // namespace nuv::test
