// The settings checks of a shop folder: a table of folders with one setting wrong in turn, each named by
// one clear line (file, key, value, host, port, cause), and the sound folder passing every check.
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "TestSupport.h"
#include "config/NuvDesUnt.h"
#include "data/SettingsCheckUnt.h"

namespace nuv {
namespace {

using test::ScopedEnv;
using test::TempDir;
using test::WriteFileBytes;

// A sound shop folder: SQLite database with the shop's tables, headquarters at a port that listens.
class SettingsCheck : public ::testing::Test {
  protected:
    // A sound folder: headquarters is a listener on a free port that the system picks on
    // localhost, three settings files point at it and at shop.db, and the SQLite database has the
    // four tables the checks look for. Every case starts from this state.
    SettingsCheck() {
        FListener.listen(QHostAddress::LocalHost);
        WriteFileBytes(File("System.ini"), "[DataBase]\r\nFile=shop.db\r\n[DataSnap]\r\nUserName=u\r\n");
        WriteFileBytes(File("unDataBase.Connection"), "DriverName=SQLITE\r\n");
        WriteDs("127.0.0.1", QByteArray::number(FListener.serverPort()));
        MakeShopDatabase(File("shop.db"), {"T_SYSTEM", "T_SYN_BASETABLE", "T_UPDATEINDEX", "T_CHECKOUT"});
    }
    QString File(const QString& aName) const { return FDir.File(aName); }
    void WriteDs(const QByteArray& aHost, const QByteArray& aPort) {
        WriteFileBytes(File("dsDataBase.Connection"), "HostName=" + aHost + "\r\nPort=" + aPort + "\r\n");
    }
    static void MakeShopDatabase(const QString& aPath, const QStringList& aTables) {
        // The old file is removed first, so the database holds exactly the tables given.
        QFile::remove(aPath);
        {
            // The connection object lives in its own block because it must be destroyed before
            // removeDatabase drops the named connection. A failed ASSERT here returns only from
            // this function.
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "settings_check");
            db.setDatabaseName(aPath);
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            for (const QString& table : aTables)
                ASSERT_TRUE(q.exec("create table " + table + " (F_ID text)"));
            db.close();
        }
        QSqlDatabase::removeDatabase("settings_check");
    }
    // Every check in the order start-up runs them, then the reachability: the first fault.
    static TSettingCheck FirstFault() {
        // The first check that reports a fault wins, and a result converts to true only when it
        // holds one. The reachability check runs only when every settings check passes.
        for (TSettingCheck (*check)() :
             {CheckSystemIni, CheckDatabaseSettings, CheckServerSettings, CheckDatabase}) {
            if (TSettingCheck fault = check()) return fault;
        }
        return CheckServerReachable(2000);
    }

