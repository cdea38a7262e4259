// Every database helper operation on a real SQLite file and a real PostgreSQL database: results,
// messages, transactions, both update modes and the delta bundle.
#include "FakeClock.h"
#include "ShopDbTest.h"
#include "TestEngine.h"
#include "data/DBHelperUnt.h"
#include "platform/dataset/DeltaBundle.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/db/DbError.h"
#include "util/NuvClock.h"

namespace nuv {
namespace {

using dataset::TMemDataSet;
using test::TShopDbTest;

// Delete is expected to leave exactly this text when its statement matches no row, so it must
// match the helper's wording character for character.
const QString NotThere = QStringLiteral("您选择的记录已不存在，请检查！");

// Each case starts from T_HA rows A1 (qty 1) and A2 (qty 2) and one T_HB row B1. Every count, sum
// and name asserted below is derived from this seed.
class DBHelper : public TShopDbTest {
  protected:
    void SetUp() override {
        TShopDbTest::SetUp();
        // Stops before the seed inserts when the base setup failed or skipped the case.
        if (HasFailure() || IsSkipped()) return;
        FShop->Exec("insert into T_HA (F_ID, F_NAME, F_QTY) values ('A1', 'one', 1)");
        FShop->Exec("insert into T_HA (F_ID, F_NAME, F_QTY) values ('A2', 'two', 2)");
        FShop->Exec("insert into T_HB (F_ID, F_REMARK) values ('B1', 'first')");
    }

    // The table's rows in a dataset, ready for edits whose change log becomes a delta.
    void Load(TMemDataSet& aCds, const QString& aTable) {
        // Ordering by F_ID puts A1 first and A2 next, which the edits' First/Next/Prior steps rely
        // on.
        TDBHelperRule::Select("select * from " + aTable + " order by F_ID", {}, {}, aCds);
    }
    // Reads go through the fixture's own connection, not the helper, so assertions see what
    // actually reached the database.
    QString Text(const QString& aSql) { return FShop->Value(aSql).toString(); }
    int Count(const QString& aTable) { return FShop->Value("select count(*) from " + aTable).toInt(); }
};

// Select returns the rows and field metadata together; F_ID comes back flagged as a key field.
TEST_P(DBHelper, SelectGivesTheWholeResultAndNothingOnError) {
    const TPacketVariant rows = TDBHelperRule::Select(nullptr, "select * from T_HA order by F_ID");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->RowCount(), 2);
    EXPECT_EQ(rows->Value(1, u"F_NAME").AsString(), "two");
    const int key = rows->FieldIndex(u"F_ID");
    ASSERT_GE(key, 0);
    EXPECT_TRUE(rows->Fields()[key].Key);

    // The value holds a quote and a semicolon. Bound as a parameter it is stored and matched as
    // plain data, so exactly one row (A3) is found.
    FShop->Exec("insert into T_HA (F_ID, F_NAME, F_QTY) values ('A3', :N, 3)",
                {{"N", "O'Brien; drop table T_HA"}});
    const TPacketVariant bound = TDBHelperRule::Select(
        nullptr, "select F_ID from T_HA where F_NAME = :F_NAME", {"F_NAME"}, {"O'Brien; drop table T_HA"});
    ASSERT_TRUE(bound);
    ASSERT_EQ(bound->RowCount(), 1);
    EXPECT_EQ(bound->Value(0, 0).AsString(), "A3");

    // An empty result still gives a packet with T_HA's three columns; only an error gives an empty
    // variant.
    const TPacketVariant empty = TDBHelperRule::Select(nullptr, "select * from T_HA where 1 = 2");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->RowCount(), 0);
    EXPECT_EQ(empty->FieldCount(), 3);

    EXPECT_FALSE(TDBHelperRule::Select(nullptr, "select * from T_NOSUCHTABLE"));
}

