/*
 * These tests cover the logger's file output: where the file is made, which levels reach it, the
 * CR LF line layout, local time stamps, exception text, the automatic exception log and its ignore
 * list, concurrent writers, entries held before a file is open, restarting, and folding repeated
 * entries. Each test moves the working directory into a temporary folder before InitSynLog,
 * because the log folder is made beneath it. The fixture's TearDown shuts the logger so every test
 * starts fresh. CloseAndRead shuts the logger before reading so the whole file is on disk. It
 * fails on any bare CR or LF.
 */
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include "FakeClock.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "LogTestHelpers.h"
#include "TestSupport.h"
#include "platform/rpc/RpcError.h"
#include "util/NuvClock.h"
#include "util/NuvException.h"
#include "util/NuvLoggerUnt.h"

namespace nuv {
namespace {

using test::EntryLines;
using test::ReadCrLfLines;

// A socket error class of a library that is no ENuvException, registered by name.
class ETestSocketError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
// It derives from the socket class registered by name. It shows that ignoring a class does not
// ignore its subclasses.
class ETestSocketTimeout : public ETestSocketError {
  public:
    using ETestSocketError::ETestSocketError;
};
// One of the system's own classes that is not on the list.
class ETestDbError : public ENuvException {
  public:
    using ENuvException::ENuvException;
    // Gives the class name written into entries, as in "ETestDbError: m-db".
    const char* ClassName() const override { return "ETestDbError"; }
};

// Sets the process time zone (TZ) for the scope; local-time conversions see it at once.
class ScopedTimeZone {
  public:
    // tzset makes the C library reread TZ at once. In a POSIX TZ, "NUV-8" means eight hours east
    // of UTC.
    explicit ScopedTimeZone(const char* aTz) {
        FEnv.emplace("TZ", QByteArray(aTz));
        tzset();
    }
    // The previous TZ is restored first, then tzset runs again, so later tests see the usual zone.
    ~ScopedTimeZone() {
        FEnv.reset();
        tzset();
    }

  private:
    std::optional<test::ScopedEnv> FEnv;
};

class LogFile : public ::testing::Test {
  protected:
    void TearDown() override { TNuvLogger::Shutdown(); }

    // Closes the file and returns its lines.
    QStringList CloseAndRead() {
        // The path is read before Shutdown, because FilePath is empty once the logger is shut.
        const QString path = TNuvLogger::FilePath();
        TNuvLogger::Shutdown();
        EXPECT_FALSE(path.isEmpty());
        return ReadCrLfLines(path);
    }

