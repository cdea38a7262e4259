// The in-memory dataset: change log, state machine, fields, locate, filter, index, merge and empty.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "TestPackets.h"
#include "platform/dataset/DataSetError.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/dataset/PacketDump.h"

using namespace nuv::dataset;

namespace {

// F_ID is a required, 10-wide key string; F_STATE and F_NAME may be null.
TFieldDefs ReceiptFields() {
    TFieldDef id("F_ID", TFieldType::String, 10, true);
    id.Key = true;
    return {id, TFieldDef("F_STATE", TFieldType::Integer), TFieldDef("F_NAME", TFieldType::String, 20)};
}

// A dataset opened on rows A1 and B2, with nothing in its change log.
void LoadAB(TMemDataSet& aDs) {
    // Loading through SetData makes A1 and B2 originals, so later edits show up as MODIFY or
    // DELETE entries rather than INSERT.
    TDataPacket p(ReceiptFields());
    p.AddRow({"A1", 0, "a"});
    p.AddRow({"B2", 0, TValue()});
    aDs.SetData(std::move(p));
}

// Goes through FieldByName, so it throws for an unknown name or when the dataset is not in Edit or
// Insert state.
void Set(TMemDataSet& aDs, const char* aField, const TValue& aValue) {
    aDs.FieldByName(aField).SetValue(aValue);
}

// Walks from First to Eof, so it moves the cursor and lists only the rows the filter lets through,
// in index order.
QStringList Ids(TMemDataSet& aDs) {
    QStringList ids;
    for (aDs.First(); !aDs.Eof(); aDs.Next()) ids << aDs.FieldByName("F_ID").AsString();
    return ids;
}

}  // namespace

