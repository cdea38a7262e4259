#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include "FakeClock.h"

#include <gtest/gtest.h>

#include "ConfigTestSupport.h"
#include "TestSupport.h"
#include "config/IniFileUnt.h"
#include "config/NuvAppInfoUnt.h"
#include "config/NuvDesUnt.h"
#include "config/NuvSystemUnt.h"
#include "util/NuvClock.h"

namespace nuv {
namespace {

// The program folder holds System.ini and the database file "shop.db"; the current folder is another
// one, where relative backup folders go. Today is 2026-01-12; seven days ago was 2026-01-05.
class AutoBackupTest : public ::testing::Test {
  protected:
    AutoBackupTest() {
        test::WriteFileBytes(FProgram.File(QStringLiteral("shop.db")), "DATA1");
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
    static QByteArray Content(const QString& aPath) { return test::ReadFileBytes(aPath); }
    void Backup(int aDays = 7) { TNuvSystem().AutoBackupDatabase(aDays); }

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
    test::WriteFileBytes(Program(QStringLiteral("shop.db")), "DATA2");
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