    test::TempDir FTemp;
};

// The working directory has a non-ASCII name. The file is made in its "log" subfolder and named
// after the fake clock's day.
TEST_F(LogFile, FolderIsMadeUnderTheWorkingDirectoryNamedForTheDay) {
    const QString work = FTemp.File(QStringLiteral("shop/工作"));
    ASSERT_TRUE(QDir().mkpath(work));
    test::ScopedCwd cwd(work);
    TFakeClock clock(QDateTime(QDate(2026, 1, 5), QTime(9, 0)));
    TScopedClock useClock(clock);

    ASSERT_TRUE(TNuvLogger::InitSynLog());
    const QFileInfo file(TNuvLogger::FilePath());
    EXPECT_EQ(file.absolutePath(), QDir(work).absoluteFilePath(QStringLiteral("log")));
    EXPECT_TRUE(file.fileName().endsWith(QStringLiteral("_2026-01-05.log"))) << file.fileName().toStdString();
    EXPECT_TRUE(file.exists());

    // The folder stays where it was made even if the working directory moves on.
    test::ScopedCwd elsewhere(FTemp.Path());
    // The working directory has moved by now, yet the entry still reaches the file opened at
    // InitSynLog.
    LogInfo(QStringLiteral("still here"));
    EXPECT_TRUE(CloseAndRead().join(QLatin1Char('\n')).contains(QStringLiteral("still here")));
}

// Only Info, Error, Enter, Exception and ExceptionOS are written, with or without an exception
// attached. Tags are padded to five characters, so an entry reads "<stamp> INFO  text".
TEST_F(LogFile, OnlyInformationErrorEnterAndExceptionLevelsAreWritten) {
    test::ScopedCwd cwd(FTemp.Path());
    ASSERT_TRUE(TNuvLogger::InitSynLog());
    struct Case {
        TLogLevel level;
        const char* tag;
        bool written;
    };
    const Case cases[] = {
        {TLogLevel::Info, "INFO ", true},      {TLogLevel::Debug, "DEBUG", false},
        {TLogLevel::Trace, "TRACE", false},    {TLogLevel::Warning, "WARN ", false},
        {TLogLevel::Error, "ERROR", true},     {TLogLevel::Enter, "ENTER", true},
        {TLogLevel::Leave, "LEAVE", false},    {TLogLevel::LastError, "OSERR", false},
        {TLogLevel::Exception, "EXC  ", true}, {TLogLevel::ExceptionOS, "EXCOS", true},
        {TLogLevel::Custom1, "CUST1", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TNuvLogger::IsWritten(c.level), c.written) << c.tag;
        TNuvLogger::Log(c.level, QStringLiteral("level %1").arg(QLatin1String(c.tag)));
        TNuvLogger::Log(c.level, QStringLiteral("with error %1").arg(QLatin1String(c.tag)),
                        std::runtime_error("x"));
    }
    // Custom1 is an unwritten level, so SQL text like this never reaches the file.
    LogCustom1(QStringLiteral("select * from T_CHECKOUT"));
    LogInfo(QStringLiteral("信息"));
    LogError(QStringLiteral("错误"));

    const QString text = CloseAndRead().join(QLatin1Char('\n'));
    for (const Case& c : cases) {
        const QString tag = QLatin1String(c.tag);
        EXPECT_EQ(text.contains(QStringLiteral(" %1 level %1").arg(tag)), c.written) << c.tag;
        EXPECT_EQ(text.contains(QStringLiteral(" %1 with error %1").arg(tag)), c.written) << c.tag;
    }
    EXPECT_FALSE(text.contains(QStringLiteral("T_CHECKOUT")));
    EXPECT_TRUE(text.contains(QStringLiteral(" INFO  信息")));
    EXPECT_TRUE(text.contains(QStringLiteral(" ERROR 错误")));
}

// Each of CR LF, bare CR and bare LF in a text starts a new line, indented by four spaces and
// still part of the same entry. A trailing break adds no empty line. An exception is appended as "
// ClassName: message".
TEST_F(LogFile, EveryLineEndsInCrLfAndMultiLineTextsStayOneEntry) {
    test::ScopedCwd cwd(FTemp.Path());
    ASSERT_TRUE(TNuvLogger::InitSynLog());
    LogInfo(QStringLiteral("first\nsecond"));
    LogError(QStringLiteral("保存失败:"),
             ENuvException(QStringLiteral("line one\r\nline two\rline three\n")));
    LogInfo(QStringLiteral("plain"));

    const QStringList lines = CloseAndRead();  // fails on any bare CR or LF
    // There are 2 + 3 + 1 = 6 lines, which make 3 entries.
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(EntryLines(lines).size(), 3);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" INFO  first")));
    EXPECT_EQ(lines[1], QStringLiteral("    second"));
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral(" ERROR 保存失败: ENuvException: line one")));
    EXPECT_EQ(lines[3], QStringLiteral("    line two"));
    EXPECT_EQ(lines[4], QStringLiteral("    line three"));
    EXPECT_TRUE(lines[5].endsWith(QStringLiteral(" INFO  plain")));
}

TEST_F(LogFile, TimeStampsAreLocalTime) {
    test::ScopedCwd cwd(FTemp.Path());
    {
        // Eight hours east of UTC: a UTC stamp would read 05:45.
        ScopedTimeZone tz("NUV-8");
        // The fake time is taken as local time in the zone set above, and the stamp keeps its
        // milliseconds.
        TFakeClock clock(QDateTime(QDate(2026, 7, 1), QTime(13, 45, 6, 789)));
        TScopedClock useClock(clock);
        ASSERT_TRUE(TNuvLogger::InitSynLog());
        LogInfo(QStringLiteral("fixed"));
        const QStringList lines = CloseAndRead();
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("2026-07-01 13:45:06.789 ")))
            << lines[0].toStdString();
    }
    // And with the real clock the stamp lies between the local times read around the write.
    ASSERT_TRUE(TNuvLogger::InitSynLog());
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
    LogInfo(QStringLiteral("now"));
    const QDateTime after = QDateTime::currentDateTime().addMSecs(1);
    const QStringList lines = CloseAndRead();
    ASSERT_FALSE(lines.isEmpty());
    const QDateTime stamp =
        QDateTime::fromString(lines.last().left(23), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    ASSERT_TRUE(stamp.isValid()) << lines.last().toStdString();
    EXPECT_LE(before, stamp);
    EXPECT_LE(stamp, after);
}