// Each case starts from a fresh LoadAB dataset and compares the dumped delta. Several steps on one
// row fold into a single net change against the loaded original.
TEST(MemDataSetTest, ChangeSequencesGiveTheExactDelta) {
    struct Case {
        const char* Name;
        std::function<void(TMemDataSet&)> Steps;
        const char* Delta;
    };
    const Case cases[] = {
        {"insert",
         [](TMemDataSet& d) {
             // AppendRecord fills fields in order, so the omitted F_NAME comes out NULL.
             d.AppendRecord({"C3", 1});
         },
         "INSERT F_ID='C3' F_STATE=1 F_NAME=NULL"},
        {"insert then edit stays one insert",
         [](TMemDataSet& d) {
             d.AppendRecord({"C3", 1});
             d.Edit();
             Set(d, "F_STATE", 2);
             d.Post();
         },
         "INSERT F_ID='C3' F_STATE=2 F_NAME=NULL"},
        {"insert then delete vanishes",
         [](TMemDataSet& d) {
             d.AppendRecord({"C3", 1});
             // After AppendRecord the cursor is on C3, so Delete removes it; an insert deleted
             // again leaves nothing in the log.
             d.Delete();
         },
         ""},
        {"edit",
         [](TMemDataSet& d) {
             // After SetData the cursor rests on the first row, A1, which is why every edit case
             // here changes A1.
             d.Edit();
             Set(d, "F_STATE", 5);
             d.Post();
         },
         "MODIFY F_ID='A1' F_STATE=0->5 F_NAME='a'"},
        {"edit twice keeps the first original",
         [](TMemDataSet& d) {
             // The delta shows 0->6: the loaded 0 is kept as the original and the intermediate 5
             // leaves no trace.
             for (int v : {5, 6}) {
                 d.Edit();
                 Set(d, "F_STATE", v);
                 d.Post();
             }
         },
         "MODIFY F_ID='A1' F_STATE=0->6 F_NAME='a'"},
        {"edit back to the original is no change",
         [](TMemDataSet& d) {
             // Setting F_STATE back to 0 makes the row equal its original again, so its log entry
             // disappears.
             for (int v : {5, 0}) {
                 d.Edit();
                 Set(d, "F_STATE", v);
                 d.Post();
             }
         },
         ""},
        {"post without a change is no change",
         [](TMemDataSet& d) {
             // Posting F_STATE with the value it already holds, 0, logs nothing.
             d.Edit();
             Set(d, "F_STATE", 0);
             d.Post();
         },
         ""},
        {"cancelled edit",
         [](TMemDataSet& d) {
             d.Edit();
             Set(d, "F_STATE", 9);
             d.Cancel();
         },
         ""},
        {"edit then delete deletes the original",
         [](TMemDataSet& d) {
             // The DELETE carries F_NAME='a', the loaded value, not the posted 'x'.
             d.Edit();
             Set(d, "F_NAME", "x");
             d.Post();
             d.Delete();
         },
         "DELETE F_ID='A1' F_STATE=0 F_NAME='a'"},
        {"delete then insert of the same key keeps that order",
         [](TMemDataSet& d) {
             // Last moves to B2. Deleting it and appending a new B2 logs two entries in that order
             // instead of merging them into a MODIFY.
             d.Last();
             d.Delete();
             d.AppendRecord({"B2", 7});
         },
         "DELETE F_ID='B2' F_STATE=0 F_NAME=NULL\nINSERT F_ID='B2' F_STATE=7 F_NAME=NULL"},
        {"key moved away then reused",
         [](TMemDataSet& d) {
             // Renaming A1 to A9 is a MODIFY of the key. The later A1 append is a separate INSERT,
             // not a revival of the old row.
             d.Edit();
             Set(d, "F_ID", "A9");
             d.Post();
             d.AppendRecord({"A1", 1});
         },
         "MODIFY F_ID='A1'->'A9' F_STATE=0 F_NAME='a'\nINSERT F_ID='A1' F_STATE=1 F_NAME=NULL"},
        {"set to null",
         [](TMemDataSet& d) {
             d.Edit();
             // Clear sets the field to null, which the delta shows as 'a'->NULL.
             d.FieldByName("F_NAME").Clear();
             d.Post();
         },
         "MODIFY F_ID='A1' F_STATE=0 F_NAME='a'->NULL"},
    };
    for (const Case& c : cases) {
        TMemDataSet ds("cdsReceive");
        LoadAB(ds);
        c.Steps(ds);
        const QString delta = DumpDelta(ds);
        EXPECT_EQ(delta, QString::fromUtf8(c.Delta)) << c.Name;
        // Each line of a delta is one change, so the count is the newline count plus one, or 0 for
        // an empty delta. For example, the delete-then-insert case has one newline and a
        // ChangeCount of 2.
        EXPECT_EQ(ds.ChangeCount(), delta.isEmpty() ? 0 : int(delta.count(u'\n')) + 1) << c.Name;
        // The delta survives its binary form unchanged.
        EXPECT_EQ(DumpRows(TDataPacket::Decode(ds.Delta().Encode())), delta) << c.Name;
    }
}

TEST(MemDataSetTest, EditingFollowsTheStateMachine) {
    TMemDataSet ds("cds");
    // A dataset that was never opened refuses Edit.
    EXPECT_THROW(ds.Edit(), EDataSetError);  // closed
    LoadAB(ds);
    EXPECT_EQ(ds.State(), TDataSetState::Browse);
    EXPECT_THROW(Set(ds, "F_STATE", 1), EDataSetError);  // not editing

    ds.Edit();
    EXPECT_EQ(ds.State(), TDataSetState::Edit);
    Set(ds, "F_STATE", 3);
    EXPECT_EQ(ds.FieldByName("F_STATE").AsInteger(), 3);  // the pending value is visible
    // Next posts the pending edit before moving, so the state returns to Browse and the log holds
    // one change.
    ds.Next();                                            // moving posts
    EXPECT_EQ(ds.State(), TDataSetState::Browse);
    EXPECT_EQ(ds.ChangeCount(), 1);

    ds.Append();
    Set(ds, "F_ID", "C3");
    ds.Append();  // a second Append posts the first
    EXPECT_EQ(ds.RecordCount(), 3);
    // The second Append's row is still unposted, so Delete only discards it; A1, B2 and C3 remain.
    ds.Delete();  // Delete while inserting only cancels
    EXPECT_EQ(ds.RecordCount(), 3);
    EXPECT_EQ(ds.State(), TDataSetState::Browse);

    // Edit on an empty dataset starts an insert.
    TMemDataSet empty;
    empty.SetFieldDefs(ReceiptFields());
    empty.CreateDataSet();
    // Edit finds no row to change here and enters Insert instead; Cancel then leaves the dataset
    // empty.
    empty.Edit();
    EXPECT_EQ(empty.State(), TDataSetState::Insert);
    empty.Cancel();
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_TRUE(empty.FieldByName("F_ID").IsNull());  // an empty dataset reads as null
    EXPECT_THROW(empty.Delete(), EDataSetError);
}