    TempDir FDir;
    ScopedEnv FHome{"NUVSYNC_HOME", FDir.Path().toUtf8()};
    QTcpServer FListener;
};

TEST_F(SettingsCheck, EachBrokenSettingIsNamedByOneClearLine) {
    EXPECT_FALSE(FirstFault()) << FirstFault().Line.toStdString();

    // A port where nothing listens.
    QTcpServer closed;
    // Listening and then closing gives a port with nothing listening on it, so connecting to it is
    // refused.
    closed.listen(QHostAddress::LocalHost);
    const QByteArray closedPort = QByteArray::number(closed.serverPort());
    closed.close();

    struct TCase {
        const char* Name;
        std::function<void()> Break;
        TSettingFault Fault;
        // Only the unresolvable host's case uses the "*" form, because the rest of its line comes
        // from the resolver.
        QString Line;  // the line, or its start when it ends in "*"
    };
    const QString ini = File("System.ini");
    const QString ds = File("dsDataBase.Connection");
    const std::vector<TCase> cases = {
        {"no System.ini", [&] { QFile::remove(ini); }, TSettingFault::Setting, "配置文件不存在:" + ini},
        {"empty System.ini", [&] { WriteFileBytes(ini, ""); }, TSettingFault::Setting,
         "配置文件是空的:" + ini},
        {"garbled System.ini", [&] { WriteFileBytes(ini, QByteArray("\x01\x02garbage\xff\xfe", 12)); },
         TSettingFault::Setting, "配置文件无法识别(没有任何 [节],内容可能已损坏):" + ini},
        {"no File=", [&] { WriteFileBytes(ini, "[DataBase]\r\nType=0\r\n"); }, TSettingFault::Setting,
         "System.ini [DataBase] 没有设置 File,不知道本店数据库文件在哪里:" + ini},
        {"unknown driver", [&] { WriteFileBytes(File("unDataBase.Connection"), "DriverName=ORACLE\r\n"); },
         TSettingFault::Setting, "不支持的数据库驱动:ORACLE"},
        {"no dsDataBase.Connection", [&] { QFile::remove(ds); }, TSettingFault::Setting,
         "配置文件不存在:" + ds},
        {"no host", [&] { WriteDs("", "8211"); }, TSettingFault::Setting,
         "总部服务器地址未设置:" + ds + " 中没有 HostName"},
        {"port not a number", [&] { WriteDs("127.0.0.1", "82x1"); }, TSettingFault::Setting,
         "总部服务器端口无效:" + ds + " 中 Port=\"82x1\",应为 1 到 65535 的数字"},
        {"port out of range", [&] { WriteDs("127.0.0.1", "70000"); }, TSettingFault::Setting,
         "总部服务器端口无效:" + ds + " 中 Port=\"70000\",应为 1 到 65535 的数字"},
        {"database file missing", [&] { QFile::remove(File("shop.db")); }, TSettingFault::Setting,
         "本店数据库文件不存在:" + File("shop.db") + " (System.ini [DataBase] File)"},
        {"not a database", [&] { WriteFileBytes(File("shop.db"), "just text"); }, TSettingFault::Setting,
         "不是数据库文件:" + File("shop.db") + " (System.ini [DataBase] File)"},
        {"another program's database",
         [&] {
             // T_SYSTEM is present but the other three are not, and the message lists the missing
             // tables in the check's order.
             MakeShopDatabase(File("shop.db"), {"T_OTHER", "T_SYSTEM"});
         },
         TSettingFault::Setting,
         "不是本店的数据库(缺少表 T_SYN_BASETABLE, T_UPDATEINDEX, T_CHECKOUT):" + File("shop.db") +
             " (System.ini [DataBase] File)"},
        {"refused port", [&] { WriteDs("127.0.0.1", closedPort); }, TSettingFault::Peer,
         "总部服务器 127.0.0.1:" + closedPort + " 拒绝连接(该端口没有服务在监听)"},
        {"unresolvable host", [&] { WriteDs("no-such-host.invalid", "8211"); }, TSettingFault::Peer,
         "总部服务器主机名无法解析:no-such-host.invalid (*"},
    };
    // Snapshots of the sound files, used to restore the folder after each case.
    const QByteArray soundIni = test::ReadFileBytes(ini);
    const QByteArray soundDs = test::ReadFileBytes(ds);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Break();
        const TSettingCheck fault = FirstFault();
        EXPECT_EQ(fault.Fault, c.Fault);
        if (c.Line.endsWith('*')) {
            // chopped(1) drops the "*" so the expected start can be compared as a prefix.
            EXPECT_TRUE(fault.Line.startsWith(c.Line.chopped(1))) << fault.Line.toStdString();
        } else {
            EXPECT_EQ(fault.Line, c.Line);
        }
        // Every fault is exactly one line, with no CR or LF inside.
        EXPECT_FALSE(fault.Line.contains('\n') || fault.Line.contains('\r'));
        // Back to the sound folder for the next case.
        WriteFileBytes(ini, soundIni);
        WriteFileBytes(ds, soundDs);
        WriteFileBytes(File("unDataBase.Connection"), "DriverName=SQLITE\r\n");
        MakeShopDatabase(File("shop.db"), {"T_SYSTEM", "T_SYN_BASETABLE", "T_UPDATEINDEX", "T_CHECKOUT"});
        // Restoring everything and checking again keeps one case's broken setting from reaching
        // the next case.
        ASSERT_FALSE(FirstFault()) << FirstFault().Line.toStdString();
    }
}

