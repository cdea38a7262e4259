#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <gtest/gtest.h>

#include "ConfigTestSupport.h"
#include "TestSupport.h"
#include "config/AddressWebServiceUnt.h"
#include "config/DataBaseFileUnt.h"
#include "config/NuvAppInfoUnt.h"
#include "config/NuvDesUnt.h"
#include "config/TransferRuleUnt.h"

namespace nuv {
namespace {

// Expected prompt texts, compared whole: a change to the wording in the code under test must be
// copied here.
const QString kDataBase = QStringLiteral("DataBase");
const QString kNetworkError = QStringLiteral(
    "Nuv软件提示|网络出错,下载失败。请检查您的电脑是否能正常上网(请试着打开一个公共网站,例如 www.baidu.com)");
const QString kParameterError = QStringLiteral("Nuv软件提示|参数出错,请检查!");

// Runs a statement on a SQLite file through a connection of its own.
QList<QVariantList> Sql(const QString& aFile, const QString& aStatement) {
    // EXPECT rather than ASSERT, so a failed open or statement still returns whatever rows were
    // read, possibly none.
    QList<QVariantList> rows;
    {
        // The inner scope destroys the query and the database handle before removeDatabase; Qt
        // warns if a connection is removed while still in use. The name "test_transfer" does not
        // start with "nuv_transfer", so TransferConnectionsLeft ignores it.
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("test_transfer"));
        db.setDatabaseName(aFile);
        EXPECT_TRUE(db.open());
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(aStatement)) << aStatement.toStdString();
        while (q.next()) {
            QVariantList row;
            for (int i = 0; i < q.record().count(); ++i) row << q.value(i);
            rows << row;
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("test_transfer"));
    return rows;
}

// True while any connection named with the "nuv_transfer" prefix is still registered; tests call
// it after success and failure paths to check that the code under test removes its own
// connections.
bool TransferConnectionsLeft() {
    for (const QString& name : QSqlDatabase::connectionNames())
        if (name.startsWith(QLatin1String("nuv_transfer"))) return true;
    return false;
}

class AddressLookupTest : public ::testing::Test {
  protected:
    // Runs after every member initialiser, so FHome is already set and the transfer file's path is
    // known here.
    AddressLookupTest() {
        test::EnsureApplication();
        // The table and row that UpdateIP and GetIP work on; the ":OLD" address marks "not
        // rewritten" in later checks.
        Sql(FTransferDb,
            QStringLiteral("create table T_CLIENT (F_ClientID varchar(20), F_Password varchar(20), "
                           "F_IP varchar(100), F_LastDateTime datetime)"));
        Sql(FTransferDb,
            QStringLiteral("insert into T_CLIENT values ('C1', 'pw', '198.51.100.1:OLD', null)"));
        // The transfer database is opened through the driver and ciphered location stored in
        // [Transfer]; a later test swaps the driver for one that does not exist.
        Ini().WriteString(QStringLiteral("Transfer"), QStringLiteral("Driver"), QStringLiteral("QSQLITE"));
        FInfo.WriteCiphered(QStringLiteral("Transfer"), QStringLiteral("DBS"), FTransferDb);
    }
    TIniFile Ini() const { return FInfo.Ini(); }
    // [DataBase] with the given type and the usual keys; Path and Path1 point at the web server.
    void Setup(int aType, const QString& aPath, const QString& aPath1 = {},
               const QString& aId = QStringLiteral("C1"), const QString& aPwd = QStringLiteral("pw")) {
        // File is the location the resolver returns as it stands for types 0 and 2, and the
        // fallback for type 4.
        Ini().WriteInteger(kDataBase, QStringLiteral("Type"), aType);
        Ini().WriteString(kDataBase, QStringLiteral("File"), QStringLiteral("127.0.0.1:KELDANUVDB"));
        // Types 2 and 3 put the ":" between address and database themselves.
        Ini().WriteString(
            kDataBase, QStringLiteral("File1"),
            aType == 2 || aType == 3 ? QStringLiteral("KELDANUVDB") : QStringLiteral(":KELDANUVDB"));
        // Stored ciphered because these look-up keys are deciphered when read; a plain value makes
        // Resolve throw, as CipherErrorsOfTheLookUpKeysReachTheCaller shows.
        FInfo.WriteCiphered(kDataBase, QStringLiteral("ID"), aId);
        FInfo.WriteCiphered(kDataBase, QStringLiteral("PWD"), aPwd);
        FInfo.WriteCiphered(kDataBase, QStringLiteral("Path"), aPath);
        FInfo.WriteCiphered(kDataBase, QStringLiteral("Path1"), aPath1);
    }
    // A new resolver each call keeps results from one call out of the next; the 5 s timeout bounds
    // a stuck request.
    QString Resolve(bool aUpdate, const QString& aSection = kDataBase) {
        TDataBaseFile resolver(FInfo);
        resolver.SetTimeoutMs(5000);
        return resolver.Resolve(aSection, aUpdate);
    }
    // The first column of the first row, or an empty string when no row is left, since value() on
    // a missing index returns a default.
    QString TransferIP() {
        return Sql(FTransferDb, QStringLiteral("select F_IP from T_CLIENT where F_ClientID = 'C1'"))
            .value(0)
            .value(0)
            .toString();
    }