// Default expressions are applied on Append: "0" and "1" become integers, and a quoted string has
// its doubled quote collapsed, giving It's ours.
TEST(MemDataSetTest, RequiredFieldsAndDefaultExpressions) {
    TFieldDefs shop = {TFieldDef("F_ID", TFieldType::String, 10, true),
                       TFieldDef("F_NAME", TFieldType::String, 20, true),
                       TFieldDef("F_CANVIP", TFieldType::SmallInt, 0, true),
                       TFieldDef("F_GENERALGOODS", TFieldType::SmallInt),
                       TFieldDef("F_CARDIDPREFIX", TFieldType::String, 1),
                       TFieldDef("F_TITLE", TFieldType::String, 50)};
    shop[2].DefaultExpression = "0";
    shop[3].DefaultExpression = "1";
    shop[5].DefaultExpression = "'It''s ours'";
    TMemDataSet ds("cdsShop");
    ds.SetFieldDefs(shop);
    ds.CreateDataSet();
    ds.Append();
    EXPECT_EQ(ds.FieldByName("F_CANVIP").AsInteger(), 0);
    EXPECT_EQ(ds.FieldByName("F_GENERALGOODS").AsInteger(), 1);
    EXPECT_EQ(ds.FieldByName("F_TITLE").AsString(), "It's ours");
    Set(ds, "F_ID", "001");
    try {
        // Post checks required fields. F_NAME is required and has no default, so the post fails
        // with a message naming the dataset and the field.
        ds.Post();
        FAIL() << "posted without F_NAME";
    } catch (const EDataSetError& e) {
        EXPECT_EQ(e.Message(), "cdsShop: Field 'F_NAME' must have a value");
    }
    EXPECT_EQ(ds.State(), TDataSetState::Insert);  // nothing lost: the row can still be completed
    // F_CARDIDPREFIX is 1 wide, so the two-character "AB" is rejected when it is set rather than
    // at Post. The next line shows that the width counts characters.
    EXPECT_THROW(Set(ds, "F_CARDIDPREFIX", "AB"), EDataSetError);
    Set(ds, "F_CARDIDPREFIX", "长");  // one character, three UTF-8 bytes
    Set(ds, "F_NAME", "一号店");
    ds.Post();
    EXPECT_EQ(DumpDelta(ds),
              "INSERT F_ID='001' F_NAME='一号店' F_CANVIP=0 F_GENERALGOODS=1 F_CARDIDPREFIX='长' "
              "F_TITLE='It''s ours'");

    // A default that cannot be read as an Integer makes Append throw.
    TFieldDef bad("F_X", TFieldType::Integer);
    bad.DefaultExpression = "abc";
    TMemDataSet broken("cdsBroken");
    broken.SetFieldDefs({bad});
    broken.CreateDataSet();
    EXPECT_THROW(broken.Append(), EDataSetError);
}

