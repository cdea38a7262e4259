// The shop side of the automatic-ID counter exchange against a real in-process headquarters: the larger
// value wins on both sides, counters one side lacks are added, later runs carry only what changed, and a
// failed run never leaves the shop behind headquarters.
#include <gtest/gtest.h>

#include "HqFixture.h"
#include "config/AppPaths.h"
#include "data/EngineContextUnt.h"
#include "data/RemoteCallUnt.h"
#include "platform/rpc/RpcDispatcher.h"
#include "sync/BaseTableContrastRuleUnt.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QSqlRecord>

#include <mutex>
#include <optional>

namespace nuv::test {
namespace {

// Drives the shop-side counter exchange of TBaseTableContrastRule against a real in-process
// headquarters, once per driver. SetUp restarts the server with BatchSynAutoID wrapped, so each
// call records what the shop sent before the real handler runs: id|value pairs joined by commas,
// or none. Tests seed counters on either side with Set, call Run, and then compare the Counters
// text of both databases, the last recorded send and the shop's BaseUpdate job log. Fault hooks
// and triggers make a save fail at chosen points, to check that no side gives back numbers it has
// used.
class BaseTableAutoIDHq : public ::testing::TestWithParam<db::TDriverKind> {
  protected:
    void SetUp() override {
        if (GetParam() == db::TDriverKind::PostgreSQL) NUV_REQUIRE_PG();
        F.emplace(GetParam());
        Engine().SetCurrentShop("S1", "一店");
        // Headquarters as it is, with a witness of what each exchange carried up.
        F->StopServer();
        // A restart with a setup callback lets the test replace the dispatcher's handler before
        // any call arrives.
        F->StartServer([this](rpc::TRpcDispatcher& aDispatcher) {
            // The original handler is copied out, so the wrapper can still serve the call after
            // recording it.
            const rpc::TRpcHandler served = *aDispatcher.Find("TBatchSynServerRule.BatchSynAutoID");
            aDispatcher.Replace(
                "TBatchSynServerRule.BatchSynAutoID", [this, served](rpc::TRpcCallContext& aCall) {
                    const TPacketVariant sent = GetAsData(aCall.Input("pvLocalData"));
                    {
                        // Server workers record while the test reads Sent, so both hold FLock.
                        std::lock_guard<std::mutex> guard(FLock);
                        FSent << (sent ? PacketRows(sent, {"F_ID", "F_VALUE"}).replace('\n', ',')
                                       : QString("none"));
                    }
                    served(aCall);
                });
        });
    }
    void TearDown() override { F.reset(); }

    static void Set(db::TSqlConnection& aConn, const QString& aId, const QVariant& aShop, int aValue) {
        // Delete then insert keeps one row per id and shop; coalesce maps a null shop to an empty
        // string, so chain-wide rows are matched too.
        aConn.Exec("delete from T_AUTOID where F_ID = :id and coalesce(F_SHOPID, '') = :shop",
                   {{"id", aId}, {"shop", aShop.isNull() ? QString("") : aShop.toString()}});
        aConn.Exec(
            "insert into T_AUTOID (F_ID, F_SHOPID, F_TYPE, F_VALUE, F_FORMAT) values (:id, :shop, 1, :v, "
            "'F')",
            {{"id", aId}, {"shop", aShop}, {"v", aValue}});
    }
    static QString Counters(db::TSqlConnection& aConn) {
        QSqlQuery query = aConn.Query(
            "select F_ID, F_SHOPID, F_VALUE, F_TYPE, F_FORMAT from T_AUTOID order by F_ID, F_SHOPID");
        QStringList lines;
        while (query.next()) {
            QStringList fields;
            for (int i = 0; i < query.record().count(); ++i)
                fields << (query.value(i).isNull() ? QString("NULL") : query.value(i).toString());
            lines << fields.join('|');
        }
        return lines.join('\n');
    }
    QString Sent() {
        std::lock_guard<std::mutex> guard(FLock);
        // Only the latest exchange's send is checked; the text is empty if no exchange has run.
        const QString last = FSent.isEmpty() ? QString() : FSent.last();
        return last;
    }
    QString JobLog() {
        QString text;
        const QDir dir(ProgramFolder() + "LocalData");
        // Every BaseUpdate log in LocalData, in name order; empty text means no log was written.
        for (const QString& name : dir.entryList({"BaseUpdate *.Log"}, QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly)) text += QString::fromUtf8(file.readAll());
        }
        return text;
    }
    void Run() {
        // Each run uses a new rule over the same FData datasets.
        TBaseTableContrastRule rule(FData);
        rule.BatchSynAutoID();
    }

