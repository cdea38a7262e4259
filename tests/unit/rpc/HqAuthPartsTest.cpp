// The headquarters server's parts that need no network: password hashes, sessions and the configuration.
#include "FakeClock.h"
#include "TestSupport.h"
#include "hq/HqConfigUnt.h"
#include "hq/HqPasswordUnt.h"
#include "hq/HqSessionsUnt.h"
#include "util/NuvClock.h"
#include "util/NuvException.h"

#include <QFile>

#include <map>
#include <vector>

#include <gtest/gtest.h>

namespace nuv::hq {
namespace {

using test::TempDir;
using test::WriteFileBytes;

// Passwords are compared exactly, so a trailing space or an empty string fails. Two hashes of the
// same password must differ, and the stored form must not contain the password.
TEST(HqPassword, VerifiesOnlyTheRightPasswordAndSaltsEveryHash) {
    const QString hash = HashPassword(QStringLiteral("店长密码"), 1000);
    // The stored form leads with the scheme and the iteration count, separated by $.
    EXPECT_TRUE(hash.startsWith(QStringLiteral("pbkdf2-sha256$1000$")));
    EXPECT_TRUE(VerifyPassword(QStringLiteral("店长密码"), hash));
    EXPECT_FALSE(VerifyPassword(QStringLiteral("店长密码 "), hash));
    EXPECT_FALSE(VerifyPassword(QString(), hash));
    // Equal inputs give unequal results, so each call must add something of its own beyond the
    // password and the count.
    EXPECT_NE(HashPassword(QStringLiteral("same"), 1000), HashPassword(QStringLiteral("same"), 1000));
    EXPECT_FALSE(hash.contains(QStringLiteral("店长密码")));
}

TEST(HqPassword, MalformedOrTamperedHashesNeverMatch) {
    const QString good = HashPassword(QStringLiteral("pw"), 1000);
    // parts[2] and parts[3] are the two fields after the scheme and the count. Each case below
    // reuses them with exactly one thing changed.
    const QStringList parts = good.split(QLatin1Char('$'));
    // The cases are: no text, no separators, a foreign scheme, a count off by one, a huge count, a
    // count that is not a number, a broken third field, an empty last field and an extra field.
    const QString cases[] = {
        QString(),
        QStringLiteral("pw"),
        QStringLiteral("plain$1000$%1$%2").arg(parts[2], parts[3]),
        QStringLiteral("pbkdf2-sha256$1001$%1$%2").arg(parts[2], parts[3]),
        QStringLiteral("pbkdf2-sha256$999999999$%1$%2").arg(parts[2], parts[3]),
        QStringLiteral("pbkdf2-sha256$x$%1$%2").arg(parts[2], parts[3]),
        QStringLiteral("pbkdf2-sha256$1000$!!$%1").arg(parts[3]),
        QStringLiteral("pbkdf2-sha256$1000$%1$").arg(parts[2]),
        QStringLiteral("pbkdf2-sha256$1000$%1$%2$extra").arg(parts[2], parts[3]),
    };
    for (const QString& stored : cases)
        EXPECT_FALSE(VerifyPassword(QStringLiteral("pw"), stored)) << stored.toStdString();
}

TEST(HqSessions, ExpireAfterTheIdleTimeButLiveWhileUsed) {
    TFakeClock clock;
    TScopedClock scoped(clock);
    // 30 is the idle limit in minutes, as the clock steps below show.
    THqSessions sessions(30);
    rpc::TRpcSession info;
    info.UserName = QStringLiteral("shop");
    const QString a = sessions.Create(info);
    const QString b = sessions.Create(info);
    EXPECT_NE(a, b);
    // Session ids are 32 characters long.
    EXPECT_EQ(a.size(), 32);

    rpc::TRpcSession found;
    clock.AdvanceMinutes(29);
    // A successful Find resets the idle time, so a is idle for 0 minutes from minute 29.
    ASSERT_TRUE(sessions.Find(a, found));  // refreshes a
    EXPECT_EQ(found.Id, a);
    EXPECT_EQ(found.UserName, QStringLiteral("shop"));
    clock.AdvanceMinutes(2);
    // At minute 31, b has been unused since minute 0, which is past the 30-minute limit.
    EXPECT_FALSE(sessions.Find(b, found));  // 31 minutes idle
    EXPECT_TRUE(sessions.Find(a, found));   // 2 minutes since its last use
    // The expired b is gone from the count, not just hidden.
    EXPECT_EQ(sessions.Count(), 1);

    sessions.Remove(a);
    EXPECT_FALSE(sessions.Find(a, found));
    // An empty id and an id that was never issued are both refused.
    EXPECT_FALSE(sessions.Find(QString(), found));
    EXPECT_FALSE(sessions.Find(QStringLiteral("forged"), found));
}

// A store in memory that counts how often it is asked and fails on cue.
class TMemoryStore final : public THqSessionStore {
  public:
    // Add ignores the unnamed arguments and returns an empty list.
    std::vector<QString> Add(const QString& aDigest, const QString&, const rpc::TRpcSession& aSession,
                             int) override {
        Rows[aDigest] = aSession;
        return {};
    }
    // Asked is counted before the failure check, so failed calls are counted too. When aRead is
    // false, only the row's existence is reported and aOut is left alone.
    bool Use(const QString& aDigest, bool aRead, rpc::TRpcSession& aOut) override {
        ++Asked;
        if (Failing) throw ENuvException(QStringLiteral("the database is away"));
        const auto it = Rows.find(aDigest);
        if (it == Rows.end()) return false;
        if (aRead) aOut = it->second;
        return true;
    }
    void Remove(const QString& aDigest) override { Rows.erase(aDigest); }
    // Rows is keyed by the digest Add receives, not by the session id.
    std::map<QString, rpc::TRpcSession> Rows;
    int Asked = 0;
    bool Failing = false;
};

TEST(HqSessions, WithAStoreTheCacheVouchesForItsTimeOnly) {
    TFakeClock clock;
    TScopedClock scoped(clock);
    TMemoryStore store;
    // Both caches share one store. The last argument works as the cache time in seconds: after the
    // 6-second steps below, the cache no longer answers alone.
    THqSessions mine(30, 32, &store, 5);
    THqSessions other(30, 32, &store, 5);
    rpc::TRpcSession info;
    info.UserName = QStringLiteral("shop");
    info.ShopID = QStringLiteral("S01");
    info.Peer = QStringLiteral("ipv4:10.0.0.7:5000");
    const QString id = mine.Create(info);
    ASSERT_EQ(store.Rows.size(), 1u);
    // Only the digest of the id reaches the store, so reading the rows does not reveal usable ids.
    EXPECT_EQ(store.Rows.begin()->first, THqSessions::Digest(id)) << "stored by its digest only";
    EXPECT_NE(store.Rows.begin()->first, id);

    rpc::TRpcSession out;
    const QString peer = QStringLiteral("ipv4:10.0.0.7:6000");
    // mine created the session, so its cache already holds it. other has never seen the id and
    // must ask the store.
    EXPECT_EQ(mine.FindCached(id, peer, out), THqSessions::TCached::Found);
    EXPECT_EQ(other.FindCached(id, peer, out), THqSessions::TCached::AskStore) << "opened elsewhere";
    ASSERT_TRUE(other.Find(id, peer, out));
    EXPECT_EQ(out.ShopID, QStringLiteral("S01"));
    EXPECT_EQ(out.Id, id);
    EXPECT_EQ(other.FindCached(id, peer, out), THqSessions::TCached::Found);
    // The session was created from port 5000 and is accepted from port 6000 but refused from host
    // 10.0.0.8. The address check compares hosts and ignores ports.
    EXPECT_EQ(other.FindCached(id, QStringLiteral("ipv4:10.0.0.8:6000"), out), THqSessions::TCached::Refused);

    // Calls within the cache time cost the store nothing; the next after it asks once.
    const int asked = store.Asked;
    // Find without a peer also answers from the cache while the cache time lasts.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(other.Find(id, out));
    EXPECT_EQ(store.Asked, asked);
    // 6 seconds is past the 5-second cache time, so the next Find asks the store once and renews
    // the cache.
    clock.AdvanceSeconds(6);
    EXPECT_EQ(other.FindCached(id, peer, out), THqSessions::TCached::AskStore);
    EXPECT_TRUE(other.Find(id, out));
    EXPECT_EQ(store.Asked, asked + 1);

    // Ended on one: refused on the other once its cache time is up.
    mine.Remove(id);
    EXPECT_TRUE(store.Rows.empty());
    EXPECT_FALSE(mine.Find(id, out));
    // other still trusts its own cached copy until its cache time runs out. Only then does the
    // store tell it the session is gone.
    EXPECT_TRUE(other.Find(id, out));
    clock.AdvanceSeconds(6);
    EXPECT_FALSE(other.Find(id, out));

    // The store away: a cached session is still served, an unknown one is not vouched for.
    const QString live = mine.Create(info);
    // After this step, mine's cache time for live has also passed.
    clock.AdvanceSeconds(6);
    store.Failing = true;
    // When the store throws, a session the cache already holds is still served, even past its
    // cache time.
    EXPECT_TRUE(mine.Find(live, out));
    // other never cached live, so the store's exception reaches the caller instead of a refusal.
    EXPECT_THROW(other.Find(live, out), ENuvException);
}

TEST(HqConfig, LoadsEverySectionWithItsDefaults) {
    TempDir dir;
    const QString file = dir.File(QStringLiteral("nuvhq.ini"));
    WriteFileBytes(
        file,
        "[Database]\r\nDriver=PG\r\nDatabase=host=127.0.0.1 port=5432 dbname=hq user=u\r\nPassword=dbpw\r\n"
        "[Listen]\r\nPort=0\r\n"
        "[Auth]\r\nMiddleWaresKeys= k1 , k2 ,\r\n"
        "[Users]\r\nShopUser=pbkdf2-sha256$1000$a$b\r\n");
    const THqConfig c = THqConfig::Load(file);
    EXPECT_EQ(c.ListenHost, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(c.ListenPort, 0);
    // " k1 , k2 ," gives two keys: the spaces are trimmed and the empty item after the last comma
    // is dropped.
    EXPECT_EQ(c.MiddleWaresKeys, (QStringList{QStringLiteral("k1"), QStringLiteral("k2")}));
    EXPECT_EQ(c.AppTypes, QStringList{QStringLiteral("Synchronization")});
    // The file says ShopUser and the lookup says shopuser, so user names match without case.
    EXPECT_EQ(c.UserHash(QStringLiteral("shopuser")), QStringLiteral("pbkdf2-sha256$1000$a$b"));
    const db::TConnectParams p = c.DatabaseParams();
    EXPECT_EQ(p.Kind, db::TDriverKind::PostgreSQL);
    // Database is the dbname taken out of the PG connection string.
    EXPECT_EQ(p.Database, QStringLiteral("hq"));
    EXPECT_EQ(p.Password, QStringLiteral("dbpw"));
    EXPECT_TRUE(c.ServerOptions().Tls.CertificateFile.isEmpty());
    EXPECT_EQ(c.ServerOptions().ConnectQueueLimit, 1000);
}

// ConnectThreads and ConnectQueueLimit are read from [Listen] and passed into the server options.
TEST(HqConfig, TheConnectQueueIsASetting) {
    TempDir dir;
    const QString file = dir.File(QStringLiteral("nuvhq.ini"));
    WriteFileBytes(file,
                   "[Database]\r\nDriver=SQLITE\r\nDatabase=hq.db\r\n[Listen]\r\nPort=0\r\n"
                   "ConnectThreads=3\r\nConnectQueueLimit=250\r\n");
    const THqConfig c = THqConfig::Load(file);
    EXPECT_EQ(c.ServerOptions().ConnectThreads, 3);
    EXPECT_EQ(c.ServerOptions().ConnectQueueLimit, 250);
}

// Each broken file must throw a message that names the section and key at fault. Messages are
// matched by their start only where the allowed range follows. A missing file throws as well.
TEST(HqConfig, RefusesIncompleteFilesNamingTheKey) {
    TempDir dir;
    const struct {
        const char* Content;
        const char* Expected;
    } cases[] = {
        {"[Listen]\r\nPort=1\r\n", "[Database] Driver is missing"},
        {"[Database]\r\nDriver=ORACLE\r\nDatabase=x\r\n[Listen]\r\nPort=1\r\n",
         "Driver \"ORACLE\" is not SQLITE, PG or MSSQL"},
        {"[Database]\r\nDriver=SQLITE\r\n[Listen]\r\nPort=1\r\n", "[Database] Database is missing"},
        {"[Database]\r\nDriver=SQLITE\r\nDatabase=hq.db\r\n", "[Listen] Port is missing"},
        {"[Database]\r\nDriver=SQLITE\r\nDatabase=hq.db\r\n[Listen]\r\nPort=70000\r\n",
         "[Listen] Port must be"},
        {"[Database]\r\nDriver=SQLITE\r\nDatabase=hq.db\r\n[Listen]\r\nPort=1\r\nThreads=0\r\n",
         "[Listen] Threads must be"},
        {"[Database]\r\nDriver=SQLITE\r\nDatabase=hq.db\r\n[Listen]\r\nPort=1\r\n[TLS]\r\nCertificate=c."
         "pem\r\n",
         "[TLS] Key is missing"},
    };
    // Every case overwrites the same file, so each load sees only its own content.
    for (const auto& c : cases) {
        const QString file = dir.File(QStringLiteral("bad.ini"));
        WriteFileBytes(file, c.Content);
        try {
            THqConfig::Load(file);
            // Reached only when Load returns instead of throwing.
            ADD_FAILURE() << c.Expected << ": accepted";
        } catch (const ENuvException& e) {
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.Expected))) << e.Message().toStdString();
        }
    }
    EXPECT_THROW(THqConfig::Load(dir.File(QStringLiteral("missing.ini"))), ENuvException);
}