TEST(MemDataSetTest, FieldNamesAreCaseInsensitiveEverywhere) {
    TMemDataSet ds("cds");
    LoadAB(ds);
    EXPECT_EQ(&ds.FieldByName("f_id"), &ds.FieldByName("F_ID"));
    EXPECT_EQ(ds.FindField(u"F_Name")->FieldName(), "F_NAME");
    EXPECT_EQ(ds.FindField("F_MISSING"), nullptr);
    // Locate, SetFilter and SetIndexFieldNames all accept lower-case field names.
    EXPECT_TRUE(ds.Locate("f_id", "B2"));
    ds.SetFilter("f_state = 0 AND f_name IS NOT NULL");
    ds.SetFiltered(true);
    EXPECT_EQ(Ids(ds), QStringList{"A1"});
    ds.SetFiltered(false);
    // Ordering by f_name puts B2, whose name is null, before A1 with 'a'.
    ds.SetIndexFieldNames("f_name");
    EXPECT_EQ(Ids(ds), (QStringList{"B2", "A1"}));
    try {
        ds.FieldByName("F_NOPE");
        FAIL();
    } catch (const EDataSetError& e) {
        EXPECT_EQ(e.Message(), "cds: Field 'F_NOPE' not found");
    }
}

TEST(MemDataSetTest, CursorMovesLikeTheUsualDataset) {
    TMemDataSet ds;
    LoadAB(ds);
    ds.AppendRecord({"C3", 0});
    ds.First();
    EXPECT_TRUE(ds.Bof());
    EXPECT_FALSE(ds.Eof());
    EXPECT_EQ(ds.RecNo(), 1);
    // Prior on the first row keeps the cursor there with Bof set.
    ds.Prior();
    EXPECT_TRUE(ds.Bof());
    EXPECT_EQ(ds.RecNo(), 1);
    // Last sets Eof while the cursor is still on the real row C3. A further Next leaves RecNo at
    // 3.
    ds.Last();
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(ds.FieldByName("F_ID").AsString(), "C3");
    ds.Next();
    EXPECT_EQ(ds.RecNo(), 3);
    ds.SetRecNo(2);
    EXPECT_EQ(ds.FieldByName("F_ID").AsString(), "B2");
    // Record numbers run from 1 to RecordCount, so 4 is past the three rows.
    EXPECT_THROW(ds.SetRecNo(4), EDataSetError);

    // Deleting while walking: the next row moves up; deleting the last row ends the walk.
    for (ds.First(); !ds.Eof();) {
        // Next is called only when a row is kept; after Delete the following row is already
        // current.
        if (ds.FieldByName("F_ID").AsString() != "B2")
            ds.Delete();
        else
            ds.Next();
    }
    EXPECT_EQ(Ids(ds), QStringList{"B2"});

    // Insert places the new row before the current one.
    ds.First();
    ds.Insert();
    Set(ds, "F_ID", "A0");
    ds.Post();
    EXPECT_EQ(Ids(ds), (QStringList{"A0", "B2"}));
    // DataPacket stores rows in insert position: A0 is row 0, not appended at the end.
    EXPECT_EQ(ds.DataPacket().Value(0, "F_ID").AsString(), "A0");
}

