/*
 * These tests cover log archiving: which files in the log folder count as old, gzip compression of
 * a single file, and the sweep run by InitSynLog and by a change of day. Files are written into a
 * temporary folder and given set modification times. A fixed "now" or a fake clock then decides
 * which files are old. Tests that start the logger first move the working directory into the
 * temporary folder, because the log folder is made beneath it. TearDown shuts the logger so no
 * test leaves a file open.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include "FakeClock.h"

#include <gtest/gtest.h>

#include "LogTestHelpers.h"
#include "TestSupport.h"
#include "util/NuvClock.h"
#include "util/NuvLoggerArchive.h"
#include "util/NuvLoggerUnt.h"

namespace nuv {
namespace {

using test::Gunzip;
using test::ReadFileBytes;
using test::SetModified;
using test::WriteFileBytes;

// With this "now", 2026-01-04 is yesterday and 2026-01-03 is the first day that counts as old.
const QDateTime kNow(QDate(2026, 1, 5), QTime(9, 0));

// Text that does not compress to nothing and spans several read chunks.
QByteArray SampleLog(int aLines, const char* aTag) {
    // Each line ends in CR LF like a log entry. The minute field wraps with i % 60 and the number
    // grows with i, so lines differ.
    QByteArray data;
    for (int i = 0; i < aLines; ++i)
        data += QStringLiteral("2026-01-02 10:%1 %2 第%3行\r\n")
                    .arg(i % 60)
                    .arg(QLatin1String(aTag))
                    .arg(i * 7919)
                    .toUtf8();
    return data;
}

class LogArchive : public ::testing::Test {
  protected:
    // Shuts the logger even after a failed assertion, so the next test opens its own file.
    void TearDown() override { TNuvLogger::Shutdown(); }

    QString LogFile(const QString& aName) const { return FTemp.File(QStringLiteral("log/") + aName); }
    // Writes a file into the log folder, modified at aModified.
    void Put(const QString& aName, const QByteArray& aData, const QDateTime& aModified = kNow) {
        // The file is written first and its time set afterwards, since writing it would move the
        // modification time back to now.
        WriteFileBytes(LogFile(aName), aData);
        SetModified(LogFile(aName), aModified);
    }

    test::TempDir FTemp;
};

// A dated name is old only when its date is before yesterday. Names are matched regardless of
// case, so NUVHQ_...LOG counts. An impossible date such as month 13 falls back to the modification
// time. That fallback needs more than a day: a day plus a minute is old, a day less a minute is
// not. Only files ending in .log are considered, so .gz and .txt files never are.
TEST_F(LogArchive, WhichFilesAreOld) {
    struct Case {
        const char* name;
        QDateTime modified;
        bool old;
    };
    const Case cases[] = {
        // Dated names: the day counts, not the modification time.
        {"nuvsync_2026-01-03.log", kNow, true},
        {"nuvsync_2026-01-04.log", kNow.addDays(-5), false},  // yesterday's file is kept plain
        {"nuvsync_2026-01-05.log", kNow, false},
        {"nuvsync_2026-02-01.log", kNow.addDays(-40), false},  // a date ahead of the clock
        {"NUVHQ_2025-12-31.LOG", kNow, true},
        // Other names fall back to the modification time.
        {"nuvsync_2026-13-01.log", kNow.addSecs(-3600), false},
        {"old.log", kNow.addDays(-1).addSecs(-60), true},
        {"recent.log", kNow.addDays(-1).addSecs(60), false},
        // Only log files.
        {"notes.txt", kNow.addDays(-30), false},
        {"nuvsync_2026-01-01.log.gz", kNow.addDays(-30), false},
    };
    for (const Case& c : cases) {
        const QString name = QString::fromLatin1(c.name);
        Put(name, "x", c.modified);
        EXPECT_EQ(IsOldLogFile(QFileInfo(LogFile(name)), kNow), c.old) << c.name;
    }
}

TEST_F(LogArchive, GzipRoundTripsAndNeverLeavesAHalfArchive) {
    // The cases are an empty file, one line and a large file, each compressed and then checked by
    // decompressing it again.
    const QByteArray contents[] = {QByteArray(), QByteArray("one line\r\n"), SampleLog(20000, "big")};
    int i = 0;
    for (const QByteArray& content : contents) {
        const QString source = FTemp.File(QStringLiteral("in%1.log").arg(i));
        const QString target = source + QStringLiteral(".gz");
        WriteFileBytes(source, content);
        QString error;
        ASSERT_TRUE(GzipFile(source, target, &error)) << error.toStdString();
        EXPECT_EQ(Gunzip(target), content) << "case " << i;
        EXPECT_EQ(ReadFileBytes(source), content) << "the source is left alone";
        ++i;
    }
    QString error;
    // A missing source must fail with an error text and create no target.
    EXPECT_FALSE(GzipFile(FTemp.File(QStringLiteral("missing.log")),
                          FTemp.File(QStringLiteral("missing.log.gz")), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(FTemp.File(QStringLiteral("missing.log.gz"))));
    // Three sources and three archives make six files, so nothing temporary is left behind.
    EXPECT_EQ(QDir(FTemp.Path()).entryList(QDir::Files).size(), 6) << "no temporary files left";
}

// The sweep gzips old files and removes the plain ones. nuvsync_2026-01-01.log.gz already exists,
// so the new archive goes to .log.1.gz and the earlier archive keeps its bytes. crash.log is old
// by its time, two days back. Yesterday's file and readme.txt stay as they are.
TEST_F(LogArchive, InitArchivesOldFilesKeepsTheRestAndNeverOverwritesAnArchive) {
    const QByteArray old1 = SampleLog(3000, "old1");
    const QByteArray old2 = SampleLog(10, "old2");
    const QByteArray foreign = SampleLog(5, "foreign");
    Put(QStringLiteral("nuvsync_2026-01-02.log"), old1);
    Put(QStringLiteral("nuvsync_2026-01-01.log"), old2);
    Put(QStringLiteral("nuvsync_2026-01-01.log.gz"), "earlier archive", kNow.addDays(-3));
    Put(QStringLiteral("crash.log"), foreign, kNow.addDays(-2));
    Put(QStringLiteral("nuvsync_2026-01-04.log"), "yesterday\r\n");
    Put(QStringLiteral("readme.txt"), "keep", kNow.addDays(-9));

    test::ScopedCwd cwd(FTemp.Path());
    TFakeClock clock(kNow);
    TScopedClock useClock(clock);
    ASSERT_TRUE(TNuvLogger::InitSynLog());
    LogInfo(QStringLiteral("started"));
    // The active file's name is taken before Shutdown, because afterwards FilePath no longer gives
    // the file.
    const QString active = QFileInfo(TNuvLogger::FilePath()).fileName();
    TNuvLogger::Shutdown();

    const QStringList expected = {
        QStringLiteral("crash.log.gz"),
        QStringLiteral("nuvsync_2026-01-01.log.1.gz"),
        QStringLiteral("nuvsync_2026-01-01.log.gz"),
        QStringLiteral("nuvsync_2026-01-02.log.gz"),
        QStringLiteral("nuvsync_2026-01-04.log"),
        QStringLiteral("readme.txt"),
        active,
    };
    QStringList present = QDir(FTemp.File(QStringLiteral("log"))).entryList(QDir::Files, QDir::Name);
    // Both lists are sorted, so the order in which the folder is listed does not matter.
    QStringList sortedExpected = expected;
    sortedExpected.sort();
    present.sort();
    EXPECT_EQ(present, sortedExpected);
    EXPECT_EQ(Gunzip(LogFile(QStringLiteral("nuvsync_2026-01-02.log.gz"))), old1);
    EXPECT_EQ(Gunzip(LogFile(QStringLiteral("nuvsync_2026-01-01.log.1.gz"))), old2);
    EXPECT_EQ(ReadFileBytes(LogFile(QStringLiteral("nuvsync_2026-01-01.log.gz"))),
              QByteArray("earlier archive"));
    EXPECT_EQ(Gunzip(LogFile(QStringLiteral("crash.log.gz"))), foreign);
    EXPECT_EQ(ReadFileBytes(LogFile(QStringLiteral("nuvsync_2026-01-04.log"))), QByteArray("yesterday\r\n"));
}

TEST_F(LogArchive, TheFileBeingWrittenIsNeverArchived) {
    Put(QStringLiteral("nuvsync_2026-01-01.log"), "in use\r\n");
    Put(QStringLiteral("other.log"), "old\r\n", kNow.addDays(-3));
    // The third argument names the file in use. It is skipped although its date is old, while
    // other.log is still archived. The returned list holds failures and is empty here.
    const QStringList failures = ArchiveOldLogFiles(FTemp.File(QStringLiteral("log")), kNow,
                                                    LogFile(QStringLiteral("nuvsync_2026-01-01.log")));
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(ReadFileBytes(LogFile(QStringLiteral("nuvsync_2026-01-01.log"))), QByteArray("in use\r\n"));
    EXPECT_FALSE(QFileInfo::exists(LogFile(QStringLiteral("nuvsync_2026-01-01.log.gz"))));
    EXPECT_FALSE(QFileInfo::exists(LogFile(QStringLiteral("other.log"))));
    EXPECT_TRUE(QFileInfo::exists(LogFile(QStringLiteral("other.log.gz"))));
}

// The clock starts at 23:59:59. Two seconds later it is 2026-01-06 00:00:01, and the next entry
// opens a new file while day1, now yesterday, stays plain. Another 24 hours on, day1 is the day
// before yesterday and gets gzipped. Each entry keeps the stamp of its own write time.
TEST_F(LogArchive, NewDayOpensANewFileAndArchivesTheDayBeforeYesterday) {
    test::ScopedCwd cwd(FTemp.Path());
    TFakeClock clock(QDateTime(QDate(2026, 1, 5), QTime(23, 59, 59)));
    TScopedClock useClock(clock);
    ASSERT_TRUE(TNuvLogger::InitSynLog());
    const QString day1 = TNuvLogger::FilePath();
    LogInfo(QStringLiteral("before midnight"));

    clock.AdvanceSeconds(2);
    LogInfo(QStringLiteral("after midnight"));
    const QString day2 = TNuvLogger::FilePath();
    EXPECT_TRUE(day2.endsWith(QStringLiteral("_2026-01-06.log"))) << day2.toStdString();
    EXPECT_TRUE(QFileInfo::exists(day1)) << "the previous day stays plain";

    clock.AdvanceHours(24);
    LogInfo(QStringLiteral("third day"));
    const QString day3 = TNuvLogger::FilePath();
    TNuvLogger::Shutdown();

    EXPECT_TRUE(day3.endsWith(QStringLiteral("_2026-01-07.log"))) << day3.toStdString();
    EXPECT_FALSE(QFileInfo::exists(day1));
    const QByteArray archived = Gunzip(day1 + QStringLiteral(".gz"));
    EXPECT_TRUE(archived.endsWith(" INFO  before midnight\r\n")) << archived.toStdString();
    EXPECT_TRUE(archived.startsWith("2026-01-05 23:59:59.000 ")) << archived.toStdString();
    EXPECT_TRUE(ReadFileBytes(day2).endsWith(" INFO  after midnight\r\n"));
    EXPECT_TRUE(ReadFileBytes(day2).startsWith("2026-01-06 00:00:01.000 "));
    EXPECT_TRUE(ReadFileBytes(day3).endsWith(" INFO  third day\r\n"));
}

}  // namespace
}  // namespace nuv