TEST_P(DBHelper, SelectIntoADatasetAndSelectOnePassErrorsOn) {
    TMemDataSet cds;
    // Only A2 has F_QTY above 1, hence one record.
    TDBHelperRule::Select("select * from T_HA where F_QTY > :F_QTY", {"F_QTY"}, {1}, cds);
    EXPECT_TRUE(cds.Active());
    EXPECT_EQ(cds.RecordCount(), 1);
    // This dataset overload throws on error instead of returning nothing.
    EXPECT_THROW(TDBHelperRule::Select("select * from T_NOSUCHTABLE", {}, {}, cds), ENuvException);

    // The fixed clock lets the DateTime default for a missing value be compared exactly with
    // clock.Now().
    TFakeClock clock(QDateTime(QDate(2026, 2, 3), QTime(4, 5, 6)));
    TScopedClock useClock(clock);
    EXPECT_EQ(
        TDBHelperRule::SelectOne(nullptr, "select F_QTY from T_HA where F_ID = 'A2'", {}, {}, rt::Integer)
            .toInt(),
        2);
    // The value SelectOne must give for each return type when there is no row or the value is
    // null.
    struct TCase {
        int ReturnType;
        QVariant Expected;
    };
    const TCase cases[] = {
        {rt::Integer, QVariant(0)},
        {rt::String, QVariant(QString())},
        {rt::DateTime, QVariant(clock.Now())},
        {rt::Float, QVariant(0.0)},
    };
    // No row and a null value must give the same defaults for every type.
    for (const QString& sql : {QString("select F_QTY from T_HA where F_ID = 'none'"),  // no row
                               QString("select null from T_HA where F_ID = 'A1'")}) {  // a null value
        for (const TCase& c : cases) {
            const QVariant value = TDBHelperRule::SelectOne(nullptr, sql, {}, {}, c.ReturnType);
            EXPECT_EQ(value, c.Expected) << sql.toStdString() << " type " << c.ReturnType;
        }
        // rt::Null yields a valid but null variant, unlike the invalid one for the unassigned code
        // 5.
        const QVariant null = TDBHelperRule::SelectOne(nullptr, sql, {}, {}, rt::Null);
        EXPECT_TRUE(null.isValid() && null.isNull());
        EXPECT_FALSE(TDBHelperRule::SelectOne(nullptr, sql, {}, {}, 5).isValid());  // unassigned
    }
    EXPECT_THROW(TDBHelperRule::SelectOne(nullptr, "select F_NOPE from T_HA", {}, {}, rt::Integer),
                 ENuvException);
    EXPECT_EQ(FPool->UsedCount(), 0);  // the module went back despite the error
}

// Update returns the affected row count: 1 for A1, 2 without a where clause, 0 when nothing
// matches.
TEST_P(DBHelper, UpdateReportsRowsOrMinusOneWithTheMessage) {
    EXPECT_EQ(TDBHelperRule::Update(nullptr, "update T_HA set F_NAME = :F_NAME where F_ID = :F_ID",
                                    {"F_NAME", "F_ID"}, {"it's", "A1"}),
              1);
    EXPECT_EQ(Text("select F_NAME from T_HA where F_ID = 'A1'"), "it's");
    EXPECT_EQ(TDBHelperRule::Update(nullptr, "update T_HA set F_QTY = 0", {}, {}), 2);
    EXPECT_EQ(TDBHelperRule::Update(nullptr, "update T_HA set F_QTY = 0 where F_ID = 'none'", {}, {}), 0);

    // The message starts non-empty to show that Update overwrites it both on failure and on
    // success.
    QString message = "stale";
    const QString bad = "update T_NOSUCHTABLE set F_QTY = 1";
    EXPECT_EQ(TDBHelperRule::Update(nullptr, bad, {}, {}, message), -1);
    EXPECT_TRUE(message.startsWith("Error: ")) << message.toStdString();
    // The failure text is CRLF-separated and ends with the SQL text and a stack-trace heading with
    // nothing after it.
    EXPECT_TRUE(message.endsWith("\r\nSQLTEXT: " + bad + "\r\nStack trace:\r\n")) << message.toStdString();
    EXPECT_EQ(TDBHelperRule::Update(nullptr, "update T_HA set F_QTY = 2", {}, {}, message), 2);
    // A successful call clears the message.
    EXPECT_TRUE(message.isEmpty());
}

