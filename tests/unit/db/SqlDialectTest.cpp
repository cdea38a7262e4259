// Rendering of the system's SQL Server texts for SQLite and PostgreSQL, quoting and script splitting.
#include <gtest/gtest.h>

#include "platform/db/SqlConnection.h"
#include "platform/db/SqlDialect.h"

using nuv::db::TDriverKind;
using nuv::db::TSqlDialect;

namespace {

// One SQL Server text and the text SQLite and PostgreSQL must render from it. The SQL Server
// dialect must return its input unchanged.
struct TRenderCase {
    const char* Name;
    const char* SqlServer;
    const char* Sqlite;
    const char* Pg;
};

// TOP n becomes LIMIT n at the end of its own query: before trailing blanks or a semicolon, or
// before the sub-query's closing parenthesis. DateDiff subtracts truncated values, so "mi" counts
// minute boundaries crossed: 10:00:59 to 10:01:00 is 36060/60 - 36059/60 = 601 - 600 = 1. Brackets
// become double quotes, lower-cased for PostgreSQL, which folds unquoted names to lower case. N''
// loses its N, and literals and comments are left alone.
const TRenderCase kRender[] = {
    {"top", "SELECT top 1 * FROM T_MONEYLOG WHERE F_ISUPLOADED IS NULL AND F_SHOPID = 'S1'",
     "SELECT * FROM T_MONEYLOG WHERE F_ISUPLOADED IS NULL AND F_SHOPID = 'S1' LIMIT 1",
     "SELECT * FROM T_MONEYLOG WHERE F_ISUPLOADED IS NULL AND F_SHOPID = 'S1' LIMIT 1"},
    {"top with order and trailing blanks", "select top 40 * from T_MicroPay order by F_ID  ",
     "select * from T_MicroPay order by F_ID LIMIT 40  ",
     "select * from T_MicroPay order by F_ID LIMIT 40  "},
    {"top in parentheses, distinct", "select distinct top (5) F_ID from T_X;",
     "select distinct F_ID from T_X LIMIT 5;", "select distinct F_ID from T_X LIMIT 5;"},
    {"top in a sub-query",
     "select * from T_A where F_ID in (select top 2 F_ID from T_B order by F_ID) and F_X = 1",
     "select * from T_A where F_ID in (select F_ID from T_B order by F_ID LIMIT 2) and F_X = 1",
     "select * from T_A where F_ID in (select F_ID from T_B order by F_ID LIMIT 2) and F_X = 1"},
    {"a column called top stays", "select top from T_X", "select top from T_X", "select top from T_X"},
    {"getdate", "Update T_CLIENT set F_LastDateTime = GetDate() Where F_ID = :F_ID",
     "Update T_CLIENT set F_LastDateTime = datetime('now','localtime') Where F_ID = :F_ID",
     "Update T_CLIENT set F_LastDateTime = LOCALTIMESTAMP Where F_ID = :F_ID"},
    {"datediff seconds, the system's own text",
     "select * from T_SYN_BILL where F_ISHANDLE = 0 and  DateDiff(\"S\" ,F_DATETIME, CURRENT_TIMESTAMP) > 60",
     "select * from T_SYN_BILL where F_ISHANDLE = 0 and  (CAST(strftime('%s', datetime('now','localtime')) "
     "AS "
     "INTEGER) - CAST(strftime('%s', F_DATETIME) AS INTEGER)) > 60",
     "select * from T_SYN_BILL where F_ISHANDLE = 0 and  (floor(extract(epoch from "
     "(LOCALTIMESTAMP)::timestamp) / 1) "
     "- floor(extract(epoch from (F_DATETIME)::timestamp) / 1))::bigint > 60"},
    {"datediff days with a nested call", "select DateDiff(day, F_A, GetDate()) from T_X",
     "select (CAST(julianday(date(datetime('now','localtime'))) AS INTEGER) - CAST(julianday(date(F_A)) AS "
     "INTEGER)) "
     "from T_X",
     "select ((LOCALTIMESTAMP)::date - (F_A)::date) from T_X"},
    {"datediff minutes", "select DateDiff(mi, F_A, F_B) from T_X",
     "select (CAST(strftime('%s', F_B) AS INTEGER) / 60 - CAST(strftime('%s', F_A) AS INTEGER) / 60) from "
     "T_X",
     "select (floor(extract(epoch from (F_B)::timestamp) / 60) - floor(extract(epoch from (F_A)::timestamp) "
     "/ "
     "60))::bigint from T_X"},
    {"brackets", "select [F_ID], [Order] from [T_X]", "select \"F_ID\", \"Order\" from \"T_X\"",
     "select \"f_id\", \"order\" from \"t_x\""},
    {"literals and comments untouched", "select 'top 1 GetDate() [x]' -- top 3 GetDate()\nfrom T_X /* [y] */",
     "select 'top 1 GetDate() [x]' -- top 3 GetDate()\nfrom T_X /* [y] */",
     "select 'top 1 GetDate() [x]' -- top 3 GetDate()\nfrom T_X /* [y] */"},
    {"unicode literal", "select * from T_CHECKOUT where F_TYPE like N'%储值卡%'",
     "select * from T_CHECKOUT where F_TYPE like '%储值卡%'",
     "select * from T_CHECKOUT where F_TYPE like '%储值卡%'"},
    {"decimal cast and join pass through",
     "select cast(sum(F_PRICE * F_AMOUNT)  as decimal(15, 2)) as F_TOTALTIMEMONEY from T_MEMBERBYTIME inner "
     "join "
     "T_CLIENT on (T_CLIENT.F_ID = T_MEMBERBYTIME.F_MEMBERID ) ",
     "select cast(sum(F_PRICE * F_AMOUNT)  as decimal(15, 2)) as F_TOTALTIMEMONEY from T_MEMBERBYTIME inner "
     "join "
     "T_CLIENT on (T_CLIENT.F_ID = T_MEMBERBYTIME.F_MEMBERID ) ",
     "select cast(sum(F_PRICE * F_AMOUNT)  as decimal(15, 2)) as F_TOTALTIMEMONEY from T_MEMBERBYTIME inner "
     "join "
     "T_CLIENT on (T_CLIENT.F_ID = T_MEMBERBYTIME.F_MEMBERID ) "},
};

// Each case is checked in all three dialects, with SCOPED_TRACE naming the case in any failure.
TEST(SqlDialect, RendersTheSystemsConstructsPerDialect) {
    const TSqlDialect sqlite(TDriverKind::SQLite), pg(TDriverKind::PostgreSQL), mssql(TDriverKind::SqlServer);
    for (const TRenderCase& c : kRender) {
        SCOPED_TRACE(c.Name);
        const QString text = QString::fromUtf8(c.SqlServer);
        EXPECT_EQ(mssql.Render(text), text);
        EXPECT_EQ(sqlite.Render(text), QString::fromUtf8(c.Sqlite));
        EXPECT_EQ(pg.Render(text), QString::fromUtf8(c.Pg));
    }
}

// An identifier's closing quote character is doubled inside it: ] for SQL Server, " for the
// others. Strings double the single quote, and SQL Server strings get the N prefix so non-ASCII
// text stays Unicode.
TEST(SqlDialect, QuotesIdentifiersAndStrings) {
    const TSqlDialect sqlite(TDriverKind::SQLite), pg(TDriverKind::PostgreSQL), mssql(TDriverKind::SqlServer);
    EXPECT_EQ(mssql.QuoteIdentifier("T_X"), "[T_X]");
    EXPECT_EQ(mssql.QuoteIdentifier("a]b"), "[a]]b]");
    EXPECT_EQ(sqlite.QuoteIdentifier("a\"b"), "\"a\"\"b\"");
    EXPECT_EQ(pg.QuoteIdentifier("t_x"), "\"t_x\"");
    EXPECT_EQ(sqlite.QuoteString("O'Brien"), "'O''Brien'");
    EXPECT_EQ(mssql.QuoteString("店'1"), "N'店''1'");
    EXPECT_EQ(sqlite.CurrentDateTime(), "datetime('now','localtime')");
    EXPECT_EQ(pg.CurrentDateTime(), "LOCALTIMESTAMP");
    EXPECT_EQ(mssql.CurrentDateTime(), "GetDate()");
}

// The one literal quoting: what SQLite reads back is the text itself, whatever quotes it holds.
TEST(SqlDialect, QuotedLiteralsReadBackAsTheirText) {
    // SqlQuoted wraps the text in single quotes and doubles each quote inside it, so a lone quote
    // becomes four quotes and the empty text becomes two.
    EXPECT_EQ(nuv::db::SqlQuoted(""), "''");
    EXPECT_EQ(nuv::db::SqlQuoted("'"), "''''");
    EXPECT_EQ(nuv::db::SqlQuoted("O'Brien"), "'O''Brien'");
    // Each literal is selected from an in-memory SQLite database, so the check is what the
    // database itself reads back. The inputs include a text that tries to close the literal early,
    // a backslash and a newline, none of which SQLite treats specially.
    nuv::db::TConnectParams params;
    params.Database = QStringLiteral(":memory:");
    nuv::db::TSqlConnection conn;
    conn.Open(params);
    for (const char* text :
         {"", "'", "''", "O'Brien", "店'1", "x'); drop table T; --", "back\\slash", "a\nb"}) {
        SCOPED_TRACE(text);
        QSqlQuery q = conn.QueryRaw(QStringLiteral("select ") + nuv::db::SqlQuoted(QString::fromUtf8(text)));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toString(), QString::fromUtf8(text));
    }
}

