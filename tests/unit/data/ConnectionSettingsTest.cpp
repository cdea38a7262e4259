// Connection settings of the local connection module: the location split, the two settings files,
// the driver names and the masked parameter list.
#include "TestSupport.h"
#include "config/NuvAppInfoUnt.h"
#include "data/DBConnectionUnt.h"
#include "util/NuvException.h"

#include <gtest/gtest.h>

namespace nuv {
namespace {

using test::ScopedEnv;
using test::TempDir;
using test::WriteFileBytes;

TEST(DataBaseLocation, SplitsServerAndDatabaseByTheColonRules) {
    struct TCase {
        const char* File;
        const char* Server;
        const char* Database;
    };
    // Each case gives the settings text followed by the server and database it must split into.
    const TCase cases[] = {
        {"127.0.0.1:KELDANUVDB", "127.0.0.1", "KELDANUVDB"},
        {"MYPC:SHOPDB", "", "MYPC:SHOPDB"},                                 // a machine name has no dot
        {"D:\\data\\shop.mdf", "", "D:\\data\\shop.mdf"},                   // a drive letter is no server
        {"10.0.0.5:D:\\data\\shop.mdf", "10.0.0.5", "D:\\data\\shop.mdf"},  // two colons: split at the first
        {"SHOPDB", "", "SHOPDB"},
        {"/var/lib/nuv/shop.db", "", "/var/lib/nuv/shop.db"},  // a path without server stays a path
        {"data/shop.db", "", "data/shop.db"},
        {"127.0.0.1,5432:shopdb", "127.0.0.1,5432", "shopdb"},
        {"shop.host.lan:shopdb", "shop.host.lan", "shopdb"},
        {"", "", ""},
    };
    for (const TCase& c : cases) {
        // Both outputs start as "x", so each case also checks that they are overwritten, even with
        // an empty text.
        QString server = "x";
        QString database = "x";
        SplitDataBaseLocation(QString::fromUtf8(c.File), server, database);
        EXPECT_EQ(server, QString::fromUtf8(c.Server)) << c.File;
        EXPECT_EQ(database, QString::fromUtf8(c.Database)) << c.File;
    }
}

// A program folder with the two settings files, pointed to by NUVSYNC_HOME.
class ConnectionSettings : public ::testing::Test {
  protected:
    void WriteIni(const QByteArray& aText) { WriteFileBytes(FDir.File("System.ini"), aText); }
    void WriteConnection(const QByteArray& aText) {
        WriteFileBytes(FDir.File("unDataBase.Connection"), aText);
    }
    // Ends with "/", the way the settings messages and the SQLite paths below join the file name
    // to the folder.
    QString Folder() const { return FDir.Path() + "/"; }