// An explicit entry joins the text, the class name and the message. For a plain std::exception the
// class name comes from ExceptionClassName.
TEST_F(LogFile, EntriesWithExceptionsCarryClassAndMessage) {
    test::ScopedCwd cwd(FTemp.Path());
    ASSERT_TRUE(TNuvLogger::InitSynLog());
    const std::runtime_error plain("磁盘已满");
    struct Case {
        const std::exception& error;
        QString expected;
    };
    const ENuvException nuv(QStringLiteral("连接断开"));
    const EShowNuvException show(QStringLiteral("远程错误:超时"));
    const Case cases[] = {
        {nuv, QStringLiteral(" ERROR 同步失败: ENuvException: 连接断开")},
        {show, QStringLiteral(" ERROR 同步失败: EShowNuvException: 远程错误:超时")},
        {plain, QStringLiteral(" ERROR 同步失败: %1: 磁盘已满").arg(ExceptionClassName(plain))},
    };
    // Explicit entries are written for every class, the ignored ones included.
    for (const Case& c : cases) LogError(QStringLiteral("同步失败:"), c.error);
    // ENuvException is skipped by the automatic log in the next test, yet an explicit entry still
    // writes it.
    LogInfo(QStringLiteral("连接断开,或是其它错误:"), nuv);

    const QStringList entries = EntryLines(CloseAndRead());
    ASSERT_EQ(entries.size(), 4);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(entries[i].endsWith(cases[i].expected)) << entries[i].toStdString();
    EXPECT_TRUE(entries[3].endsWith(QStringLiteral(" INFO  连接断开,或是其它错误: ENuvException: 连接断开")));
}

// Only the socket class is registered in this test. ENuvException, EShowNuvException and ERpcError
// are skipped without being registered here. The skipping matches exact class names, so subclasses
// and unrelated classes are written.
TEST_F(LogFile, AutomaticExceptionLogSkipsExactlyTheIgnoredClasses) {
    test::ScopedCwd cwd(FTemp.Path());
    TNuvLogger::IgnoreExceptionClass(ExceptionClassName(ETestSocketError("")));
    ASSERT_TRUE(TNuvLogger::InitSynLog());
    struct Case {
        std::exception_ptr error;
        const char* marker;
        bool written;
    };
    const Case cases[] = {
        {std::make_exception_ptr(ENuvException(QStringLiteral("m-nuv"))), "m-nuv", false},
        {std::make_exception_ptr(EShowNuvException(QStringLiteral("远程错误:m-show"))), "m-show", false},
        {std::make_exception_ptr(rpc::ERpcError(rpc::TRpcErrorCode::Unavailable, QStringLiteral("m-rpc"))),
         "m-rpc", false},
        {std::make_exception_ptr(ETestSocketError("m-socket")), "m-socket", false},
        // Derived classes are not ignored with their parents.
        {std::make_exception_ptr(ETestSocketTimeout("m-timeout")), "m-timeout", true},
        {std::make_exception_ptr(ETestDbError(QStringLiteral("m-db"))), "m-db", true},
        {std::make_exception_ptr(std::logic_error("m-logic")), "m-logic", true},
    };
    for (const Case& c : cases) {
        try {
            std::rethrow_exception(c.error);
        } catch (const std::exception& e) {
            // IsIgnoredException must agree with whether LogUnhandled writes the entry.
            EXPECT_EQ(TNuvLogger::IsIgnoredException(e), !c.written) << c.marker;
        }
        TNuvLogger::LogUnhandled(c.error);
    }
    // A thrown non-exception value is written as "unknown exception". A null exception_ptr writes
    // nothing, so the entries are timeout, db, logic and unknown, four in all.
    TNuvLogger::LogUnhandled(std::make_exception_ptr(42));
    TNuvLogger::LogUnhandled(std::exception_ptr());

    const QStringList entries = EntryLines(CloseAndRead());
    const QString text = entries.join(QLatin1Char('\n'));
    for (const Case& c : cases) EXPECT_EQ(text.contains(QLatin1String(c.marker)), c.written) << c.marker;
    ASSERT_EQ(entries.size(), 4);
    EXPECT_TRUE(entries[1].endsWith(QStringLiteral(" EXC   ETestDbError: m-db"))) << entries[1].toStdString();
    EXPECT_TRUE(entries[3].contains(QStringLiteral(" EXC   unknown exception")));
}