TEST_P(DBHelper, UpdateListSumsRowsInOneTransaction) {
    // The empty statement adds nothing: 1 row plus 2 rows gives 3. The final sum 12 is both rows
    // at 6.
    EXPECT_EQ(TDBHelperRule::Update(nullptr, QStringList{"update T_HA set F_QTY = 5 where F_ID = 'A1'", "",
                                                         "update T_HA set F_QTY = 6"}),
              3);
    EXPECT_EQ(FShop->Value("select sum(F_QTY) from T_HA").toInt(), 12);

    // A failure in any statement gives -1 rather than a partial count.
    EXPECT_EQ(TDBHelperRule::Update(
                  nullptr, QStringList{"update T_HA set F_QTY = 7", "update T_NOSUCHTABLE set X = 1"}),
              -1);
    EXPECT_EQ(FShop->Value("select sum(F_QTY) from T_HA").toInt(), 12);  // the first statement rolled back
}

// Success is reported as 1, not a row count. The semicolon inside 'a;b' does not split the insert,
// otherwise the script would fail and return -1.
TEST_P(DBHelper, ScriptRunsWhollyOrNotAtAll) {
    QString error = "stale";
    EXPECT_EQ(TDBHelperRule::UpdateByScript(nullptr,
                                            "insert into T_HB (F_ID, F_REMARK) values ('B2', 'a;b');\n"
                                            "update T_HB set F_REMARK = 'second' where F_ID = 'B1';\n",
                                            error),
              1);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(Count("T_HB"), 2);

    // B1 already exists, so the second insert fails.
    EXPECT_EQ(TDBHelperRule::UpdateByScript(nullptr,
                                            "insert into T_HB (F_ID, F_REMARK) values ('B3', 'x');\n"
                                            "insert into T_HB (F_ID, F_REMARK) values ('B1', 'duplicate');\n",
                                            error),
              -1);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(Count("T_HB"), 2);  // B3 rolled back with the failing statement
}

// Three outcomes are told apart: 1 with an empty message, 0 with the fixed not-there text, and -1
// with a different error text.
TEST_P(DBHelper, DeleteTellsAMissingRowApart) {
    QString message;
    EXPECT_EQ(TDBHelperRule::Delete(nullptr, "delete from T_HA where F_ID = 'A1'", message), 1);
    EXPECT_TRUE(message.isEmpty());
    EXPECT_EQ(TDBHelperRule::Delete(nullptr, "delete from T_HA where F_ID = 'A1'", message), 0);
    EXPECT_EQ(message, NotThere);
    EXPECT_EQ(TDBHelperRule::Delete(nullptr, "delete from T_NOSUCHTABLE", message), -1);
    EXPECT_FALSE(message.isEmpty());
    EXPECT_NE(message, NotThere);
}

// A1 is renamed, A9 appended and A2 deleted, so T_HA ends with 2 rows. T_HB's std::nullopt delta
// is passed over.
TEST_P(DBHelper, SaveAppliesOneDeltaPerTableAndSkipsNullDeltas) {
    TMemDataSet ha;
    Load(ha, "T_HA");
    ha.First();
    ha.Edit();
    ha.FieldByName(u"F_NAME").SetAsString("uno");
    ha.Post();
    ha.Append();
    ha.FieldByName(u"F_ID").SetAsString("A9");
    ha.FieldByName(u"F_QTY").SetAsInteger(9);
    ha.Post();
    ha.Last();
    ha.Prior();  // A2
    ha.Delete();

    int errorCount = 7;
    QString message = "stale";
    // Success returns 0 and resets both errorCount (from 7) and message (from "stale").
    EXPECT_EQ(TDBHelperRule::Save({"T_HA", "T_HB"}, {ha.Delta(), std::nullopt}, errorCount, message), 0);
    EXPECT_EQ(errorCount, 0);
    EXPECT_TRUE(message.isEmpty());
    EXPECT_EQ(Text("select F_NAME from T_HA where F_ID = 'A1'"), "uno");
    EXPECT_EQ(FShop->Value("select F_QTY from T_HA where F_ID = 'A9'").toInt(), 9);
    EXPECT_EQ(Count("T_HA"), 2);
}

