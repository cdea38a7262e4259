// Select results as packets and the delta applier on the shop and headquarters schemas, on SQLite and
// PostgreSQL: types and flags, both update modes with a concurrent change, multi-table rollback, the
// modify-log triggers.
#include <gtest/gtest.h>

#include "TestDatabase.h"
#include "platform/dataset/DataSetError.h"
#include "platform/dataset/DeltaBundle.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/dataset/PacketDump.h"
#include "platform/db/DeltaApplier.h"
#include "platform/db/SelectPacket.h"

using namespace nuv;
using namespace nuv::db;
using dataset::TCurrency;
using dataset::TFieldType;
using dataset::TMemDataSet;
using dataset::TValue;
using nuv::schema::TRole;
using nuv::test::TTestDatabase;

namespace {

// Parameterised fixture: every TEST_P below runs once per backend listed in the instantiation
// further down. SetUp builds a headquarters-schema test database and opens one connection, FConn.
// The helpers all go through that connection, so data inserted with AddGoods is what Load and
// Apply see.
class ApplyTest : public ::testing::TestWithParam<TDriverKind> {
  protected:
    void SetUp() override {
        // The backend check comes first, so nothing is created for a backend the run cannot use.
        NUV_REQUIRE_BACKEND(GetParam());
        FDb = std::make_unique<TTestDatabase>(GetParam());
        FDb->CreateSchema(TRole::Hq);
        FConn = FDb->Connect();
    }

    // The rows of a query as the dump writes them.
    QString Rows(const QString& aSql) { return dataset::DumpRows(SelectPacket(*FConn, aSql)); }

    // Inserts a goods row for shop 'S1' with bound parameters, leaving every other column to its
    // database default. The price travels as text: "88.5" comes back from the dump as 88.5.
    void AddGoods(const char* aId, const char* aName, const char* aPrice) {
        FConn->Exec("insert into T_GOODS (F_ID, F_NAME, F_SHOPID, F_PRICE) values (:id, :name, 'S1', :price)",
                    {{"id", aId}, {"name", aName}, {"price", aPrice}});
    }

    // Loads a query into a dataset, as the rules do before they edit.
    void Load(TMemDataSet& aDataSet, const QString& aSql) { aDataSet.SetData(SelectPacket(*FConn, aSql)); }

    // Runs one applier call inside a transaction of its own and commits only when no row failed.
    // On failure the TTransaction is destroyed uncommitted, which rolls it back. With aRaise true,
    // an EUpdateError leaves before Commit and the rollback happens the same way.
    TApplyResult Apply(const QString& aTable, const dataset::TDataPacket& aDelta, TUpdateMode aMode,
                       bool aRaise = false) {
        TApplyOptions options;
        options.Mode = aMode;
        options.RaiseOnError = aRaise;
        TDeltaApplier applier(*FConn);
        TTransaction tx(*FConn);
        const TApplyResult r = applier.Apply(aTable, aDelta, options);
        // A partial result, such as Failed 1 with Applied 0 under KeyOnly, is never committed
        // here; tests that want partial writes committed open their own transaction.
        if (r.Failed == 0) tx.Commit();
        return r;
    }