    std::optional<THqFixture> F;
    TBaseTableDataSets FData;
    std::mutex FLock;
    QStringList FSent;
};

TEST_P(BaseTableAutoIDHq, TheLargerValueWinsAndCountersOneSideLacksAreAdded) {
    Set(F->Shop(), "A", "S1", 50);
    Set(F->Shop(), "B", QVariant(), 50);
    Set(F->Shop(), "SHOPONLY", "S1", 3);
    Set(F->Hq(), "A", "S1", 40);
    Set(F->Hq(), "B", QVariant(), 60);
    Set(F->Hq(), "HQONLY", QVariant(), 9);
    Set(F->Hq(), "OTHER", "S2", 77);
    Run();

    // The shop took B's 60 and HQONLY, headquarters took A's 50 and SHOPONLY, and S2's OTHER stays
    // at headquarters only.
    EXPECT_EQ(Counters(F->Shop()), "A|S1|50|1|F\nB|NULL|60|1|F\nHQONLY|NULL|9|1|F\nSHOPONLY|S1|3|1|F");
    EXPECT_EQ(Counters(F->Hq()),
              "A|S1|50|1|F\nB|NULL|60|1|F\nHQONLY|NULL|9|1|F\nOTHER|S2|77|1|F\nSHOPONLY|S1|3|1|F");
    EXPECT_EQ(Sent(), "A|50,B|50,SHOPONLY|3") << "the first run of the program sends every counter";
    EXPECT_TRUE(JobLog().isEmpty());
}

TEST_P(BaseTableAutoIDHq, LaterRunsCarryOnlyWhatChanged) {
    Set(F->Shop(), "A", "S1", 50);
    Set(F->Hq(), "B", QVariant(), 60);
    Run();
    const QString both = "A|S1|50|1|F\nB|NULL|60|1|F";
    ASSERT_EQ(Counters(F->Shop()), both);

    // Nothing changed since the first run, so no rows are sent.
    Run();
    EXPECT_EQ(Sent(), "none") << "nothing changed on either side";
    EXPECT_EQ(Counters(F->Shop()), both);
    EXPECT_EQ(Counters(F->Hq()), both);

    Set(F->Shop(), "A", "S1", 55);  // the cashier handed out numbers
    Set(F->Hq(), "B", QVariant(), 70);
    Run();
    // Only A moved at the shop, so only A goes up, and B's 70 comes down.
    EXPECT_EQ(Sent(), "A|55");
    EXPECT_EQ(Counters(F->Shop()), "A|S1|55|1|F\nB|NULL|70|1|F");
    EXPECT_EQ(Counters(F->Hq()), "A|S1|55|1|F\nB|NULL|70|1|F");

    // Both sides moved one counter: the shop reports 58, headquarters is at 90 and wins.
    Set(F->Shop(), "A", "S1", 58);
    Set(F->Hq(), "A", "S1", 90);
    Run();
    // The shop still reports its 58, then takes headquarters' larger 90.
    EXPECT_EQ(Sent(), "A|58");
    EXPECT_EQ(Counters(F->Shop()), "A|S1|90|1|F\nB|NULL|70|1|F");
}

TEST_P(BaseTableAutoIDHq, AFailedRunNeverLeavesTheShopBehind) {
    Set(F->Shop(), "A", "S1", 50);
    Set(F->Shop(), "B", QVariant(), 60);
    Run();

    SCOPED_TRACE("the shop's save fails");
    Set(F->Hq(), "B", QVariant(), 80);
    // Any update of the shop's T_AUTOID aborts, so saving headquarters' 80 fails.
    F->Shop().Exec(
        "create trigger TR_REFUSE before update on T_AUTOID begin select raise(abort, 'locked'); end");
    Run();
    EXPECT_TRUE(JobLog().contains("AUTOID表本地同步保存出错；")) << JobLog().toStdString();
    // The shop keeps 50 and 60; nothing of the refused save remains.
    EXPECT_EQ(Counters(F->Shop()), "A|S1|50|1|F\nB|NULL|60|1|F");
    F->Shop().Exec("drop trigger TR_REFUSE");
    Run();
    EXPECT_EQ(Sent(), "A|50,B|60") << "every counter again";
    EXPECT_EQ(Counters(F->Shop()), "A|S1|50|1|F\nB|NULL|80|1|F") << "headquarters sends what the shop lacks";

    SCOPED_TRACE("headquarters cannot be reached");
    Set(F->Hq(), "B", QVariant(), 85);
    F->StopServer();
    // With the server stopped the remote call throws out of Run.
    EXPECT_THROW(Run(), EShowNuvException);
    EXPECT_FALSE(FData.cdsSysAutoIDLocal.Active()) << "the working sets are emptied";
    F->StartServer();
    // A pooled connection still holding the old server's session fails once and connects again, as the
    // next scheduler pass would see it.
    try {
        Run();
    } catch (const EShowNuvException&) {
        Run();
    }
    EXPECT_EQ(Counters(F->Shop()), "A|S1|50|1|F\nB|NULL|85|1|F");
}

TEST_P(BaseTableAutoIDHq, NumbersTakenBetweenTheReadAndTheSaveAreNeverTakenBack) {
    // The cashier program takes numbers while the exchange runs: after the shop read its counters and
    // before it saves headquarters' larger value. The save must not put the counter back.
    const struct {
        const char* Id;
        int Taken;
        int After;  // the counter on both sides once the next run has completed
    } cases[] = {{"PAST", 95, 95},
                 // A counter new on both sides since the last exchange still follows headquarters' value.
                 {"SHORT", 60, 90}};
    const auto value = [](db::TSqlConnection& aConn, const QString& aId) {
        return aConn.SelectOne("select F_VALUE from T_AUTOID where F_ID = :id", {{"id", aId}}).toInt();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Id);
        Set(F->Shop(), c.Id, "S1", 50);
        Set(F->Hq(), c.Id, "S1", 90);
        int begins = 0;
        // The shop's first BEGIN is the exchange's save; an update there stands for the cashier
        // taking numbers between the read and the save.
        F->ShopFaults().Set([&](const QString& aSql) {
            if (aSql.startsWith("BEGIN") && ++begins == 1) {
                F->Shop().Exec("update T_AUTOID set F_VALUE = :v where F_ID = :id",
                               {{"v", c.Taken}, {"id", c.Id}});
            }
        });
        Run();
        F->ShopFaults().Set({});
        EXPECT_EQ(begins, 1);
        // The save is refused and logged, and the value the cashier took is not overwritten.
        EXPECT_EQ(value(F->Shop(), c.Id), c.Taken) << "the numbers taken stay taken";
        EXPECT_TRUE(JobLog().contains("AUTOID表本地同步保存出错；")) << JobLog().toStdString();

        Run();
        EXPECT_TRUE(Sent().contains(QString("%1|%2").arg(c.Id).arg(c.Taken)))
            << "the next run reports where the shop really is: " << Sent().toStdString();
        EXPECT_EQ(value(F->Shop(), c.Id), c.After);
        EXPECT_EQ(value(F->Hq(), c.Id), c.After);
    }
}

