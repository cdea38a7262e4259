// The schema catalogue and its DDL (SQL Server's is checked here only; there is no server to run it on).
#include <gtest/gtest.h>

#include "platform/db/SqlDialect.h"
#include "schema/SchemaCatalog.h"
#include "schema/SchemaDdl.h"

using namespace nuv;
using nuv::db::TDriverKind;
using nuv::schema::TRole;

namespace {

// Every name listed must be found, must come back in the catalogue's own spelling, and must be
// marked both InShop and InHq. Three tables exist only at the shop, and T_COMPUTERLIST exists only
// at headquarters.
TEST(SchemaCatalogue, HoldsEveryTableAndViewInItsRoles) {
    const QStringList both =
        QStringLiteral(
            "T_ATTENDANCE T_AUTOID T_AwokeCheckout T_BathAmount T_CARDTYPE T_CHECKOUT T_CHECKOUTPAYMENT "
            "T_CLIENT "
            "T_CONSUME T_CONSUMECASEHISTORY T_CONSUMEWORKER T_CREDIT T_DELETE_CHECKOUT T_DELETE_CONSUME "
            "T_DELETE_CONSUMEWORKER T_DELETE_RECEIVE T_DESTINE T_DISPOSE T_EVERYSINGLEDAY T_GOODS "
            "T_GOODSTIMEMODELDETAIL "
            "T_GRATISTCONSUME T_HANDBRAND T_HEADSHIP T_MEMBERBYTIME T_MicroPay T_MODIFYLOG T_MONEYLOG "
            "T_MONTHFINANCIAL "
            "T_OverNightAmount T_RECEIVE T_RECEIVE_PREPAY T_ROOM T_ROOMFORSHOW T_SATISFYCARD T_SHOP "
            "T_SYN_BASETABLE "
            "T_SYN_BILL T_SYN_BUSINESS T_SYSTEM T_TEABILL T_TICKET T_UPDATEINDEX T_UPDATELOG T_USER "
            "T_WeiXinPay "
            "T_WORKER T_WORKERQUEUE T_WORKERQUEUEPARAMETER T_WORKERQUEUESTATISTICS T_WORKERQUEUESTATISTICS_H "
            "T_WORKERSATISFIED V_ReceiveCheckOut V_ConsumeCheckOut V_ConsumeWorkerCheckOut "
            "V_GRATISTCONSUMEbyCheckout")
            .split(u' ');
    for (const QString& name : both) {
        SCOPED_TRACE(name.toStdString());
        // The lookup is given the lower-cased name, so this loop also proves FindTableDef ignores
        // case.
        const schema::TTableDef* t = schema::FindTableDef(name.toLower());
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->Name, name);  // the catalogue's spelling comes back
        EXPECT_TRUE(t->InShop && t->InHq);
    }
    for (const char* shopOnly : {"T_AworkData", "T_SQLUPDATELOG", "T_SYN_RECEIVEACTION"})
        EXPECT_FALSE(schema::FindTableDef(shopOnly)->InHq) << shopOnly;
    EXPECT_FALSE(schema::FindTableDef("T_COMPUTERLIST")->InShop);
}

// At headquarters every logged table must have a non-empty LogKey and the listed base tables must
// be among them, but T_CHECKOUT is not. At the shop exactly T_ATTENDANCE and T_RECEIVE are logged,
// in that order.
TEST(SchemaCatalogue, LogsBaseTablesAtHeadquartersAndReceiptDeletionsOnBothSides) {
    QStringList hq, shop;
    for (const auto* t : schema::LoggedTables(TRole::Hq)) {
        EXPECT_FALSE(t->LogKey.isEmpty()) << t->Name.toStdString();
        hq << t->Name;
    }
    for (const auto* t : schema::LoggedTables(TRole::Shop)) shop << t->Name;
    EXPECT_EQ(shop, (QStringList{"T_ATTENDANCE", "T_RECEIVE"}));
    for (const char* base : {"T_SYN_BASETABLE", "T_SYSTEM", "T_CLIENT", "T_GOODS", "T_HEADSHIP", "T_WORKER",
                             "T_WORKERQUEUEPARAMETER", "T_RECEIVE"})
        EXPECT_TRUE(hq.contains(base)) << base;
    EXPECT_FALSE(hq.contains("T_CHECKOUT"));
    // A receipt's log entries are read as "delete this receipt" by the other side: only deletions are logged.
    EXPECT_EQ(schema::FindTableDef("T_RECEIVE")->LogMode(TRole::Hq), schema::TLogMode::DeletesOnly);
    EXPECT_EQ(schema::FindTableDef("T_RECEIVE")->LogMode(TRole::Shop), schema::TLogMode::DeletesOnly);
}

