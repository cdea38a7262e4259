// Base tables following headquarters end to end: the full comparison of an empty or damaged shop, the
// modify-log pass with inserts, updates, key changes and deletes, shop filtering, a failing apply that
// rolls its table back, and the edge answers of headquarters; against a real in-process server.
#include <gtest/gtest.h>

#include "FakeClock.h"
#include "HqFixture.h"
#include "config/AppPaths.h"
#include "data/EngineContextUnt.h"
#include "hq/HqDatabaseUnt.h"
#include "hq/HqServerUnt.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/rpc/RpcDispatcher.h"
#include "sync/BaseTableContrastRuleUnt.h"
#include "sync/SynLocalBaseRuleUnt.h"
#include "sync/SynServerRuleUnt.h"
#include "sync/SysBaseTablesUnt.h"
#include "util/NuvException.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QSqlRecord>

#include <optional>
#include <vector>

namespace nuv::test {
namespace {

class BaseTableSyncHq : public ::testing::TestWithParam<db::TDriverKind> {
  protected:
    // Runs before every test of this fixture, so each test starts with a new fixture built for its
    // own driver, the table list on both ends, and a server whose by-key-and-shop read accepts
    // only S1 or no shop.
    void SetUp() override {
        if (GetParam() == db::TDriverKind::PostgreSQL) NUV_REQUIRE_PG();
        F.emplace(GetParam());
        // S1 is the shop ID that filter 2 keeps rows for, and the only shop the replaced read
        // below lets through.
        Engine().SetCurrentShop("S1", "一店");
        // Headquarters lets a shop's session name only its own shop; the fixture's session may name any,
        // so the by-key-and-shop read refuses the others here as a shop's session would be refused.
        F->StopServer();
        // StartServer is given a callback over the dispatcher, so the handler can be swapped on
        // the restarted server.
        F->StartServer([](rpc::TRpcDispatcher& aDispatcher) {
            // The registered handler is copied by value before Replace. The wrapper can then still
            // call it after the name points to the wrapper. Dereferencing the result of Find
            // requires that the name is registered.
            const rpc::TRpcHandler served =
                *aDispatcher.Find("TSynServerRule.GetCheckShopSynServerDataByTableAndKey");
            aDispatcher.Replace("TSynServerRule.GetCheckShopSynServerDataByTableAndKey",
                                [served](rpc::TRpcCallContext& aCall) {
                                    const QString shop = aCall.Input("aShop").GetAsString();
                                    // An empty shop passes through unchanged, so reads that name
                                    // no shop are still served. Any shop other than S1 throws
                                    // before the original handler runs.
                                    if (!shop.isEmpty() && shop != "S1")
                                        throw ENuvException("this session may only name S1");
                                    served(aCall);
                                });
        });
        // The syncable tables, the same at both ends: shared goods and members, this shop's workers
        // (filter 2), rooms logged for every shop (filter 1), and the parameters.
        for (db::TSqlConnection* conn : {&F->Hq(), &F->Shop()}) {
            // Each row is inserted identically on both connections. F_PRIORITY orders the pass:
            // T_SYSTEM at 50 comes first and T_CLIENT at 10 comes last, which the first test
            // checks. F_ISFILTERSHOPID takes 0, 1 or 2 per table.
            conn->Exec(
                "insert into T_SYN_BASETABLE (F_TABLENAME, F_SHOPID, F_PRIORITY, F_UPDATEINDEX, "
                "F_ISFILTERSHOPID) values ('T_SYSTEM', NULL, 50, 0, 0), ('T_GOODS', NULL, 40, 0, 0), "
                "('T_WORKER', NULL, 30, 0, 2), ('T_ROOM', NULL, 20, 0, 1), ('T_CLIENT', NULL, 10, 0, 0)");
        }
        // Runs after the inserts, so the table list headquarters answers from reflects these rows.
        // The edge test clears that list and calls this again to restore it.
        TSynServerRule rule;
        rule.UpdateSysBaseTables();
    }
    void TearDown() override { F.reset(); }

