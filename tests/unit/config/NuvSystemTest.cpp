#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStorageInfo>
#include "FakeClock.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include "ConfigTestSupport.h"
#include "TestSupport.h"
#include "config/DatabaseBackupUnt.h"
#include "config/IniFileUnt.h"
#include "config/NuvAppInfoUnt.h"
#include "config/NuvDesUnt.h"
#include "config/NuvSystemUnt.h"
#include "util/NuvClock.h"

namespace nuv {
namespace {

// Runs aSql on the SQLite file aPath (made when missing); false with the error on stderr.
bool ExecOn(const QString& aPath, const QStringList& aSql) {
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "nuv_test_backup");
        db.setDatabaseName(aPath);
        ok = db.open();
        QSqlQuery q(db);
        for (const QString& sql : aSql) {
            if (!ok) break;
            ok = q.exec(sql);
            if (!ok) ADD_FAILURE() << q.lastError().text().toStdString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("nuv_test_backup");
    return ok;
}

// A shop database holding one text.
void MakeDatabase(const QString& aPath, const QByteArray& aText) {
    QFile::remove(aPath);
    QDir().mkpath(QFileInfo(aPath).absolutePath());
    ASSERT_TRUE(ExecOn(aPath, {"create table T(v text)", "insert into T values('" + aText + "')"}));
}

// A database file's text (the row of MakeDatabase), else the file's bytes as they are.
QByteArray Content(const QString& aPath) {
    if (!IsSqliteDatabaseFile(aPath)) return test::ReadFileBytes(aPath);
    QByteArray text;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "nuv_test_read");
        db.setDatabaseName(aPath);
        db.setConnectOptions("QSQLITE_OPEN_READONLY");
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec("select v from T") && q.next()) text = q.value(0).toString().toUtf8();
            if (!q.exec("PRAGMA integrity_check") || !q.next() || q.value(0).toString() != "ok")
                text = "MALFORMED";
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("nuv_test_read");
    return text;
}

// The program folder holds System.ini and the database file "shop.db"; the current folder is another
// one, where relative backup folders go. Today is 2026-01-12; seven days ago was 2026-01-05.
class AutoBackupTest : public ::testing::Test {
  protected:
    AutoBackupTest() {
        MakeDatabase(FProgram.File(QStringLiteral("shop.db")), "DATA1");
        SetDataBaseFile(QStringLiteral("shop.db"));
    }
    ~AutoBackupTest() override { SetDataBaseFile(QString()); }

    void Ini(const QString& aKey, const QString& aValue) {
        TIniFile(FProgram.File(QStringLiteral("System.ini")))
            .WriteString(QStringLiteral("DataBase"), aKey, aValue);
    }
    QString Cwd(const QString& aName) const { return FCwd.File(aName); }
    QString Program(const QString& aName) const { return FProgram.File(aName); }
    static bool Exists(const QString& aPath) { return QFileInfo::exists(aPath); }
    TBackupReport Backup(int aDays = 7) { return TNuvSystem().AutoBackupDatabase(aDays); }

    test::TempDir FProgram;
    test::TempDir FCwd;
    test::ScopedEnv FHome{"NUVSYNC_HOME", FProgram.Path().toUtf8()};
    test::ScopedCwd FUseCwd{FCwd.Path()};
    TFakeClock FClock{QDateTime(QDate(2026, 1, 12), QTime(22, 30))};
    TScopedClock FUseClock{FClock};
};

TEST_F(AutoBackupTest, CopiesIntoTheRelativeDefaultFolderAndDropsTheCopyOfAWeekAgo) {
    for (const char* day : {"2026-01-04", "2026-01-05", "2026-01-06"})
        test::WriteFileBytes(Cwd(QStringLiteral("Bak/shop.db") + QLatin1String(day)), "OLD");
    Backup();
    EXPECT_EQ(Content(Cwd(QStringLiteral("Bak/shop.db2026-01-12"))), QByteArray("DATA1"));
    EXPECT_FALSE(Exists(Cwd(QStringLiteral("Bak/shop.db2026-01-05"))));
    EXPECT_TRUE(Exists(Cwd(QStringLiteral("Bak/shop.db2026-01-04"))));  // only exactly aDays ago
    EXPECT_TRUE(Exists(Cwd(QStringLiteral("Bak/shop.db2026-01-06"))));

    // Exiting twice on one day replaces that day's copy, and leaves nothing else behind.
    MakeDatabase(Program(QStringLiteral("shop.db")), "DATA2");
    Backup();
    EXPECT_EQ(Content(Cwd(QStringLiteral("Bak/shop.db2026-01-12"))), QByteArray("DATA2"));
    EXPECT_EQ(QDir(Cwd(QStringLiteral("Bak"))).entryList(QDir::Files).size(), 3);
}