    // Members are destroyed in reverse order, so FConn closes before the database it points at is
    // torn down.
    std::unique_ptr<TTestDatabase> FDb;
    std::unique_ptr<TSqlConnection> FConn;
};

// Checks how SelectPacket maps catalogue columns to packet fields, and that values come back
// exactly.
TEST_P(ApplyTest, SelectGivesCatalogueTypesFlagsAndExactValues) {
    FConn->Exec(
        "insert into T_CLIENT (F_AUTOID, F_ID, F_NAME, F_CANCOSTMONEY, F_REBATE, F_FIRSTDATE, "
        "F_VerificationWord) "
        "values (17, 'C1', '张三', :money, 85.5, :first, 'W')",
        {{"money", "1234.5678"}, {"first", QDateTime(QDate(2026, 3, 1), QTime(10, 20, 30, 45))}});
    const dataset::TDataPacket p =
        SelectPacket(*FConn, "select * from t_client where F_ID = :id", {{"id", "C1"}});
    ASSERT_EQ(p.RowCount(), 1);
    const auto& fields = p.Fields();
    // Looks up a field definition by name; the lower-case lookup just below relies on IndexOfField
    // matching regardless of case.
    auto def = [&](const char* aName) {
        return fields[dataset::IndexOfField(fields, QString::fromLatin1(aName))];
    };
    // Canonical spelling, also where the database folds names (PostgreSQL).
    EXPECT_EQ(def("f_verificationword").Name, "F_VerificationWord");
    EXPECT_EQ(def("F_ID").DataType, TFieldType::String);
    EXPECT_EQ(def("F_ID").Size, 40);
    EXPECT_TRUE(def("F_ID").Key);
    EXPECT_TRUE(def("F_ID").Required);
    EXPECT_TRUE(def("F_NAME").Required);
    EXPECT_FALSE(def("F_CANCOSTMONEY").Required);  // NOT NULL, but the database fills its default
    EXPECT_FALSE(def("F_SHOPID").Required);
    EXPECT_EQ(def("F_AUTOID").DataType, TFieldType::Integer);
    EXPECT_EQ(def("F_CANCOSTMONEY").DataType, TFieldType::Currency);
    EXPECT_EQ(def("F_REBATE").DataType, TFieldType::Decimal);
    EXPECT_EQ(def("F_FIRSTDATE").DataType, TFieldType::DateTime);
    // Currency keeps four decimal places: 1234.5678 is 12345678 units.
    EXPECT_EQ(p.Value(0, u"F_CANCOSTMONEY").AsCurrency(), TCurrency::FromUnits(12345678));
    EXPECT_EQ(p.Value(0, u"F_REBATE").AsDecimal().ToString(), "85.5");
    // The 45 ms of the inserted time survive as ".045".
    EXPECT_EQ(p.Value(0, u"F_FIRSTDATE").AsDateTime().ToString(), "2026-03-01 10:20:30.045");
    EXPECT_EQ(p.Value(0, u"F_NAME").AsString(), "张三");
    EXPECT_TRUE(p.Value(0, u"F_LASTDATE").IsNull());
    // An empty result still carries its fields; a join's repeated name is told apart.
    EXPECT_EQ(SelectPacket(*FConn, "select * from T_CLIENT where 1 = 2").FieldCount(), fields.size());
    // Both selected columns are named F_ID; the two packet names must still differ after
    // upper-casing, or a later lookup by name would hit only one of them.
    const dataset::TDataPacket join = SelectPacket(
        *FConn, "select c.F_ID, m.F_ID from T_CLIENT c left join T_CHECKOUT m on m.F_CLIENTID = c.F_ID");
    ASSERT_EQ(join.FieldCount(), 2);
    EXPECT_NE(join.Fields()[0].Name.toUpper(), join.Fields()[1].Name.toUpper());
}

// One update (G1), one delete (G2) and one insert (G3) make up the delta, so Applied counts 3.
TEST_P(ApplyTest, AppliesInsertsUpdatesAndDeletesFromADataSet) {
    AddGoods("G1", "洗脚", "38");
    AddGoods("G2", "桑拿", "88.5");
    TMemDataSet ds;
    Load(ds, "select * from T_GOODS order by F_ID");
    ASSERT_TRUE(ds.Locate("F_ID", TValue("G1")));
    ds.Edit();
    ds.FieldByName("F_NAME").SetAsString("足疗");
    // 395000 units is 39.5, which the dump shows as F_PRICE=39.5.
    ds.FieldByName("F_PRICE").SetAsCurrency(TCurrency::FromUnits(395000));
    ds.Post();
    ASSERT_TRUE(ds.Locate("F_ID", TValue("G2")));
    ds.Delete();
    ds.Append();
    ds.FieldByName("F_ID").SetAsString("G3");
    ds.FieldByName("F_NAME").SetAsString("O'Brien");
    ds.Post();
    // The lower-case table name is accepted, so the applier resolves names regardless of case.
    const TApplyResult r = Apply("t_goods", ds.Delta(), TUpdateMode::WhereAll, true);
    EXPECT_EQ(r.Applied, 3);
    EXPECT_EQ(r.Failed, 0);
    EXPECT_EQ(
        Rows("select F_ID, F_NAME, F_PRICE, F_ISTIME from T_GOODS order by F_ID"),
        "F_ID='G1' F_NAME='足疗' F_PRICE=39.5 F_ISTIME=0\n"
        "F_ID='G3' F_NAME='O''Brien' F_PRICE=0 F_ISTIME=0");  // defaults filled for what the row left out
}

// Both rows are edited before the other connection changes G2, so the delta's original values for
// G2 no longer match the database.
TEST_P(ApplyTest, WhereAllRefusesAConcurrentChangeKeyOnlyOverwrites) {
    AddGoods("G1", "洗脚", "38");
    AddGoods("G2", "桑拿", "88");
    TMemDataSet ds;
    Load(ds, "select * from T_GOODS order by F_ID");
    for (const char* id : {"G1", "G2"}) {
        ASSERT_TRUE(ds.Locate("F_ID", TValue(id)));
        ds.Edit();
        ds.FieldByName("F_NAME").SetAsString(QStringLiteral("new ") + id);
        ds.Post();
    }
    // Someone else changes G2's price after we read it.
    auto other = FDb->Connect();
    // This runs on a second connection, outside any transaction of FConn, so G2's stored price is
    // 99 before Apply starts.
    other->Exec("update T_GOODS set F_PRICE = 99 where F_ID = 'G2'");

    // WhereAll matches on the read values, so G2's update finds no row and raises. G1's change is
    // inside the same transaction of the Apply helper and goes back with it.
    try {
        Apply("T_GOODS", ds.Delta(), TUpdateMode::WhereAll, true);
        FAIL() << "where all overwrote a concurrent change";
    } catch (const EUpdateError& e) {
        EXPECT_TRUE(e.Message().contains("G2")) << e.Message().toStdString();
    }
    // The transaction went back as a whole: G1 is untouched too.
    EXPECT_EQ(Rows("select F_ID, F_NAME, F_PRICE from T_GOODS order by F_ID"),
              "F_ID='G1' F_NAME='洗脚' F_PRICE=38\nF_ID='G2' F_NAME='桑拿' F_PRICE=99");

    // The same delta is applied again, so a failed Apply leaves the dataset's pending changes in
    // place. KeyOnly finds G2 by F_ID alone and writes only F_NAME, so the price 99 stays.
    const TApplyResult r = Apply("T_GOODS", ds.Delta(), TUpdateMode::KeyOnly);
    EXPECT_EQ(r.Failed, 0);
    // Key only writes the changed fields over the row found by its key; the other price stays.
    EXPECT_EQ(Rows("select F_ID, F_NAME, F_PRICE from T_GOODS order by F_ID"),
              "F_ID='G1' F_NAME='new G1' F_PRICE=38\nF_ID='G2' F_NAME='new G2' F_PRICE=99");

    // A row deleted meanwhile cannot be found by either mode; key only counts it and stops (no errors
    // allowed).
    ASSERT_TRUE(ds.Locate("F_ID", TValue("G1")));
    // Clears the pending changes already applied, so the next delta holds only the one edit of G1;
    // this is why Failed 1 and Applied 0 add up to that single row.
    ds.MergeChangeLog();
    ds.Edit();
    ds.FieldByName("F_NAME").SetAsString("again");
    ds.Post();
    other->Exec("delete from T_GOODS where F_ID = 'G1'");
    // Without RaiseOnError the missing row is reported in the result instead of thrown; because
    // Failed is not 0, the helper does not commit.
    const TApplyResult gone = Apply("T_GOODS", ds.Delta(), TUpdateMode::KeyOnly);
    EXPECT_EQ(gone.Failed, 1);
    EXPECT_EQ(gone.Applied, 0);
    EXPECT_FALSE(gone.FirstError.isEmpty());
}

// WhereAll must still find a row whose compared columns hold NULLs and a date-time, and must leave
// the memo column out of its match.
TEST_P(ApplyTest, WhereAllMatchesNullsAndDateTimesAndSkipsMemos) {
    FConn->Exec(
        "insert into T_CHECKOUT (F_ID, F_SHOPID, F_DATETIME, F_REMARK, F_GATHERING) values ('K1', NULL, :dt, "
        "NULL, "
        "12.5)",
        {{"dt", QDateTime(QDate(2026, 1, 5), QTime(21, 0, 0))}});
    FConn->Exec("insert into T_CONSUMECASEHISTORY (F_ID, F_CONTENT) values ('H1', 'old text')");
    // On SQLite the stored text now carries ".000" while the loaded value is the same instant; the
    // match must treat them as equal for Applied to be 1.
    if (GetParam() == TDriverKind::SQLite)  // another program wrote the time with milliseconds
        FConn->Exec("update T_CHECKOUT set F_DATETIME = '2026-01-05 21:00:00.000'");
    TMemDataSet k;
    Load(k, "select * from T_CHECKOUT");
    k.Edit();
    k.FieldByName("F_ISDATAUPLOAD").SetAsInteger(1);
    k.Post();
    EXPECT_EQ(Apply("T_CHECKOUT", k.Delta(), TUpdateMode::WhereAll, true).Applied, 1);
    EXPECT_EQ(FConn->SelectOne("select F_ISDATAUPLOAD from T_CHECKOUT").toInt(), 1);

    TMemDataSet h;
    Load(h, "select * from T_CONSUMECASEHISTORY");
    h.Edit();
    h.FieldByName("F_SHOPID").SetAsString("S1");
    h.Post();
    // The memo changes after loading; the update still applies and keeps 'edited meanwhile',
    // because F_CONTENT takes no part in the where clause and the delta did not change it.
    FConn->Exec("update T_CONSUMECASEHISTORY set F_CONTENT = 'edited meanwhile'");
    EXPECT_EQ(Apply("T_CONSUMECASEHISTORY", h.Delta(), TUpdateMode::WhereAll, true).Applied, 1);
    EXPECT_EQ(Rows("select F_ID, F_SHOPID, F_CONTENT from T_CONSUMECASEHISTORY"),
              "F_ID='H1' F_SHOPID='S1' F_CONTENT='edited meanwhile'");
}

// Each call is refused with EBadInput; the final count of 0 shows no statement reached the table
// first.
TEST_P(ApplyTest, RefusesUnknownTablesAndColumnsBeforeWriting) {
    // The third column name carries extra SQL text; the applier must reject it as an unknown
    // column rather than write it into a statement.
    dataset::TDataPacket delta({{"F_ID", TFieldType::String, 40},
                                {"F_NAME", TFieldType::String, 100},
                                {"F_PRICE; drop table T_GOODS", TFieldType::String, 10}},
                               dataset::TPacketKind::Delta);
    delta.AddInserted({"G1", "x", "1"});
    EXPECT_THROW(Apply("T_GOODS", delta, TUpdateMode::WhereAll), EBadInput);
    EXPECT_THROW(Apply("T_GOODS; drop table T_GOODS", delta, TUpdateMode::WhereAll), EBadInput);
    EXPECT_THROW(Apply("V_ReceiveCheckOut", delta, TUpdateMode::WhereAll), EBadInput);
    dataset::TDataPacket noKey({{"F_ID", TFieldType::String, 50}}, dataset::TPacketKind::Delta);
    noKey.AddDeleted({"X"});
    // KeyOnly needs a primary key to find rows, and T_AUTOID has none.
    EXPECT_THROW(Apply("T_AUTOID", noKey, TUpdateMode::KeyOnly),
                 EBadInput);  // no primary key to find rows by
    EXPECT_EQ(FConn->SelectOne("select count(*) from T_GOODS").toInt(), 0);
}

TEST_P(ApplyTest, BundleIsAppliedTableByTableAndRolledBackWhenOneFails) {
    AddGoods("G1", "洗脚", "38");
    TMemDataSet goods, shops, bundle;
    Load(goods, "select * from T_GOODS");
    goods.Append();
    goods.FieldByName("F_ID").SetAsString("G2");
    goods.FieldByName("F_NAME").SetAsString("桑拿");
    goods.Post();
    Load(shops, "select * from T_SHOP");
    shops.Append();
    shops.FieldByName("F_ID").SetAsString("S1");
    shops.FieldByName("F_NAME").SetAsString("一店");
    shops.Post();
    // The bundle receives T_SHOP before t_goods; the list passed to FromBundle decides the order
    // in which they are applied.
    dataset::CreateDeltaBundle(bundle);
    ASSERT_TRUE(dataset::AddTableDelta(bundle, "T_SHOP", shops));
    ASSERT_TRUE(dataset::AddTableDelta(bundle, "t_goods", goods));
    const dataset::TDataPacket packet = bundle.DataPacket();

    // In the order of the list, whatever the bundle's order; tables not in the bundle are skipped.
    const auto deltas = TDeltaApplier::FromBundle(packet, {"T_GOODS", "T_CLIENT", "T_SHOP"});
    ASSERT_EQ(deltas.size(), 2u);
    EXPECT_EQ(deltas[0].Table, "T_GOODS");
    EXPECT_EQ(deltas[1].Table, "T_SHOP");

    // The shop row exists already: the second table fails, the first one's insert goes back with it.
    FConn->Exec("insert into T_SHOP (F_ID, F_NAME) values ('S1', 'taken')");
    // ApplyAll runs its own transaction. With no raising, the shop's duplicate key is counted as
    // one failure and everything is rolled back: no transaction stays open and T_GOODS still has
    // only G1.
    TApplyOptions keyOnly;
    keyOnly.Mode = TUpdateMode::KeyOnly;
    TDeltaApplier applier(*FConn);
    const TApplyResult r = applier.ApplyAll(deltas, keyOnly);
    EXPECT_EQ(r.Failed, 1);
    EXPECT_FALSE(FConn->InTransaction());
    EXPECT_EQ(FConn->SelectOne("select count(*) from T_GOODS").toInt(), 1);
    // Only RaiseOnError is set; the same conflict now throws, and the goods count again shows the
    // rollback.
    TApplyOptions whereAll;
    whereAll.RaiseOnError = true;
    EXPECT_THROW(applier.ApplyAll(deltas, whereAll), EUpdateError);
    EXPECT_EQ(FConn->SelectOne("select count(*) from T_GOODS").toInt(), 1);

    FConn->Exec("delete from T_SHOP");
    // With the conflicting shop gone, one insert per table succeeds: Applied 2.
    EXPECT_EQ(applier.ApplyAll(deltas, whereAll).Applied, 2);
    EXPECT_EQ(FConn->SelectOne("select count(*) from T_GOODS").toInt(), 2);
    EXPECT_EQ(FConn->SelectOne("select F_NAME from T_SHOP").toString(), "一店");
}

// Expected log: F_SYSINDEX numbers every entry across tables (1 to 5), and F_UPDATEINDEX counts
// per table here. T_GOODS goes 1, 2, 3 through its add, key-changing update and delete; T_SYSTEM
// and T_RECEIVE each reach 1. The T_RECEIVE insert and update leave no entry, only its delete
// does.
TEST_P(ApplyTest, TriggersWriteTheModifyLog) {
    AddGoods("G1", "洗脚", "38");
    TMemDataSet ds;
    Load(ds, "select * from T_GOODS");
    ds.Edit();
    ds.FieldByName("F_ID").SetAsString("G9");  // a key change: the entry carries old and new key
    ds.FieldByName("F_SHOPID").SetAsString("S2");
    ds.Post();
    ASSERT_EQ(Apply("T_GOODS", ds.Delta(), TUpdateMode::WhereAll, true).Failed, 0);
    FConn->Exec("insert into T_SYSTEM (F_ID, F_VALUE) values ('ReConnectTime', '5')");
    FConn->Exec("insert into T_RECEIVE (F_ID, F_SHOPID) values ('R1', 'S1')");  // receipts: deletions only
    FConn->Exec("update T_RECEIVE set F_REMARK = 'x'");
    FConn->Exec("delete from T_RECEIVE");
    FConn->Exec("delete from T_GOODS");
    EXPECT_EQ(
        Rows("select F_SYSINDEX, F_TABLENAME, F_PK, F_VALUE, F_UPDATEINDEX, F_TYPE, F_SHOPID, F_OLDVALUE, "
             "F_OLDSHOPID from T_MODIFYLOG order by F_SYSINDEX"),
        "F_SYSINDEX=1 F_TABLENAME='T_GOODS' F_PK='F_ID' F_VALUE='G1' F_UPDATEINDEX=1 F_TYPE='ADD' "
        "F_SHOPID='S1' F_OLDVALUE=NULL F_OLDSHOPID=NULL\n"
        "F_SYSINDEX=2 F_TABLENAME='T_GOODS' F_PK='F_ID' F_VALUE='G9' F_UPDATEINDEX=2 F_TYPE='UPDATE' "
        "F_SHOPID='S2' F_OLDVALUE='G1' F_OLDSHOPID='S1'\n"
        "F_SYSINDEX=3 F_TABLENAME='T_SYSTEM' F_PK='F_ID' F_VALUE='ReConnectTime' F_UPDATEINDEX=1 "
        "F_TYPE='ADD' "
        "F_SHOPID=NULL F_OLDVALUE=NULL F_OLDSHOPID=NULL\n"
        "F_SYSINDEX=4 F_TABLENAME='T_RECEIVE' F_PK='F_ID' F_VALUE='R1' F_UPDATEINDEX=1 F_TYPE='DELETE' "
        "F_SHOPID='S1' F_OLDVALUE=NULL F_OLDSHOPID=NULL\n"
        "F_SYSINDEX=5 F_TABLENAME='T_GOODS' F_PK='F_ID' F_VALUE='G9' F_UPDATEINDEX=3 F_TYPE='DELETE' "
        "F_SHOPID='S2' F_OLDVALUE=NULL F_OLDSHOPID=NULL");
    // A rolled-back change leaves no entry and uses up no number.
    {
        // Destroyed without Commit, so G5's insert and its log entry roll back. G6 then takes
        // F_SYSINDEX 6, right after the 5 already written.
        TTransaction tx(*FConn);
        AddGoods("G5", "x", "1");
    }
    AddGoods("G6", "y", "1");
    EXPECT_EQ(FConn->SelectOne("select max(F_SYSINDEX) from T_MODIFYLOG").toInt(), 6);
    // Checkouts are not base data: no entry.
    FConn->Exec("insert into T_CHECKOUT (F_ID) values ('K1')");
    EXPECT_EQ(FConn->SelectOne("select count(*) from T_MODIFYLOG").toInt(), 6);
}

// A shop-role database on its own: attendance adds and updates and receipt deletions are logged,
// goods inserts are not.
TEST_P(ApplyTest, ShopDatabaseLogsAttendanceAndReceiptDeletions) {
    TTestDatabase shop(GetParam());
    shop.CreateSchema(TRole::Shop);
    auto conn = shop.Connect();
    conn->Exec("insert into T_ATTENDANCE (F_ID, F_SHOPID, F_WORKERID) values ('A1', 'S1', 'W1')");
    conn->Exec("update T_ATTENDANCE set F_TYPE = 'in'");
    conn->Exec("insert into T_RECEIVE (F_ID, F_SHOPID) values ('R1', 'S1')");
    conn->Exec("delete from T_RECEIVE");
    conn->Exec(
        "insert into T_GOODS (F_ID, F_NAME) values ('G1', 'x')");  // base data is not logged in the shop
    EXPECT_EQ(dataset::DumpRows(SelectPacket(
                  *conn,
                  "select F_TABLENAME, F_VALUE, F_UPDATEINDEX, F_TYPE from T_MODIFYLOG order by F_SYSINDEX")),
              "F_TABLENAME='T_ATTENDANCE' F_VALUE='A1' F_UPDATEINDEX=1 F_TYPE='ADD'\n"
              "F_TABLENAME='T_ATTENDANCE' F_VALUE='A1' F_UPDATEINDEX=2 F_TYPE='UPDATE'\n"
              "F_TABLENAME='T_RECEIVE' F_VALUE='R1' F_UPDATEINDEX=1 F_TYPE='DELETE'");
    // The catalogue refuses to build over an existing database.
    EXPECT_THROW(shop.CreateSchema(TRole::Shop), EBadInput);
}

// Both rows hold the same values, so a WhereAll update of one would match two. The applier raises
// instead, and both rows keep F_UPDATEINDEX 5.
TEST_P(ApplyTest, AChangeThatWouldHitSeveralRowsFailsInsteadOfWritingThemAll) {
    // T_SYN_BUSINESS has no primary key; two equal rows cannot be told apart by their values.
    FConn->Exec(
        "insert into T_SYN_BUSINESS (F_TABLENAME, F_UPDATEINDEX) values ('T_RECEIVE', 5), "
        "('T_RECEIVE', 5)");
    TMemDataSet ds;
    Load(ds, "select * from T_SYN_BUSINESS");
    ds.First();
    ds.Edit();
    ds.FieldByName("F_UPDATEINDEX").SetAsInteger(6);
    ds.Post();
    EXPECT_THROW(Apply("T_SYN_BUSINESS", ds.Delta(), TUpdateMode::WhereAll, true), EUpdateError);
    EXPECT_EQ(Rows("select F_UPDATEINDEX from T_SYN_BUSINESS"), "F_UPDATEINDEX=5\nF_UPDATEINDEX=5");
}

// G07 already exists, so one of the 300 inserted ids collides.
TEST_P(ApplyTest, AFailingRowInALongInsertRunIsFoundAndTheOthersStand) {
    AddGoods("G07", "taken", "1");
    dataset::TDataPacket delta = SelectPacket(*FConn, "select F_ID, F_NAME from T_GOODS where 1 = 2");
    // Rebuilds the empty select as a Delta packet with the same field definitions, so the inserts
    // carry the catalogue's field types.
    delta = dataset::TDataPacket(delta.Fields(), dataset::TPacketKind::Delta);
    // arg pads to at least two digits: 7 gives "G07", which collides; 100 gives "G100".
    for (int i = 1; i <= 300; ++i) delta.AddInserted({QStringLiteral("G%1").arg(i, 2, 10, QChar(u'0')), "x"});

    try {
        // With RaiseOnError the failing row is named in the message and the whole run rolls back,
        // leaving only the original G07.
        Apply("T_GOODS", delta, TUpdateMode::WhereAll, true);
        FAIL() << "a duplicate key was accepted";
    } catch (const EUpdateError& e) {
        EXPECT_TRUE(e.Message().contains("F_ID=G07")) << e.Message().toStdString();
    }
    EXPECT_EQ(FConn->SelectOne("select count(*) from T_GOODS").toInt(), 1);

    // Counting every failure: the one row fails, the other 299 are written.
    TApplyOptions countAll;
    countAll.Mode = TUpdateMode::KeyOnly;
    // -1 lets every row be tried instead of stopping at the first error, so all 300 inserts run.
    countAll.MaxErrors = -1;
    TDeltaApplier applier(*FConn);
    // Unlike the Apply helper, this transaction is committed despite Failed 1. The 299 good rows
    // stand beside the existing G07, for 300 in all, and G07 keeps the name "taken".
    TTransaction tx(*FConn);
    const TApplyResult r = applier.Apply("T_GOODS", delta, countAll);
    tx.Commit();
    EXPECT_EQ(r.Failed, 1);
    EXPECT_EQ(r.Applied, 299);
    EXPECT_EQ(FConn->SelectOne("select count(*) from T_GOODS").toInt(), 300);
    EXPECT_EQ(FConn->SelectOne("select F_NAME from T_GOODS where F_ID = 'G07'").toString(), "taken");
}

// Each backend becomes its own test instance, named by KindName.
INSTANTIATE_TEST_SUITE_P(Backends, ApplyTest, ::testing::Values(TDriverKind::SQLite, TDriverKind::PostgreSQL),
                         [](const auto& aInfo) { return test::KindName(aInfo.param); });

// Only SQLite stores text past the declared length; such a row must still be readable.
TEST(SqliteSelect, ATextLongerThanItsColumnWidensTheFieldInsteadOfFailingTheRead) {
    // SQLite only: 30 characters go into the 20-wide F_NAME, and the read must widen the packet
    // field's Size to 30 instead of cutting the text or failing.
    TTestDatabase db(TDriverKind::SQLite);
    db.CreateSchema(TRole::Shop);
    auto conn = db.Connect();
    const QString longName = QString(30, u'长');
    conn->Exec("insert into T_SHOP (F_ID, F_NAME) values ('S1', :n)",
               {{"n", longName}});  // F_NAME is 20 wide
    const dataset::TDataPacket p = SelectPacket(*conn, "select * from T_SHOP");
    EXPECT_EQ(p.Value(0, u"F_NAME").AsString(), longName);
    EXPECT_EQ(p.Fields()[dataset::IndexOfField(p.Fields(), u"F_NAME")].Size, 30);
}

}  // namespace