    // Writes at headquarters only, so a first pass starts from an empty shop. The rows cover
    // shared goods (NULL shop) and one good owned by S2, and workers of S1, of S2 and of no shop.
    // They also include a parameter with a backslash, one with a doubled quote, rooms of two
    // shops, and two members: one with an empty name and one with an empty shop.
    void SeedHeadquarters() {
        F->HqExec(
            "insert into T_GOODS (F_ID, F_NAME, F_SHOPID, F_PRICE, F_ISTIME) values "
            "('G1', '洗发', NULL, 12.5, 0), ('G2', '足浴', NULL, 88, 1), ('G3', '桑拿', 'S2', 120, 1)");
        F->HqExec(
            "insert into T_WORKER (F_ID, F_NAME, F_SHOPID, F_STATE) values ('W1', '张三', 'S1', 0), "
            "('W2', '李四', 'S1', 1), ('W3', '王五', 'S2', 0), ('W4', '赵六', NULL, 0)");
        // After C++ unescaping the backslash is one literal character, and SQL turns the doubled
        // quote into one. The first test expects exactly those two characters back.
        F->HqExec("insert into T_SYSTEM (F_ID, F_VALUE) values ('P1', 'a\\b'), ('P2', 'it''s')");
        F->HqExec(
            "insert into T_ROOM (F_ID, F_NAME, F_SHOPID) values ('R1', '一号', 'S1'), ('R2', '二号', 'S2')");
        // C1's empty name and C2's empty shop are the inputs that the first test's member
        // expectation and the later member comparison are built on.
        F->HqExec(
            "insert into T_CLIENT (F_AUTOID, F_ID, F_NAME, F_SHOPID, F_MOVETEL, F_CANCOSTMONEY, F_REBATE, "
            "F_INTEGRAL) values (7, 'C1', '', 'S1', '139', 50, 80, 300), (8, 'C2', '周', '', NULL, 0, 90, "
            "5)");
    }

    // One pass as the scheduler runs it: the shop's number and table list, then ProcessSynTable.
    void Pass() {
        TSynLocalBaseRule local;
        // The shop's stored modify-log number is read before the pass and handed to
        // ProcessSynTable as its starting point. The failing-apply test shows a shop that keeps -1
        // being compared in full on the next pass.
        const std::int32_t index = local.GetLocalUpdateIndexById("T_MODIFYLOG");
        const auto list = local.GetLocalSynBaseTable(Engine().CurrentShopID());
        // ASSERT_TRUE inside a void helper returns from Pass only, not from the calling test. The
        // caller's later expectations still run and report their own failures.
        ASSERT_TRUE(list);
        dataset::TMemDataSet cds;
        cds.SetData(*list);
        // FData is the fixture's own TBaseTableDataSets. It is shared by this rule and by the
        // rules that tests build directly for ProcessTable.
        TBaseTableContrastRule rule(FData);
        // Every screen message of the pass is appended to Screen. Rules built directly in tests
        // set no callback, and one test checks that Screen then stays empty.
        rule.SetFuncViewLog([this](const QString& aMsg) { Screen << aMsg; });
        rule.ProcessSynTable(cds, index);
    }

    // Returns each row as its fields joined by "|", and the rows joined by newlines. A SQL null
    // prints as NULL, so it differs from an empty string: C1 with an empty name prints "C1||0".
    // The arguments are pasted into the SQL unquoted, so only literal table and column names
    // belong here.
    QString ShopRows(const QString& aTable, const QString& aColumns, const QString& aOrder) {
        QSqlQuery query = F->Shop().Query("select " + aColumns + " from " + aTable + " order by " + aOrder);
        QStringList lines;
        while (query.next()) {
            QStringList fields;
            // The field count comes from each record, so "*" works and prints every column in
            // table order.
            for (int i = 0; i < query.record().count(); ++i)
                fields << (query.value(i).isNull() ? QString("NULL") : query.value(i).toString());
            lines << fields.join('|');
        }
        return lines.join('\n');
    }
    int ShopIndex() {
        // The T_UPDATEINDEX row whose F_ID is T_MODIFYLOG holds the last headquarters modify-log
        // number the shop has applied.
        return F->Shop().SelectOne("select F_VALUE from T_UPDATEINDEX where F_ID = 'T_MODIFYLOG'").toInt();
    }
    // The highest F_SYSINDEX at headquarters. A shop that has applied every entry holds exactly
    // this number.
    int HqMaxIndex() { return F->HqValue("select max(F_SYSINDEX) from T_MODIFYLOG").toInt(); }
    // Every base table of the shop, for "nothing changed".
    QString ShopState() {
        // Tables are separated by "#" and ordered by key, so any added, removed or changed row in
        // any base table changes the text.
        return ShopRows("T_GOODS", "*", "F_ID") + "#" + ShopRows("T_WORKER", "*", "F_ID") + "#" +
               ShopRows("T_SYSTEM", "*", "F_ID") + "#" + ShopRows("T_ROOM", "*", "F_ID") + "#" +
               ShopRows("T_CLIENT", "*", "F_ID");
    }
    // The day's base-table job log (kind 0).
    QString JobLog() {
        QString text;
        // Reads every file matching "BaseUpdate *.Log" in LocalData, in name order, and
        // concatenates them. A file that fails to open is skipped silently.
        const QDir dir(ProgramFolder() + "LocalData");
        for (const QString& name : dir.entryList({"BaseUpdate *.Log"}, QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly)) text += QString::fromUtf8(file.readAll());
        }
        return text;
    }
    void ClearJobLog() {
        QDir dir(ProgramFolder() + "LocalData");
        // Removes the same files that JobLog reads and empties Screen, so the following checks see
        // only the next pass's output.
        for (const QString& name : dir.entryList({"BaseUpdate *.Log"}, QDir::Files)) dir.remove(name);
        Screen.clear();
    }