TEST_P(BaseTableAutoIDHq, AFailureAtHeadquartersIsLoggedAndChangesNothing) {
    if (GetParam() != db::TDriverKind::SQLite) GTEST_SKIP() << "the refusing trigger is written for SQLite";
    Set(F->Shop(), "A", "S1", 50);
    // Any insert at headquarters aborts, so adding the shop's new counter fails.
    F->HqExec(
        "create trigger TR_REFUSE before insert on T_AUTOID begin select raise(abort, 'hq locked'); end");
    Run();
    EXPECT_TRUE(JobLog().contains("AUTOID表服务器同步出错；")) << JobLog().toStdString();
    EXPECT_TRUE(JobLog().contains("hq locked"));
    // Headquarters stays empty after the refused run.
    EXPECT_EQ(Counters(F->Hq()), "");
    F->HqExec("drop trigger TR_REFUSE");
    Run();
    // Once the trigger is gone the next run adds the counter.
    EXPECT_EQ(Counters(F->Hq()), "A|S1|50|1|F");
}

INSTANTIATE_TEST_SUITE_P(Hq, BaseTableAutoIDHq,
                         ::testing::Values(db::TDriverKind::SQLite, db::TDriverKind::PostgreSQL),
                         [](const auto& aInfo) { return std::string(DriverTestName(aInfo.param)); });

}  // namespace
}  // namespace nuv::test