// The delta stored as "t_hb" is still applied to T_HB, so names are matched regardless of case.
// T_NOTINBUNDLE has no delta and is passed over without error. T_UNLISTED is in the bundle but not
// in the list, so its B3 is ignored.
TEST_P(DBHelper, SaveOfABundleAppliesTheListedTablesInListOrder) {
    TMemDataSet ha;
    Load(ha, "T_HA");
    ha.First();
    ha.Edit();
    ha.FieldByName(u"F_QTY").SetAsInteger(100);
    ha.Post();
    TMemDataSet hb;
    Load(hb, "T_HB");
    hb.AppendRecord({"B2", "bundled"});
    TMemDataSet other;
    Load(other, "T_HB");
    other.AppendRecord({"B3", "not listed"});

    TMemDataSet bundle;
    dataset::CreateDeltaBundle(bundle);
    dataset::AddTableDelta(bundle, "t_hb", hb);
    dataset::AddTableDelta(bundle, "T_HA", ha);
    dataset::AddTableDelta(bundle, "T_UNLISTED", other);

    int errorCount = 7;
    QString message;
    // One bundle packet carries the deltas for all listed tables.
    EXPECT_EQ(TDBHelperRule::Save(nullptr, {"T_HA", "T_NOTINBUNDLE", "T_HB"}, {bundle.DataPacket()},
                                  errorCount, message),
              0);
    EXPECT_EQ(FShop->Value("select F_QTY from T_HA where F_ID = 'A1'").toInt(), 100);
    EXPECT_EQ(Text("select F_REMARK from T_HB where F_ID = 'B2'"), "bundled");
    EXPECT_EQ(Count("T_HB"), 2);  // the unlisted row's B3 was skipped
}

// Three names against two deltas gives -1, sets errorCount to -1 and writes nothing. An empty name
// or delta list returns errorCount unchanged (7).
TEST_P(DBHelper, SaveWithMismatchedOrEmptyListsDoesNothing) {
    TMemDataSet hb;
    Load(hb, "T_HB");
    hb.AppendRecord({"B2", "x"});
    const dataset::TDataPacket delta = hb.Delta();

    int errorCount = 7;
    QString message;
    EXPECT_EQ(TDBHelperRule::Save({"T_HB", "T_HA", "T_HB"}, {delta, delta}, errorCount, message), -1);
    EXPECT_EQ(errorCount, -1);
    EXPECT_EQ(Count("T_HB"), 1);

    errorCount = 7;
    EXPECT_EQ(TDBHelperRule::Save({}, {delta}, errorCount, message), 7);
    EXPECT_EQ(TDBHelperRule::SaveWhereKeyOnly(nullptr, {"T_HB"}, {}, errorCount, message), 7);
    EXPECT_EQ(Count("T_HB"), 1);
}

// Save refuses the row because its F_QTY no longer matches the loaded value, so A1 keeps "one".
// Key-only finds the row by F_ID and writes "mine" anyway.
TEST_P(DBHelper, WhereAllRefusesAConcurrentChangeWhileKeyOnlyOverwritesIt) {
    TMemDataSet ha;
    Load(ha, "T_HA");
    ha.First();
    ha.Edit();
    ha.FieldByName(u"F_NAME").SetAsString("mine");
    ha.Post();
    const dataset::TDataPacket delta = ha.Delta();
    FShop->Exec("update T_HA set F_QTY = 99 where F_ID = 'A1'");  // another program changed the row meanwhile

    int errorCount = 0;
    QString message;
    EXPECT_EQ(TDBHelperRule::Save(nullptr, {"T_HA"}, {delta}, errorCount, message), -1);
    EXPECT_FALSE(message.isEmpty());
    EXPECT_EQ(Text("select F_NAME from T_HA where F_ID = 'A1'"), "one");

    EXPECT_EQ(TDBHelperRule::SaveWhereKeyOnly(nullptr, {"T_HA"}, {delta}, errorCount, message), 0);
    EXPECT_TRUE(message.isEmpty());
    EXPECT_EQ(Text("select F_NAME from T_HA where F_ID = 'A1'"), "mine");
}

