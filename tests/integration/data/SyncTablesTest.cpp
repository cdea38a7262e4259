// Local reads of the synchronization tables and the parameter loaders on real databases.
#include <QFile>
#include "TestEngine.h"

#include "ShopDbTest.h"
#include "data/EngineContextUnt.h"
#include "data/ParametersUnt.h"
#include "sync/SynLocalBaseRuleUnt.h"
#include "util/NuvException.h"

namespace nuv {
namespace {

using test::TShopDbTest;

class SyncTables : public TShopDbTest {
  protected:
    // The state goes in as a variant, so an empty TValue stores a null F_STATE.
    void AddLog(const char* aVersion, const dataset::TValue& aState, const char* aError) {
        FShop->Exec("insert into T_SQLUPDATELOG (F_VERSION, F_STATE, F_ERRORMSG) values (:V, :S, :E)",
                    {{"V", aVersion}, {"S", aState.ToVariant()}, {"E", aError}});
    }
    // Records a failure when the log cannot be read, then returns a default check so the caller
    // can continue.
    TExecSqlLogCheck Check() {
        TSynLocalBaseRule rule;
        const auto log = rule.GetExecSqlLog();
        EXPECT_TRUE(log);
        return log ? TSynLocalBaseRule::CheckExecSqlLog(*log) : TExecSqlLogCheck{};
    }
};

// Only the first row decides. With 35 ok and then 36 failed, start is allowed. With 37 failed and
// then 38 ok, start is blocked and 37 is reported. A null state does not block.
TEST_P(SyncTables, ScriptLogStopsTheStartOnlyWhenItsFirstRowFailed) {
    EXPECT_TRUE(Check().CanStart);  // an empty log

    AddLog("2.1.0.35", 1, "");
    AddLog("2.1.0.36", 0, "later failure");
    EXPECT_TRUE(Check().CanStart);

    FShop->Exec("delete from T_SQLUPDATELOG");
    AddLog("2.1.0.37", 0, "列名无效");
    AddLog("2.1.0.38", 1, "");
    const TExecSqlLogCheck check = Check();
    EXPECT_FALSE(check.CanStart);
    EXPECT_EQ(check.Version, "2.1.0.37");
    EXPECT_EQ(check.ErrorMsg, "列名无效");

    FShop->Exec("delete from T_SQLUPDATELOG");
    AddLog("2.1.0.39", dataset::TValue(), "");
    EXPECT_TRUE(Check().CanStart);
}

// A shop gets its own rows plus rows with no shop, highest priority first: "001" gives T_B 5, T_D
// 3, T_A 1. An empty shop gets all four. An unknown shop, or a quote-laden string treated as a
// plain value, gets only the shared rows.
TEST_P(SyncTables, SyncableTablesOfAShopAndOfAllShopsByPriority) {
    const struct {
        const char* Table;
        const char* Shop;
        int Priority;
    } rows[] = {{"T_A", nullptr, 1}, {"T_B", "001", 5}, {"T_C", "002", 9}, {"T_D", nullptr, 3}};
    for (const auto& r : rows) {
        FShop->Exec(
            "insert into T_SYN_BASETABLE (F_TABLENAME, F_SHOPID, F_PRIORITY, F_UPDATEINDEX) values (:T, :S, "
            ":P, 0)",
            {{"T", r.Table}, {"S", r.Shop ? QVariant(r.Shop) : QVariant()}, {"P", r.Priority}});
    }
    const auto tables = [&](const QString& aShop) {
        TSynLocalBaseRule rule;
        const auto packet = rule.GetLocalSynBaseTable(aShop);
        QStringList names;
        if (packet) {
            for (int i = 0; i < packet->RowCount(); ++i) names << packet->Value(i, u"F_TABLENAME").AsString();
        }
        return names;
    };
    EXPECT_EQ(tables("001"), QStringList({"T_B", "T_D", "T_A"}));
    EXPECT_EQ(tables(""), QStringList({"T_C", "T_B", "T_D", "T_A"}));
    EXPECT_EQ(tables("009"), QStringList({"T_D", "T_A"}));
    EXPECT_EQ(tables("' or 1=1 --"), QStringList({"T_D", "T_A"}));
}

// The first read creates the row with -1 and later reads add no second row. Modify returns false
// for an absent id and creates nothing. A null value reads -1, and a missing table throws.
TEST_P(SyncTables, UpdateIndexRowIsMadeWithMinusOneAndChangedOnlyWhenItExists) {
    TSynLocalBaseRule rule;
    EXPECT_EQ(rule.GetLocalUpdateIndexById("T_MODIFYLOG"), -1);
    EXPECT_EQ(FShop->Value("select F_VALUE from T_UPDATEINDEX where F_ID = 'T_MODIFYLOG'").toInt(), -1);
    EXPECT_EQ(rule.GetLocalUpdateIndexById("T_MODIFYLOG"), -1);  // no second row
    EXPECT_EQ(FShop->Value("select count(*) from T_UPDATEINDEX").toInt(), 1);

    EXPECT_TRUE(rule.ModifyUpdateIndexById("T_MODIFYLOG", 1234));
    EXPECT_EQ(rule.GetLocalUpdateIndexById("T_MODIFYLOG"), 1234);
    EXPECT_FALSE(rule.ModifyUpdateIndexById("T_NOSUCHCOUNTER", 5));
    EXPECT_EQ(FShop->Value("select count(*) from T_UPDATEINDEX").toInt(), 1);

    FShop->Exec("insert into T_UPDATEINDEX (F_ID, F_VALUE) values ('T_NULL', null)");
    EXPECT_EQ(rule.GetLocalUpdateIndexById("T_NULL"), -1);

    FShop->Exec("drop table T_UPDATEINDEX");
    EXPECT_THROW(rule.GetLocalUpdateIndexById("T_MODIFYLOG"), ENuvException);
}

// 'abc' converts to 0 and overwrites the earlier 77. Unknown ids are ignored, no error log is
// written, and the borrowed memory module goes back.
TEST_P(SyncTables, SystemParametersLoadFromTheTable) {
    FShop->Exec("insert into T_SYSTEM (F_ID, F_VALUE, F_TYPE) values ('ReConnectTime', 'abc', 'sync')");
    FShop->Exec("insert into T_SYSTEM (F_ID, F_VALUE) values ('BusinessStartTime', '08:00:00')");
    FShop->Exec("insert into T_SYSTEM (F_ID, F_VALUE) values ('BusinessEndTime', '02:00:00')");
    FShop->Exec("insert into T_SYSTEM (F_ID, F_VALUE) values ('SomethingElse', 'x')");
    Engine().SystemParameters.ReConnectTime = 77;
    LoadSystemParameters();
    EXPECT_EQ(Engine().SystemParameters.ReConnectTime, 0);  // "abc" reads as 0 and is not listed
    EXPECT_EQ(Engine().SystemParameters.BusinessStartTime, "08:00:00");
    EXPECT_EQ(Engine().SystemParameters.BusinessEndTime, "02:00:00");
    EXPECT_FALSE(QFile::exists(FShop->File("LocalData/SystemParameterError.Log")));
    EXPECT_EQ(FMemoryPool->UsedCount(), 0);

    FShop->Exec("update T_SYSTEM set F_VALUE = '15' where F_ID = 'ReConnectTime'");
    LoadSystemParameters();
    EXPECT_EQ(Engine().SystemParameters.ReConnectTime, 15);

    FShop->Exec("drop table T_SYSTEM");
    // A failed load throws but keeps the previous values (15) and still returns the memory module.
    EXPECT_THROW(LoadSystemParameters(), ENuvException);
    EXPECT_EQ(Engine().SystemParameters.ReConnectTime, 15);
    EXPECT_EQ(FMemoryPool->UsedCount(), 0);
}

// Only rows of the requested shop apply. Shop 001 ignores shopless rows, so
// IsCompelVerificationClinetCanMoney stays false. The empty shop reads the shopless rows, and
// 002's 60 is never used.
TEST_P(SyncTables, ShopParametersComeFromTheShopsOwnRows) {
    const struct {
        const char* Id;
        const char* Value;
        const char* Shop;
    } rows[] = {{"InputSaveBusinessDataMinute", "30", "001"},
                {"IsUpLoadSatisfyCard", "1", "001"},
                {"AworkClientBirthdayDay", "7", "001"},
                {"InputSaveBusinessDataMinute", "45", nullptr},
                {"IsCompelVerificationClinetCanMoney", "1", nullptr},
                {"InputSaveBusinessDataMinute", "60", "002"}};
    for (const auto& r : rows) {
        FShop->Exec("insert into T_WorkerQueueParameter (F_ID, F_VALUE, F_SHOPID) values (:I, :V, :S)",
                    {{"I", r.Id}, {"V", r.Value}, {"S", r.Shop ? QVariant(r.Shop) : QVariant()}});
    }
    LoadShopParameters("001");
    EXPECT_EQ(Engine().ShopParameters.InputSaveBusinessDataMinute, 30);
    EXPECT_TRUE(Engine().ShopParameters.IsUpLoadSatisfyCard);
    EXPECT_EQ(Engine().ShopParameters.AworkClientBirthdayDay, 7);
    EXPECT_FALSE(Engine().ShopParameters.IsCompelVerificationClinetCanMoney);

    LoadShopParameters("");
    EXPECT_EQ(Engine().ShopParameters.InputSaveBusinessDataMinute, 45);
    EXPECT_TRUE(Engine().ShopParameters.IsCompelVerificationClinetCanMoney);
    EXPECT_FALSE(Engine().ShopParameters.IsUpLoadSatisfyCard);

    // Defaults are reset on each load; values from the previous shop are not kept.
    LoadShopParameters("009");  // no rows of its own: every default
    EXPECT_EQ(Engine().ShopParameters.InputSaveBusinessDataMinute, 0);
    EXPECT_EQ(Engine().ShopParameters.InputSaveNotBusinessDataMinute, 0);
    EXPECT_FALSE(Engine().ShopParameters.IsCompelVerificationClinetCanMoney);
    EXPECT_FALSE(QFile::exists(FShop->File("LocalData/ShopParameterError.Log")));
    EXPECT_EQ(FMemoryPool->UsedCount(), 0);
}

NUV_INSTANTIATE_ON_DATABASES(SyncTables);

}  // namespace
}  // namespace nuv
