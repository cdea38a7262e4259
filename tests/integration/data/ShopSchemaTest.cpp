// The loaders and local reads on a shop database made from the schema catalogue, so that the declared
// in-memory fields and the statements fit the real tables.
#include <QFile>
#include "TestEngine.h"

#include "ShopFolder.h"
#include "data/CdsDSSMUnt.h"
#include "data/DBHelperUnt.h"
#include "data/DBPoolUnt.h"
#include "data/EngineContextUnt.h"
#include "data/MemoryDataPoolUnt.h"
#include "data/ParametersUnt.h"
#include "schema/SchemaDdl.h"
#include "sync/SynLocalBaseRuleUnt.h"

#include <gtest/gtest.h>

namespace nuv {
namespace {

// Builds the shop database from the schema catalogue in the shop role, so loaders and statements
// run against the real table definitions.
class ShopSchema : public ::testing::TestWithParam<db::TDriverKind> {
  protected:
    void SetUp() override {
        if (GetParam() == db::TDriverKind::PostgreSQL) NUV_REQUIRE_PG();
        // Default pool settings each case, so changes made by another case do not carry over.
        Engine().PoolSettings = TPoolSettings{};
        FShop = std::make_unique<test::TShopFolder>(GetParam());
        schema::CreateSchema(FShop->Side(), schema::TRole::Shop);
        FPool = std::make_unique<TDBPool>();
        FPool->Init();
        // The engine is handed plain pointers to both pools, which TearDown must clear before the
        // pool is destroyed.
        Engine().SetLocalPool(FPool.get());
        FMemoryPool.Init();
        Engine().SetMemoryPool(&FMemoryPool);
    }
    // Unhooks the pools from the engine first, so it never points at a destroyed pool; the folder
    // goes last.
    void TearDown() override {
        Engine().SetMemoryPool(nullptr);
        Engine().SetLocalPool(nullptr);
        FPool.reset();
        FShop.reset();
    }

    std::unique_ptr<test::TShopFolder> FShop;
    TTestEngine FEngine;
    std::unique_ptr<TDBPool> FPool;
    TMemoryDataPool FMemoryPool;
};

// The parameter loaders turn the tables' text values into typed fields, for example '10' into
// ReConnectTime 10.
TEST_P(ShopSchema, ParameterTablesFillTheDeclaredDatasetsAndRecords) {
    FShop->Exec(
        "insert into T_SYSTEM (F_ID, F_VALUE, F_REMARK, F_TYPE) values ('ReConnectTime', '10', '分钟', 'A')");
    FShop->Exec("insert into T_SYSTEM (F_ID, F_VALUE) values ('BusinessStartTime', '09:30:00')");
    FShop->Exec(
        "insert into T_WorkerQueueParameter (F_ID, F_VALUE, F_REMARK, F_SHOPID, F_ISHIDE, F_TYPE) "
        "values ('InputSaveNotBusinessDataMinute', '3', '', '001', 0, 'A')");
    LoadSystemParameters();
    LoadShopParameters("001");
    EXPECT_EQ(Engine().SystemParameters.ReConnectTime, 10);
    EXPECT_EQ(Engine().SystemParameters.BusinessStartTime, "09:30:00");
    EXPECT_EQ(Engine().ShopParameters.InputSaveNotBusinessDataMinute, 3);

    // The shop and counter datasets take the real tables' rows too.
    FShop->Exec("insert into T_SHOP (F_ID, F_NAME) values ('001', '一号店')");
    FShop->Exec("insert into T_AUTOID (F_ID, F_SHOPID, F_TYPE, F_VALUE) values ('CHECKOUT', '001', 1, 5)");
    TCdsDSSMLoan module(&FMemoryPool);
    TDBHelperRule::Select("select * from T_SHOP", {}, {}, module->cdsShop);
    EXPECT_EQ(module->cdsShop.FieldByName(u"F_NAME").AsString(), "一号店");
    // F_GENERALGOODS is not set by the insert yet reads 1, so the dataset must accept whatever the
    // real table supplies.
    EXPECT_EQ(module->cdsShop.FieldByName(u"F_GENERALGOODS").AsInteger(), 1);
    TDBHelperRule::Select("select * from T_AUTOID", {}, {}, module->cdsAutoID);
    EXPECT_EQ(module->cdsAutoID.FieldByName(u"F_VALUE").AsInteger(), 5);
}

// T_WORKER (priority 9) comes before T_GOODS (priority 5), so rows are returned highest priority
// first.
TEST_P(ShopSchema, SyncTablesAndScriptLogReadFromTheRealTables) {
    FShop->Exec(
        "insert into T_SYN_BASETABLE (F_TABLENAME, F_PRIORITY, F_UPDATEINDEX) values ('T_GOODS', 5, 0)");
    FShop->Exec(
        "insert into T_SYN_BASETABLE (F_TABLENAME, F_SHOPID, F_PRIORITY, F_UPDATEINDEX, F_ISFILTERSHOPID) "
        "values ('T_WORKER', '001', 9, 0, 2)");
    TSynLocalBaseRule rule;
    const auto tables = rule.GetLocalSynBaseTable("001");
    ASSERT_TRUE(tables);
    ASSERT_EQ(tables->RowCount(), 2);
    EXPECT_EQ(tables->Value(0, u"F_TABLENAME").AsString(), "T_WORKER");
    // A missing counter reads -1; after ModifyUpdateIndexById it reads the stored 12.
    EXPECT_EQ(rule.GetLocalUpdateIndexById("T_MODIFYLOG"), -1);
    EXPECT_TRUE(rule.ModifyUpdateIndexById("T_MODIFYLOG", 12));
    EXPECT_EQ(rule.GetLocalUpdateIndexById("T_MODIFYLOG"), 12);

    FShop->Exec(
        "insert into T_SQLUPDATELOG (F_VERSION, F_DATETIME, F_SHOPID, F_STATE, F_ERRORMSG) "
        "values ('3.0.0.1', GetDate(), '001', 0, 'syntax error')");
    const auto log = rule.GetExecSqlLog();
    ASSERT_TRUE(log);
    const TExecSqlLogCheck check = TSynLocalBaseRule::CheckExecSqlLog(*log);
    // A failed script-log row blocks the start and reports its version and error text.
    EXPECT_FALSE(check.CanStart);
    EXPECT_EQ(check.Version, "3.0.0.1");
    EXPECT_EQ(check.ErrorMsg, "syntax error");
}

// Each case runs on SQLite and PostgreSQL, named after the driver.
INSTANTIATE_TEST_SUITE_P(Db, ShopSchema,
                         ::testing::Values(db::TDriverKind::SQLite, db::TDriverKind::PostgreSQL),
                         [](const auto& aInfo) { return std::string(test::DriverTestName(aInfo.param)); });

}  // namespace
}  // namespace nuv
