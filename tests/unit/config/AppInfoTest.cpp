/*
 * Tests the settings read through TNuvAppInfo and TAppSettings from System.ini in the folder named
 * by NUVSYNC_HOME, and the fixed date and time text helpers. Each fixture test unsets the settings
 * key and default password variables, so the built-in values apply unless a test sets its own.
 * Ciphered credentials fall back to defaults when missing or unreadable, while other ciphered keys
 * throw. Getters see edits made to the file after the object was built, and TAppSettings writes
 * some absent keys with their defaults.
 */
#include <gtest/gtest.h>
#include "FakeClock.h"

#include "ConfigTestSupport.h"
#include "TestSupport.h"
#include "config/AppPaths.h"
#include "config/AppSettingsUnt.h"
#include "config/NuvAppInfoUnt.h"
#include "config/NuvDesUnt.h"
#include "util/DateFormatUnt.h"
#include "util/NuvClock.h"

namespace nuv {
namespace {

class AppInfoTest : public ::testing::Test {
  protected:
    test::TempDir FDir;
    test::ScopedEnv FHome{"NUVSYNC_HOME", FDir.Path().toUtf8()};
    test::ScopedEnv FKey{"NUVSYNC_SETTINGS_KEY", std::nullopt};
    test::ScopedEnv FPassword{"NUVSYNC_DEFAULT_DB_PASSWORD", std::nullopt};
    QString FIniFile = FDir.File(QStringLiteral("System.ini"));