    // Held in an optional so it is built in SetUp, after the PostgreSQL check, and destroyed in
    // TearDown.
    std::optional<THqFixture> F;
    TBaseTableDataSets FData;
    QStringList Screen;
};

// Two passes: the first fills an empty shop table by table, and the second finds nothing, because
// the shop's number already equals headquarters' maximum.
TEST_P(BaseTableSyncHq, AnEmptyShopGetsEveryBaseTableAndASecondPassChangesNothing) {
    SeedHeadquarters();
    Pass();

    EXPECT_EQ(ShopRows("T_GOODS", "F_ID, F_NAME, F_SHOPID, F_PRICE, F_ISTIME", "F_ID"),
              "G1|洗发|NULL|12.5|0\nG2|足浴|NULL|88|1\nG3|桑拿|S2|120|1");
    // Of the four headquarters workers, W3 of S2 and W4 with no shop stay out; only S1's two
    // arrive.
    EXPECT_EQ(ShopRows("T_WORKER", "F_ID, F_SHOPID, F_STATE", "F_ID"), "W1|S1|0\nW2|S1|1")
        << "a table filtered by shop brings this shop's rows only";
    // R2 belongs to S2 yet reaches the S1 shop.
    EXPECT_EQ(ShopRows("T_ROOM", "F_ID, F_SHOPID", "F_ID"), "R1|S1\nR2|S2")
        << "filter 1 compares whole tables";
    EXPECT_EQ(ShopRows("T_SYSTEM", "F_ID, F_VALUE", "F_ID"), "P1|a\\b\nP2|it's");
    // A member arrives with its member columns; the name falls back to the ID, an empty shop is null,
    // and the other columns take the shop database's defaults.
    EXPECT_EQ(
        ShopRows("T_CLIENT",
                 "F_AUTOID, F_ID, F_NAME, F_SHOPID, F_MOVETEL, F_CANCOSTMONEY, F_REBATE, F_INTEGRAL", "F_ID"),
        "7|C1|C1|S1|139|50|100|0\n8|C2|周|NULL|NULL|0|100|0");
    // The stored number and the engine's in-memory LocalModifyLogIndex both end at headquarters'
    // maximum.
    EXPECT_EQ(ShopIndex(), HqMaxIndex());
    EXPECT_EQ(Engine().LocalModifyLogIndex, HqMaxIndex());
    EXPECT_TRUE(Screen.contains("同步表:T_SYSTEM...")) << Screen.join('\n').toStdString();
    EXPECT_TRUE(Screen.contains("同步表:T_CLIENT Complete!"));
    // T_SYSTEM has the highest priority, 50, so its start line is the first screen line.
    EXPECT_EQ(Screen.indexOf("同步表:T_SYSTEM..."), 0) << "highest priority first";

    const QString log = JobLog();
    // Each expected line is matched as a substring of the whole log, so their order within the log
    // is not checked.
    for (const char* line :
         {"远程表:T_GOODS 数据条数:3", "本地表:T_GOODS 数据条数:0", "本地表:T_GOODS 开始扫描数据...",
          "服务器有 本地没有, 正在新增记录-主键值(F_ID):G2", "本地表:T_GOODS数据新增3条",
          "本地表:T_SYSTEM数据新增1条", "本地表:T_SYSTEM数据新增2条", "远程表:T_WORKER 数据条数:2"}) {
        EXPECT_TRUE(log.contains(QString::fromUtf8(line))) << line << "\n" << log.toStdString();
    }

    const QString before = ShopState();
    ClearJobLog();
    Pass();
    EXPECT_EQ(ShopState(), before);
    // The second pass produces exactly one screen line and no per-table lines.
    EXPECT_EQ(Screen, QStringList{"服务器没有需要更新的基础信息"});
    EXPECT_EQ(ShopIndex(), HqMaxIndex());
}

TEST_P(BaseTableSyncHq, ALargeTableShowsItsProgressOnTheScreen) {
    // Creates 6000 goods inside headquarters' SQL: a recursive CTE on SQLite, generate_series on
    // PostgreSQL. The "||" concatenation works on both.
    F->HqExec("insert into T_GOODS (F_ID, F_NAME) select 'L' || x, '货' || x from (" +
              QString(GetParam() == db::TDriverKind::SQLite
                          ? "with recursive n(x) as (select 1 union all select x + 1 from n where x < 6000) "
                            "select x from n"
                          : "select generate_series(1, 6000) as x") +
              ") as seq");
    Pass();
    EXPECT_EQ(F->Shop().SelectOne("select count(*) from T_GOODS").toInt(), 6000);
    QStringList progress;
    for (const QString& line : Screen)
        if (line.startsWith("同步表:T_GOODS 已比较")) progress << line;
    // With 6000 rows exactly two progress lines appear: the 5000 mark and the final 6000/6000.
    EXPECT_EQ(progress, (QStringList{"同步表:T_GOODS 已比较 5000/6000", "同步表:T_GOODS 已比较 6000/6000"}));
    // The last progress line comes before the table's completion line.
    EXPECT_LT(Screen.indexOf("同步表:T_GOODS 已比较 6000/6000"), Screen.indexOf("同步表:T_GOODS Complete!"));
}

TEST_P(BaseTableSyncHq, TheModifyLogBringsInsertsUpdatesKeyChangesAndDeletes) {
    SeedHeadquarters();
    // Starts from a fully synced shop with an empty log, so the checks below see only the
    // modify-log pass.
    Pass();
    ClearJobLog();

    F->HqExec("insert into T_GOODS (F_ID, F_NAME, F_PRICE) values ('G4', '按摩', 60)");
    F->HqExec("update T_GOODS set F_NAME = '洗护', F_PRICE = 15 where F_ID = 'G1'");
    F->HqExec("update T_GOODS set F_ID = 'G2X' where F_ID = 'G2'");                // a guarded key: waits
    F->HqExec("update T_WORKER set F_ID = 'W1X', F_STATE = 2 where F_ID = 'W1'");  // moves the row
    F->HqExec("delete from T_GOODS where F_ID = 'G3'");
    F->HqExec("insert into T_WORKER (F_ID, F_NAME, F_SHOPID) values ('W5', '孙七', 'S2')");  // another shop's
    F->HqExec(
        "update T_ROOM set F_SHOPID = 'S2', F_NAME = '一号房' where F_ID = 'R1'");  // moved to another shop
    F->HqExec(
        "insert into T_ROOM (F_ID, F_NAME, F_SHOPID) values ('R3', '三号', 'S2')");  // another shop's row
    F->HqExec("insert into T_GOODS (F_ID, F_NAME) values ('G5', '临时')");  // deleted again before the pass
    F->HqExec("delete from T_GOODS where F_ID = 'G5'");
    F->HqExec("insert into T_SHOP (F_ID, F_NAME) values ('S9', '九店')");  // not a table of the list
    Pass();

    // G1 is changed, G3 deleted and G4 added. G2 keeps its old key because the guarded key change
    // waits.
    EXPECT_EQ(ShopRows("T_GOODS", "F_ID, F_NAME, F_PRICE", "F_ID"), "G1|洗护|15\nG2|足浴|88\nG4|按摩|60");
    // W1's row is replaced under its new key W1X with the new state. W5 of S2 stays out under
    // filter 2.
    EXPECT_EQ(ShopRows("T_WORKER", "F_ID, F_SHOPID, F_STATE", "F_ID"), "W1X|S1|2\nW2|S1|1");
    EXPECT_EQ(ShopRows("T_ROOM", "F_ID, F_NAME, F_SHOPID", "F_ID"), "R1|一号房|S2\nR2|二号|S2\nR3|三号|S2")
        << "found under the old shop and amended to the new one";
    EXPECT_EQ(ShopIndex(), HqMaxIndex());

    const QString log = JobLog();
    for (const char* line :
         {"本地表:T_GOODS同步新增数据F_ID=G4 店号: 成功！", "本地表:T_GOODS同步修改数据F_ID=G1 店号: 成功！",
          "本地表:T_WORKER同步修改数据F_ID=W1 店号:S1 成功！",
          "本地表:T_GOODS同步删除数据F_ID=G3 店号:S2 成功！",
          "本地表:T_GOODS同步删除数据F_ID=G5 店号: 成功！"}) {
        EXPECT_TRUE(log.contains(QString::fromUtf8(line))) << line << "\n" << log.toStdString();
    }
    // The waiting key change leaves no trace in this pass's log.
    EXPECT_FALSE(log.contains("G2X")) << log.toStdString();

    // The guarded key change is brought by the next full comparison of the table.
    TBaseTableContrastRule rule(FData);
    // A direct full comparison of one table, with no screen callback; it returns true when the
    // table was applied.
    EXPECT_TRUE(rule.ProcessTable("T_GOODS", 0));
    EXPECT_EQ(ShopRows("T_GOODS", "F_ID", "F_ID"), "G1\nG2X\nG4");
}

TEST_P(BaseTableSyncHq, TheFullComparisonBringsAHandDamagedTableBackInLine) {
    // The shop keeps prices and flags as floating-point numbers, headquarters as money and small integers:
    // equal values of other numeric kinds are equal.
    F->Shop().Exec("drop table T_GOODS");
    // The shop's T_GOODS is rebuilt with real columns while headquarters keeps its own kinds.
    // Headquarters' 7.25 must therefore compare equal to the shop's stored real.
    F->Shop().Exec(
        "create table T_GOODS (F_ID varchar(40) not null primary key, F_NAME varchar(100) not null, F_SHOPID "
        "varchar(10), F_TYPE varchar(50), F_UNIT varchar(20), F_PRICE real default 0, F_ISTIME real not null "
        "default 0, F_ISSTOP smallint not null default 0, F_REMARK varchar(200))");
    SeedHeadquarters();
    // Adds 40 goods, N00 to N39, priced i + 0.25; i = 7 gives N07 at 7.25. Keys are padded to two
    // digits, so ordering by F_ID matches the numbers.
    for (int i = 0; i < 40; ++i) {
        F->HqExec("insert into T_GOODS (F_ID, F_NAME, F_PRICE, F_ISTIME) values (:id, :name, :price, 0)",
                  {{"id", QString("N%1").arg(i, 2, 10, QChar('0'))},
                   {"name", QString("货%1").arg(i)},
                   {"price", i + 0.25}});
    }
    Pass();
    const QString inLine = ShopRows("T_GOODS", "F_ID, F_NAME, F_SHOPID, F_PRICE, F_ISTIME, F_REMARK", "F_ID");
    // Stops the test if the first pass failed. inLine is the reference the damaged table must
    // return to.
    ASSERT_TRUE(inLine.contains("N07|货7|NULL|7.25|0|NULL")) << inLine.toStdString();

    // Extra rows, missing rows and changed values; the rows written again are witnessed.
    F->Shop().Exec("insert into T_GOODS (F_ID, F_NAME) values ('X1', '多余'), ('X2', '多余')");
    F->Shop().Exec("delete from T_GOODS where F_ID in ('G2', 'N05')");
    F->Shop().Exec("update T_GOODS set F_NAME = '坏了', F_REMARK = 'x' where F_ID = 'N07'");
    F->Shop().Exec("update T_GOODS set F_SHOPID = NULL where F_ID = 'G3'");
    F->Shop().Exec("update T_GOODS set F_PRICE = 9.5 where F_ID = 'N10'");
    F->Shop().Exec("create table T_WITNESS (F_ID varchar(40))");
    // The trigger records the key of every updated row. T_WITNESS therefore shows which rows the
    // comparison actually rewrote.
    F->Shop().Exec(
        "create trigger TR_WITNESS after update on T_GOODS begin insert into T_WITNESS values (NEW.F_ID); "
        "end");
    ClearJobLog();

    TBaseTableContrastRule rule(FData);
    EXPECT_TRUE(rule.ProcessTable("T_GOODS", 0));
    // After the repair the shop matches the text taken right after the first pass, extras removed
    // and missing rows restored.
    EXPECT_EQ(ShopRows("T_GOODS", "F_ID, F_NAME, F_SHOPID, F_PRICE, F_ISTIME, F_REMARK", "F_ID"), inLine);
    // Only the three changed rows fire the update trigger. Deleting X1 and X2 and inserting G2 and
    // N05 do not.
    EXPECT_EQ(ShopRows("T_WITNESS", "F_ID", "F_ID"), "G3\nN07\nN10") << "equal rows are not written again";
    EXPECT_TRUE(Screen.isEmpty()) << "no progress callback, no screen line";

    const QString log = JobLog();
    for (const char* line :
         {"本地存在服务器不存在, 删除本地数据-主键值(F_ID):X1",
          "本地存在服务器不存在, 删除本地数据-主键值(F_ID):X2",
          "服务器有 本地没有, 正在新增记录-主键值(F_ID):N05",
          "服务器和本地都存在, 正在逐字段更新-主键值(F_ID):N07", "本地表:T_GOODS数据新增2条"}) {
        EXPECT_TRUE(log.contains(QString::fromUtf8(line))) << line;
    }

    // A member's other columns are the member flows' business: only F_AUTOID, F_SHOPID and F_NAME follow
    // (headquarters' empty name too, which the insert had replaced by the ID).
    F->Shop().Exec("update T_CLIENT set F_INTEGRAL = 999, F_NAME = '改' where F_ID = 'C2'");
    ClearJobLog();
    EXPECT_TRUE(rule.ProcessTable("T_CLIENT", 0));
    // C2 keeps 999 but gets headquarters' name back. C1's name becomes empty again, headquarters'
    // value, though the first insert had stored C1.
    EXPECT_EQ(ShopRows("T_CLIENT", "F_ID, F_NAME, F_INTEGRAL", "F_ID"), "C1||0\nC2|周|999");
    EXPECT_TRUE(JobLog().contains("会员信息的AUTOID SHOPID NAME 不一致 正在更新..."));
}

TEST_P(BaseTableSyncHq, AFailingApplyLeavesTheTableAsItWasAndTheNextPassCompletesIt) {
    // The tick goes on from where it is: the sessions already open keep their age.
    TFakeClock clock(QDateTime::currentDateTime(), Clock().Ticks());
    TScopedClock useClock(clock);
    SeedHeadquarters();
    F->Shop().Exec("insert into T_GOODS (F_ID, F_NAME) values ('OLD', '旧')");
    // Only G3's insert is refused, so T_GOODS fails while applying its rows. The check that OLD
    // alone remains shows that the table's changes were undone, including OLD's removal.
    F->Shop().Exec(
        "create trigger TR_REFUSE before insert on T_GOODS when NEW.F_ID = 'G3' begin select raise(abort, "
        "'refused G3'); end");
    Pass();

    EXPECT_EQ(ShopRows("T_GOODS", "F_ID", "F_ID"), "OLD") << "nothing of the table half-applied";
    EXPECT_EQ(ShopRows("T_WORKER", "F_ID", "F_ID"), "W1\nW2") << "the other tables went on";
    // The number keeps the value it had before the pass, -1.
    EXPECT_EQ(ShopIndex(), -1) << "the number stays, so the next pass compares again";
    EXPECT_FALSE(Screen.contains("同步表:T_GOODS Complete!"));
    // One screen line says which table fails and why.
    const QStringList failing = Screen.filter("基础表同步失败");
    ASSERT_EQ(failing.size(), 1) << Screen.join('\n').toStdString();
    // The single failure line starts with the failing table and carries the database's error text.
    EXPECT_TRUE(failing[0].startsWith("基础表同步失败,1分钟后只再比较这些表:T_GOODS("))
        << failing[0].toStdString();
    EXPECT_TRUE(failing[0].contains("refused G3")) << failing[0].toStdString();
    const QString log = JobLog();
    EXPECT_TRUE(log.contains("本地表T_GOODS保存出错:")) << log.toStdString();
    EXPECT_TRUE(log.contains("refused G3"));

    // Within the wait nothing is compared again; then only the failing table.
    F->Shop().Exec("drop trigger TR_REFUSE");
    ClearJobLog();
    // A pass inside the wait writes nothing to the screen and changes nothing, although the
    // trigger is gone.
    Pass();
    EXPECT_EQ(ShopRows("T_GOODS", "F_ID", "F_ID"), "OLD");
    EXPECT_TRUE(Screen.isEmpty()) << Screen.join('\n').toStdString();
    // 61 seconds exceeds the one-minute wait after a single failure (DelayMs gives 1 minute for
    // one failure).
    clock.AdvanceSeconds(61);
    Pass();
    EXPECT_EQ(ShopRows("T_GOODS", "F_ID", "F_ID"), "G1\nG2\nG3");
    EXPECT_EQ(ShopIndex(), HqMaxIndex());
    // Only T_GOODS has a start line in this pass; the tables that succeeded before are not
    // compared again.
    EXPECT_EQ(Screen.filter("同步表:").filter("...").join(','), "同步表:T_GOODS...")
        << "only the failed table";
}

// A table that keeps failing is compared again at a growing interval: one, two, four ... minutes, at most
// an hour.
TEST(BaseTableRetry, TheWaitGrowsWithEachFailedRound) {
    // Failures is set directly and DelayMs read in milliseconds; integer division by 60000 gives
    // minutes.
    TBaseTableRetry retry;
    std::vector<std::uint32_t> minutes;
    for (int failures = 1; failures <= 9; ++failures) {
        retry.Failures = failures;
        minutes.push_back(retry.DelayMs() / 60000);
    }
    // The wait doubles per failure, 2^(failures-1) minutes: the seventh failure would give 64 and
    // is capped at 60, as are the eighth and ninth.
    EXPECT_EQ(minutes, (std::vector<std::uint32_t>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
}

// A modify-log pass cut off half-way (the process killed, here an exception no handler takes) leaves the
// shop's tables and its number as they were; the next pass brings every change once.
TEST_P(BaseTableSyncHq, AModifyLogPassCutOffLeavesNothingHalfApplied) {
    SeedHeadquarters();
    // Adds 300 goods, P000 to P299, so that one update statement later produces many modify-log
    // entries.
    for (int i = 0; i < 300; ++i) {
        F->HqExec("insert into T_GOODS (F_ID, F_NAME, F_PRICE) values (:id, :name, 10)",
                  {{"id", QString("P%1").arg(i, 3, 10, QChar('0'))}, {"name", QString("货%1").arg(i)}});
    }
    Pass();
    const int synced = ShopIndex();
    const QString before = ShopState();
    F->HqExec("update T_GOODS set F_PRICE = 11 where F_ID like 'P%'");
    // One statement touched 300 rows; headquarters' log must have grown by at least that many
    // since the synced number.
    ASSERT_GE(HqMaxIndex() - synced, 300);

    // A local type that no code catches, so the throw leaves Pass the way a killed process would
    // stop it.
    struct TKilled {};
    int updates = 0;
    // The fault hook sees each SQL text the shop runs. It counts UPDATE statements on T_GOODS and
    // throws on the 150th, after 149 have run.
    F->ShopFaults().Set([&](const QString& aSql) {
        if (aSql.startsWith("UPDATE", Qt::CaseInsensitive) && aSql.contains("T_GOODS") && ++updates == 150)
            throw TKilled{};
    });
    EXPECT_THROW(Pass(), TKilled);
    // The hook is removed before the checks and the next pass, so their SQL is not counted.
    F->ShopFaults().Set({});
    EXPECT_EQ(updates, 150);
    EXPECT_EQ(ShopState().toStdString(), before.toStdString())
        << "none of the 149 changes applied before the cut stays";
    // The number also stays, so the next pass reads the same entries again.
    EXPECT_EQ(ShopIndex(), synced);

    Pass();
    // All 300 goods carry the new price after the retried pass.
    EXPECT_EQ(
        F->Shop().SelectOne("select count(*) from T_GOODS where F_ID like 'P%' and F_PRICE = 11").toInt(),
        300);
    EXPECT_EQ(ShopIndex(), HqMaxIndex());
}

TEST_P(BaseTableSyncHq, EdgeAnswersOfHeadquartersLeaveTheNumberWhereItBelongs) {
    SeedHeadquarters();
    Pass();
    const int synced = ShopIndex();

    SCOPED_TRACE("headquarters without its table list answers -1");
    // Empties the shared list headquarters answers from; it is restored after the check.
    SysBaseTables(F->Server().Database().Shared()).Clear();
    // Made while the list is missing; it reaches the shop only after the list is restored.
    F->HqExec("update T_GOODS set F_NAME = '新' where F_ID = 'G1'");
    ClearJobLog();
    Pass();
    EXPECT_EQ(Screen, QStringList{"服务器没有设置可同步的基础数据信息，或重新打开远程服务器，请联系管理员"});
    EXPECT_EQ(ShopIndex(), synced);
    TSynServerRule().UpdateSysBaseTables();

    SCOPED_TRACE("a table headquarters lists and the shop does not stops the pass");
    // Removes T_ROOM from the shop's list only; headquarters still lists it.
    F->Shop().Exec("delete from T_SYN_BASETABLE where F_TABLENAME = 'T_ROOM'");
    F->HqExec("update T_ROOM set F_NAME = '贵宾' where F_ID = 'R2'");
    F->HqExec("update T_GOODS set F_NAME = '更新' where F_ID = 'G2'");
    ClearJobLog();
    Pass();
    EXPECT_TRUE(Screen.contains("本地同步表和服务器不对应：请检查：T_ROOM"));
    EXPECT_TRUE(JobLog().contains("本地同步表和服务器不对应：请检查：T_ROOM"));
    EXPECT_EQ(ShopIndex(), synced);
    // The second row by key is G2. Its old name shows that the mismatch stopped the pass, so G2's
    // change, logged after the T_ROOM one, was not applied.
    EXPECT_EQ(ShopRows("T_GOODS", "F_NAME", "F_ID").section('\n', 1, 1), "足浴") << "later entries wait";
    // Puts T_ROOM back with the same priority and filter as SetUp.
    F->Shop().Exec(
        "insert into T_SYN_BASETABLE (F_TABLENAME, F_PRIORITY, F_UPDATEINDEX, F_ISFILTERSHOPID) values "
        "('T_ROOM', 20, 0, 1)");
    Pass();
    EXPECT_EQ(ShopIndex(), HqMaxIndex());
    // Both waiting changes arrive in one pass: G1's from the list-less round and G2's.
    EXPECT_EQ(ShopRows("T_GOODS", "F_NAME", "F_ID"), "新\n更新\n桑拿");

    SCOPED_TRACE("entries only for tables outside the list still advance the number");
    F->HqExec("insert into T_SHOP (F_ID, F_NAME) values ('S7', '七店')");
    ClearJobLog();
    Pass();
    EXPECT_EQ(ShopIndex(), HqMaxIndex());
    // A pass that only advances the number writes no job log.
    EXPECT_TRUE(JobLog().isEmpty());

    SCOPED_TRACE("a full comparison over an empty table list compares nothing and keeps the number");
    // Sets the number to -1 directly, so the check shows the empty comparison does not move it to
    // headquarters' maximum.
    F->Shop().Exec("update T_UPDATEINDEX set F_VALUE = -1 where F_ID = 'T_MODIFYLOG'");
    dataset::TMemDataSet empty;
    TBaseTableContrastRule rule(FData);
    // A TMemDataSet given no data: ProcessSynTable has no table rows to compare.
    rule.ProcessSynTable(empty, -1);
    EXPECT_EQ(ShopIndex(), -1);
}

INSTANTIATE_TEST_SUITE_P(Hq, BaseTableSyncHq,
                         ::testing::Values(db::TDriverKind::SQLite, db::TDriverKind::PostgreSQL),
                         [](const auto& aInfo) { return std::string(DriverTestName(aInfo.param)); });

}  // namespace
}  // namespace nuv::test
