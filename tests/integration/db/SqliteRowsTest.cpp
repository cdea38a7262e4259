// Reading SQLite rows straight from the statement against reading them through QtSql: the same packet
// (fields, values and their kinds) for every field type and storage class, and the same errors.
#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlQuery>

#include <functional>
#include <string>

#include "TestDatabase.h"
#include "platform/dataset/PacketDump.h"
#include "platform/db/SelectPacket.h"
#include "platform/db/SqliteRows.h"

using namespace nuv;
using namespace nuv::db;
using nuv::test::TTestDatabase;

namespace {

// What a read gives: the packet (dump, binary form and fields) or the exception class and message.
struct TOutcome {
    std::string Text;
    QByteArray Encoded;
    dataset::TFieldDefs Fields;
};

TOutcome Outcome(const std::function<dataset::TDataPacket()>& aRead) {
    try {
        const dataset::TDataPacket packet = aRead();
        return {dataset::DumpPacket(packet).toStdString(), packet.Encode(), packet.Fields()};
    } catch (const EDbException& e) {
        return {std::string(e.ClassName()) + ": " + e.Message().toStdString() + " [" +
                    e.NativeCode().toStdString() + "]",
                {},
                {}};
    } catch (const ENuvException& e) {
        return {std::string(e.ClassName()) + ": " + e.Message().toStdString(), {}, {}};
    }
}

class SqliteRowsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        FConn = FDb.Connect();
        // Declared types as the catalogue reads them: one column per field type.
        FConn->ExecNative(
            "create table T_V (F_ID varchar(20) not null primary key, F_S varchar(10), F_M text, "
            "F_SI smallint, F_I int, F_L bigint, F_B bit, F_F float, F_C money, F_D decimal(18,6), "
            "F_DT date, F_T time, F_TS datetime, F_BL blob)");
    }
    void TearDown() override { SetSqliteRowsEnabled(true); }

    // The same read with the direct reader and through QtSql; checks that the direct one did read rows.
    void ExpectSameRead(const QString& aSql, bool aDirectReads = true) {
        const std::uint64_t before = SqliteRowsRead();
        const TOutcome fast = Outcome([&] { return SelectPacket(*FConn, aSql); });
        if (aDirectReads) {
            EXPECT_GT(SqliteRowsRead(), before) << "the direct reader was not used";
        }
        SetSqliteRowsEnabled(false);
        const TOutcome slow = Outcome([&] { return SelectPacket(*FConn, aSql); });
        SetSqliteRowsEnabled(true);
        EXPECT_EQ(fast.Text, slow.Text);
        EXPECT_EQ(fast.Encoded, slow.Encoded);
        EXPECT_EQ(fast.Fields, slow.Fields);
        FLast = fast.Text;
    }

    test::TempDir FDir;
    TTestDatabase FDb{TDriverKind::SQLite};
    std::unique_ptr<TSqlConnection> FConn;
    std::string FLast;
};