// A1 is edited and A2 deleted locally, while A2 is already gone in the database. Key-only counts
// the missing row as one error, returns 1 and rolls back A1's change as well.
TEST_P(DBHelper, KeyOnlyCountsARowItCannotFindAndRollsBackTheRest) {
    TMemDataSet ha;
    Load(ha, "T_HA");
    ha.First();
    ha.Edit();
    ha.FieldByName(u"F_NAME").SetAsString("changed");
    ha.Post();
    ha.Next();
    ha.Delete();  // A2
    FShop->Exec("delete from T_HA where F_ID = 'A2'");

    int errorCount = 0;
    QString message;
    EXPECT_EQ(TDBHelperRule::SaveWhereKeyOnly(nullptr, {"T_HA"}, {ha.Delta()}, errorCount, message), 1);
    EXPECT_EQ(errorCount, 1);
    EXPECT_EQ(Text("select F_NAME from T_HA where F_ID = 'A1'"), "one");
}

// T_HB's delta holds a valid B7 and a duplicate B1. In both modes neither table may keep any
// change.
TEST_P(DBHelper, FailingTableRollsBackTheWholeMultiTableSave) {
    TMemDataSet ha;
    Load(ha, "T_HA");
    ha.First();
    ha.Edit();
    ha.FieldByName(u"F_NAME").SetAsString("first table");
    ha.Post();
    TMemDataSet hb;
    Load(hb, "T_HB");
    hb.AppendRecord({"B7", "fine"});
    hb.AppendRecord({"B1", "duplicate key"});
    TMemDataSet bundle;
    dataset::CreateDeltaBundle(bundle);
    dataset::AddTableDelta(bundle, "T_HA", ha);
    dataset::AddTableDelta(bundle, "T_HB", hb);

    for (const bool keyOnly : {false, true}) {
        int errorCount = 0;
        QString message;
        const int result =
            keyOnly
                ? TDBHelperRule::SaveWhereKeyOnly(nullptr, {"T_HA", "T_HB"}, {bundle.DataPacket()},
                                                  errorCount, message)
                : TDBHelperRule::Save(nullptr, {"T_HA", "T_HB"}, {bundle.DataPacket()}, errorCount, message);
        // Where-all raises the row error (-1); key-only counts the row. Either way the message names the
        // row, although both rows went in one INSERT (on PostgreSQL).
        EXPECT_EQ(result, keyOnly ? 1 : -1);
        EXPECT_TRUE(message.contains("F_ID=B1")) << message.toStdString();
        EXPECT_EQ(Text("select F_NAME from T_HA where F_ID = 'A1'"), "one");
        EXPECT_EQ(Count("T_HB"), 1);
    }
    // The connection that served the failed saves saves again.
    TMemDataSet more;
    Load(more, "T_HB");
    more.AppendRecord({"B8", "fine"});
    more.AppendRecord({"B9", "fine too"});
    int errorCount = -1;
    QString message;
    EXPECT_EQ(TDBHelperRule::Save(nullptr, {"T_HB"}, {more.Delta()}, errorCount, message), 0)
        << message.toStdString();
    EXPECT_EQ(Count("T_HB"), 3);
}