// 8 threads each log 500 entries, alternating Info and Error, each followed by an unwritten
// Custom1. The file must hold exactly 4000 lines. Each line must be one whole entry matched by the
// pattern, and each thread's numbers must appear in the order that thread wrote them.
TEST_F(LogFile, ConcurrentWritersLoseAndMixNothing) {
    test::ScopedCwd cwd(FTemp.Path());
    ASSERT_TRUE(TNuvLogger::InitSynLog());
    constexpr int kThreads = 8;
    constexpr int kEntries = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEntries; ++i) {
                if (i % 2)
                    LogError(QStringLiteral("t%1 n%2 错误").arg(t).arg(i));
                else
                    LogInfo(QStringLiteral("t%1 n%2 信息").arg(t).arg(i));
                LogCustom1(QStringLiteral("t%1 chatty").arg(t));
            }
        });
    for (std::thread& th : threads) th.join();

    const QStringList lines = CloseAndRead();
    ASSERT_EQ(lines.size(), kThreads * kEntries);
    static const QRegularExpression entry(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} \\d+ (INFO |ERROR) t(\\d+) "
                       "n(\\d+) (信息|错误)$"));
    // Holds the next number expected from each thread. It is checked against every line, then
    // against 500 at the end.
    std::vector<int> next(kThreads, 0);
    for (const QString& line : lines) {
        const QRegularExpressionMatch m = entry.match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        const int t = m.captured(2).toInt();
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(m.captured(3).toInt(), next[t]++) << "thread " << t << " out of order";
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kEntries);
}

// Entries logged while no file is open are held, except those of unwritten levels. A plain file
// named "log" blocks the folder, so InitSynLog returns false and keeps what it holds. The next
// successful start writes all three held entries first, in order.
TEST_F(LogFile, EntriesWithoutAnOpenFileAreHeldUntilInit) {
    test::ScopedCwd cwd(FTemp.Path());
    TNuvLogger::Shutdown();
    LogError(QStringLiteral("before start"));
    LogCustom1(QStringLiteral("never"));
    EXPECT_TRUE(TNuvLogger::FilePath().isEmpty());

    // A file where the folder should be: set-up fails, the entries wait for the next try.
    test::WriteFileBytes(FTemp.File(QStringLiteral("log")), "not a folder");
    EXPECT_FALSE(TNuvLogger::InitSynLog());
    LogInfo(QStringLiteral("after failed start"));
    ASSERT_TRUE(QFile::remove(FTemp.File(QStringLiteral("log"))));
    ASSERT_TRUE(TNuvLogger::InitSynLog());
    LogInfo(QStringLiteral("running"));

    const QStringList entries = EntryLines(CloseAndRead());
    ASSERT_EQ(entries.size(), 3);
    EXPECT_TRUE(entries[0].endsWith(QStringLiteral(" ERROR before start")));
    EXPECT_TRUE(entries[1].endsWith(QStringLiteral(" INFO  after failed start")));
    EXPECT_TRUE(entries[2].endsWith(QStringLiteral(" INFO  running")));
}

TEST_F(LogFile, HeldEntriesBeyondTheLimitAreCountedAndTheLatestKept) {
    test::ScopedCwd cwd(FTemp.Path());
    TNuvLogger::Shutdown();
    // 1005 entries are held against a limit of 1000. The oldest five are dropped. One leading
    // entry reports the count of 5, followed by "held 5" to "held 1004".
    for (int i = 0; i < 1005; ++i) LogInfo(QStringLiteral("held %1").arg(i));
    ASSERT_TRUE(TNuvLogger::InitSynLog());

    const QStringList entries = EntryLines(CloseAndRead());
    ASSERT_EQ(entries.size(), 1001);
    EXPECT_TRUE(entries[0].contains(QStringLiteral("5条记录"))) << entries[0].toStdString();
    EXPECT_TRUE(entries[1].endsWith(QStringLiteral(" held 5")));
    EXPECT_TRUE(entries[1000].endsWith(QStringLiteral(" held 1004")));
}