    void WriteIni(const QString& aText) { test::WriteFileBytes(FIniFile, aText.toUtf8()); }
    // Ciphers with the key used when NUVSYNC_SETTINGS_KEY is unset, as the "ciphered" case
    // expects.
    static QString Cipher(const QString& aText) { return VardEncryText(aText, QStringLiteral("tulip")); }
};

TEST_F(AppInfoTest, LivesInTheProgramFolder) {
    const TNuvAppInfo info;
    EXPECT_EQ(info.AppPath(), FDir.Path() + QLatin1Char('/'));
    EXPECT_EQ(info.IniFileName(), FIniFile);
    EXPECT_EQ(TNuvAppInfo(FDir.Path()).AppPath(), FDir.Path() + QLatin1Char('/'));
}

TEST_F(AppInfoTest, DatabaseCredentialsFallBackToTheDefaults) {
    struct Case {
        const char* name;
        QString ini;
        QString user;
        QString password;
    };
    const Case cases[] = {
        {"no file", QString(), QStringLiteral("SYSDBA"), QStringLiteral("plumtrees")},
        {"empty keys", QStringLiteral("[DataBase]\nUserName=\nPassword=\n"), QStringLiteral("SYSDBA"),
         QStringLiteral("plumtrees")},
        {"ciphered",
         QStringLiteral("[DataBase]\nUserName=%1\nPassword=%2\n").arg(Cipher("sa"), Cipher("店内密码")),
         QStringLiteral("sa"), QStringLiteral("店内密码")},
        {"lower-case hex", QStringLiteral("[DataBase]\nUserName=%1\n").arg(Cipher("sa").toLower()),
         QStringLiteral("sa"), QStringLiteral("plumtrees")},
        {"not ciphered", QStringLiteral("[DataBase]\nUserName=admin user\nPassword=plain!\n"),
         QStringLiteral("SYSDBA"), QStringLiteral("plumtrees")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from no file and builds a new info object.
        QFile::remove(FIniFile);
        if (!c.ini.isEmpty()) WriteIni(c.ini);
        const TNuvAppInfo info;
        EXPECT_EQ(info.GetDBUserName(), c.user);
        EXPECT_EQ(info.GetDBPassword(), c.password);
    }
}

// Both variables replace the built-in values: the key deciphers UserName and ciphers new writes,
// and the password becomes the fallback.
TEST_F(AppInfoTest, BuiltInKeyAndPasswordAreSettings) {
    test::ScopedEnv key("NUVSYNC_SETTINGS_KEY", QByteArray("orchid"));
    test::ScopedEnv password("NUVSYNC_DEFAULT_DB_PASSWORD", QByteArray("s3cret"));
    WriteIni(QStringLiteral("[DataBase]\nUserName=%1\n")
                 .arg(VardEncryText(QStringLiteral("sa"), QStringLiteral("orchid"))));
    const TNuvAppInfo info;
    EXPECT_EQ(info.GetDBUserName(), QStringLiteral("sa"));
    EXPECT_EQ(info.GetDBPassword(), QStringLiteral("s3cret"));
    ASSERT_TRUE(
        info.WriteCiphered(QStringLiteral("MiddleWare"), QStringLiteral("Key"), QStringLiteral("mw-key")));
    EXPECT_EQ(info.Ini().ReadString(QStringLiteral("MiddleWare"), QStringLiteral("Key"), QString()),
              VardEncryText(QStringLiteral("mw-key"), QStringLiteral("orchid")));
    EXPECT_EQ(info.ReadCiphered(QStringLiteral("MiddleWare"), QStringLiteral("Key")),
              QStringLiteral("mw-key"));
}

// Unlike the credentials, ReadCiphered throws EVardDesError on a value that is not hex; an empty
// value gives the default passed in.
TEST_F(AppInfoTest, OtherCipheredKeysPassTheErrorOn) {
    WriteIni(QStringLiteral("[DataBase]\nID=not hex\nPath=\n"));
    const TNuvAppInfo info;
    EXPECT_THROW(info.ReadCiphered(QStringLiteral("DataBase"), QStringLiteral("ID")), EVardDesError);
    EXPECT_EQ(info.ReadCiphered(QStringLiteral("DataBase"), QStringLiteral("Path"), QStringLiteral("d")),
              QStringLiteral("d"));
}

TEST_F(AppInfoTest, BackupKeysTypeAndVersion) {
    const TNuvAppInfo info;
    EXPECT_TRUE(info.GetAutoBakDataBase());
    EXPECT_EQ(info.GetBakPath(), QStringLiteral("Bak"));
    EXPECT_EQ(info.GetBakPath1(), QString());
    EXPECT_EQ(info.GetDataBaseType(), 0);
    // Written after info was built, yet the getters see the new values. An empty BakPath reads as
    // empty, not as "Bak".
    WriteIni(QStringLiteral("[DataBase]\nAutoBak=0\nBakPath=\nBakPath1=D2\nType=3\n"));
    EXPECT_FALSE(info.GetAutoBakDataBase());
    EXPECT_EQ(info.GetBakPath(), QString());
    EXPECT_EQ(info.GetBakPath1(), QStringLiteral("D2"));
    EXPECT_EQ(info.GetDataBaseType(), 3);

    QString version;
    ASSERT_TRUE(info.GetVersion(version));
    EXPECT_EQ(version, QStringLiteral(NUV_VERSION));
    EXPECT_EQ(version.split(QLatin1Char('.')).size(), 4);
}

// Without the variable, the ID is non-empty and the same on each call; the variable replaces it
// outright.
TEST_F(AppInfoTest, InstallationIdIsStableAndCanBeOverridden) {
    {
        test::ScopedEnv none("NUVSYNC_INSTALLATION_ID", std::nullopt);
        EXPECT_FALSE(InstallationID().isEmpty());
        EXPECT_EQ(InstallationID(), InstallationID());
    }
    test::ScopedEnv id("NUVSYNC_INSTALLATION_ID", QByteArray("shop-7-till-2"));
    EXPECT_EQ(InstallationID(), QStringLiteral("shop-7-till-2"));
}

TEST_F(AppInfoTest, ShellKeysHaveTheirDefaultsAndWriteTheAbsentOnes) {
    TAppSettings settings;
    EXPECT_FALSE(settings.IsCheckDBServices());
    EXPECT_EQ(settings.DBServicesName(), QStringLiteral("MSSQLSERVER"));
    EXPECT_TRUE(settings.IsDSKeepConnection());
    EXPECT_EQ(settings.DataBaseType(), 0);
    EXPECT_EQ(settings.DisposeUploadDate(), QStringLiteral("1999-01-01"));
    EXPECT_FALSE(QFile::exists(FIniFile));  // reading alone creates nothing

    // Unlike the getters above, these write the key with its default when it is absent.
    EXPECT_FALSE(settings.IsSnapMiddleWareWatch());
    EXPECT_EQ(settings.IsAutoUpateBaseTable(), QStringLiteral("0"));
    EXPECT_EQ(settings.ClearModifyLogDate(QStringLiteral("2026-01-05")), QStringLiteral("2026-01-05"));
    EXPECT_EQ(settings.LastUpateBaseTableDate(QStringLiteral("2026-01-05")), QStringLiteral("2026-01-05"));
    const TIniFile ini(FIniFile);
    EXPECT_EQ(ini.ReadString(QStringLiteral("DataBase"), QStringLiteral("IsSnapMiddleWareWatch"), QString()),
              QStringLiteral("0"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("SynchronizationOption"), QStringLiteral("IsAutoUpateBaseTable"),
                             QString()),
              QStringLiteral("0"));

    // Once there, the stored values win over the day passed in.
    EXPECT_EQ(settings.ClearModifyLogDate(QStringLiteral("2026-01-06")), QStringLiteral("2026-01-05"));
    settings.SetLastUpateBaseTableDate(QStringLiteral("2026-01-06"));
    EXPECT_EQ(settings.LastUpateBaseTableDate(QStringLiteral("2026-01-07")), QStringLiteral("2026-01-06"));
    settings.SetDisposeUploadDate(QStringLiteral("2026-01-05"));
    EXPECT_EQ(settings.DisposeUploadDate(), QStringLiteral("2026-01-05"));

    // The lower-case "[database]" is still read, "5" reads as true, and IsAutoUpateBaseTable
    // returns the raw text.
    WriteIni(
        QStringLiteral("[database]\nIsCheckDBServices=1\nDBServicesName=MSSQL$SHOP\nIsDSKeepConnection=0\n"
                       "IsSnapMiddleWareWatch=5\n[SynchronizationOption]\nIsAutoUpateBaseTable=yes\n"));
    EXPECT_TRUE(settings.IsCheckDBServices());
    EXPECT_EQ(settings.DBServicesName(), QStringLiteral("MSSQL$SHOP"));
    EXPECT_FALSE(settings.IsDSKeepConnection());
    EXPECT_TRUE(settings.IsSnapMiddleWareWatch());
    EXPECT_EQ(settings.IsAutoUpateBaseTable(), QStringLiteral("yes"));
}

TEST(DateFormat, FixedFormatsWhateverTheLocale) {
    const QDateTime moment(QDate(2026, 3, 7), QTime(9, 5, 3));
    EXPECT_EQ(DateText(moment.date()), QStringLiteral("2026-03-07"));
    EXPECT_EQ(TimeText(moment.time()), QStringLiteral("09:05:03"));
    EXPECT_EQ(DateTimeText(moment), QStringLiteral("2026-03-07 09:05:03"));
    // TodayText takes the day from the fake clock only while the scoped clock is installed.
    TFakeClock clock(moment);
    TScopedClock use(clock);
    EXPECT_EQ(TodayText(), QStringLiteral("2026-03-07"));

    // Parsing accepts single-digit parts and "/" separators. It rejects day-first order,
    // impossible dates, hour 25 and trailing junk, and a date alone parses to midnight.
    EXPECT_EQ(ParseDateText(QStringLiteral("2026-3-7")), QDate(2026, 3, 7));
    EXPECT_EQ(ParseDateText(QStringLiteral("2026/03/07")), QDate(2026, 3, 7));
    EXPECT_FALSE(ParseDateText(QStringLiteral("07.03.2026")).isValid());
    EXPECT_FALSE(ParseDateText(QStringLiteral("2026-02-30")).isValid());
    EXPECT_EQ(ParseTimeText(QStringLiteral("10:00")), QTime(10, 0));
    EXPECT_EQ(ParseTimeText(QStringLiteral("2:30:15.5")), QTime(2, 30, 15, 500));
    EXPECT_FALSE(ParseTimeText(QStringLiteral("25:00")).isValid());
    EXPECT_EQ(ParseDateTimeText(QStringLiteral("2026-03-07 09:05:03")), moment);
    EXPECT_EQ(ParseDateTimeText(QStringLiteral("2026-03-07")), QDateTime(QDate(2026, 3, 7), QTime(0, 0)));
    EXPECT_FALSE(ParseDateTimeText(QStringLiteral("2026-03-07 x")).isValid());
}

}  // namespace
}  // namespace nuv