// The first call gives one mode for two tables and gets -1. In the second, key-only overwrites A1
// despite the concurrent change, while geUpdate for T_HB leaves B5 unsaved.
TEST_P(DBHelper, CustomSaveChoosesTheModePerTable) {
    TMemDataSet ha;
    Load(ha, "T_HA");
    ha.First();
    ha.Edit();
    ha.FieldByName(u"F_NAME").SetAsString("custom");
    ha.Post();
    TMemDataSet hb;
    Load(hb, "T_HB");
    hb.AppendRecord({"B5", "skipped"});
    FShop->Exec("update T_HA set F_QTY = 50 where F_ID = 'A1'");  // where-all would refuse this row

    int errorCount = 7;
    QString message;
    EXPECT_EQ(TDBHelperRule::CustomSave(nullptr, {"T_HA", "T_HB"}, {ha.Delta(), hb.Delta()},
                                        {TGEType::geSave}, errorCount, message),
              -1);
    EXPECT_EQ(
        TDBHelperRule::CustomSave(nullptr, {"T_HA", "T_HB"}, {ha.Delta(), hb.Delta()},
                                  {TGEType::geSaveWhereKeyOnly, TGEType::geUpdate}, errorCount, message),
        0);
    EXPECT_EQ(Text("select F_NAME from T_HA where F_ID = 'A1'"), "custom");
    EXPECT_EQ(Count("T_HB"), 1);
}

// Data is attached only to the geSave steps, including the one given std::nullopt. The delta
// passed with geOnlyDelete is not stored, and the geSaveWhereKeyOnly delete leaves T_HA's rows in
// place.
TEST_P(DBHelper, GeneralExecuteRunsABatchInOneTransaction) {
    TMemDataSet hb;
    Load(hb, "T_HB");
    hb.AppendRecord({"B2", "from delta"});
    const dataset::TDataPacket delta = hb.Delta();

    TDynamicGETypeArray ops;
    QStringList texts;
    TDynamicPacketArray data;
    TDBHelperRule::AddGeneralStruct("update T_HA set F_QTY = 10 where F_ID = 'A1'", TGEType::geUpdate,
                                    std::nullopt, ops, texts, data);
    TDBHelperRule::AddGeneralStruct("select * from T_HB where 1=0", TGEType::geSave, delta, ops, texts, data);
    TDBHelperRule::AddGeneralStruct("select * from T_HB where 1=0", TGEType::geSave, std::nullopt, ops, texts,
                                    data);
    TDBHelperRule::AddGeneralStruct("delete from T_HA where F_ID = 'none'", TGEType::geOnlyDelete, delta, ops,
                                    texts, data);
    TDBHelperRule::AddGeneralStruct("delete from T_HA", TGEType::geSaveWhereKeyOnly, std::nullopt, ops, texts,
                                    data);
    ASSERT_EQ(ops.size(), 5u);
    ASSERT_EQ(data.size(), 2u);  // only the geSave steps carry data

    int errorCount = 7;
    QString message = "stale";
    EXPECT_EQ(TDBHelperRule::GeneralExecute(nullptr, ops, texts, data, errorCount, message), 0);
    EXPECT_TRUE(message.isEmpty());
    EXPECT_EQ(FShop->Value("select F_QTY from T_HA where F_ID = 'A1'").toInt(), 10);
    EXPECT_EQ(Text("select F_REMARK from T_HB where F_ID = 'B2'"), "from delta");
    EXPECT_EQ(Count("T_HA"), 2);  // the step above 6 was skipped
}

