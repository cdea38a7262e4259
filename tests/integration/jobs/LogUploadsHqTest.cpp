// The log uploads against a real in-process headquarters: balance log, update log, micro-payments,
// deleted-data backups and attendance. Each is run with headquarters refusing the save, with the answer of
// a save that headquarters made lost on the way back, and with the shop's own mark failing; the re-run that
// follows must leave every row at headquarters exactly once and every shop row marked (or deleted).
#include <gtest/gtest.h>
#include "TestEngine.h"

#include "HqFixture.h"
#include "data/EngineContextUnt.h"
#include "data/RemoteCallUnt.h"
#include "jobs/AttendanceDataUnt.h"
#include "jobs/SynBuckupDeleteBusinessDataUnt.h"
#include "jobs/SynMicroPayUnt.h"
#include "jobs/SynMoneyLogUnt.h"
#include "jobs/SynUploadUpdateLogUnt.h"
#include "platform/rpc/RpcDispatcher.h"
#include "util/DateFormatUnt.h"
#include "util/NuvClock.h"
#include "util/NuvException.h"

#include <QSqlQuery>
#include <QSqlRecord>

#include <functional>
#include <mutex>
#include <optional>

namespace nuv::test {
namespace {

// Each value picks what the replaced save handler in SetUp does with a matching call. Refuse
// answers error count -1 without calling headquarters' own save. LoseAnswer runs that save to the
// end and then throws, so the row is stored but the shop sees a failed call.
enum class TFault { None, Refuse, LoseAnswer };

// What headquarters' generic save does with the calls of one table: the first PassFirst go through, the
// others are refused (error count -1) or saved with the answer lost (the shop sees a failed call).
class TSaveFault {
  public:
    // Only one table can be faulted at a time: each call replaces the table, the fault and the
    // pass count together. For example, Set("T_UPDATELOG", TFault::LoseAnswer, 1) lets the first
    // batch save normally and loses the answer of every later one.
    void Set(const QString& aTable, TFault aFault, int aPassFirst = 0) {
        std::lock_guard lock(FLock);
        FTable = aTable;
        FFault = aFault;
        FPassFirst = aPassFirst;
    }
    // Resets the table fault and the refused row. The call log is left as it is, so a test still
    // calls TakeCalls to start counting afresh.
    void Clear() {
        Set({}, TFault::None);
        RefuseRow({});
    }
    // Every save of a delta that holds the row with this F_ID is refused (a row headquarters will not take).
    void RefuseRow(const QString& aId) {
        std::lock_guard lock(FLock);
        FRefusedRow = aId;
    }
    // A delta that holds the refused F_ID anywhere is refused whole, so a batch containing it
    // fails even when its other rows are fine. Returns false when no row is set, when the delta is
    // null, or when the delta has no F_ID column (key -1 skips the loop).
    bool Refuses(const TPacketVariant& aDelta) {
        std::lock_guard lock(FLock);
        if (FRefusedRow.isEmpty() || !aDelta) return false;
        const int key = aDelta->FieldIndex(u"F_ID");
        for (int row = 0; key >= 0 && row < aDelta->RowCount(); ++row) {
            if (aDelta->Value(row, key).AsString() == FRefusedRow) return true;
        }
        return false;
    }
    // Each save call as "table:rows".
    QStringList TakeCalls() {
        std::lock_guard lock(FLock);
        return std::exchange(FCalls, {});
    }
    // Every call is logged before any decision, including calls for other tables and calls that
    // pass. The pass count falls only for the faulted table, and only while a fault is set.
    TFault Next(const QString& aTable, int aRows) {
        std::lock_guard lock(FLock);
        FCalls << aTable + ":" + QString::number(aRows);
        if (aTable != FTable || FFault == TFault::None) return TFault::None;
        if (FPassFirst > 0) {
            --FPassFirst;
            return TFault::None;
        }
        return FFault;
    }

