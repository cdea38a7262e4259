// The job rules' per-day log files and the choice of a dataset's key column.
#include "FakeClock.h"
#include "TestSupport.h"
#include "platform/dataset/MemDataSet.h"
#include "sync/ConstrastRuleUnt.h"
#include "util/NuvClock.h"
#include "util/NuvException.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace nuv {
namespace {

using test::ReadFileBytes;
using test::ScopedEnv;
using test::TempDir;

// Each test gets its own temporary home, set as NUVSYNC_HOME, so the logs land in its LocalData
// folder, and a fake clock that reads 2026-01-05 09:00:07 is installed for the test's life.
// Members are built in the order they are declared, so FHome can read FDir's path and FUseClock
// can refer to FClock.
class JobLog : public ::testing::Test {
  protected:
    QString LogFile(const QString& aName) const { return FDir.File("LocalData/" + aName); }

    TempDir FDir;
    ScopedEnv FHome{"NUVSYNC_HOME", FDir.Path().toUtf8()};
    TFakeClock FClock{QDateTime(QDate(2026, 1, 5), QTime(9, 0, 7))};
    TScopedClock FUseClock{FClock};
};

// Kind 0 goes to BaseUpdate, kind 1 to CheckOutUpdate, and kinds 4, 5, 6 and -1 all go to
// DefaultUpdate. Each file is named "<kind> yyyy-MM-dd.Log" and each line is "hh:mm:ss:" plus the
// text plus CRLF, with UTF-8 text kept as written.
TEST_F(JobLog, OneFilePerKindAndDayWithTimedLines) {
    TConstrastRule rule;
    EXPECT_TRUE(rule.WriteLog("同步表:T_GOODS...", 0));
    FClock.SetNow(QDateTime(QDate(2026, 1, 5), QTime(9, 0, 8)));
    rule.WriteLog("second", 0);
    rule.WriteLog("checkout", 1);
    rule.WriteLog("four", 4);
    rule.WriteLog("five", 5);
    rule.WriteLog("six", 6);
    rule.WriteLog("minus", -1);

    EXPECT_EQ(QString::fromUtf8(ReadFileBytes(LogFile("BaseUpdate 2026-01-05.Log"))),
              "09:00:07:同步表:T_GOODS...\r\n09:00:08:second\r\n");
    EXPECT_EQ(ReadFileBytes(LogFile("CheckOutUpdate 2026-01-05.Log")), "09:00:08:checkout\r\n");
    EXPECT_EQ(ReadFileBytes(LogFile("DefaultUpdate 2026-01-05.Log")),
              "09:00:08:four\r\n09:00:08:five\r\n09:00:08:six\r\n09:00:08:minus\r\n");

    // The file's date comes from the clock at the moment of writing, so one second past midnight
    // opens a new day's file.
    FClock.SetNow(QDateTime(QDate(2026, 1, 6), QTime(0, 0, 1)));
    rule.WriteLog("next day", 0);
    EXPECT_EQ(ReadFileBytes(LogFile("BaseUpdate 2026-01-06.Log")), "00:00:01:next day\r\n");
    // There are four files: the three of the 5th and the BaseUpdate file of the 6th.
    EXPECT_EQ(QDir(FDir.File("LocalData")).entryList(QDir::Files).size(), 4);
}

TEST_F(JobLog, EchoGetsTheSameLineWhenSet) {
    TConstrastRule rule;
    rule.WriteLog("quiet", 1);  // no echo set: file only
    QStringList echoed;
    rule.FFuncViewLog = [&](const QString& aMsg) { echoed << aMsg; };
    rule.WriteLog("shown", 1);
    // The echo gets the stamped line without its CRLF, and only writes made after it was set.
    EXPECT_EQ(echoed, QStringList{"09:00:07:shown"});
    EXPECT_EQ(ReadFileBytes(LogFile("CheckOutUpdate 2026-01-05.Log")),
              "09:00:07:quiet\r\n09:00:07:shown\r\n");
}

TEST_F(JobLog, UnwritableFolderRaisesAndEchoesNothing) {
    // A plain file named LocalData stands where the log folder must go, so no log file can be
    // created.
    test::WriteFileBytes(FDir.File("LocalData"), "a file where the folder should be");
    TConstrastRule rule;
    bool echoed = false;
    rule.FFuncViewLog = [&](const QString&) { echoed = true; };
    // The failure is raised rather than returned as false, and the echo is never called for the
    // lost line.
    EXPECT_THROW(rule.WriteLog("lost", 0), ENuvException);
    EXPECT_FALSE(echoed);
}

TEST_F(JobLog, ABatchKeepsItsLinesUntilItEndsAndEchoesThemAtOnce) {
    TConstrastRule rule;
    QStringList echoed;
    rule.FFuncViewLog = [&](const QString& aMsg) { echoed << aMsg; };
    {
        // Batches nest. Closing the inner one writes nothing while the outer is open, yet each
        // line is echoed at once as it is written.
        TJobLogBatch outer(rule);
        rule.WriteLog("one", 0);
        {
            TJobLogBatch inner(rule);
            rule.WriteLog("two", 1);
        }
        EXPECT_FALSE(QFile::exists(LogFile("BaseUpdate 2026-01-05.Log")))
            << "kept while the outer batch is open";
        EXPECT_EQ(echoed, (QStringList{"09:00:07:one", "09:00:07:two"}));
        // The clock's tick tells the batch that its second is over.
        FClock.SetNow(QDateTime(QDate(2026, 1, 6), QTime(0, 0, 1)));
        // 00:00:01 plus 1000 ms gives 00:00:02, the stamp expected on the line below.
        FClock.AdvanceMs(1000);
        // Inside one batch, each line still goes to the file of its own day, so this one lands in
        // the 6th's file.
        rule.WriteLog("after midnight", 0);
        // After an explicit Close, leaving the scope writes nothing again: each file below holds
        // each line once.
        outer.Close();
    }
    EXPECT_EQ(ReadFileBytes(LogFile("BaseUpdate 2026-01-05.Log")), "09:00:07:one\r\n");
    EXPECT_EQ(ReadFileBytes(LogFile("CheckOutUpdate 2026-01-05.Log")), "09:00:07:two\r\n");
    EXPECT_EQ(ReadFileBytes(LogFile("BaseUpdate 2026-01-06.Log")), "00:00:02:after midnight\r\n");

    // A long batch goes out every BatchLines lines, in order.
    {
        TJobLogBatch batch(rule);
        // At BatchLines held lines the batch writes them out, so the file already has exactly
        // BatchLines lines while the last 3 are still held.
        for (int i = 0; i < TConstrastRule::BatchLines + 3; ++i) rule.WriteLog(QString::number(i), 4);
        EXPECT_EQ(ReadFileBytes(LogFile("DefaultUpdate 2026-01-06.Log")).count('\n'),
                  TConstrastRule::BatchLines);
    }
    const QByteArray all = ReadFileBytes(LogFile("DefaultUpdate 2026-01-06.Log"));
    EXPECT_EQ(all.count('\n'), TConstrastRule::BatchLines + 3);
    // The loop counts from 0, so the last line written is BatchLines + 2, and it ends the file.
    EXPECT_TRUE(all.endsWith(QByteArray::number(TConstrastRule::BatchLines + 2) + "\r\n"));
}

TEST_F(JobLog, ABatchThatCannotWriteRaisesOnClose) {
    test::WriteFileBytes(FDir.File("LocalData"), "a file where the folder should be");
    TConstrastRule rule;
    TJobLogBatch batch(rule);
    // Inside a batch the write only holds the line, so the blocked folder shows up only when the
    // batch is closed.
    EXPECT_NO_THROW(rule.WriteLog("kept", 0));
    EXPECT_THROW(batch.Close(), ENuvException);
}

// F_ID is taken over F_AUTOID, F_AUTOID over F_USERNAME, and F_TABLENAME and F_USERNAME over
// F_NAME. Names match case-insensitively but come back in upper case ("f_username" gives
// "F_USERNAME"), and a dataset with none of them gives "".
TEST(JobLogKeyName, FirstKnownKeyColumnInFixedOrder) {
    struct TCase {
        QStringList Fields;
        QString Key;
    };
    const TCase cases[] = {
        {{"F_AUTOID", "F_ID", "F_NAME"}, "F_ID"},
        {{"F_NAME", "F_TABLENAME"}, "F_TABLENAME"},
        {{"F_NAME", "F_USERNAME", "F_AUTOID"}, "F_AUTOID"},
        {{"f_username", "F_VALUE"}, "F_USERNAME"},
        {{"F_NAME"}, "F_NAME"},
        {{"F_VALUE", "F_REMARK"}, ""},
    };
    for (const TCase& c : cases) {
        dataset::TMemDataSet cds;
        for (const QString& name : c.Fields)
            cds.AddFieldDef(dataset::TFieldDef(name, dataset::TFieldType::String, 10));
        cds.CreateDataSet();
        EXPECT_EQ(TConstrastRule::GetKeyName(cds), c.Key) << c.Fields.join(',').toStdString();
        // The packet taken from the dataset gives the same key as the dataset itself.
        EXPECT_EQ(TConstrastRule::GetKeyName(cds.DataPacket()), c.Key) << "the same for a packet";
    }
}

}  // namespace
}  // namespace nuv