// The checks only the folder check runs: every enciphered value named when it does not decipher to text
// under the settings key (the program would take a default in its place), the TLS files, and the
// database's write access.
TEST_F(SettingsCheck, CipheredValuesTlsFilesAndWriteAccess) {
    // The sound value is enciphered under the settings key, and the other under a different key,
    // so it does not decipher to text here.
    const QByteArray sound = VardEncryText("secret", SettingsKey()).toUtf8();
    const QByteArray otherKey = VardEncryText("secret-of-another-shop", "another key").toUtf8();
    WriteFileBytes(File("System.ini"), "[DataBase]\r\nFile=shop.db\r\nPassword=" + sound +
                                           "\r\n[MiddleWare]\r\nKey=" + sound + "\r\n");
    int count = 0;
    EXPECT_FALSE(CheckCipheredValues(&count)) << CheckCipheredValues().Line.toStdString();
    // The count is how many enciphered values were checked: Password and Key.
    EXPECT_EQ(count, 2);
    WriteFileBytes(File("System.ini"),
                   "[DataBase]\r\nFile=shop.db\r\nPassword=NOT-HEX\r\n[MiddleWare]\r\nKey=" + otherKey +
                       "\r\n[Transfer]\r\nPWD=" + sound + "\r\n");
    // NOT-HEX and the other shop's value both fail, while [Transfer] PWD deciphers, so 3 values
    // are checked.
    const TSettingCheck fault = CheckCipheredValues(&count);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(fault.Fault, TSettingFault::Setting);
    // The line starts with the file path, joins each failing "[section] key" with "; ", leaves out
    // the value that deciphers, and never shows deciphered text.
    EXPECT_TRUE(fault.Line.startsWith(File("System.ini") + " 中的加密值有误:[DataBase] Password 无法解密("))
        << fault.Line.toStdString();
    EXPECT_TRUE(fault.Line.contains("; [MiddleWare] Key ")) << fault.Line.toStdString();
    EXPECT_FALSE(fault.Line.contains("[Transfer]")) << fault.Line.toStdString();
    EXPECT_FALSE(fault.Line.contains("secret")) << fault.Line.toStdString();

    // Without TLS set, there is nothing to check.
    EXPECT_FALSE(CheckServerTls());
    const QByteArray ds = test::ReadFileBytes(File("dsDataBase.Connection"));
    WriteFileBytes(File("ca.pem"), "-----BEGIN CERTIFICATE-----\n");
    WriteFileBytes(File("dsDataBase.Connection"),
                   ds + "TLS=1\r\nTLSRootCA=" + File("ca.pem").toUtf8() + "\r\n");
    // A root CA file that exists and can be read passes, even with only a header line in it.
    EXPECT_FALSE(CheckServerTls()) << CheckServerTls().Line.toStdString();
    WriteFileBytes(File("dsDataBase.Connection"),
                   ds + "TLS=1\r\nTLSCertificate=" + File("ca.pem").toUtf8() + "\r\n");
    // A certificate without its key is a fault that names both keys.
    EXPECT_EQ(CheckServerTls().Line,
              File("dsDataBase.Connection") + " 中 TLSCertificate 和 TLSKey 须同时设置");
    WriteFileBytes(File("dsDataBase.Connection"),
                   ds + "TLS=1\r\nTLSRootCA=" + File("none.pem").toUtf8() + "\r\n");
    // A missing TLS file is named together with the settings file and the key that points to it.
    EXPECT_TRUE(CheckServerTls().Line.startsWith("TLS 文件无法读取:" + File("none.pem") + " (" +
                                                 File("dsDataBase.Connection") + " 中 TLSRootCA,"))
        << CheckServerTls().Line.toStdString();

    EXPECT_FALSE(CheckDatabaseWritable()) << CheckDatabaseWritable().Line.toStdString();
}

// A server database without File= takes the default, and says so once; SQLite has none.
TEST_F(SettingsCheck, ADefaultDatabaseIsSaid) {
    // The sound folder, SQLite with File= set, gives no notice.
    EXPECT_EQ(DefaultDatabaseNotice(), "");
    WriteFileBytes(File("System.ini"), "[DataSnap]\r\nUserName=u\r\n");
    WriteFileBytes(File("unDataBase.Connection"), "DriverName=MSSQL\r\n");
    EXPECT_EQ(DefaultDatabaseNotice(),
              "System.ini [DataBase] 没有设置 File,使用默认数据库 127.0.0.1:KELDANUVDB (" +
                  File("System.ini") + ")");
    EXPECT_FALSE(CheckDatabaseSettings());
}

// The remote connection's errors in words, with the host and port of the folder's settings.
TEST_F(SettingsCheck, ServerFaultsInWords) {
    // Every message below takes its host and port from this file, not from the error text.
    WriteDs("hq.example", "8211");
    struct TCase {
        const char* Error;
        const char* Line;
    };
    // Refused connections, DNS failures and timeouts each get their own line, and the timeout
    // keeps its milliseconds. Any other text is added after a colon, and an empty error gives the
    // bare line with no colon.
    const TCase cases[] = {
        {"cannot reach the headquarters server at hq.example:8211: failed to connect to all addresses; last "
         "error: UNKNOWN: ipv4:10.0.0.1:8211: Failed to connect to remote host: Connection refused",
         "总部服务器 hq.example:8211 拒绝连接(该端口没有服务在监听)"},
        {"cannot reach the headquarters server at hq.example:8211: DNS resolution failed for hq.example:8211",
         "总部服务器主机名无法解析:hq.example"},
        {"the headquarters server at hq.example:8211 did not answer within 10000 ms",
         "总部服务器 hq.example:8211 无应答(10000 毫秒内没有回答)"},
        {"something else", "无法连接总部服务器 hq.example:8211:something else"},
        {"", "无法连接总部服务器 hq.example:8211"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(DescribeServerFault(QString::fromUtf8(c.Error)), QString::fromUtf8(c.Line));
}

}  // namespace
}  // namespace nuv