TEST_F(AutoBackupTest, SettingsChooseTheFolders) {
    struct Case {
        const char* name;
        QString autoBak, bakPath, bakPath1;
        QString dataBaseFile;
        QStringList copies;  // expected today's copies ("cwd:" or "program:" + name)
        QStringList gone;    // expected deleted copies of a week ago
    };
    const QString absolute = Program(QStringLiteral("shop.db"));
    const Case cases[] = {
        {"AutoBak 0",
         QStringLiteral("0"),
         QStringLiteral("Bak"),
         QStringLiteral("D2"),
         QStringLiteral("shop.db"),
         {},
         {}},
        {"BakPath empty, BakPath1 set",
         QStringLiteral("1"),
         QString(),
         QStringLiteral("D2"),
         QStringLiteral("shop.db"),
         {QStringLiteral("program:shop.db2026-01-12"), QStringLiteral("cwd:D2/shop.db2026-01-12")},
         {QStringLiteral("program:shop.db2026-01-05"), QStringLiteral("cwd:D2/shop.db2026-01-05")}},
        {"both folders, absolute database path",
         QStringLiteral("1"),
         QStringLiteral("B1"),
         FCwd.File(QStringLiteral("nested/B2")),
         absolute,
         {QStringLiteral("cwd:B1/shop.db2026-01-12"), QStringLiteral("cwd:nested/B2/shop.db2026-01-12")},
         {QStringLiteral("cwd:B1/shop.db2026-01-05"), QStringLiteral("cwd:nested/B2/shop.db2026-01-05")}},
        {"server and database: no file",
         QStringLiteral("1"),
         QStringLiteral("Bak"),
         QString(),
         QStringLiteral("127.0.0.1:KELDANUVDB"),
         {},
         {}},
        {"database file missing",
         QStringLiteral("1"),
         QStringLiteral("Bak"),
         QString(),
         QStringLiteral("gone.db"),
         {},
         {}},
        {"location not resolved", QStringLiteral("1"), QStringLiteral("Bak"), QString(), QString(), {}, {}},
    };
    auto path = [this](const QString& aTagged) {
        return aTagged.startsWith(QLatin1String("cwd:")) ? Cwd(aTagged.mid(4)) : Program(aTagged.mid(8));
    };
    const QStringList oldCopies = {
        QStringLiteral("cwd:Bak/shop.db2026-01-05"), QStringLiteral("cwd:D2/shop.db2026-01-05"),
        QStringLiteral("cwd:B1/shop.db2026-01-05"),  QStringLiteral("cwd:nested/B2/shop.db2026-01-05"),
        QStringLiteral("program:shop.db2026-01-05"), QStringLiteral("cwd:Bak/gone.db2026-01-05")};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& old : oldCopies) test::WriteFileBytes(path(old), "OLD");
        Ini(QStringLiteral("AutoBak"), c.autoBak);
        Ini(QStringLiteral("BakPath"), c.bakPath);
        Ini(QStringLiteral("BakPath1"), c.bakPath1);
        SetDataBaseFile(c.dataBaseFile);
        Backup();
        for (const QString& copy : c.copies)
            EXPECT_EQ(Content(path(copy)), QByteArray("DATA1")) << copy.toStdString();
        for (const QString& old : oldCopies)
            EXPECT_EQ(Exists(path(old)), !c.gone.contains(old)) << old.toStdString();
        int todays = 0;
        QDirIterator it(FCwd.Path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) todays += it.next().endsWith(QLatin1String("2026-01-12"));
        todays += Exists(Program(QStringLiteral("shop.db2026-01-12")));
        EXPECT_EQ(todays, c.copies.size());
        for (const QString& copy : c.copies) QFile::remove(path(copy));
    }
}