  private:
    // The handler installed in SetUp and the test body both reach this object, so the lock keeps
    // each method's reads and writes of the fields together.
    std::mutex FLock;
    QString FTable;
    QString FRefusedRow;
    TFault FFault = TFault::None;
    int FPassFirst = 0;
    QStringList FCalls;
};

// The fixture is run once per driver kind; the suites at the end of the file give both SQLite and
// PostgreSQL.
class LogUploadsHq : public ::testing::TestWithParam<db::TDriverKind> {
  protected:
    void SetUp() override {
        if (GetParam() == db::TDriverKind::PostgreSQL) NUV_REQUIRE_PG();
        F.emplace(GetParam());
        Engine().SetCurrentShop("S1", "一店");
        // The server is restarted with a callback that swaps the generic save before it serves, so
        // every save a job makes passes through FFault.
        F->StopServer();
        F->StartServer([this](rpc::TRpcDispatcher& aDispatcher) {
            // The real handler is copied out before Replace, so the wrapper can still hand
            // unrefused calls to it.
            const rpc::TRpcHandler original = *aDispatcher.Find("TSynServerRule.SaveDataToServer");
            aDispatcher.Replace(
                "TSynServerRule.SaveDataToServer", [this, original](rpc::TRpcCallContext& aCall) {
                    const TPacketVariant delta = GetAsData(aCall.Input("aDelta"));
                    const TFault fault =
                        FFault.Next(aCall.Input("aTableName").GetAsString(), delta ? delta->RowCount() : -1);
                    // A refused call never reaches the real save, so headquarters keeps nothing.
                    // The jobs log the message, which is why their log lines end in ":refused".
                    if (fault == TFault::Refuse || FFault.Refuses(delta)) {
                        aCall.Output("oErrorCount").SetAsInt32(-1);
                        aCall.Output("oMessage").SetAsString("refused");
                        return;
                    }
                    original(aCall);
                    // Thrown only after the real save has stored the rows, so headquarters holds
                    // data the shop believes was not sent.
                    if (fault == TFault::LoseAnswer) throw ENuvException("the answer was lost");
                });
        });
    }
    // F holds the server whose handler captured this. Resetting it here, before the members are
    // destroyed (FFault first), means the handler never sees FFault gone.
    void TearDown() override { F.reset(); }

    // The prefix carries its trailing space. The file name is the log directory, the prefix,
    // today's date from Clock() and ".Log", e.g. "DefaultUpdate " plus the date text.
    QString JobLog(const char* aPrefix) {
        return QString::fromUtf8(ReadFileBytes(TConstrastRule::CreateLogDirectory() + aPrefix +
                                               DateText(Clock().Now().date()) + ".Log"));
    }
    // Columns are joined by '|' and rows by a space, with SQL NULL written as "NULL". For example,
    // two rows give "M1|NULL M2|1".
    QString ShopRows(const QString& aTable, const QString& aColumns, const QString& aOrder) {
        QSqlQuery q = F->Shop().Query("select " + aColumns + " from " + aTable + " order by " + aOrder);
        QStringList lines;
        while (q.next()) {
            QStringList values;
            for (int i = 0; i < q.record().count(); ++i) {
                values << (q.value(i).isNull() ? QString("NULL") : q.value(i).toString());
            }
            lines << values.join('|');
        }
        return lines.join(' ');
    }
    int HqCount(const QString& aSql) { return F->HqValue(aSql).toInt(); }
    int ShopCount(const QString& aSql) { return F->Shop().SelectOne(aSql).toInt(); }