TEST(MemDataSetTest, LocateFindsByOneOrSeveralFieldsThroughItsIndex) {
    TMemDataSet ds;
    LoadAB(ds);
    ds.AppendRecord({"c3", 2, "Zed"});
    ds.AppendRecord({"D4", 2, "zed"});

    EXPECT_TRUE(ds.Locate("F_ID", "B2"));
    EXPECT_EQ(ds.RecNo(), 2);
    // The row holds "c3", so an exact search for "C3" fails.
    EXPECT_FALSE(ds.Locate("F_ID", "C3"));  // exact by default
    EXPECT_EQ(ds.RecNo(), 2);               // cursor unchanged when not found
    EXPECT_TRUE(ds.Locate("F_ID", "C3", {.CaseInsensitive = true}));
    EXPECT_EQ(ds.FieldByName("F_ID").AsString(), "c3");
    // Several fields are named with semicolons, with one value per field in the same order.
    EXPECT_TRUE(ds.Locate("F_STATE;F_NAME", std::vector<TValue>{2, "zed"}));
    EXPECT_EQ(ds.FieldByName("F_ID").AsString(), "D4");
    EXPECT_TRUE(ds.Locate("F_STATE", "2"));              // the value is converted to the field's type
    EXPECT_EQ(ds.FieldByName("F_ID").AsString(), "c3");  // the first of several matches
    // Numbers of other kinds are looked for by value, not rounded into the field's type.
    EXPECT_TRUE(ds.Locate("F_STATE", TValue(*TDecimal::Parse("2.000"))));
    EXPECT_EQ(ds.FieldByName("F_ID").AsString(), "c3");
    EXPECT_TRUE(ds.Locate("F_STATE", TValue(TCurrency::FromInteger(2))));
    EXPECT_TRUE(ds.Locate("F_STATE", TValue(2.0)));
    EXPECT_FALSE(ds.Locate("F_STATE", TValue(*TDecimal::Parse("2.5"))));
    // Neither 2.0000001 nor Decimal 2.5 equals the integer 2, so both searches fail instead of
    // rounding to a match.
    EXPECT_FALSE(ds.Locate("F_STATE", TValue(2.0000001)));
    EXPECT_TRUE(ds.Locate("F_NAME", TValue()));  // null matches null
    EXPECT_EQ(ds.FieldByName("F_ID").AsString(), "B2");
    // "two" cannot be converted to Integer, so Locate throws rather than returning false. A value
    // list shorter than the field list throws as well.
    EXPECT_THROW(ds.Locate("F_STATE", "two"), EDataSetError);
    EXPECT_THROW(ds.Locate("F_STATE;F_NAME", std::vector<TValue>{2}), EDataSetError);

    // The hash index follows edits, deletes and inserts.
    ASSERT_TRUE(ds.Locate("F_ID", "A1"));
    ds.Edit();
    Set(ds, "F_ID", "A9");
    ds.Post();
    EXPECT_FALSE(ds.Locate("F_ID", "A1"));
    EXPECT_TRUE(ds.Locate("F_ID", "A9"));
    ds.Delete();
    EXPECT_FALSE(ds.Locate("F_ID", "A9"));
    ds.AppendRecord({"A1", 0});
    EXPECT_TRUE(ds.Locate("F_ID", "A1"));
    // The re-appended A1 is the last row, so its RecNo equals RecordCount.
    EXPECT_EQ(ds.RecNo(), ds.RecordCount());

    // With an index the first match is the first in index order; a filtered-out row is not found.
    ds.SetIndexFieldNames("F_ID");
    // Both c3 and D4 have F_STATE 2. The index puts D4 ahead of c3, so D4 is the first match.
    EXPECT_TRUE(ds.Locate("F_STATE", 2));
    EXPECT_EQ(ds.FieldByName("F_ID").AsString(), "D4");
    ds.SetFilter("F_STATE <> 2");
    ds.SetFiltered(true);
    // D4 has F_STATE 2, so the filter hides it and Locate cannot find it.
    EXPECT_FALSE(ds.Locate("F_ID", "D4"));
}