TEST_F(AutoBackupTest, AFailedCopyKeepsTheOlderBackups) {
    // Today's copy cannot be written (a folder stands where it would go).
    ASSERT_TRUE(QDir().mkpath(Cwd(QStringLiteral("Bak/shop.db2026-01-12"))));
    test::WriteFileBytes(Cwd(QStringLiteral("Bak/shop.db2026-01-05")), "OLD");
    Backup();
    EXPECT_EQ(Content(Cwd(QStringLiteral("Bak/shop.db2026-01-05"))), QByteArray("OLD"));
    EXPECT_FALSE(Exists(Cwd(QStringLiteral("Bak/shop.db2026-01-12.tmp"))));
}

TEST_F(AutoBackupTest, AFirstFolderThatCannotBeMadeStopsTheBackup) {
    test::WriteFileBytes(Cwd(QStringLiteral("Bak")), "a file, not a folder");
    Ini(QStringLiteral("BakPath1"), QStringLiteral("D2"));
    Backup();
    EXPECT_FALSE(Exists(Cwd(QStringLiteral("D2"))));
}

TEST_F(AutoBackupTest, KeepingNoDaysKeepsTodaysCopy) {
    Backup(0);
    EXPECT_EQ(Content(Cwd(QStringLiteral("Bak/shop.db2026-01-12"))), QByteArray("DATA1"));
}

// A small file system of the test's own for the backup folder; Mounted() is false where the test may not
// mount one (not root), and the folder is then a plain one.
class TSmallFileSystem {
  public:
    TSmallFileSystem(const QString& aFolder, const char* aSize) : FFolder(aFolder) {
        QDir().mkpath(aFolder);
        const QByteArray options = QByteArray("size=") + aSize;
        FMounted =
            ::mount("tmpfs", QFile::encodeName(aFolder).constData(), "tmpfs", 0, options.constData()) == 0;
    }
    ~TSmallFileSystem() {
        if (FMounted) ::umount2(QFile::encodeName(FFolder).constData(), MNT_DETACH);
    }
    bool Mounted() const { return FMounted; }
    // Fills the file system up to aLeaveBytes of free space.
    void Fill(qint64 aLeaveBytes) {
        QFile filler(FFolder + "/filler");
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (QStorageInfo(FFolder).bytesAvailable() > aLeaveBytes && filler.write(block) == block.size())
            filler.flush();
    }

  private:
    QString FFolder;
    bool FMounted = false;
};

// A database of about aKb kilobytes holding one text.
void MakeLargeDatabase(const QString& aPath, const QByteArray& aText, int aKb) {
    MakeDatabase(aPath, aText);
    ASSERT_TRUE(
        ExecOn(aPath, {"create table B(b blob)",
                       QStringLiteral("insert into B select randomblob(1024) from "
                                      "(with recursive n(i) as (select 1 union all select i + 1 from n "
                                      "where i < %1) select i from n)")
                           .arg(aKb)}));
}

// The exit backup on a full file system: today's copy cannot be written, the copy already there (an earlier
// exit of the same day) and the one of a week ago stay whole and readable, nothing half-written is left, and
// the failure is reported with its cause.
TEST_F(AutoBackupTest, AFullFileSystemKeepsTheGoodCopies) {
    TSmallFileSystem disk(Cwd(QStringLiteral("Bak")), "512k");
    if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here; the fault seam test covers the check";
    MakeDatabase(Cwd(QStringLiteral("Bak/shop.db2026-01-12")), "GOOD");
    MakeDatabase(Cwd(QStringLiteral("Bak/shop.db2026-01-05")), "WEEK");
    MakeLargeDatabase(Program(QStringLiteral("shop.db")), "DATA1", 600);
    disk.Fill(64 * 1024);

    const TBackupReport report = Backup();
    EXPECT_TRUE(report.Copies.isEmpty());
    ASSERT_EQ(report.Problems.size(), 1);
    EXPECT_TRUE(report.Problems[0].startsWith("数据库备份失败,原有备份保留:" + Cwd("Bak/shop.db2026-01-12")))
        << report.Problems[0].toStdString();
    EXPECT_TRUE(report.Problems[0].contains("full")) << report.Problems[0].toStdString();
    EXPECT_EQ(Content(Cwd(QStringLiteral("Bak/shop.db2026-01-12"))), QByteArray("GOOD"));
    EXPECT_EQ(Content(Cwd(QStringLiteral("Bak/shop.db2026-01-05"))), QByteArray("WEEK"));
    EXPECT_FALSE(Exists(Cwd(QStringLiteral("Bak/shop.db2026-01-12.tmp"))));
}

