// Parameter binding, ID lists, the single-table check, date-time texts and connection strings.
#include <gtest/gtest.h>

#include "platform/db/ConnectParams.h"
#include "platform/db/DbError.h"
#include "platform/db/DeltaApplier.h"
#include "platform/db/IdList.h"
#include "platform/db/SelectPacket.h"
#include "platform/db/SqlParams.h"
#include "platform/db/SqlValues.h"

using namespace nuv::db;

namespace {

// BindNamed replaces each :name outside literals and comments with ? and appends its value in
// order of appearance, so :a used twice binds 1 twice. Lookup ignores case, so :B takes b. The
// time literal '10:00:00' and the PostgreSQL cast ::text are not parameters. A name with no value
// throws EBadInput.
TEST(SqlParams, BindsNamesOutsideLiteralsInOrder) {
    const TBoundSql b = BindNamed(
        "select * from T_X where F_A = :a and F_T = '10:00:00' and F_B = :B and F_C = :a and F_D::text = :d "
        "-- :x",
        {{"a", 1}, {"b", "two"}, {"d", 3}});
    EXPECT_EQ(b.Sql.toStdString(),
              "select * from T_X where F_A = ? and F_T = '10:00:00' and F_B = ? and F_C = ? and F_D::text = "
              "? -- :x");
    ASSERT_EQ(b.Values.size(), 4);
    EXPECT_EQ(b.Values[0], 1);
    EXPECT_EQ(b.Values[1], "two");
    EXPECT_EQ(b.Values[2], 1);
    EXPECT_EQ(b.Values[3], 3);
    EXPECT_THROW(BindNamed("select :missing", {}), EBadInput);
}

// A long list (an ID list bound value by value) binds as a short one does: each name to the first value of
// that name, whatever its case, wherever it stands in the list; a name missing is still refused.
TEST(SqlParams, LongListsBindEveryNameToItsFirstValue) {
    // The 600 names appear in reverse order and in upper case, so each value must follow its name,
    // not its position. The extra i7 = -1 loses to the first i7 = 7. Once it is removed, :i600 has
    // no value, because the names stop at i599, and binding throws.
    TSqlParams params;
    QStringList names;
    for (int i = 0; i < 600; ++i) {
        params.push_back({QStringLiteral("i%1").arg(i), i});
        names << QStringLiteral(":I%1").arg(599 - i);
    }
    params.push_back({QStringLiteral("i7"), -1});  // a second value of a name: the first one counts
    const TBoundSql b =
        BindNamed("select * from T_X where F_ID in (" + names.join(',') + ") or F_A = :i7", params);
    ASSERT_EQ(b.Values.size(), 601);
    for (int i = 0; i < 600; ++i) ASSERT_EQ(b.Values[i], 599 - i) << i;
    EXPECT_EQ(b.Values[600], 7);
    params.removeLast();
    EXPECT_THROW(BindNamed("select :i1, :i600", params), EBadInput);
}

TEST(SqlParams, PairsNameAndValueLists) {
    // MakeParams strips a leading colon, and a name without a matching value gets an invalid
    // QVariant. An empty name is refused.
    const TSqlParams p = MakeParams({":F_ID", "F_SHOPID"}, {"A1"});
    ASSERT_EQ(p.size(), 2);
    EXPECT_EQ(p[0].Name, "F_ID");
    EXPECT_EQ(p[1].Name, "F_SHOPID");
    EXPECT_FALSE(p[1].Value.isValid());
    EXPECT_THROW(MakeParams({""}, {1}), EBadInput);
}

// Only comma-separated, single-quoted items are accepted, with a doubled quote for a quote inside
// and blanks allowed around. Blank text gives an empty list, and '' gives one empty ID. A bare
// word, a leading, trailing or doubled comma, a missing comma, an unclosed quote or trailing text
// throws.
TEST(IdList, ParsesQuotedListsAndRefusesAnythingElse) {
    EXPECT_EQ(ParseIdList("'A1','A2'"), (QStringList{"A1", "A2"}));
    EXPECT_EQ(ParseIdList("  'A1' ,\n 'O''Brien' "), (QStringList{"A1", "O'Brien"}));
    EXPECT_EQ(ParseIdList("''"), (QStringList{""}));
    EXPECT_TRUE(ParseIdList("  ").isEmpty());
    for (const char* bad : {"A1", "'A1',", "'A1' 'A2'", "'A1'); drop table T_X; --", "'A1", "'A1',,'A2'",
                            "'A1' or 1=1", ",'A1'"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ParseIdList(bad), EBadInput);
    }
}

// One parameter is added per value, named with the prefix plus an index from 0, and the
// placeholders come back joined by ", ". With no values the text is NULL and nothing is added, so
// a list built from it is never empty.
TEST(IdList, BuildsTheInListAsParameters) {
    TSqlParams params;
    EXPECT_EQ(InListParams({"A", "B"}, params, "r"), ":r0, :r1");
    ASSERT_EQ(params.size(), 2);
    EXPECT_EQ(params[1].Value, "B");
    TSqlParams none;
    EXPECT_EQ(InListParams({}, none), "NULL");
    EXPECT_TRUE(none.isEmpty());
}

// The one table of a plain select comes back without its schema prefix, brackets, alias or table
// hint; a sub-query in the select list does not count. Joins, comma lists, derived tables,
// non-selects and selects with no FROM give an empty string. ShapeQueryTable throws EBadInput for
// an update.
TEST(ShapeQuery, FindsTheOneTableOfAPlainSelect) {
    const struct {
        const char* Sql;
        const char* Table;
    } cases[] = {
        {"Select * from T_CHECKOUT where 1 = 2", "T_CHECKOUT"},
        {"select * from T_SQL where 1=0", "T_SQL"},
        {"SELECT * FROM T_UPDATELOG WHERE (F_IsUpload = 0 OR F_IsUpload IS NULL)", "T_UPDATELOG"},
        {"select a.* from dbo.T_X a", "T_X"},
        {"select * from [T_X] with (nolock) where F_ID = 1", "T_X"},
        {"select F_ID, (select 1 from T_Y) from T_X", "T_X"},
        {"select * from T_X a inner join T_Y b on a.F_ID = b.F_ID", ""},
        {"select * from T_X, T_Y", ""},
        {"select * from (select * from T_X) q", ""},
        {"delete from T_X", ""},
        {"select 1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Sql);
        EXPECT_EQ(SingleSourceTable(c.Sql).toStdString(), c.Table);
    }
    EXPECT_EQ(TDeltaApplier::ShapeQueryTable("Select * from T_A where 1 = 2"), "T_A");
    EXPECT_THROW(TDeltaApplier::ShapeQueryTable("update T_A set F = 1"), EBadInput);
}

// Milliseconds are written only when non-zero, as three digits. Parsing accepts a short fraction
// (.5 is 500 ms), a T separator, missing seconds, or a date alone, which becomes midnight. An
// impossible date or another field order is invalid. DecimalText rounds to the given places, and
// -0.00001 prints with no minus sign.
TEST(SqlValues, DateTimeTextsRoundTrip) {
    EXPECT_EQ(FormatDbDateTime(QDateTime(QDate(2026, 1, 5), QTime(9, 3, 4))), "2026-01-05 09:03:04");
    EXPECT_EQ(FormatDbDateTime(QDateTime(QDate(2026, 1, 5), QTime(9, 3, 4, 7))), "2026-01-05 09:03:04.007");
    EXPECT_EQ(ParseDbDateTime("2026-01-05 09:03:04.5"), QDateTime(QDate(2026, 1, 5), QTime(9, 3, 4, 500)));
    EXPECT_EQ(ParseDbDateTime("2026-01-05T09:03"), QDateTime(QDate(2026, 1, 5), QTime(9, 3)));
    EXPECT_EQ(ParseDbDateTime("2026-01-05"), QDateTime(QDate(2026, 1, 5), QTime(0, 0)));
    EXPECT_FALSE(ParseDbDateTime("2026-02-30 10:00:00").isValid());
    EXPECT_FALSE(ParseDbDateTime("05.01.2026").isValid());
    EXPECT_EQ(DecimalText(-0.00001, 4), "0.0000");
    EXPECT_EQ(DecimalText(12.34, 4), "12.3400");
}

// FromPgConnInfo reads libpq key=value pairs, including quoted values with backslash escapes, and
// keeps unmapped keys such as sslmode in Options. A key with no value throws. ToLogText stars the
// password and also hides a PWD= inside Options. An unknown driver name gives no value.
TEST(ConnectParams, ReadsLibpqStringsAndMasksPasswords) {
    const TConnectParams p = TConnectParams::FromPgConnInfo(
        "host=127.0.0.1 port=5433 user=nuv password='se cr\\'et' dbname=hq sslmode=require");
    EXPECT_EQ(p.Kind, TDriverKind::PostgreSQL);
    EXPECT_EQ(p.Server, "127.0.0.1");
    EXPECT_EQ(p.Port, 5433);
    EXPECT_EQ(p.User, "nuv");
    EXPECT_EQ(p.Password, "se cr'et");
    EXPECT_EQ(p.Database, "hq");
    EXPECT_EQ(p.Options, "sslmode=require");
    const QString log = p.ToLogText();
    EXPECT_FALSE(log.contains("se cr")) << log.toStdString();
    EXPECT_TRUE(log.contains("Password=*****"));
    EXPECT_THROW(TConnectParams::FromPgConnInfo("host"), EBadInput);

    TConnectParams odbc;
    odbc.Kind = TDriverKind::SqlServer;
    odbc.Password = "x";
    odbc.Options = "PWD=leak;TDS_Version=7.4";
    EXPECT_FALSE(odbc.ToLogText().contains("leak"));
    EXPECT_EQ(DriverKindFromName("PostgreSQL"), TDriverKind::PostgreSQL);
    EXPECT_FALSE(DriverKindFromName("oracle").has_value());
}

}  // namespace

namespace {

// SingleSelectProblem returns empty text for one select or WITH-select, allowing a trailing
// semicolon and a semicolon inside a literal. Otherwise it gives a reason, for example: another
// statement kind, a second statement even without a semicolon, SELECT INTO, a named parameter,
// exec, openrowset, empty or comment-only text, or a CTE that deletes.
TEST(ReadOnlyQuery, AcceptsOneSelectOnly) {
    for (const char* ok : {"SELECT * FROM T_RECEIVE WHERE F_ID in ('R1','R2')",
                           "SELECT count(F_ID) as COUNT FROM T_MONEYLOG WHERE F_ID='M; delete from T_X'",
                           "select * from T_MicroPay where F_ID in('a');  ",
                           "with q as (select F_ID from T_X) select * from q"}) {
        SCOPED_TRACE(ok);
        EXPECT_TRUE(SingleSelectProblem(ok).isEmpty()) << SingleSelectProblem(ok).toStdString();
    }
    for (const char* bad : {"delete from T_X", "select 1; delete from T_X", "select 1 delete from T_X",
                            "select * into T_COPY from T_X", "select * from T_X where F_ID = :id",
                            "select 1 exec xp_cmdshell 'x'", "select * from openrowset('a','b','c')", "",
                            "  -- nothing\n", "with q as (delete from T_X returning *) select * from q"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(SingleSelectProblem(bad).isEmpty());
    }
}

}  // namespace