// For each of three dialects and both roles, splitting the full script with that dialect's
// SplitScript must give back DdlStatements exactly. This shows that the script's separators and
// the splitter agree.
TEST(SchemaDdl, ScriptsSplitBackIntoTheirStatements) {
    for (TDriverKind kind : {TDriverKind::SQLite, TDriverKind::PostgreSQL, TDriverKind::SqlServer})
        for (TRole role : {TRole::Shop, TRole::Hq}) {
            SCOPED_TRACE(db::DriverKindName(kind).toStdString() + " " + schema::RoleName(role).toStdString());
            const QStringList statements = schema::DdlStatements(role, kind);
            QStringList split = db::TSqlDialect(kind).SplitScript(schema::DdlScript(role, kind));
            ASSERT_FALSE(split.isEmpty());
            // section(u'\n', 2) drops the first two lines of the first piece, which hold the
            // heading comment ahead of the first statement.
            split.front() = split.front().section(u'\n', 2);  // the heading comment
            EXPECT_EQ(split, statements);
        }
}

// The SQL Server text is only inspected, never run. It must use nvarchar, money and decimal types
// and write one AFTER trigger per logged table through T_MODIFYLOG_SEQ. T_RECEIVE's trigger fires
// on DELETE only, matching its DeletesOnly mode, and T_CHECKOUT gets none. Batches are separated
// by GO lines.
TEST(SchemaDdl, SqlServerTextUsesItsTypesAndStatementTriggers) {
    const QString ddl = schema::DdlScript(TRole::Hq, TDriverKind::SqlServer);
    EXPECT_TRUE(ddl.contains("    F_ID nvarchar(40) NOT NULL,\n")) << ddl.left(400).toStdString();
    EXPECT_TRUE(ddl.contains("F_CANCOSTMONEY money NOT NULL DEFAULT 0"));
    EXPECT_TRUE(ddl.contains("F_REBATE decimal(10,2) NOT NULL DEFAULT 100"));
    EXPECT_TRUE(ddl.contains("F_VALUE nvarchar(max)"));
    EXPECT_TRUE(
        ddl.contains("CREATE TRIGGER TR_T_GOODS_MLOG ON T_GOODS AFTER INSERT, UPDATE, DELETE AS\nBEGIN\n"
                     "    SET NOCOUNT ON;"));
    EXPECT_TRUE(ddl.contains("CREATE TRIGGER TR_T_RECEIVE_MLOG ON T_RECEIVE AFTER DELETE AS"));
    // In T-SQL, "SET @sys = F_VALUE = F_VALUE + @n" raises the counter by @n and stores the new
    // value in @sys in a single statement.
    EXPECT_TRUE(ddl.contains("UPDATE T_MODIFYLOG_SEQ SET @sys = F_VALUE = F_VALUE + @n WHERE F_NAME = '*';"));
    EXPECT_FALSE(ddl.contains("TR_T_CHECKOUT_MLOG"));
    EXPECT_TRUE(ddl.contains("\nGO\n"));
    // T_AworkData is shop-only, so it must be absent from the headquarters script.
    EXPECT_FALSE(ddl.contains("T_AworkData"));
    // Types per dialect.
    schema::TColumnDef money;
    // Currency maps to MONEY in SQLite and to numeric(19,4) in PostgreSQL.
    money.Kind = db::TColumnKind::Currency;
    EXPECT_EQ(schema::ColumnTypeSql(money, TDriverKind::SQLite), "MONEY");
    EXPECT_EQ(schema::ColumnTypeSql(money, TDriverKind::PostgreSQL), "numeric(19,4)");
    schema::TColumnDef id;
    id.Kind = db::TColumnKind::Int32;
    // In SQLite a column declared INTEGER PRIMARY KEY becomes an alias of the row id. Writing INT
    // keeps an Int32 key an ordinary column.
    EXPECT_EQ(schema::ColumnTypeSql(id, TDriverKind::SQLite), "INT");  // never the row-id alias
}

}  // namespace