TEST_F(LogFile, InitAgainStartsOverInTheNewWorkingFolderAndAppendsToTodaysFile) {
    const QString a = FTemp.File(QStringLiteral("a"));
    const QString b = FTemp.File(QStringLiteral("b"));
    ASSERT_TRUE(QDir().mkpath(a) && QDir().mkpath(b));
    QString fileA;
    {
        test::ScopedCwd cwd(a);
        ASSERT_TRUE(TNuvLogger::InitSynLog());
        LogInfo(QStringLiteral("one"));
        TNuvLogger::Shutdown();
        // A restart on the same day reopens the same dated file and adds to it.
        ASSERT_TRUE(TNuvLogger::InitSynLog());  // a restart on the same day appends
        LogInfo(QStringLiteral("two"));
        fileA = TNuvLogger::FilePath();
    }
    test::ScopedCwd cwd(b);
    // The logger now writes under b. The two entries already in a's file stay there.
    ASSERT_TRUE(TNuvLogger::InitSynLog());  // without Shutdown: closes a's file first
    LogInfo(QStringLiteral("three"));
    const QString fileB = TNuvLogger::FilePath();
    EXPECT_TRUE(fileB.startsWith(QDir(b).absolutePath() + QStringLiteral("/log/")));

    const QStringList inB = EntryLines(CloseAndRead());
    const QStringList inA = EntryLines(ReadCrLfLines(fileA));
    ASSERT_EQ(inA.size(), 2);
    EXPECT_TRUE(inA[0].endsWith(QStringLiteral(" one")));
    EXPECT_TRUE(inA[1].endsWith(QStringLiteral(" two")));
    ASSERT_EQ(inB.size(), 1);
    EXPECT_TRUE(inB[0].endsWith(QStringLiteral(" three")));
}

// A fault that repeats (three times a second, as a missing database did) is written once a window of ten
// minutes with the count of its repeats; other entries stay as they are.
TEST_F(LogFile, ARepeatedEntryIsWrittenOnceAWindowWithItsCount) {
    test::ScopedCwd cwd(FTemp.Path());
    TFakeClock clock(QDateTime(QDate(2026, 1, 5), QTime(9, 0)));
    TScopedClock useClock(clock);
    ASSERT_TRUE(TNuvLogger::InitSynLog());
    // An hour at three a second, and one other entry now and then.
    for (int second = 0; second < 3600; ++second) {
        // Three identical faults a second for 3600 seconds make 10800 faults, or six windows of
        // ten minutes. Each window writes the fault once plus one count entry. The first count is
        // 600 × 3 − 1 = 1799.
        for (int i = 0; i < 3; ++i) LogError(QStringLiteral("database file not found: /srv/shop.db"));
        if (second % 900 == 0) LogInfo(QStringLiteral("pass %1").arg(second));
        // One fake second per pass, so the loop covers exactly one hour.
        clock.AdvanceMs(1000);
    }
    const QStringList entries = EntryLines(CloseAndRead());
    const QStringList faults = entries.filter(QStringLiteral("ERROR database file not found"));
    const QStringList counts = entries.filter(QStringLiteral("同一记录在10分钟内又出现"));
    // Count entries quote the fault's own text, so the filter for the fault also matches them.
    // That gives 6 faults plus 6 counts. With 4 passes at seconds 0, 900, 1800 and 2700, the total
    // is 16 entries.
    EXPECT_EQ(faults.size(), 6 + counts.size()) << entries.join('\n').toStdString();
    EXPECT_EQ(counts.size(), 6);
    EXPECT_TRUE(counts.front().contains(QStringLiteral("又出现1799次: ERROR database file not found")))
        << counts.front().toStdString();
    EXPECT_EQ(entries.filter(QStringLiteral(" INFO  pass ")).size(), 4);
    EXPECT_LT(entries.size(), 20);
}

}  // namespace
}  // namespace nuv