// The batch rolls back as a whole: both T_HA rows stay with qty sum 3 and T_HB gets no B2. The
// result is -1, yet the message is cleared rather than filled.
TEST_P(DBHelper, GeneralExecuteStepThatMustAffectRowsRollsBackSilently) {
    TMemDataSet hb;
    Load(hb, "T_HB");
    hb.AppendRecord({"B2", "never"});
    const TDynamicGETypeArray ops{TGEType::geOnlyUpdate, TGEType::geSave, TGEType::geUpdate,
                                  TGEType::geOnlyDelete};
    const QStringList texts{"update T_HA set F_QTY = 42", "select * from T_HB where 1 = 0",
                            "update T_HA set F_QTY = 1 where F_ID = 'none'", "delete from T_HA"};
    int errorCount = 7;
    QString message = "stale";
    EXPECT_EQ(TDBHelperRule::GeneralExecute(nullptr, ops, texts, {hb.Delta()}, errorCount, message), -1);
    EXPECT_TRUE(message.isEmpty());
    EXPECT_EQ(Count("T_HB"), 1);
    EXPECT_EQ(Count("T_HA"), 2);
    EXPECT_EQ(FShop->Value("select sum(F_QTY) from T_HA").toInt(), 3);

    // A geSave step with no data fails with the fixed parameter message, and the update before it
    // is not applied.
    EXPECT_EQ(TDBHelperRule::GeneralExecute(nullptr, {TGEType::geOnlyUpdate, TGEType::geSave},
                                            {"update T_HA set F_QTY = 42", "select * from T_HB where 1 = 0"},
                                            {}, errorCount, message),
              -1);
    EXPECT_EQ(message, "参数传递错误~！！");
    EXPECT_EQ(FShop->Value("select sum(F_QTY) from T_HA").toInt(), 3);

    errorCount = 7;
    // An empty batch returns errorCount unchanged.
    EXPECT_EQ(TDBHelperRule::GeneralExecute(nullptr, {}, {}, {}, errorCount, message), 7);

    // A SQL error, unlike the silent rollback, leaves a non-empty message.
    EXPECT_EQ(TDBHelperRule::GeneralExecute(nullptr, {TGEType::geOnlyUpdate},
                                            {"update T_NOSUCHTABLE set X = 1"}, {}, errorCount, message),
              -1);
    EXPECT_FALSE(message.isEmpty());
}

// On SQLite, ExecProc gives -1. On PostgreSQL it returns the function's result, here 2+3=5, or -1
// for a missing function. CheckSQLExecIsError returns true for the statement that runs.
TEST_P(DBHelper, StoredProceduresAndStatementChecks) {
    if (GetParam() == db::TDriverKind::SQLite) {
        EXPECT_EQ(TDBHelperRule::ExecProc(nullptr, "P_ANY", {"a"}, {1}), -1);
    } else {
        FShop->Side().ExecNative(
            "create function p_nuv_add(a integer, b integer) returns integer language sql as 'select a + b'");
        EXPECT_EQ(TDBHelperRule::ExecProc(nullptr, "p_nuv_add", {"a", "b"}, {2, 3}), 5);
        EXPECT_EQ(TDBHelperRule::ExecProc(nullptr, "p_nuv_missing", {"a"}, {1}), -1);
    }
    EXPECT_TRUE(TDBHelperRule::CheckSQLExecIsError(nullptr, "select * from T_HA"));
    EXPECT_FALSE(TDBHelperRule::CheckSQLExecIsError(nullptr, "select * from T_NOSUCHTABLE"));
}

// With no local pool, Select gives an empty packet, Update/Delete/Save give -1 and SelectOne
// throws; the seeded rows stay.
TEST_P(DBHelper, WithoutAModuleEveryOperationGivesUp) {
    Engine().SetLocalPool(nullptr);
    int errorCount = 0;
    QString message;
    EXPECT_FALSE(TDBHelperRule::Select(nullptr, "select * from T_HA"));
    EXPECT_EQ(TDBHelperRule::Update(nullptr, "update T_HA set F_QTY = 0", {}, {}), -1);
    EXPECT_EQ(TDBHelperRule::Delete(nullptr, "delete from T_HA", message), -1);
    EXPECT_EQ(TDBHelperRule::Save(nullptr, {"T_HA"}, {std::nullopt}, errorCount, message), -1);
    EXPECT_THROW(TDBHelperRule::SelectOne(nullptr, "select 1", {}, {}, rt::Integer), ENuvException);
    EXPECT_EQ(Count("T_HA"), 2);
}

NUV_INSTANTIATE_ON_DATABASES(DBHelper);

}  // namespace
}  // namespace nuv