TEST(MemDataSetTest, FiltersSelectRows) {
    TMemDataSet ds;
    LoadAB(ds);
    ds.AppendRecord({"C3", 1, "c"});
    ds.AppendRecord({"D4", 2, TValue()});
    const std::pair<const char*, QStringList> cases[] = {
        {"F_NAME is null", {"B2", "D4"}},
        {"F_NAME is not null", {"A1", "C3"}},
        {"F_STATE = 1", {"C3"}},
        {"F_ID = 'B2'", {"B2"}},
        {"F_NAME = 'c'", {"C3"}},
        {"F_NAME <> 'c'", {"A1"}},  // null never compares
        {"F_STATE >= 1 and F_NAME is not null", {"C3"}},
        {"(F_STATE = 0 or F_STATE = 2) and not F_ID = 'A1'", {"B2", "D4"}},
        {"F_STATE = null", {}},
        {"  ", {"A1", "B2", "C3", "D4"}},
    };
    // Filtering is switched off while the expression changes and back on afterwards. RecordCount
    // counts only the visible rows.
    for (const auto& [expr, ids] : cases) {
        ds.SetFiltered(false);
        ds.SetFilter(QString::fromUtf8(expr));
        ds.SetFiltered(true);
        EXPECT_EQ(Ids(ds), ids) << expr;
        EXPECT_EQ(ds.RecordCount(), ids.size()) << expr;
    }
    // Each bad expression is rejected by SetFilter itself: an unknown field, a missing operand, a
    // string compared with an integer field, an unterminated quote, a misspelled null and a stray
    // parenthesis.
    for (const char* bad :
         {"F_X = 1", "F_STATE =", "F_STATE = 'abc'", "F_ID = 'open", "F_ID is nul", "F_ID = 1 )"})
        EXPECT_THROW(ds.SetFilter(QString::fromUtf8(bad)), EDataSetError) << bad;

    // A posted row that fails the filter leaves the view but stays in the data.
    ds.SetFilter("F_NAME is not null");
    // Filtered is still on from the last loop pass, so the new expression applies at once and
    // shows A1 and C3.
    ASSERT_EQ(Ids(ds), (QStringList{"A1", "C3"}));
    ds.First();
    ds.Edit();
    ds.FieldByName("F_NAME").Clear();
    // With its name cleared, A1 no longer passes the filter. Only C3 stays visible while the
    // packet keeps all 4 rows.
    ds.Post();
    EXPECT_EQ(Ids(ds), QStringList{"C3"});
    EXPECT_EQ(ds.DataPacket().RowCount(), 4);
    ds.SetFiltered(false);
    EXPECT_EQ(ds.RecordCount(), 4);
}

TEST(MemDataSetTest, AnIndexOrdersTheRows) {
    TMemDataSet ds;
    LoadAB(ds);
    ds.AppendRecord({"C3", 2, "b"});
    ds.AppendRecord({"D4", 1, "b"});
    ds.SetIndexFieldNames("F_NAME");
    EXPECT_EQ(Ids(ds), (QStringList{"B2", "A1", "C3", "D4"}));  // null first, ties in insertion order
    ds.SetIndexFieldNames("F_NAME;F_STATE");
    // With F_STATE as the second key, D4 (state 1) goes before C3 (state 2) among the 'b' names.
    EXPECT_EQ(Ids(ds), (QStringList{"B2", "A1", "D4", "C3"}));
    // An edited row moves to its place and stays current.
    ASSERT_TRUE(ds.Locate("F_ID", "B2"));
    ds.Edit();
    Set(ds, "F_NAME", "z");
    ds.Post();
    EXPECT_EQ(ds.FieldByName("F_ID").AsString(), "B2");
    // B2 now sorts last with name 'z', and the cursor follows it to RecNo 4.
    EXPECT_EQ(ds.RecNo(), 4);
    ds.AppendRecord({"E5", 0, "a"});
    // E5's 'a' ties with A1's and comes after it in insertion order.
    EXPECT_EQ(Ids(ds), (QStringList{"A1", "E5", "D4", "C3", "B2"}));
    ds.SetIndexFieldNames("");
    // An empty index list restores insertion order, with E5 last.
    EXPECT_EQ(Ids(ds), (QStringList{"A1", "B2", "C3", "D4", "E5"}));
    EXPECT_THROW(ds.SetIndexFieldNames("F_NOPE"), EDataSetError);
}

