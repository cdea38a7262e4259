// The full comparison of one base table on packets (what it deletes, amends and adds, and the job-log lines
// it writes), and the INSERT text of a row.
#include "platform/dataset/MemDataSet.h"
#include "sync/BaseTableCompareUnt.h"
#include "util/NuvException.h"

#include <gtest/gtest.h>

namespace nuv {
namespace {

using dataset::TDataPacket;
using dataset::TFieldDef;
using dataset::TFieldType;
using dataset::TValue;

// Key, name and price, with the price kind chosen per side so that headquarters and the shop can
// hold the same price as different kinds.
TDataPacket Goods(TFieldType aPriceType, std::initializer_list<std::vector<TValue>> aRows) {
    TDataPacket packet({TFieldDef("F_ID", TFieldType::String, 40),
                        TFieldDef("F_NAME", TFieldType::String, 50), TFieldDef("F_PRICE", aPriceType)});
    for (const auto& row : aRows) packet.AddRow(row);
    return packet;
}

// The delta as "D key", "M key:field=value", "I key" lines.
QString DeltaText(const TDataPacket& aDelta) {
    QStringList lines;
    for (const dataset::TPacketRow& row : aDelta.Rows()) {
        // The key is read from column 0 of Current(), so this text relies on the key being the
        // first field of the layout.
        const QString key = row.Current()[0].AsString();
        switch (row.Kind) {
            case dataset::TRowKind::Deleted:
                lines << "D " + key;
                break;
            case dataset::TRowKind::Inserted:
                lines << "I " + key;
                break;
            case dataset::TRowKind::Modified: {
                QStringList changes;
                for (int i = 0; i < aDelta.FieldCount(); ++i) {
                    // A field is listed when its value or its nullness differs from the original;
                    // for key C below, headquarters' null against the shop's 0.0 shows as
                    // "F_PRICE=" with nothing after it.
                    if (!(row.Values[std::size_t(i)] == row.Original[std::size_t(i)]) ||
                        row.Values[std::size_t(i)].IsNull() != row.Original[std::size_t(i)].IsNull())
                        changes << aDelta.Fields()[std::size_t(i)].Name + "=" +
                                       row.Values[std::size_t(i)].AsString();
                }
                lines << "M " + key + ":" + changes.join(',');
                break;
            }
            // Rows of any other kind add no line.
            default:
                break;
        }
    }
    return lines.join('\n');
}

TEST(BaseTableCompare, DeletesAmendsAndAddsWithTheLinesOfEachRow) {
    // Headquarters keeps the price as Currency while the shop keeps it as Float, so A (1.5 on both
    // sides) is matched across kinds and is not changed.
    const TDataPacket server = Goods(TFieldType::Currency, {{"A", "a", dataset::TCurrency::FromDouble(1.5)},
                                                            {"B", "b2", 2},
                                                            {"C", "c", TValue()},
                                                            {"E", "e", 5}});
    TDataPacket local =
        Goods(TFieldType::Float,
              {{"X", "x", 9.0}, {"A", "a", 1.5}, {"B", "b", 2.0}, {"Y", "y", TValue()}, {"C", "c", 0.0}});
    QStringList log;
    const TTableDiff diff = CompareTable("T_GOODS", "F_ID", server, std::move(local),
                                         [&](const QString& aLine) { log << aLine; });

    // Shop-only keys X and Y are deleted in shop order, then B and C are amended in headquarters'
    // order, then E is added; A is compared but gives no delta row.
    EXPECT_EQ(DeltaText(diff.Delta), "D X\nD Y\nM B:F_NAME=b2\nM C:F_PRICE=\nI E");
    EXPECT_EQ(diff.Deleted, 2);
    EXPECT_EQ(diff.Amended, 2);
    EXPECT_EQ(diff.Inserted, 1);
    // Every headquarters row found at the shop writes the same two lines, A included, even though
    // it is left as it is.
    EXPECT_EQ(log, (QStringList{
                       "本地存在服务器不存在, 删除本地数据-主键值(F_ID):X",
                       "本地存在服务器不存在, 删除本地数据-主键值(F_ID):Y",
                       "服务器和本地都存在, 修改本地数据-主键值(F_ID):A",
                       "服务器和本地都存在, 正在逐字段更新-主键值(F_ID):A",
                       "服务器和本地都存在, 修改本地数据-主键值(F_ID):B",
                       "服务器和本地都存在, 正在逐字段更新-主键值(F_ID):B",
                       "服务器和本地都存在, 修改本地数据-主键值(F_ID):C",
                       "服务器和本地都存在, 正在逐字段更新-主键值(F_ID):C",
                       "服务器有 本地没有, 正在新增记录-主键值(F_ID):E",
                   }));
    // The delta is on the shop's layout: the added row's price is the shop's kind.
    EXPECT_EQ(diff.Delta.Rows().back().Values[2].Kind(), dataset::TValueKind::Float);
}

// Shop rows that stay as they are are dropped as they are read; where keys of two kinds would only find each
// other through a conversion, every row is kept and compared at the end instead. Both give what the
// row-by-row comparison gives: the same delta and the same lines, duplicated keys on either side included.
TEST(BaseTableCompare, RowsComparedAsTheyComeGiveWhatRowByRowGives) {
    // The shop key is always Integer; an Integer headquarters key matches directly, while a String
    // one needs a conversion to meet it, which takes the path that keeps every row until the end.
    const auto run = [](TFieldType aServerKey, QStringList& oLog) {
        TDataPacket server({TFieldDef("F_ID", aServerKey, 10), TFieldDef("F_NAME", TFieldType::String, 20)});
        const auto key = [&](int aKey) {
            return aServerKey == TFieldType::String ? TValue(QString::number(aKey)) : TValue(aKey);
        };
        // Key 2 appears twice here, and key 5 appears on neither side.
        for (const auto& [id, name] : std::vector<std::pair<int, const char*>>{
                 {1, "a"}, {2, "b"}, {2, "b2"}, {3, "c"}, {4, "d"}, {6, "f"}})
            server.AddRow({key(id), name});
        TDataPacket local(
            {TFieldDef("F_ID", TFieldType::Integer), TFieldDef("F_NAME", TFieldType::String, 20)});
        // Keys 9 and 6 appear twice at the shop; 9 is not at headquarters at all.
        for (const auto& [id, name] : std::vector<std::pair<int, const char*>>{
                 {9, "x"}, {3, "c"}, {2, "b"}, {1, "a-old"}, {6, "f"}, {6, "f-other"}, {9, "y"}})
            local.AddRow({id, name});
        return CompareTable("T_X", "F_ID", server, std::move(local),
                            [&](const QString& aLine) { oLog << aLine; });
    };
    QStringList direct, converted;
    const TTableDiff a = run(TFieldType::Integer, direct);
    const TTableDiff b = run(TFieldType::String, converted);
    // Key 2 comes twice from headquarters and amends its row twice; the second shop row of key 6 stays.
    EXPECT_EQ(DeltaText(a.Delta), "D 9\nD 9\nM 1:F_NAME=a\nM 2:F_NAME=b2\nI 4");
    EXPECT_EQ(DeltaText(b.Delta), DeltaText(a.Delta));
    // Two deletes for the two shop rows of key 9, two lines for each of the 5 headquarters rows
    // found at the shop (1, 2, 2, 3, 6), and one add for key 4.
    EXPECT_EQ(direct.size(), 2 + 5 * 2 + 1);
    EXPECT_EQ(converted, direct);
    EXPECT_EQ(std::tie(a.Deleted, a.Amended, a.Inserted), std::tie(b.Deleted, b.Amended, b.Inserted));
}

// Each case holds one row per side; a match gives no delete and no add, a miss gives one of each.
TEST(BaseTableCompare, KeysMatchByValueAcrossKinds) {
    struct TCase {
        const char* What;
        TFieldType ServerKey;
        TValue ServerValue;
        TFieldType LocalKey;
        TValue LocalValue;
        bool Same;
    };
    const TCase cases[] = {
        {"integer and decimal", TFieldType::Integer, 5, TFieldType::Decimal,
         TValue(*dataset::TDecimal::Parse("5.00")), true},
        {"integer and float", TFieldType::LargeInt, 7, TFieldType::Float, 7.0, true},
        {"integer and text", TFieldType::Integer, 5, TFieldType::String, "5", true},
        {"text differs in case", TFieldType::String, "a1", TFieldType::String, "A1", false},
        {"2.5 never finds 3", TFieldType::Float, 2.5, TFieldType::Integer, 3, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TDataPacket server({TFieldDef("F_ID", c.ServerKey, 10)});
        server.AddRow({c.ServerValue});
        TDataPacket local({TFieldDef("F_ID", c.LocalKey, 10)});
        local.AddRow({c.LocalValue});
        const TTableDiff diff = CompareTable("T_X", "F_ID", server, std::move(local), [](const QString&) {});
        EXPECT_EQ(diff.Deleted + diff.Inserted, c.Same ? 0 : 2);
        EXPECT_EQ(diff.Amended, 0);
    }
}

// For t_client only F_AUTOID, F_SHOPID and F_NAME decide whether a row is amended, and F_INTEGRAL
// is never carried over.
TEST(BaseTableCompare, MembersFollowOnlyTheirAutoIdShopAndName) {
    const dataset::TFieldDefs fields{
        TFieldDef("F_AUTOID", TFieldType::Integer), TFieldDef("F_ID", TFieldType::String, 40),
        TFieldDef("F_NAME", TFieldType::String, 50), TFieldDef("F_SHOPID", TFieldType::String, 10),
        TFieldDef("F_INTEGRAL", TFieldType::Integer)};
    TDataPacket server(fields);
    server.AddRow({1, "M1", "甲", "S1", 10});
    server.AddRow({2, "M2", "乙", TValue(), 20});
    server.AddRow({3, "M3", "", TValue(), 30});
    TDataPacket local(fields);
    // Same auto ID, shop and name, so the differing F_INTEGRAL (99 against 10) leaves the row
    // untouched.
    local.AddRow({1, "M1", "甲", "S1", 99});  // other columns differ: left alone
    // The name differs, so the row is amended; the row written carries headquarters' null shop,
    // which DeltaText lists because the nullness differs, while F_INTEGRAL keeps the shop's 88.
    local.AddRow({2, "M2", "乙改", "", 88});  // an empty shop is the same text as none
    QStringList log;
    const TTableDiff diff = CompareTable("t_client", "F_ID", server, std::move(local),
                                         [&](const QString& aLine) { log << aLine; });
    EXPECT_EQ(DeltaText(diff.Delta), "M 2:F_NAME=乙,F_SHOPID=\nI 3");
    // Member rows write this member line in place of the field-by-field line.
    EXPECT_TRUE(log.contains("会员信息的AUTOID SHOPID NAME 不一致 正在更新..."));
    EXPECT_FALSE(log.join('\n').contains("正在逐字段更新"));
    // The added member carries its member columns only, its name falling back to its ID.
    const dataset::TRowValues& added = diff.Delta.Rows().back().Values;
    // Headquarters' name for M3 is empty, so the added row takes its ID as the name.
    EXPECT_EQ(added[2].AsString(), "M3");
    EXPECT_TRUE(added[3].IsNull());
    // Headquarters has 30 here, but the added member row leaves F_INTEGRAL null.
    EXPECT_TRUE(added[4].IsNull()) << "left to the database default";
}

TEST(BaseTableCompare, RefusesWhatCannotBeCompared) {
    // The shop packet has no F_ID, so there is no key to match on.
    TDataPacket noKey({TFieldDef("F_VALUE", TFieldType::String, 10)});
    EXPECT_THROW(CompareTable("T_X", "F_ID", Goods(TFieldType::Integer, {}), noKey, [](const QString&) {}),
                 ENuvException);
    // The shop has one field against headquarters' three.
    TDataPacket narrow({TFieldDef("F_ID", TFieldType::String, 40)});
    narrow.AddRow({"A"});
    EXPECT_THROW(CompareTable("T_X", "F_ID", Goods(TFieldType::Integer, {{"A", "a", 1}}), narrow,
                              [](const QString&) {}),
                 ENuvException)
        << "headquarters has more fields than the shop";
    QStringList log;
    // Row A's price "abc" cannot go into the shop's integer price field; row B is never reached.
    EXPECT_THROW(CompareTable("T_X", "F_ID", Goods(TFieldType::String, {{"A", "a", "abc"}, {"B", "b", "1"}}),
                              Goods(TFieldType::Integer, {{"A", "a", 1}, {"B", "b", 1}}),
                              [&](const QString& aLine) { log << aLine; }),
                 ENuvException)
        << "a value that does not fit the shop's field";
    // Row A writes its two lines before the exception is raised, so exactly two lines are logged.
    EXPECT_EQ(log.size(), 2) << "raised at its row, after that row's lines: " << log.join('\n').toStdString();
}

// Rows compared / headquarters' rows: the shop's rows as they come, then headquarters' rows on from there;
// never back, never past all, and nothing for a small table.
TEST(BaseTableCompare, ProgressGoesUpOnceToAllAndOnlyForLargeTables) {
    // Server and Local are the row counts on each side; Seen is every compared count the progress
    // callback must report, in order.
    struct TCase {
        int Server;
        int Local;
        std::vector<std::int64_t> Seen;
    };
    const TCase cases[] = {
        {4000, 4000, {}},
        {20000, 20000, {5000, 10000, 15000, 20000}},
        {20000, 0, {5000, 10000, 15000, 20000}},
        {20000, 12000, {5000, 10000, 15000, 20000}},
        {20000, 26000, {5000, 10000, 15000, 20000}},
        {60000, 60000, {6000, 12000, 18000, 24000, 30000, 36000, 42000, 48000, 54000, 60000}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Server << " at headquarters, " << c.Local << " at the shop");
        TDataPacket server({TFieldDef("F_ID", TFieldType::Integer)});
        for (int i = 0; i < c.Server; ++i) server.AddRow({i});
        TDataPacket local({TFieldDef("F_ID", TFieldType::Integer)});
        for (int i = 0; i < c.Local; ++i) local.AddRow({i});
        std::vector<std::int64_t> seen;
        CompareTable(
            "T_X", "F_ID", server, std::move(local), [](const QString&) {},
            [&](std::int64_t aCompared, std::int64_t aTotal) {
                EXPECT_EQ(aTotal, c.Server);
                seen.push_back(aCompared);
            });
        EXPECT_EQ(seen, c.Seen);
    }
}

TEST(BaseTableCompare, InsertTextOfARow) {
    dataset::TMemDataSet row;
    row.AddFieldDef(TFieldDef("F_ID", TFieldType::String, 10));
    row.AddFieldDef(TFieldDef("F_VALUE", TFieldType::String, 100));
    row.AddFieldDef(TFieldDef("F_N", TFieldType::SmallInt));
    row.AddFieldDef(TFieldDef("F_B", TFieldType::Boolean));
    row.AddFieldDef(TFieldDef("F_STARPERIODTTIME", TFieldType::Time));
    row.CreateDataSet();
    // The value has a backslash and a quote, the boolean is true and the time is null.
    row.AppendRecord({"P1", "a\\b'c", 3, true, TValue()});
    // With the flag false the quote is doubled, the backslash is kept single, true becomes 1 and
    // null is written as null.
    EXPECT_EQ(
        BuildInsertSql("T_SYSTEM", row, false),
        "INSERT INTO T_SYSTEM(F_ID,F_VALUE,F_N,F_B,F_STARPERIODTTIME) VALUES('P1','a\\b''c',3,1,null);");
    // With the flag true, t_system also doubles the backslash.
    EXPECT_EQ(
        BuildInsertSql("t_system", row, true),
        "INSERT INTO t_system(F_ID,F_VALUE,F_N,F_B,F_STARPERIODTTIME) VALUES('P1','a\\\\b''c',3,1,null);");
    // For this table, with the flag true, the backslash stays single and the null
    // F_STARPERIODTTIME is written as '00:00:00'.
    EXPECT_EQ(BuildInsertSql("T_GOODSTIMEMODELDETAIL", row, true),
              "INSERT INTO T_GOODSTIMEMODELDETAIL(F_ID,F_VALUE,F_N,F_B,F_STARPERIODTTIME) "
              "VALUES('P1','a\\b''c',3,1,'00:00:00');");

    dataset::TMemDataSet client;
    for (const char* name : {"F_AUTOID", "F_CANCOSTMONEY"})
        client.AddFieldDef(TFieldDef(name, TFieldType::Integer));
    for (const char* name : {"F_ID", "F_NAME", "F_SHOPID", "F_ANAPHYLAXIS", "F_HAIRMASS", "F_MASTERPOINT",
                             "F_HEALTHSOUPS", "F_COSTARPOINT", "F_MERIDIAN", "F_BODYPARTS",
                             "F_ACUPUNCTUREPOINT", "F_MOVETEL", "F_ADJUSTPOINT", "F_OTHER"})
        client.AddFieldDef(TFieldDef(name, TFieldType::String, 20));
    client.CreateDataSet();
    // The values fill the definition order: F_AUTOID 7, F_CANCOSTMONEY 50, F_ID C1, an empty
    // F_NAME, an empty F_SHOPID and F_ANAPHYLAXIS x.
    client.AppendRecord({7, 50, "C1", "", "", "x"});
    // T_CLIENT is written with its own fixed column list instead of the dataset's order, without
    // F_OTHER: the empty name becomes the ID C1, the empty shop becomes NULL, and unset text
    // columns become ''.
    EXPECT_EQ(
        BuildInsertSql("T_CLIENT", client, false),
        "INSERT INTO T_CLIENT(F_AUTOID,F_ID,F_NAME,F_SHOPID,F_ANAPHYLAXIS,F_HAIRMASS,F_MASTERPOINT,"
        "F_HEALTHSOUPS,F_COSTARPOINT,F_MERIDIAN,F_BODYPARTS,F_ACUPUNCTUREPOINT,F_MOVETEL,F_CANCOSTMONEY,"
        "F_ADJUSTPOINT) VALUES(7,'C1','C1',NULL,'x','','','','','','','','',50,'');");
}

// How many added rows go into one INSERT batch for each table; t_system and T_MONTHFINANCIAL go
// one row at a time.
TEST(BaseTableCompare, BatchSizesOfTheAddedRowLines) {
    EXPECT_EQ(InsertBatchSize("T_GOODS"), 1000);
    EXPECT_EQ(InsertBatchSize("T_WORKER"), 500);
    EXPECT_EQ(InsertBatchSize("t_system"), 1);
    EXPECT_EQ(InsertBatchSize("T_MONTHFINANCIAL"), 1);
}

}  // namespace
}  // namespace nuv