// AddHqUser creates the file if needed and replaces the hash of a user who is added again. It
// keeps the file unreadable to group and others and never writes a password in clear.
TEST(HqConfig, AddUserStoresASaltedHashInAnOwnerOnlyFile) {
    TempDir dir;
    const QString file = dir.File(QStringLiteral("new.ini"));
    AddHqUser(file, QStringLiteral("shop01"), QStringLiteral("first"));
    AddHqUser(file, QStringLiteral("shop01"), QStringLiteral("second"));
    AddHqUser(file, QStringLiteral("shop02"), QStringLiteral("other"));
    // The mask keeps only the group and other read bits, so they must both be clear.
    EXPECT_EQ(QFile::permissions(file) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());
    const QByteArray content = test::ReadFileBytes(file);
    EXPECT_FALSE(content.contains("first"));
    EXPECT_FALSE(content.contains("second"));

    // The added users alone do not make a loadable configuration, so the required sections are
    // appended before Load.
    WriteFileBytes(file, content + "[Database]\r\nDriver=SQLITE\r\nDatabase=hq.db\r\n[Listen]\r\nPort=0\r\n");
    const THqConfig c = THqConfig::Load(file);
    // The second add replaced the first: only "second" verifies, and it is found through the
    // upper-case name.
    EXPECT_TRUE(VerifyPassword(QStringLiteral("second"), c.UserHash(QStringLiteral("SHOP01"))));
    EXPECT_FALSE(VerifyPassword(QStringLiteral("first"), c.UserHash(QStringLiteral("shop01"))));
    EXPECT_TRUE(VerifyPassword(QStringLiteral("other"), c.UserHash(QStringLiteral("shop02"))));

    // Names are refused if they are empty or padded, or contain =, a bracket, a leading ; or a
    // line break. All of these carry meaning in an ini file.
    for (const char* bad : {"", " padded", "a=b", "x]", "[x", ";x", "a\nb"})
        EXPECT_THROW(AddHqUser(file, QString::fromUtf8(bad), QStringLiteral("pw")), ENuvException) << bad;
    // An empty password is refused too.
    EXPECT_THROW(AddHqUser(file, QStringLiteral("shop03"), QString()), ENuvException);
}

}  // namespace
}  // namespace nuv::hq