// Each case: the values of a row that follows a plain one (the first row is read through QtSql either
// way), and a text the read must show.
TEST_F(SqliteRowsTest, GivesTheSamePacketAsQtSqlForEveryFieldType) {
    struct TCase {
        const char* Name;
        const char* Values;  // F_S .. F_BL
        const char* Shows;
    };
    const TCase cases[] = {
        {"nulls", "null, null, null, null, null, null, null, null, null, null, null, null, null", "=NULL"},
        {"byte order mark and bad UTF-8",
         "char(65279) || 'bom', cast(x'41ff42c0' as text), null, null, null, null, null, null, null, null, "
         "null, null, null",
         "bom"},
        {"quotes and CJK",
         "'店''名\"x', '会员备注：''单''“双”😀\\n', null, null, null, null, null, null, null, "
         "null, null, null, null",
         "😀"},
        {"longer than declared",
         "'超过十个字符的商品名称很长很长', '', null, null, null, null, null, null, "
         "null, null, null, null, x''",
         "很长"},
        {"big integers",
         "null, null, -32768, 2147483647, 9223372036854775807, 1, null, null, null, null, "
         "null, null, null",
         "9223372036854775807"},
        {"smallest integer",
         "null, null, 32767, -2147483648, -9223372036854775808, 0, -0.0, null, null, null, "
         "null, null, null",
         "-9223372036854775808"},
        {"money and decimals",
         "null, null, null, null, null, null, 0.1, 12.3456, '12345678.123456', null, "
         "null, null, null",
         "12.3456"},
        {"small money and decimals",
         "null, null, null, null, null, 2, 1e300, -0.0001, 0.0000001, null, null, "
         "null, null",
         "-0.0001"},
        {"money as integer and text",
         "'5', 7, 3.0, '4', 5, 6, 8, 922337203685477, '-3.14159', null, null, "
         "null, null",
         "922337203685477"},
        {"dates and times",
         "null, null, null, null, null, null, null, null, null, '2024-02-29', "
         "'23:59:59.999', '2024-02-29 13:45:10.123', null",
         "2024-02-29 13:45:10.123"},
        {"date-time forms",
         "null, null, null, null, null, null, null, null, null, '2024-02-29 00:00:00', "
         "'08:00', '2024-02-29T01:02:03', null",
         "01:02:03"},
        {"blank date-times", "null, null, null, null, null, null, null, null, null, '', ' ', '', null",
         "=NULL"},
        {"blobs", "null, null, null, null, null, null, null, null, null, null, null, null, x'00ff10'", "00"},
        {"text in a blob and numbers in texts",
         "123, 4.5, null, null, null, null, null, null, null, null, null, "
         "null, 'bytes'",
         "123"},
        {"flags as text", "null, null, null, null, null, 'true', null, null, null, null, null, null, null",
         "true"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        FConn->ExecNative("delete from T_V");
        FConn->ExecNative("insert into T_V (F_ID, F_S, F_I) values ('A', 'a', 1)");
        FConn->ExecNative(
            QStringLiteral("insert into T_V values ('B', %1)").arg(QString::fromUtf8(c.Values)));
        FConn->ExecNative("insert into T_V (F_ID) values ('C')");
        ExpectSameRead("select * from T_V order by F_ID");
        EXPECT_NE(FLast.find(c.Shows), std::string::npos) << FLast;
        // A join and an expression column: fields that no table declares.
        ExpectSameRead(
            "select a.*, b.F_ID, a.F_I * 2, a.F_C + 0, length(a.F_S) from T_V a "
            "join T_V b on b.F_ID = a.F_ID order by a.F_ID");
    }
    // Bound parameters are bound, not written into the text.
    FConn->ExecNative("insert into T_V (F_ID, F_S) values ('D'';--', 'x')");
    const QString sql = QStringLiteral("select * from T_V where F_ID >= :low order by F_ID");
    const std::uint64_t before = SqliteRowsRead();
    const dataset::TDataPacket rows = SelectPacket(*FConn, sql, {{"low", "B"}});
    EXPECT_GT(SqliteRowsRead(), before);
    ASSERT_EQ(rows.RowCount(), 3);
    EXPECT_EQ(rows.Value(2, "F_ID").AsString(), "D';--");
}

// A value that is no value of its field, a statement that fails half-way and one that fails at once:
// the same exception class, message and code as through QtSql, and the connection reads on afterwards.
TEST_F(SqliteRowsTest, FailsAsQtSqlDoes) {
    struct TCase {
        const char* Name;
        const char* Setup;
        const char* Sql;
        const char* Error;
    };
    const TCase cases[] = {
        {"integer overflow half-way", "update T_V set F_L = -9223372036854775808 where F_ID = 'B'",
         "select F_ID, abs(F_L) from T_V order by F_ID", "integer overflow"},
        {"text in an integer field", "update T_V set F_I = 'abc' where F_ID = 'B'",
         "select * from T_V order by F_ID", "abc"},
        {"real in an integer field", "update T_V set F_I = 2.5 where F_ID = 'B'",
         "select * from T_V order by F_ID", ""},
        {"text in a money field", "update T_V set F_C = 'abc' where F_ID = 'B'",
         "select * from T_V order by F_ID", "abc"},
        {"number in a date field", "update T_V set F_DT = 20240229 where F_ID = 'B'",
         "select * from T_V order by F_ID", "20240229"},
        {"bad time", "update T_V set F_T = '25:61' where F_ID = 'B'", "select * from T_V order by F_ID",
         "25:61"},
        {"infinite money", "update T_V set F_C = 1e999 where F_ID = 'B'", "select * from T_V order by F_ID",
         ""},
        {"bad statement", "", "select * frm T_V", "syntax"},
        {"missing table", "", "select * from T_NONE", "T_NONE"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        FConn->ExecNative("delete from T_V");
        FConn->ExecNative("insert into T_V (F_ID, F_L) values ('A', 1)");
        FConn->ExecNative("insert into T_V (F_ID, F_L) values ('B', 2)");
        FConn->ExecNative("insert into T_V (F_ID, F_L) values ('C', 3)");
        if (*c.Setup) FConn->ExecNative(c.Setup);
        ExpectSameRead(c.Sql, false);
        EXPECT_NE(FLast.find(c.Error), std::string::npos) << FLast;
        EXPECT_EQ(SelectPacket(*FConn, "select F_ID from T_V").RowCount(), 3);
    }
}

// A database another connection holds locked: the same error after the wait, from either reader. The
// locked file is attached, since a WAL database never keeps its readers out.
TEST_F(SqliteRowsTest, LockedDatabaseFailsAlike) {
    const QString other = FDir.File("other.db");
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "sqliterows-locker");
    db.setDatabaseName(other);
    ASSERT_TRUE(db.open());
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec("create table T_W (F_ID varchar(10) primary key, F_N int)"));
    ASSERT_TRUE(q.exec("insert into T_W values ('A', 1), ('B', 2)"));
    TConnectParams params = FDb.Params();
    params.BusyTimeoutMs = 50;
    TSqlConnection reader;
    reader.Open(params);
    reader.ExecNative("attach database :file as o", {{"file", other}});
    ASSERT_TRUE(q.exec("BEGIN EXCLUSIVE"));
    ASSERT_TRUE(q.exec("insert into T_W values ('C', 3)"));
    const auto read = [&] { return SelectPacket(reader, "select * from o.T_W"); };
    const TOutcome fast = Outcome(read);
    SetSqliteRowsEnabled(false);
    const TOutcome slow = Outcome(read);
    SetSqliteRowsEnabled(true);
    EXPECT_NE(fast.Text.find("EDbException: database is locked"), std::string::npos) << fast.Text;
    EXPECT_EQ(fast.Text, slow.Text);
    ASSERT_TRUE(q.exec("ROLLBACK"));
    // Once the lock is gone the rows are read.
    const TOutcome after = Outcome(read);
    EXPECT_NE(after.Text.find("DATA 2 rows"), std::string::npos) << after.Text;
    q = QSqlQuery();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("sqliterows-locker");
}

}  // namespace