// A copy that comes out damaged (the fault seam cuts it short without an error, as a failing device may) is
// caught by the check before it replaces anything.
TEST_F(AutoBackupTest, ADamagedCopyNeverReplacesTheGoodOne) {
    MakeLargeDatabase(Program(QStringLiteral("shop.db")), "DATA1", 64);
    MakeDatabase(Cwd(QStringLiteral("Bak/shop.db2026-01-12")), "GOOD");
    SetBackupCopyFault([](const QString& aTemporary) {
        QFile file(aTemporary);
        EXPECT_TRUE(file.resize(file.size() / 2));
        return QString();
    });
    const TBackupReport report = Backup();
    SetBackupCopyFault({});
    ASSERT_EQ(report.Problems.size(), 1);
    EXPECT_TRUE(report.Problems[0].contains("备份副本")) << report.Problems[0].toStdString();
    EXPECT_EQ(Content(Cwd(QStringLiteral("Bak/shop.db2026-01-12"))), QByteArray("GOOD"));
    EXPECT_FALSE(Exists(Cwd(QStringLiteral("Bak/shop.db2026-01-12.tmp"))));
    // Without the fault the next exit writes it.
    EXPECT_TRUE(Backup().Problems.isEmpty());
    EXPECT_EQ(Content(Cwd(QStringLiteral("Bak/shop.db2026-01-12"))), QByteArray("DATA1"));
}

// The copy is one consistent snapshot: rows still in the write-ahead log (a checkpoint that failed or has
// not run) are in it.
TEST_F(AutoBackupTest, TheCopyHoldsWhatIsStillInTheWriteAheadLog) {
    const QString path = Program(QStringLiteral("shop.db"));
    ASSERT_TRUE(ExecOn(path, {"PRAGMA journal_mode=WAL"}));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "nuv_test_wal");
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec("PRAGMA wal_autocheckpoint=0"));
        ASSERT_TRUE(q.exec("update T set v = 'IN THE LOG'"));
        // The connection stays open: the change is in the log only.
        EXPECT_TRUE(Backup().Problems.isEmpty());
        db.close();
    }
    QSqlDatabase::removeDatabase("nuv_test_wal");
    EXPECT_EQ(Content(Cwd(QStringLiteral("Bak/shop.db2026-01-12"))), QByteArray("IN THE LOG"));
}

// A file that is not a database is not copied, and says so; a missing SQLite database too.
TEST_F(AutoBackupTest, OnlyADatabaseIsBackedUp) {
    test::WriteFileBytes(Program(QStringLiteral("shop.db")), "not a database");
    TBackupReport report = Backup();
    EXPECT_EQ(report.Problems, QStringList({"不是数据库文件,未备份:" + Program("shop.db")}));
    EXPECT_FALSE(Exists(Cwd(QStringLiteral("Bak/shop.db2026-01-12"))));

    test::WriteFileBytes(Program(QStringLiteral("unDataBase.Connection")), "DriverName=SQLITE\n");
    QFile::remove(Program(QStringLiteral("shop.db")));
    report = Backup();
    EXPECT_EQ(report.Problems, QStringList({"数据库文件不存在,未备份:" + Program("shop.db")}));
}

TEST(NuvSystem, CipherAndMessageBoxHelpers) {
    TNuvSystem system;
    system.CheckDateFormat();
    system.SetupWin98();
    const QString cipher = system.VardEncry(QStringLiteral("店内密码"), QStringLiteral("tulip"));
    EXPECT_EQ(cipher, VardEncryText(QStringLiteral("店内密码"), QStringLiteral("tulip")));
    EXPECT_EQ(system.VardDecry(cipher, QStringLiteral("tulip")), QStringLiteral("店内密码"));
    EXPECT_THROW(system.VardDecry(QStringLiteral("xyz!"), QStringLiteral("tulip")), EVardDesError);

    test::TScriptedPrompt prompt;
    prompt.ButtonAnswers = {mb::IdNo};
    EXPECT_EQ(system.AppMessageBox(QStringLiteral("您确定要退出本系统吗？"), QStringLiteral("Nuv软件提示"),
                                   mb::YesNo | mb::IconQuestion | mb::DefButton2),
              mb::IdNo);
    EXPECT_EQ(prompt.Messages, QStringList{QStringLiteral("Nuv软件提示|您确定要退出本系统吗？")});
}

}  // namespace
}  // namespace nuv