    // Optional so that SetUp can build it with the test's parameter and TearDown can destroy it
    // early.
    std::optional<THqFixture> F;
    TSaveFault FFault;
};

// Inserts aCount rows "PREFIX0001".. through multi-row statements; aRow gives one row's values.
void InsertRows(db::TSqlConnection& aDb, const QString& aInsert, int aCount,
                const std::function<QString(int)>& aRow) {
    // Rows go 200 to a statement. With aCount 1201 that is six statements of 200 and a last one of
    // 1; the callers format each row's number into its ids.
    for (int first = 1; first <= aCount; first += 200) {
        QStringList rows;
        for (int i = first; i < first + 200 && i <= aCount; ++i) rows << aRow(i);
        aDb.Exec(aInsert + " values " + rows.join(", "));
    }
}

// M1, M2 and M5 are the S1 rows with no upload mark. M3 (flag 0) and M4 (shop S2) must never be
// sent, and M5 already exists at headquarters with a different amount.
TEST_P(LogUploadsHq, BalanceLogRowByRowWithoutLossOrDuplicate) {
    F->Shop().Exec(
        "insert into T_MONEYLOG (F_ID, F_SHOPID, F_CLIENTID, F_MONEY, F_ISUPLOADED) values "
        "('M1', 'S1', 'C1', 10, NULL), ('M2', 'S1', 'C1', 20, NULL), ('M3', 'S1', 'C1', 30, 0), "
        "('M4', 'S2', 'C2', 40, NULL), ('M5', 'S1', 'C1', 50, NULL)");
    F->HqExec("insert into T_MONEYLOG (F_ID, F_SHOPID, F_MONEY) values ('M5', 'S1', 55)");

    // Refused: nothing marked, the failure logged.
    FFault.Set("T_MONEYLOG", TFault::Refuse);
    // Each of the three failing runs leaves every shop row unmarked, as checked after the third.
    EXPECT_FALSE(TUploadMoneyLog().UploadData("S1"));
    EXPECT_TRUE(JobLog("DefaultUpdate ").contains("上传余额日志失败:refused"));
    // Saved at headquarters, answer lost: the call fails, the row is not marked.
    FFault.Set("T_MONEYLOG", TFault::LoseAnswer);
    EXPECT_THROW(TUploadMoneyLog().UploadData("S1"), EShowNuvException);
    // The shop's own mark fails.
    FFault.Clear();
    // The trigger makes every update of T_MONEYLOG abort, so the upload can succeed while the
    // job's marking step fails.
    F->Shop().ExecNative(
        "create trigger refuse_mark before update on T_MONEYLOG begin select raise(abort, 'mark refused'); "
        "end");
    EXPECT_FALSE(TUploadMoneyLog().UploadData("S1"));
    EXPECT_TRUE(JobLog("DefaultUpdate ").contains("设置余额日志上传状态失败:"));
    EXPECT_EQ(ShopRows("T_MONEYLOG", "F_ID, F_ISUPLOADED", "F_ID"), "M1|NULL M2|NULL M3|0 M4|NULL M5|NULL");
    F->Shop().ExecNative("drop trigger refuse_mark");

    // Clears the calls of the failing runs, so the check at the end counts only the clean re-run.
    FFault.TakeCalls();
    EXPECT_TRUE(TUploadMoneyLog().UploadData("S1"));
    // After the re-run, M1 and M5 were found at headquarters and marked without being sent; only
    // M2 was saved. M3 and M4 keep their values.
    EXPECT_EQ(ShopRows("T_MONEYLOG", "F_ID, F_ISUPLOADED", "F_ID"), "M1|1 M2|1 M3|0 M4|NULL M5|1");
    EXPECT_EQ(F->HqRows("T_MONEYLOG", "F_ID, F_SHOPID", "F_ID"),
              "F_ID=M1 F_SHOPID=S1\nF_ID=M2 F_SHOPID=S1\nF_ID=M5 F_SHOPID=S1")
        << "each once; the row of 0 and the other shop's row are not sent";
    // M5 keeps the amount 55, so a row already held is not overwritten by the shop's 50.
    EXPECT_EQ(HqCount("select count(*) from T_MONEYLOG where F_ID = 'M5' and F_MONEY = 55"), 1)
        << "a row headquarters had is marked, not sent";
    EXPECT_EQ(FFault.TakeCalls().join(','), "T_MONEYLOG:1") << "only M2 was still to send";
}

TEST_P(LogUploadsHq, UpdateLogInBatchesDeletedOnlyOnceHeadquartersHoldsThem) {
    // The 1201 keyed rows alternate between flag 0 (odd numbers) and NULL (even numbers), and all
    // of them count as not yet uploaded. The four X rows are the exceptions that must stay.
    InsertRows(F->Shop(), "insert into T_UPDATELOG (F_ID, F_SHOPID, F_KEYID, F_TABLENAME, F_IsUpload)", 1201,
               [](int i) {
                   return QString("('U%1', 'S1', 'K%1', 'T_GOODS', %2)")
                       .arg(i, 4, 10, QChar('0'))
                       .arg(i % 2 ? "0" : "NULL");
               });
    F->Shop().Exec(
        "insert into T_UPDATELOG (F_ID, F_SHOPID, F_KEYID, F_IsUpload) values ('X1', 'S1', NULL, 0), "
        "('X2', 'S1', '', 0), ('X3', 'S2', 'K', 0), ('X4', 'S1', 'K', 1)");

    FFault.Set("T_UPDATELOG", TFault::Refuse);
    EXPECT_FALSE(TUploadUpdateLog().UploadData("S1"));
    EXPECT_TRUE(JobLog("DefaultUpdate ").contains("上传更新日志失败:refused"));
    EXPECT_EQ(ShopCount("select count(*) from T_UPDATELOG"), 1205) << "nothing deleted";

    // With one pass, the first batch of 500 is saved and deleted at the shop. The second is saved
    // at headquarters with its answer lost, so 1205 - 500 = 705 rows remain at the shop and
    // headquarters holds 1000.
    FFault.Set("T_UPDATELOG", TFault::LoseAnswer, 1);
    EXPECT_THROW(TUploadUpdateLog().UploadData("S1"), EShowNuvException);
    EXPECT_EQ(ShopCount("select count(*) from T_UPDATELOG"), 705) << "the first batch went, the second stays";
    EXPECT_EQ(HqCount("select count(*) from T_UPDATELOG"), 1000);

    FFault.Clear();
    FFault.TakeCalls();
    EXPECT_TRUE(TUploadUpdateLog().UploadData("S1"));
    // The 500 rows of the lost batch are found at headquarters and deleted at the shop without a
    // save; only the last 201 go.
    EXPECT_EQ(FFault.TakeCalls().join(','), "T_UPDATELOG:201")
        << "the batch headquarters took is not sent again";
    EXPECT_EQ(HqCount("select count(*) from T_UPDATELOG"), 1201);
    EXPECT_EQ(HqCount("select count(distinct F_KEYID) from T_UPDATELOG"), 1201);
    EXPECT_EQ(ShopRows("T_UPDATELOG", "F_ID", "F_ID"), "X1 X2 X3 X4")
        << "rows without a key, of another shop or uploaded stay";
}

TEST_P(LogUploadsHq, UpdateLogOfAFreshShopGoesInBatchesOf500) {
    // Every row shares the key 'K', and the batches still split as 500, 500 and 201.
    InsertRows(F->Shop(), "insert into T_UPDATELOG (F_ID, F_SHOPID, F_KEYID, F_IsUpload)", 1201,
               [](int i) { return QString("('U%1', 'S1', 'K', 0)").arg(i, 4, 10, QChar('0')); });
    EXPECT_TRUE(TUploadUpdateLog().UploadData("S1"));
    EXPECT_EQ(FFault.TakeCalls().join(','), "T_UPDATELOG:500,T_UPDATELOG:500,T_UPDATELOG:201");
    EXPECT_EQ(ShopCount("select count(*) from T_UPDATELOG"), 0);
    EXPECT_EQ(HqCount("select count(*) from T_UPDATELOG"), 1201);
}

TEST_P(LogUploadsHq, MicroPaymentsNewAndChangedEndInStepOnBothSides) {
    // F_UpdateState 0 marks new rows, 2 changed ones and 1 rows already in step; P6 belongs to S2.
    // Headquarters already holds P3 with the old amount 30.
    F->Shop().Exec(
        "insert into T_MicroPay (F_ID, F_SHOPID, F_MONEY, F_UpdateState) values ('P1', 'S1', 10, 0), "
        "('P2', 'S1', 20, 0), ('P3', 'S1', 33, 2), ('P4', 'S1', 40, 2), ('P5', 'S1', 50, 1), "
        "('P6', 'S2', 60, 0)");
    F->HqExec("insert into T_MicroPay (F_ID, F_SHOPID, F_MONEY, F_UpdateState) values ('P3', 'S1', 30, 1)");

    FFault.Set("T_MicroPay", TFault::Refuse);
    TSynMicroPay().UploadData("S1");
    EXPECT_TRUE(JobLog("DefaultUpdate ").contains("上传微支付失败:refused"));
    EXPECT_EQ(ShopRows("T_MicroPay", "F_ID, F_UpdateState", "F_ID"), "P1|0 P2|0 P3|2 P4|2 P5|1 P6|0");

    FFault.Set("T_MicroPay", TFault::LoseAnswer);
    // The new rows go first: P1 and P2 reach headquarters with the answer lost, and the throw
    // stops the run before the changed rows.
    EXPECT_THROW(TSynMicroPay().UploadData("S1"), EShowNuvException);
    EXPECT_EQ(HqCount("select count(*) from T_MicroPay"), 3) << "P1 and P2 reached headquarters";
    EXPECT_EQ(ShopRows("T_MicroPay", "F_ID, F_UpdateState", "F_ID"), "P1|0 P2|0 P3|2 P4|2 P5|1 P6|0");

    FFault.Clear();
    FFault.TakeCalls();
    // P1 and P2 are found unchanged at headquarters and only marked. P3 and P4 go in one save of 2
    // rows, P3 overwriting 30 with 33, and every S1 row ends at state 1.
    TSynMicroPay().UploadData("S1");
    EXPECT_EQ(FFault.TakeCalls().join(','), "T_MicroPay:2")
        << "P1 and P2 found at headquarters as they are: only P3 and P4 to save";
    EXPECT_EQ(ShopRows("T_MicroPay", "F_ID, F_UpdateState", "F_ID"), "P1|1 P2|1 P3|1 P4|1 P5|1 P6|0");
    EXPECT_EQ(F->HqRows("T_MicroPay", "F_ID, cast(F_MONEY as int) as F_MONEY, F_UPDATESTATE", "F_ID"),
              "F_ID=P1 F_MONEY=10 F_UPDATESTATE=1\nF_ID=P2 F_MONEY=20 F_UPDATESTATE=1\n"
              "F_ID=P3 F_MONEY=33 F_UPDATESTATE=1\nF_ID=P4 F_MONEY=40 F_UPDATESTATE=1")
        << "P1 and P2 once each; P3 overwritten; P4 appended";
}

TEST_P(LogUploadsHq, MicroPaymentsGoFortyAtATime) {
    // P01 to P40 are new and P41 is changed, so new rows go in batches of forty before the changed
    // one.
    InsertRows(F->Shop(), "insert into T_MicroPay (F_ID, F_SHOPID, F_MONEY, F_UpdateState)", 41, [](int i) {
        return QString("('P%1', 'S1', %1, %2)").arg(i, 2, 10, QChar('0')).arg(i == 41 ? 2 : 0);
    });
    TSynMicroPay().UploadData("S1");
    EXPECT_EQ(FFault.TakeCalls().join(','), "T_MicroPay:40,T_MicroPay:1")
        << "forty new ones, then the changed one";
    EXPECT_EQ(ShopCount("select count(*) from T_MicroPay where F_UpdateState = 1"), 41);
    EXPECT_EQ(HqCount("select count(*) from T_MicroPay where F_UpdateState = 1"), 41);
}

TEST_P(LogUploadsHq, DeletedDataBackupsTableByTable) {
    // 41 receipt backups, checkout backups for two shops plus one already uploaded (DC3), and one
    // consume backup.
    InsertRows(F->Shop(), "insert into T_DELETE_RECEIVE (F_DELETEID, F_ID, F_SHOPID, F_UPLOAD)", 41,
               [](int i) { return QString("('DR%1', 'R%1', 'S1', 0)").arg(i, 2, 10, QChar('0')); });
    F->Shop().Exec(
        "insert into T_DELETE_CHECKOUT (F_DELETEID, F_ID, F_SHOPID, F_UPLOAD) values ('DC1', 'C1', 'S1', 0), "
        "('DC2', 'C2', 'S2', 0), ('DC3', 'C3', 'S1', 1)");
    F->Shop().Exec(
        "insert into T_DELETE_CONSUME (F_DELETEID, F_ID, F_SHOPID, F_UPLOAD) values ('DK1', 'K1', 'S1', 0)");

    // The checkout backups are refused: the receipt backups still go, 40 and 1.
    FFault.Set("T_DELETE_CHECKOUT", TFault::Refuse);
    TSynBuckupDeleteBusinessData().UploadData("S1");
    // The tables go in the order checkout, receipt, consume. The checkout save carries both DC1
    // and DC2, so these backups are not filtered by shop, and its refusal does not stop the later
    // tables.
    EXPECT_EQ(FFault.TakeCalls().join(','),
              "T_DELETE_CHECKOUT:2,T_DELETE_RECEIVE:40,T_DELETE_RECEIVE:1,T_DELETE_CONSUME:1");
    EXPECT_TRUE(JobLog("DefaultUpdate ").contains("上传[删除营业数据日志T_DELETE_CHECKOUT]失败:refused"));
    EXPECT_EQ(ShopCount("select count(*) from T_DELETE_RECEIVE where F_UPLOAD = 1"), 41);
    EXPECT_EQ(ShopRows("T_DELETE_CHECKOUT", "F_DELETEID, F_UPLOAD", "F_DELETEID"), "DC1|0 DC2|0 DC3|1");

    // Headquarters takes them, the shop's mark fails; the re-run overwrites instead of inserting again.
    FFault.Clear();
    // Headquarters stores DC1 and DC2 while the shop cannot set F_UPLOAD. The re-run then sends
    // them again, and headquarters must overwrite them rather than add a second copy.
    F->Shop().ExecNative(
        "create trigger refuse_mark before update on T_DELETE_CHECKOUT begin select raise(abort, 'mark "
        "refused'); end");
    TSynBuckupDeleteBusinessData().UploadData("S1");
    EXPECT_TRUE(JobLog("DefaultUpdate ").contains("设置上传[删除营业数据日志T_DELETE_CHECKOUT]失败:"));
    F->Shop().ExecNative("drop trigger refuse_mark");
    TSynBuckupDeleteBusinessData().UploadData("S1");
    EXPECT_EQ(ShopRows("T_DELETE_CHECKOUT", "F_DELETEID, F_UPLOAD", "F_DELETEID"), "DC1|1 DC2|1 DC3|1");
    EXPECT_EQ(F->HqRows("T_DELETE_CHECKOUT", "F_DELETEID, F_UPLOAD", "F_DELETEID"),
              "F_DELETEID=DC1 F_UPLOAD=1\nF_DELETEID=DC2 F_UPLOAD=1")
        << "every shop's rows, each once";
    EXPECT_EQ(HqCount("select count(*) from T_DELETE_RECEIVE where F_UPLOAD = 1"), 41);
    EXPECT_EQ(HqCount("select count(*) from T_DELETE_CONSUME"), 1);
}

// The watermark is the F_UPDATEINDEX stored in T_SYN_BUSINESS for T_ATTENDANCE and S1. T_MODIFYLOG
// gives each row change an F_UPDATEINDEX, with the row's id in F_VALUE.
class AttendanceHq : public LogUploadsHq {
  protected:
    int Watermark() {
        return F->Shop()
            .SelectOne(
                "select F_UPDATEINDEX from T_SYN_BUSINESS where F_TABLENAME = 'T_ATTENDANCE' and F_SHOPID "
                "= 'S1'")
            .toInt();
    }
    // Taken over the changes of every shop, not only S1.
    int LastChange() {
        return F->Shop()
            .SelectOne("select max(F_UPDATEINDEX) from T_MODIFYLOG where F_TABLENAME = 'T_ATTENDANCE'")
            .toInt();
    }
    // Ids count up from aFrom with four digits, so Insert(900, 3, "S2") adds A0900, A0901 and
    // A0902.
    void Insert(int aFrom, int aCount, const char* aShop = "S1") {
        InsertRows(F->Shop(), "insert into T_ATTENDANCE (F_ID, F_SHOPID, F_WORKERID, F_TYPE)", aCount,
                   [aFrom, aShop](int i) {
                       return QString("('A%1', '%2', 'E1', '上班')")
                           .arg(aFrom + i - 1, 4, 10, QChar('0'))
                           .arg(aShop);
                   });
    }
};

TEST_P(AttendanceHq, TheFirstRunSetsTheWatermarkTheNextSendsEveryChange) {
    Insert(1, 250);
    Insert(900, 3, "S2");
    // The first run only creates the watermark row at 0 and saves nothing, although the 253
    // inserts are already logged.
    TAttendanceDataRule().UploadData();
    EXPECT_EQ(ShopCount("select count(*) from T_SYN_BUSINESS where F_TABLENAME = 'T_ATTENDANCE'"), 1);
    EXPECT_EQ(Watermark(), 0);
    EXPECT_EQ(HqCount("select count(*) from T_ATTENDANCE"), 0) << "nothing sent by the first run";
    EXPECT_EQ(FFault.TakeCalls().join(','), "");

    TAttendanceDataRule().UploadData();
    // The 250 S1 rows go in batches of 100, 100 and 50; the S2 rows are never sent.
    EXPECT_EQ(FFault.TakeCalls().join(','), "T_ATTENDANCE:100,T_ATTENDANCE:100,T_ATTENDANCE:50");
    EXPECT_EQ(HqCount("select count(*) from T_ATTENDANCE"), 250) << "the other shop's rows stay";
    // The S2 rows were inserted last, so the three highest change indexes are theirs and the
    // watermark stops three below the maximum.
    EXPECT_EQ(Watermark(), LastChange() - 3) << "past the shop's last change";

    // A row changed twice and one deleted: the changed row goes once, as it is now, over headquarters'
    // copy; the deleted one adds nothing.
    F->Shop().Exec("update T_ATTENDANCE set F_TYPE = '下班' where F_ID = 'A0007'");
    F->Shop().Exec("update T_ATTENDANCE set F_REMARK = '补卡' where F_ID = 'A0007'");
    F->Shop().Exec("delete from T_ATTENDANCE where F_ID = 'A0008'");
    TAttendanceDataRule().UploadData();
    EXPECT_EQ(FFault.TakeCalls().join(','), "T_ATTENDANCE:1");
    // With 250 rows ordered by F_ID, index 6 is A0007, because A0008 still exists at headquarters.
    EXPECT_EQ(F->HqRows("T_ATTENDANCE", "F_TYPE, F_REMARK", "F_ID").split('\n').at(6),
              "F_TYPE=下班 F_REMARK=补卡");
    EXPECT_EQ(HqCount("select count(*) from T_ATTENDANCE"), 250);
    EXPECT_EQ(Watermark(), LastChange());

    TAttendanceDataRule().UploadData();
    EXPECT_EQ(FFault.TakeCalls().join(','), "") << "nothing new";
}

TEST_P(AttendanceHq, TheWatermarkStopsBeforeARefusedBatch) {
    TAttendanceDataRule().UploadData();
    Insert(1, 250);
    // The first batch of 100 passes; the second and every later call is refused, including the 100
    // single-row retries.
    FFault.Set("T_ATTENDANCE", TFault::Refuse, 1);
    TAttendanceDataRule().UploadData();
    const QStringList calls = FFault.TakeCalls();
    EXPECT_EQ(calls.mid(0, 2).join(','), "T_ATTENDANCE:100,T_ATTENDANCE:100");
    EXPECT_EQ(calls.mid(2), QStringList(100, "T_ATTENDANCE:1"))
        << "the refused batch is tried row by row; none is taken, so the run stops there";
    EXPECT_TRUE(JobLog("BaseUpdate ").contains("本地表T_ATTENDANCE保存到服务器出错:refused"));
    EXPECT_EQ(HqCount("select count(*) from T_ATTENDANCE"), 100);
    // A0100 is the last row of the batch that was taken, so the watermark stops at its change and
    // the next run begins at A0101.
    EXPECT_EQ(Watermark(), F->Shop()
                               .SelectOne("select F_UPDATEINDEX from T_MODIFYLOG where F_TABLENAME = "
                                          "'T_ATTENDANCE' and F_VALUE = 'A0100'")
                               .toInt())
        << "after the last change headquarters holds";

    FFault.Clear();
    TAttendanceDataRule().UploadData();
    // The re-run sends only the 150 rows after the watermark.
    EXPECT_EQ(FFault.TakeCalls().join(','), "T_ATTENDANCE:100,T_ATTENDANCE:50");
    EXPECT_EQ(HqCount("select count(*) from T_ATTENDANCE"), 250);
    EXPECT_EQ(Watermark(), LastChange());
}

TEST_P(AttendanceHq, ARefusedRowIsShownAndHoldsBackOnlyItself) {
    TAttendanceDataRule().UploadData();
    Insert(1, 250);
    // Refuses any save whose delta holds A0120, so the batch with it fails and the row-by-row
    // retry isolates just that row.
    FFault.RefuseRow("A0120");
    QStringList screen;
    // Each run builds a new rule whose log callback appends to screen, so the lines each run shows
    // can be counted.
    const auto run = [&] {
        TAttendanceDataRule rule;
        rule.SetFuncViewLog([&screen](const QString& aLine) { screen << aLine; });
        rule.UploadData();
    };
    // The change index of one row, found by its id in F_VALUE.
    const auto changeOf = [&](const char* aId) {
        return F->Shop()
            .SelectOne(
                "select F_UPDATEINDEX from T_MODIFYLOG where F_TABLENAME = 'T_ATTENDANCE' and "
                "F_VALUE = :id",
                {{"id", aId}})
            .toInt();
    };
    run();
    // The 249 rows other than A0120 arrive, including those after it, yet the watermark stays one
    // below A0120's change so that the row is read again next time.
    EXPECT_EQ(HqCount("select count(*) from T_ATTENDANCE"), 249) << "the rows after it went on";
    EXPECT_EQ(HqCount("select count(*) from T_ATTENDANCE where F_ID = 'A0120'"), 0);
    EXPECT_EQ(screen, QStringList{"本地表T_ATTENDANCE记录[A0120]保存到服务器出错:refused"});
    EXPECT_EQ(Watermark(), changeOf("A0120") - 1) << "kept below the refused row's change";

    // Still refused: shown again, nothing else saved again.
    screen.clear();
    FFault.TakeCalls();
    // The second run shows the same single line and leaves the watermark where it was.
    run();
    EXPECT_EQ(screen.size(), 1);
    EXPECT_EQ(Watermark(), changeOf("A0120") - 1);

    FFault.Clear();
    // Once the refusal is cleared, A0120 arrives and the watermark moves up to the last change.
    run();
    EXPECT_EQ(HqCount("select count(*) from T_ATTENDANCE"), 250);
    EXPECT_EQ(Watermark(), LastChange());
}

TEST_P(AttendanceHq, ALostAnswerLeavesTheWatermarkAndTheRerunDoublesNothing) {
    TAttendanceDataRule().UploadData();
    Insert(1, 150);
    // With 150 rows, the batch of 100 passes and the batch of 50 is saved with its answer lost.
    // Headquarters then holds all 150 while the watermark stays at 0, even though the first
    // batch's answer arrived.
    FFault.Set("T_ATTENDANCE", TFault::LoseAnswer, 1);
    EXPECT_THROW(TAttendanceDataRule().UploadData(), EShowNuvException);
    EXPECT_EQ(HqCount("select count(*) from T_ATTENDANCE"), 150) << "headquarters saved both batches";
    EXPECT_EQ(Watermark(), 0);

    FFault.Clear();
    FFault.TakeCalls();
    // All 150 rows are read again from the watermark, found at headquarters as they are, and none
    // is saved; the watermark then moves to the last change.
    TAttendanceDataRule().UploadData();
    EXPECT_EQ(FFault.TakeCalls().join(','), "")
        << "read again and found at headquarters as they are: nothing to save";
    EXPECT_EQ(HqCount("select count(*) from T_ATTENDANCE"), 150);
    EXPECT_EQ(Watermark(), LastChange());
}

// Both fixtures run on SQLite and PostgreSQL, with each case named by DriverTestName of its
// driver.
INSTANTIATE_TEST_SUITE_P(Databases, LogUploadsHq,
                         ::testing::Values(db::TDriverKind::SQLite, db::TDriverKind::PostgreSQL),
                         [](const auto& aInfo) { return std::string(DriverTestName(aInfo.param)); });
INSTANTIATE_TEST_SUITE_P(Databases, AttendanceHq,
                         ::testing::Values(db::TDriverKind::SQLite, db::TDriverKind::PostgreSQL),
                         [](const auto& aInfo) { return std::string(DriverTestName(aInfo.param)); });

}  // namespace
}  // namespace nuv::test