TEST(MemDataSetTest, MergeEmptyAndCancelHandleTheChangeLog) {
    TMemDataSet ds;
    LoadAB(ds);
    ds.Edit();
    Set(ds, "F_STATE", 1);
    ds.Post();
    ds.AppendRecord({"C3", 3});
    ASSERT_TRUE(ds.Locate("F_ID", "A1"));
    // Deleting the edited A1 turns its MODIFY into a DELETE with the loaded values, at the log
    // position A1 already held.
    ds.Delete();
    // A1 entered the log with its edit, before C3 was inserted.
    EXPECT_EQ(DumpDelta(ds), "DELETE F_ID='A1' F_STATE=0 F_NAME='a'\nINSERT F_ID='C3' F_STATE=3 F_NAME=NULL");

    TMemDataSet copy;
    // CloneFrom copies both the rows and the change log, as the equal deltas show.
    copy.CloneFrom(ds);
    EXPECT_EQ(DumpDelta(copy), DumpDelta(ds));
    // MergeChangeLog applies the pending changes to the base data and empties the log.
    copy.MergeChangeLog();
    EXPECT_EQ(copy.ChangeCount(), 0);
    EXPECT_EQ(DumpDataSet(copy), "F_ID='B2' F_STATE=0 F_NAME=NULL\nF_ID='C3' F_STATE=3 F_NAME=NULL");
    EXPECT_EQ(ds.ChangeCount(), 2);  // the clone is independent
    copy.First();
    copy.Edit();
    Set(copy, "F_STATE", 4);
    copy.Post();
    EXPECT_EQ(DumpDelta(copy),
              "MODIFY F_ID='B2' F_STATE=0->4 F_NAME=NULL");  // merged rows are the new originals

    TMemDataSet logged;
    logged.CloneFrom(copy);
    // EmptyDataSet(true) logs one DELETE per row against the merged originals. B2 therefore
    // appears with F_STATE=0, not its pending 4.
    logged.EmptyDataSet(true);
    EXPECT_EQ(DumpDelta(logged),
              "DELETE F_ID='B2' F_STATE=0 F_NAME=NULL\nDELETE F_ID='C3' F_STATE=3 F_NAME=NULL");
    // Without the argument, EmptyDataSet removes the rows and logs nothing.
    copy.EmptyDataSet();
    EXPECT_TRUE(copy.IsEmpty());
    EXPECT_EQ(copy.ChangeCount(), 0);

    // CancelUpdates drops every logged change: A1 comes back with its loaded values, and C3 is
    // gone.
    ds.CancelUpdates();
    EXPECT_EQ(ds.ChangeCount(), 0);
    EXPECT_EQ(DumpDataSet(ds), "F_ID='A1' F_STATE=0 F_NAME='a'\nF_ID='B2' F_STATE=0 F_NAME=NULL");
}

TEST(MemDataSetTest, DeclaredFieldsBindToALoadedPacketByName) {
    TFieldDefs declared = {TFieldDef("F_ID", TFieldType::String, 50, true),
                           TFieldDef("F_CANVIP", TFieldType::SmallInt)};
    declared[1].Label = "储值卡可用";
    TMemDataSet ds("cdsShop");
    ds.SetFieldDefs(declared);
    // Fields built from SetFieldDefs exist while the dataset is still closed, so references to
    // them can be held across loads.
    TField& canVip = ds.FieldByName("F_CANVIP");  // exists before the first open

    TDataPacket wide({TFieldDef("F_EXTRA", TFieldType::Memo), TFieldDef("f_canvip", TFieldType::LargeInt),
                      TFieldDef("F_ID", TFieldType::String, 10)});
    wide.AddRow({"x", 1, "001"});
    // Packet fields are matched to declared ones by name regardless of case. The declared type and
    // size win, so LargeInt f_canvip becomes SmallInt and F_ID keeps 50.
    ds.SetData(wide);
    ASSERT_EQ(ds.FieldCount(), 3);
    EXPECT_EQ(ds.Fields(0).FieldName(), "F_ID");  // declared first, the packet's other fields after
    EXPECT_EQ(ds.Fields(2).FieldName(), "F_EXTRA");
    EXPECT_EQ(ds.Fields(1).DataType(), TFieldType::SmallInt);
    EXPECT_EQ(ds.Fields(0).Size(), 50);
    EXPECT_EQ(canVip.Def().Label, "储值卡可用");
    EXPECT_EQ(canVip.AsInteger(), 1);  // the same field object after the load

    TDataPacket tooBig = wide;
    // 70000 does not fit a SmallInt. The load fails with a message naming row 2 (counted from 1)
    // and the field, and the dataset is left closed.
    tooBig.AddRow({"y", 70000, "002"});
    try {
        ds.SetData(tooBig);
        FAIL();
    } catch (const EDataSetError& e) {
        EXPECT_TRUE(e.Message().contains("row 2")) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains("F_CANVIP")) << e.Message().toStdString();
    }
    EXPECT_FALSE(ds.Active());

    // A packet without the declared F_CANVIP is refused, and so is a delta packet.
    TDataPacket missing({TFieldDef("F_ID", TFieldType::String, 10)});
    EXPECT_THROW(ds.SetData(missing), EDataSetError);
    EXPECT_THROW(ds.SetData(TDataPacket(ReceiptFields(), TPacketKind::Delta)), EDataSetError);
    // canVip stays bound, but reading it while the dataset is closed throws.
    EXPECT_THROW(canVip.AsInteger(), EDataSetError);  // closed
}