    TempDir FDir;
    // Members are built in declaration order, so FDir exists before its path is handed to
    // NUVSYNC_HOME for as long as the fixture lives.
    ScopedEnv FHome{"NUVSYNC_HOME", FDir.Path().toUtf8()};
};

TEST_F(ConnectionSettings, MissingFilesRaiseTheirTextsWithTheFullPath) {
    try {
        // With neither file present, unDataBase.Connection is reported first; System.ini is only
        // reported once the connection file exists.
        LoadDBConnectionSettings();
        FAIL() << "no error without unDataBase.Connection";
    } catch (const ENuvException& e) {
        EXPECT_EQ(e.Message(), "未找到数据库连接配置文件:" + Folder() + "unDataBase.Connection");
    }
    WriteConnection("VendorLib=\r\n");
    try {
        LoadDBConnectionSettings();
        FAIL() << "no error without System.ini";
    } catch (const ENuvException& e) {
        EXPECT_EQ(e.Message(), "配置文件不存在:" + Folder() + "System.ini");
    }
}

TEST_F(ConnectionSettings, DefaultsAreSqlServerAtTheDefaultLocationWithTheDefaultVendorLibrary) {
    // An empty VendorLib and an empty [DataBase] section leave every value to its default.
    WriteConnection("VendorLib=\r\n");
    WriteIni("[DataBase]\r\n");
    const TDBConnectionSettings s = LoadDBConnectionSettings();
    EXPECT_EQ(s.DriverID, "MSSQL");
    EXPECT_EQ(s.Params.Kind, db::TDriverKind::SqlServer);
    EXPECT_EQ(s.Params.Server, "127.0.0.1");
    EXPECT_EQ(s.Params.Database, "KELDANUVDB");
    EXPECT_EQ(s.Params.User, "SYSDBA");
    EXPECT_EQ(s.Params.Password, DefaultDBPassword());
    EXPECT_EQ(s.VendorLib, "sqlncli10.dll");
}

TEST_F(ConnectionSettings, VendorLibraryIsKeptWhenGiven) {
    WriteConnection("DriverName=MSSQL\r\nVendorLib=sqlncli11.dll\r\n");
    WriteIni("[DataBase]\r\nFile=10.0.0.5:SHOPDB\r\n");
    const TDBConnectionSettings s = LoadDBConnectionSettings();
    EXPECT_EQ(s.VendorLib, "sqlncli11.dll");
    EXPECT_EQ(s.Params.Server, "10.0.0.5");
    EXPECT_EQ(s.Params.Database, "SHOPDB");
}

TEST_F(ConnectionSettings, DriverNamesChooseTheProduct) {
    WriteIni("[DataBase]\r\nFile=127.0.0.1,55441:shopdb\r\n");
    WriteConnection("DriverName=PG\r\n");
    TDBConnectionSettings s = LoadDBConnectionSettings();
    EXPECT_EQ(s.DriverID, "PG");
    EXPECT_EQ(s.Params.Kind, db::TDriverKind::PostgreSQL);
    EXPECT_EQ(s.Params.Server, "127.0.0.1");
    EXPECT_EQ(s.Params.Port, 55441);
    EXPECT_EQ(s.Params.Database, "shopdb");

    // A port that is not a number raises.
    WriteIni("[DataBase]\r\nFile=127.0.0.1,http:shopdb\r\n");
    EXPECT_THROW(LoadDBConnectionSettings(), ENuvException);

    WriteConnection("DriverName=MYSQL\r\n");
    EXPECT_THROW(LoadDBConnectionSettings(), ENuvException);
}

TEST_F(ConnectionSettings, SqliteLocationIsAPathRelativeToTheProgramFolder) {
    WriteConnection("DriverName=SQLITE\r\n");
    WriteIni("[DataBase]\r\nFile=data/shop.db\r\n");
    // A relative SQLite location is joined onto the program folder.
    EXPECT_EQ(LoadDBConnectionSettings().Params.Database, Folder() + "data/shop.db");

    WriteIni("[DataBase]\r\nFile=/srv/nuv/shop.db\r\n");
    const TDBConnectionSettings s = LoadDBConnectionSettings();
    EXPECT_EQ(s.Params.Database, "/srv/nuv/shop.db");
    // An absolute location is kept as it is, and SQLite gets no server.
    EXPECT_TRUE(s.Params.Server.isEmpty());
}

TEST_F(ConnectionSettings, CipheredLocationIsDecipheredOnlyWithEncry1) {
    WriteConnection("DriverName=SQLITE\r\n");
    WriteIni("[DataBase]\r\n");
    TNuvAppInfo info(Folder());
    ASSERT_TRUE(info.WriteCiphered("DataBase", "File", "/srv/nuv/shop.db"));
    const QString stored = info.Ini().ReadString("DataBase", "File", {});
    // Without Encry 1, the ciphered text is read as a plain relative path and joined onto the
    // folder.
    EXPECT_EQ(LoadDBConnectionSettings().Params.Database, Folder() + stored);  // Encry 0: taken as it is

    info.Ini().WriteInteger("DataBase", "Encry", 1);
    EXPECT_EQ(LoadDBConnectionSettings().Params.Database, "/srv/nuv/shop.db");
}

TEST_F(ConnectionSettings, LoggedParameterListMasksThePassword) {
    WriteConnection("DriverName=MSSQL\r\n");
    WriteIni("[DataBase]\r\nFile=10.0.0.5:SHOPDB\r\n");
    TNuvAppInfo info(Folder());
    // Unlike File, the ciphered user name and password come back deciphered with no Encry key
    // written in System.ini.
    ASSERT_TRUE(info.WriteCiphered("DataBase", "UserName", "cashier"));
    ASSERT_TRUE(info.WriteCiphered("DataBase", "Password", "s3cret-pw"));
    const TDBConnectionSettings s = LoadDBConnectionSettings();
    EXPECT_EQ(s.Params.Password, "s3cret-pw");
    // The password is masked as five asterisks, whatever its length; the nine-character s3cret-pw
    // still gives *****.
    EXPECT_EQ(s.LogParams(), QStringList({"DriverID=MSSQL", "Server=10.0.0.5", "Database=SHOPDB",
                                          "User_Name=cashier", "Password=*****"}));
}

TEST_F(ConnectionSettings, ModuleWithoutSettingsStaysClosedAndNeverRaises) {
    TDBConnection module;  // no settings files: the creation error is logged, not raised
    EXPECT_FALSE(module.HasSettings());
    // Without settings, connecting neither raises nor opens, and the vendor library keeps its
    // default.
    module.ConnectDB();
    EXPECT_FALSE(module.Connected());
    EXPECT_EQ(module.VendorLib(), "sqlncli10.dll");
}

}  // namespace
}  // namespace nuv