    test::TempDir FDir;
    // Declared before FInfo, so FInfo is built while NUVSYNC_HOME names the temporary folder and
    // reads and writes its settings there.
    test::ScopedEnv FHome{"NUVSYNC_HOME", FDir.Path().toUtf8()};
    // Unset, so ciphered keys use the program's built-in key.
    test::ScopedEnv FKey{"NUVSYNC_SETTINGS_KEY", std::nullopt};
    QString FTransferDb = FDir.File(QStringLiteral("transfer.db"));
    TNuvAppInfo FInfo;
    test::TScriptedPrompt FPrompt;
    test::TFakeWebServer FWeb;
};

// Only the text under a root html element's direct body child counts, with surrounding whitespace
// trimmed and nested tags flattened. An answer that does not parse as well-formed XML gives an
// empty string.
TEST(AddressWebService, BodyTextOfTheAnswer) {
    struct Case {
        const char* document;
        const char* text;
    };
    const Case cases[] = {
        {"<html><body>203.0.113.5</body></html>", "203.0.113.5"},
        {"<?xml version=\"1.0\"?>\n<html>\n <head><title>t</title></head>\n <body>\n  10.0.0.9 \n "
         "</body>\n</html>",
         "10.0.0.9"},
        {"<!DOCTYPE html><html><body>x</body></html>", "x"},
        {"<html><body><p>10.0.</p>0.9</body></html>", "10.0.0.9"},  // the text of everything inside
        {"<html><body/></html>", ""},
        {"<html><head/></html>", ""},                     // no body
        {"<xml><body>x</body></xml>", ""},                // not /html/body
        {"<html><div><body>x</body></div></html>", ""},   // not /html/body
        {"<html><body>1.2.3.4<br></body></html>", ""},    // not well-formed: nothing loads
        {"<html><body>&nbsp;1.2.3.4</body></html>", ""},  // an entity XML does not know
        {"1.2.3.4", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        EXPECT_EQ(TAddressWebService::BodyText(QByteArray(c.document)), QString::fromUtf8(c.text));
    }
}

// One service object makes four requests in this order; the targets below check the query built
// for each one.
TEST_F(AddressLookupTest, WebServiceRequestsAsThePeerExpects) {
    FWeb.Answer(QStringLiteral("/get.asp"), "<html><body>10.0.0.9</body></html>");
    FWeb.Answer(QStringLiteral("/update.asp"), "<html><body>OK</body></html>");
    FWeb.Answer(QStringLiteral("/GetIP.asp"), "<html><body>203.0.113.5</body></html>");
    TAddressWebService web;
    EXPECT_EQ(web.GetServerIP(FWeb.BaseUrl(), QStringLiteral("C1"), QStringLiteral("pw")),
              QStringLiteral("10.0.0.9"));
    EXPECT_TRUE(web.UpdateIP(FWeb.BaseUrl(), QStringLiteral("C1"), QStringLiteral("pw"),
                             QStringLiteral(":KELDANUVDB")));
    EXPECT_EQ(web.GetLocalIP(FWeb.BaseUrl()), QStringLiteral("203.0.113.5"));
    // Characters that would change the request are escaped; ':' stays.
    EXPECT_EQ(web.GetServerIP(FWeb.BaseUrl(), QStringLiteral("C 1"), QStringLiteral("p&w=#+中")),
              QStringLiteral("10.0.0.9"));
    ASSERT_EQ(FWeb.Targets.size(), 4);
    EXPECT_EQ(FWeb.Targets[0], QStringLiteral("/get.asp?ClientID=C1&Password=pw"));
    EXPECT_EQ(FWeb.Targets[1], QStringLiteral("/update.asp?ClientID=C1&Password=pw&File=:KELDANUVDB"));
    EXPECT_EQ(FWeb.Targets[2], QStringLiteral("/GetIP.asp"));
    // Worked escaping of "C 1" and "p&w=#+中": space becomes %20, & %26, = %3D, # %23, + %2B, and 中
    // becomes its UTF-8 bytes E4 B8 AD.
    EXPECT_EQ(FWeb.Targets[3], QStringLiteral("/get.asp?ClientID=C%201&Password=p%26w%3D%23%2B%E4%B8%AD"));
    // Headers are checked on the first request only.
    EXPECT_EQ(FWeb.Headers[0].value("user-agent"), QByteArray("Mozilla/3.0 (compatible; Indy Library)"));
    EXPECT_EQ(FWeb.Headers[0].value("accept"), QByteArray("text/html, */*"));
    EXPECT_TRUE(FPrompt.Messages.isEmpty());
}

// GetIP.asp on the fake server never answers, which drives the timeout case.
TEST_F(AddressLookupTest, WebServiceFailuresGiveAnEmptyAnswer) {
    FWeb.Hang(QStringLiteral("/GetIP.asp"));
    struct Case {
        const char* name;
        QString path;
        QString message;
    };
    const Case cases[] = {
        {"empty base URL", QString(), kParameterError},
        {"page missing (404)", FWeb.BaseUrl() + QStringLiteral("/nowhere"), kNetworkError},
        {"nobody listening", QStringLiteral("http://127.0.0.1:1"), kNetworkError},
        {"not a web address", QStringLiteral("file:///etc"), kNetworkError},
        {"no answer within the timeout", FWeb.BaseUrl(), kNetworkError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each failure runs with messages shown and hidden: the result is empty either way, and
        // only the prompt record differs.
        for (bool show : {true, false}) {
            FPrompt.Messages.clear();
            TAddressWebService web;
            // Short so the hanging case ends quickly; the expected message does not tell a timeout
            // from the other network failures.
            web.SetTimeoutMs(300);
            web.SetShowMessages(show);
            EXPECT_EQ(web.GetLocalIP(c.path), QString());
            EXPECT_EQ(FPrompt.Messages, show ? QStringList{c.message} : QStringList());
        }
    }
}

// The update stamps F_LastDateTime as well as F_IP, and GetIP reads the same row back.
TEST_F(AddressLookupTest, TransferDatabaseUpdateAndLookUp) {
    TTransferRule rule(FInfo);
    QString message;
    EXPECT_TRUE(rule.UpdateIP(QStringLiteral("C1"), QStringLiteral("pw"),
                              QStringLiteral("203.0.113.5:KELDANUVDB"), message));
    EXPECT_EQ(message, QString());
    const auto row = Sql(FTransferDb, QStringLiteral("select F_IP, F_LastDateTime from T_CLIENT")).value(0);
    EXPECT_EQ(row.value(0).toString(), QStringLiteral("203.0.113.5:KELDANUVDB"));
    EXPECT_FALSE(row.value(1).isNull());
    EXPECT_EQ(rule.GetIP(QStringLiteral("C1"), QStringLiteral("pw")),
              QStringLiteral("203.0.113.5:KELDANUVDB"));

    // An unknown client, a wrong password, and a quoted pair that would match every row if pasted
    // into the SQL text must all update nothing and find nothing.
    for (const auto& [id, pwd] :
         {std::pair{"C2", "pw"}, std::pair{"C1", "wrong"}, std::pair{"C1' or '1'='1", "x' or '1'='1"}}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(
            rule.UpdateIP(QString::fromUtf8(id), QString::fromUtf8(pwd), QStringLiteral("1.1.1.1"), message));
        EXPECT_EQ(message, QStringLiteral("更新IP地址信息失败,可能该客户不存在，请检查！"));
        EXPECT_EQ(rule.GetIP(QString::fromUtf8(id), QString::fromUtf8(pwd)), QString());
    }
    EXPECT_EQ(TransferIP(), QStringLiteral("203.0.113.5:KELDANUVDB"));
    EXPECT_FALSE(TransferConnectionsLeft());

    // A database without the table: false with the driver's message; the look-up raises.
    Sql(FTransferDb, QStringLiteral("drop table T_CLIENT"));
    EXPECT_FALSE(
        rule.UpdateIP(QStringLiteral("C1"), QStringLiteral("pw"), QStringLiteral("1.1.1.1"), message));
    EXPECT_TRUE(message.contains(QStringLiteral("T_CLIENT"))) << "message: " << message.toStdString();
    EXPECT_THROW(rule.GetIP(QStringLiteral("C1"), QStringLiteral("pw")), ENuvException);
    // A driver this machine does not have.
    Ini().WriteString(QStringLiteral("Transfer"), QStringLiteral("Driver"), QStringLiteral("QNOSUCH"));
    EXPECT_FALSE(
        rule.UpdateIP(QStringLiteral("C1"), QStringLiteral("pw"), QStringLiteral("1.1.1.1"), message));
    EXPECT_EQ(message, QStringLiteral("传输数据库驱动不可用:QNOSUCH"));
    EXPECT_FALSE(TransferConnectionsLeft());
}

// With Type absent, the resolver returns File unchanged. The ID written in plain text does not
// throw, which shows that type 0 never reads the look-up keys.
TEST_F(AddressLookupTest, TypeZeroIsTheFileAsItStands) {
    Ini().WriteString(kDataBase, QStringLiteral("File"), QStringLiteral("ABCDEF0123456789"));
    Ini().WriteInteger(kDataBase, QStringLiteral("Encry"), 1);
    Ini().WriteString(kDataBase, QStringLiteral("ID"), QStringLiteral("not hex"));  // not even read
    EXPECT_EQ(Resolve(true), QStringLiteral("ABCDEF0123456789"));
    Ini().WriteInteger(kDataBase, QStringLiteral("Type"), 0);
    EXPECT_EQ(Resolve(true), QStringLiteral("ABCDEF0123456789"));
    // Unknown types too (their look-up keys are read, so they must decipher).
    FInfo.WriteCiphered(kDataBase, QStringLiteral("ID"), QStringLiteral("C1"));
    Ini().WriteInteger(kDataBase, QStringLiteral("Type"), 9);
    EXPECT_EQ(Resolve(true), QStringLiteral("ABCDEF0123456789"));
    EXPECT_TRUE(FWeb.Targets.isEmpty());
    EXPECT_TRUE(FPrompt.Inputs.isEmpty());
}

TEST_F(AddressLookupTest, TypeOneAsksTheWebServiceThenTheUser) {
    Setup(1, FWeb.BaseUrl());
    FWeb.Answer(QStringLiteral("/get.asp"), "<html><body>10.0.0.9</body></html>");
    EXPECT_EQ(Resolve(false), QStringLiteral("10.0.0.9:KELDANUVDB"));
    EXPECT_EQ(FWeb.Targets, QStringList{QStringLiteral("/get.asp?ClientID=C1&Password=pw")});

    FWeb.Answer(QStringLiteral("/get.asp"), "<html><body></body></html>");
    FPrompt.InputAnswers = {QStringLiteral(" 10.1.1.1 ")};
    EXPECT_EQ(Resolve(false), QStringLiteral("10.1.1.1:KELDANUVDB"));
    EXPECT_EQ(FPrompt.Inputs, QStringList{QStringLiteral("Nuv软件|请输入服务端IP地址")});
    EXPECT_TRUE(FPrompt.Messages.isEmpty());  // an empty answer is not a network error
}

// Type 2 always returns File, and it sends File1 to update.asp only when asked to update.
TEST_F(AddressLookupTest, TypeTwoPublishesOnlyWhenAskedAndOnlyForTheDatabase) {
    Setup(2, FWeb.BaseUrl());
    FWeb.Answer(QStringLiteral("/update.asp"), "<html><body>OK</body></html>");
    EXPECT_EQ(Resolve(false), QStringLiteral("127.0.0.1:KELDANUVDB"));
    EXPECT_TRUE(FWeb.Targets.isEmpty());
    EXPECT_EQ(Resolve(true), QStringLiteral("127.0.0.1:KELDANUVDB"));
    EXPECT_EQ(FWeb.Targets,
              QStringList{QStringLiteral("/update.asp?ClientID=C1&Password=pw&File=:KELDANUVDB")});

    // The same type under another section returns its File and makes no second request.
    Ini().WriteInteger(QStringLiteral("Shop2"), QStringLiteral("Type"), 2);
    Ini().WriteString(QStringLiteral("Shop2"), QStringLiteral("File"), QStringLiteral("other"));
    EXPECT_EQ(Resolve(true, QStringLiteral("Shop2")), QStringLiteral("other"));
    EXPECT_EQ(FWeb.Targets.size(), 1);
}

// Type 3 tries Path, then Path1, then asks the user, and writes the first address it gets plus
// File1 into T_CLIENT. Each failed URL adds one message, and an unanswered input box leaves the
// row as it was.
TEST_F(AddressLookupTest, TypeThreeWritesThisComputersAddressIntoTheTransferDatabase) {
    struct Case {
        const char* name;
        bool firstAnswers;
        bool secondAnswers;
        QStringList inputs;  // answers to the input box
        QString expectedIP;  // in T_CLIENT afterwards
        QStringList expectedPrompts;
        int expectedMessages;
    };
    const QString local = QStringLiteral("Nuv软件|请输入本地IP地址");
    const Case cases[] = {
        {"first URL", true, false, {}, QStringLiteral("203.0.113.5:KELDANUVDB"), {}, 0},
        {"second URL", false, true, {}, QStringLiteral("203.0.113.6:KELDANUVDB"), {}, 1},
        {"the user",
         false,
         false,
         {QStringLiteral("192.0.2.7")},
         QStringLiteral("192.0.2.7:KELDANUVDB"),
         {local},
         2},
        {"nobody knows", false, false, {}, QStringLiteral("198.51.100.1:OLD"), {local}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets the row each round so every case starts from the ":OLD" address.
        Sql(FTransferDb, QStringLiteral("update T_CLIENT set F_IP = '198.51.100.1:OLD'"));
        FPrompt.Inputs.clear();
        FPrompt.Messages.clear();
        FPrompt.InputAnswers.assign(c.inputs.begin(), c.inputs.end());
        // A fresh second server per case; when it is given no answer, it also fails.
        test::TFakeWebServer second;
        if (c.firstAnswers)
            FWeb.Answer(QStringLiteral("/GetIP.asp"), "<html><body>203.0.113.5</body></html>");
        if (c.secondAnswers)
            second.Answer(QStringLiteral("/GetIP.asp"), "<html><body>203.0.113.6</body></html>");
        // When the first URL should fail, Path points at a page that does not exist rather than a
        // server that is missing.
        Setup(3, c.firstAnswers ? FWeb.BaseUrl() : FWeb.BaseUrl() + QStringLiteral("/missing"),
              second.BaseUrl());
        EXPECT_EQ(Resolve(true), QStringLiteral("127.0.0.1:KELDANUVDB"));
        EXPECT_EQ(TransferIP(), c.expectedIP);
        EXPECT_EQ(FPrompt.Inputs, c.expectedPrompts);
        EXPECT_EQ(FPrompt.Messages.size(), c.expectedMessages);
        EXPECT_FALSE(TransferConnectionsLeft());
    }
    // Not asked to publish: nothing is looked up or written.
    FWeb.Targets.clear();
    EXPECT_EQ(Resolve(false), QStringLiteral("127.0.0.1:KELDANUVDB"));
    EXPECT_TRUE(FWeb.Targets.isEmpty());
}

TEST_F(AddressLookupTest, TypeFourReadsTheTransferDatabaseThenAsks) {
    const QString server = QStringLiteral("Nuv软件|请输入服务端IP地址");
    Setup(4, QString());
    Ini().WriteString(kDataBase, QStringLiteral("File1"), QStringLiteral(",1433:KELDANUVDB"));
    EXPECT_EQ(Resolve(false), QStringLiteral("198.51.100.1:OLD,1433:KELDANUVDB"));
    EXPECT_TRUE(FPrompt.Inputs.isEmpty());

    Sql(FTransferDb, QStringLiteral("delete from T_CLIENT"));
    FPrompt.InputAnswers = {QStringLiteral("10.2.2.2")};
    EXPECT_EQ(Resolve(false), QStringLiteral("10.2.2.2,1433:KELDANUVDB"));
    EXPECT_EQ(FPrompt.Inputs, QStringList{server});

    // No row, no answer and no "File1": the location falls back to "File".
    Ini().WriteString(kDataBase, QStringLiteral("File1"), QString());
    EXPECT_EQ(Resolve(false), QStringLiteral("127.0.0.1:KELDANUVDB"));

    // A transfer database that cannot be read counts as no address.
    Ini().WriteString(QStringLiteral("Transfer"), QStringLiteral("Driver"), QStringLiteral("QNOSUCH"));
    FPrompt.InputAnswers = {QStringLiteral("10.3.3.3")};
    EXPECT_EQ(Resolve(false), QStringLiteral("10.3.3.3"));
    EXPECT_FALSE(TransferConnectionsLeft());
}

// The ciphered password cannot be read, and the error propagates before any request is made.
TEST_F(AddressLookupTest, CipherErrorsOfTheLookUpKeysReachTheCaller) {
    Setup(1, FWeb.BaseUrl());
    Ini().WriteString(kDataBase, QStringLiteral("PWD"), QStringLiteral("plain text"));
    EXPECT_THROW(Resolve(false), EVardDesError);
    EXPECT_TRUE(FWeb.Targets.isEmpty());
}

TEST_F(AddressLookupTest, AppInfoStoresTheLocationAndFindsThePublicAddress) {
    Setup(1, FWeb.BaseUrl());
    FWeb.Answer(QStringLiteral("/get.asp"), "<html><body>10.0.0.9</body></html>");
    FWeb.Answer(QStringLiteral("/GetIP.asp"), "<html><body>203.0.113.5</body></html>");
    // Stores the resolved location where both the free function and the app info read it back.
    FInfo.SetDataBaseFileName(true);
    EXPECT_EQ(DataBaseFile(), QStringLiteral("10.0.0.9:KELDANUVDB"));
    EXPECT_EQ(FInfo.GetDataBaseFile(), QStringLiteral("10.0.0.9:KELDANUVDB"));
    // Cleared because the stored location is not tied to this fixture and would outlast the test.
    SetDataBaseFile(QString());

    EXPECT_EQ(FInfo.GetLocalInternetIP(kDataBase), QStringLiteral("203.0.113.5"));
    // Path now points at a missing page: the answer is empty and no message is shown.
    FInfo.WriteCiphered(kDataBase, QStringLiteral("Path"), FWeb.BaseUrl() + QStringLiteral("/missing"));
    EXPECT_EQ(FInfo.GetLocalInternetIP(kDataBase), QString());
    EXPECT_TRUE(FPrompt.Messages.isEmpty());  // silent outside start-up
    FWeb.Targets.clear();
    // A section with no Path makes no request at all.
    EXPECT_EQ(FInfo.GetLocalInternetIP(QStringLiteral("NoSuchSection")), QString());
    EXPECT_TRUE(FWeb.Targets.isEmpty());
}

}  // namespace
}  // namespace nuv