TEST(MemDataSetTest, RecordNumbersFromLocateStayRightThroughRandomEdits) {
    // Locate keeps row positions in a cache; after any mix of edits it must agree with a walk.
    std::mt19937 random(11);
    TMemDataSet ds;
    ds.SetFieldDefs({TFieldDef("F_ID", TFieldType::Integer), TFieldDef("F_V", TFieldType::Integer)});
    ds.CreateDataSet();
    int nextId = 0;
    // There are 400 random steps: append (twice as likely as the others), insert at a random
    // position, delete, edit F_V, or switch the index between F_V and none.
    for (int step = 0; step < 400; ++step) {
        switch (random() % 6) {
            case 0:
            case 1:
                ds.AppendRecord({nextId++, int(random() % 5)});
                break;
            case 2:
                // RecordCount is nonzero inside the guard, so the modulo is never by zero. On an
                // empty dataset Insert runs without positioning.
                if (!ds.IsEmpty()) ds.SetRecNo(1 + int(random() % unsigned(ds.RecordCount())));
                ds.Insert();
                ds.Fields(0).SetAsInteger(nextId++);
                ds.Fields(1).SetAsInteger(int(random() % 5));
                ds.Post();
                break;
            case 3:
                if (!ds.IsEmpty()) {
                    ds.SetRecNo(1 + int(random() % unsigned(ds.RecordCount())));
                    ds.Delete();
                }
                break;
            case 4:
                if (!ds.IsEmpty()) {
                    ds.SetRecNo(1 + int(random() % unsigned(ds.RecordCount())));
                    ds.Edit();
                    ds.Fields(1).SetAsInteger(int(random() % 5));
                    ds.Post();
                }
                break;
            case 5:
                ds.SetIndexFieldNames(random() % 2 ? "F_V" : "");
                break;
        }
        // Every 20 steps the filter is turned on one time in three. A walk then records each
        // visible row's RecNo, and Locate on each id must land on the same number.
        if (step % 20 != 0) continue;
        ds.SetFiltered(random() % 3 == 0);
        // Setting the expression after SetFiltered still takes effect for the walk that follows.
        ds.SetFilter("F_V <> 2");
        std::vector<std::pair<int, int>> walk;  // id, record number
        for (ds.First(); !ds.Eof(); ds.Next()) walk.emplace_back(ds.Fields(0).AsInteger(), ds.RecNo());
        for (const auto& [id, recNo] : walk) {
            ASSERT_TRUE(ds.Locate("F_ID", id)) << "step " << step;
            ASSERT_EQ(ds.RecNo(), recNo) << "step " << step << " id " << id;
        }
    }
}