TEST(SqlDialect, SplitsScripts) {
    const TSqlDialect sqlite(TDriverKind::SQLite), pg(TDriverKind::PostgreSQL), mssql(TDriverKind::SqlServer);
    // Semicolons inside literals, comments and trigger bodies do not split.
    const QString script = QStringLiteral(
        "insert into T_X values ('a;b'); -- c;d\n"
        "CREATE TRIGGER TR AFTER INSERT ON T_X BEGIN update T_Y set F = CASE WHEN 1 THEN 2 END; insert into "
        "T_Z "
        "values (1); END;\n"
        ";;  /* ; */ update T_X set F = 1");
    // Three pieces come out. The first drops its semicolon, and the comment after that semicolon
    // starts the second piece. The trigger's inner semicolons and its CASE ... END do not end it;
    // its final END does. ";;" yields no piece, and the last statement needs no semicolon.
    const QStringList parts = sqlite.SplitScript(script);
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[0], "insert into T_X values ('a;b')");
    EXPECT_TRUE(parts[1].startsWith("-- c;d\nCREATE TRIGGER")) << parts[1].toStdString();
    EXPECT_TRUE(parts[1].endsWith("values (1); END")) << parts[1].toStdString();
    EXPECT_EQ(parts[2], "/* ; */ update T_X set F = 1");

    // In PostgreSQL a dollar-quoted body hides its semicolons, so the function is one piece and
    // select f() is another.
    const QStringList fn = pg.SplitScript(
        "CREATE FUNCTION f() RETURNS int AS $body$ BEGIN RETURN 1; END $body$ LANGUAGE plpgsql; select f();");
    ASSERT_EQ(fn.size(), 2);
    EXPECT_TRUE(fn[0].endsWith("LANGUAGE plpgsql"));

    // SQL Server: batches at lines holding only GO, whatever the case; "go" inside a line or a name stays.
    const QStringList batches = mssql.SplitScript(
        "create table T_GO (F_ID int)\nGO\ninsert into T_GO values (1); insert into T_GO values (2)\n  go  \n"
        "select 'x\nGO\n' as F_GOAL\nGO");
    // The GO lines are removed and the blanks around them trimmed. The GO inside the string
    // literal of the third batch stays, even though it stands alone on its own line.
    ASSERT_EQ(batches.size(), 3);
    EXPECT_EQ(batches[0], "create table T_GO (F_ID int)");
    EXPECT_EQ(batches[1], "insert into T_GO values (1); insert into T_GO values (2)");
    EXPECT_EQ(batches[2], "select 'x\nGO\n' as F_GOAL");

    // Text made only of blanks, semicolons and comments gives no statements.
    EXPECT_TRUE(sqlite.SplitScript("  ;\n-- only a comment\n").isEmpty());
}

}  // namespace
