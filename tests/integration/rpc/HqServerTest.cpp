// The headquarters server through real gRPC on 127.0.0.1: authentication, sessions, the checks of every
// call, error messages, worker threads, the computer registry on SQLite and PostgreSQL, and TLS.
#include "HqFixture.h"
#include "ProgramRun.h"
#include "RawShop.h"
#include "TestEngine.h"
#include "config/NuvDesUnt.h"
#include "data/DSConnectPoolUnt.h"
#include "data/EngineContextUnt.h"
#include "hq/HqDatabaseUnt.h"
#include "hq/HqPasswordUnt.h"
#include "hq/HqRegistryUnt.h"
#include "hq/HqServerUnt.h"
#include "hq/HqSessionsUnt.h"
#include "platform/rpc/RpcCommand.h"
#include "platform/rpc/RpcError.h"
#include "platform/rpc/RpcWireCodec.h"
#include "rpc.grpc.pb.h"
#include "util/NuvLoggerUnt.h"

#include <QDir>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <set>
#include <thread>

namespace nuv::test {
namespace {

using rpc::ERpcError;
using rpc::TRpcErrorCode;

using TInputs = TRawInputs;

// Runs one method through our client's command object.
rpc::TRpcParams Call(rpc::TRpcConnection& aConn, const QString& aMethod,
                     std::initializer_list<std::pair<const char*, rpc::TRpcValue>> aInputs = {}) {
    // The command is prepared right after SetText and before any input is set, so an unknown
    // method throws here and no value is assigned to it.
    rpc::TRpcCommand command(aConn);
    command.SetText(aMethod);
    command.Prepare();
    for (const auto& [name, value] : aInputs) command.ParamByName(QString::fromLatin1(name)).SetValue(value);
    // ExecuteUpdate sends the call. The returned parameter set carries the outputs, which the
    // tests read under "ReturnParameter".
    command.ExecuteUpdate();
    return command.Params();
}

// Returns the ERpcError the call threw. If the call succeeds, it records a non-fatal failure and
// returns an Other error with an empty message, so the caller's own checks still run and fail too.
ERpcError CallError(rpc::TRpcConnection& aConn, const QString& aMethod,
                    std::initializer_list<std::pair<const char*, rpc::TRpcValue>> aInputs = {}) {
    try {
        Call(aConn, aMethod, aInputs);
    } catch (const ERpcError& e) {
        return e;
    }
    ADD_FAILURE() << aMethod.toStdString() << " did not fail";
    return ERpcError(TRpcErrorCode::Other, QString());
}

// Decodes the literal as UTF-8, so the Chinese table names used below reach the server unchanged.
rpc::TRpcValue Text(const char* aText) {
    return rpc::TRpcValue::FromString(QString::fromUtf8(aText));
}
rpc::TRpcValue Int(std::int32_t aValue) {
    return rpc::TRpcValue::FromInt32(aValue);
}

// Flushes the logger first, so buffered lines are on disk. Then it joins every file under
// <folder>/log. Callers only count and search the text, so the order of the files does not matter.
QString LogText(const QString& aFolder) {
    TNuvLogger::Flush();
    QString text;
    for (const QString& name : QDir(aFolder + QStringLiteral("/log")).entryList(QDir::Files))
        text += QString::fromUtf8(ReadFileBytes(aFolder + QStringLiteral("/log/") + name));
    return text;
}

// Five bad logins must each fail with AuthenticationFailed and an exact message, and none may
// leave a session. A correct login must then succeed. The log must show one refusal per case and
// none of the passwords or keys sent.
TEST(HqServer, ConnectRefusesWrongCredentialsAndLogsNoSecret) {
    TempDir logDir;
    // The log is read back from logDir/log, so the working directory is switched before InitSynLog
    // sets up the logger.
    ScopedCwd cwd(logDir.Path());
    TNuvLogger::InitSynLog();
    // TStart::Later keeps the server stopped until StartServer, so tests can change its config or
    // handlers first.
    THqFixture env{db::TDriverKind::SQLite, THqFixture::TStart::Later};
    env.StartServer();

    const struct {
        const char* What;
        QString User;
        QString Password;
        std::optional<QString> Key;
        QString AppType;
        const char* Message;
    } cases[] = {
        {"wrong password", THqFixture::kUser, "wrong-pw-4711",
         QString::fromLatin1(THqFixture::kMiddleWaresKey), "Synchronization",
         "connect refused: wrong user name or password"},
        {"unknown user", "nobody", THqFixture::kPassword, QString::fromLatin1(THqFixture::kMiddleWaresKey),
         "Synchronization", "connect refused: wrong user name or password"},
        {"wrong key", THqFixture::kUser, THqFixture::kPassword, QStringLiteral("bad-key-4711"),
         "Synchronization", "connect refused: wrong middleware key"},
        {"no key", THqFixture::kUser, THqFixture::kPassword, std::nullopt, "Synchronization",
         "connect refused: the middleware key is missing"},
        {"other application", THqFixture::kUser, THqFixture::kPassword,
         QString::fromLatin1(THqFixture::kMiddleWaresKey), "Cashier",
         "connect refused: application type \"Cashier\" is not accepted"},
    };
    for (const auto& c : cases) {
        // A fresh connection for each case, so a refused Open on one cannot affect the next.
        rpc::TRpcConnection conn;
        conn.SetParams(env.ClientParams(c.User, c.Password, c.Key, c.AppType));
        try {
            conn.Open();
            ADD_FAILURE() << c.What << ": accepted";
        } catch (const ERpcError& e) {
            EXPECT_EQ(e.Code(), TRpcErrorCode::AuthenticationFailed) << c.What;
            EXPECT_EQ(e.Message(), QString::fromUtf8(c.Message)) << c.What;
        }
        // A refused Open must leave the connection marked as not connected.
        EXPECT_FALSE(conn.Connected()) << c.What;
    }
    // The refused attempts created no session on the server.
    EXPECT_EQ(env.Server().Sessions().Count(), 0);

    auto conn = env.Connect();
    EXPECT_TRUE(conn->Connected());
    // The server reports the same version string the test binary was built with.
    EXPECT_EQ(conn->ServerVersion(), QStringLiteral(NUV_VERSION));
    EXPECT_EQ(env.Server().Sessions().Count(), 1);

    const QString log = LogText(logDir.Path());
    // Exactly five refusal lines, one for each case above.
    EXPECT_EQ(log.count(QStringLiteral("connect refused from")), 5);
    // The list includes the correct password and middleware key, which the successful login also
    // sent, so a log that echoed any credential would fail here.
    for (const char* secret :
         {"wrong-pw-4711", "bad-key-4711", THqFixture::kPassword, THqFixture::kMiddleWaresKey})
        EXPECT_FALSE(log.contains(QString::fromLatin1(secret))) << secret;
    // The logger was set up by this test alone, so it is shut down here.
    TNuvLogger::Shutdown();
}

TEST(HqServer, CallsWithoutAValidSessionAreRefused) {
    THqFixture env{db::TDriverKind::SQLite, THqFixture::TStart::Later};
    env.StartServer();
    // The raw client talks gRPC directly and can send any session string, including ones our own
    // client would never send.
    TRawShop raw(env.Port());
    ASSERT_TRUE(raw.Connect().ok());
    const std::string session = raw.Session();
    ASSERT_FALSE(session.empty());
    // Disconnecting makes the real session id stale, so it can be tried as the third bad session
    // below.
    raw.Disconnect(session);
    // Three ids are tried: empty, well-formed but never issued, and one that was issued and then
    // disconnected. Each gets the same status and message.
    for (const std::string& s : {std::string(), std::string("0123456789abcdef0123456789abcdef"), session}) {
        const grpc::Status status =
            raw.ExecuteIn(s, "TConnectAliveRule.CheckSum", {{"a", Int(1)}, {"b", Int(2)}});
        EXPECT_EQ(status.error_code(), grpc::StatusCode::FAILED_PRECONDITION) << s;
        EXPECT_EQ(status.error_message(), "no valid session: connect first");
    }

    // A session the database no longer knows (a server restarted on a fresh database, or its sessions
    // cleared): the client is told and must connect again.
    auto conn = env.Connect();
    // 1 + 2 = 3 shows the session works before the restart.
    EXPECT_EQ(Call(*conn, QStringLiteral("TConnectAliveRule.CheckSum"), {{"a", Int(1)}, {"b", Int(2)}})
                  .ParamByName(QStringLiteral("ReturnParameter"))
                  .GetAsInt32(),
              3);
    env.StopServer();
    // Sessions are kept in T_HQ_SESSION. Emptying it while the server is down makes the client's
    // session unknown after the restart.
    env.HqExec(QStringLiteral("delete from T_HQ_SESSION"));
    env.StartServer();
    const ERpcError e =
        CallError(*conn, QStringLiteral("TConnectAliveRule.CheckSum"), {{"a", Int(1)}, {"b", Int(2)}});
    // The stale session comes back as NoSession. The client then marks itself disconnected, and a
    // plain Open gets it a new session.
    EXPECT_EQ(e.Code(), TRpcErrorCode::NoSession);
    EXPECT_FALSE(conn->Connected());
    conn->Open();
    EXPECT_NO_THROW(
        Call(*conn, QStringLiteral("TConnectAliveRule.CheckSum"), {{"a", Int(1)}, {"b", Int(2)}}));
}

TEST(HqServer, MalformedCallsAreRefusedBeforeAnyHandlerRuns) {
    THqFixture env{db::TDriverKind::SQLite, THqFixture::TStart::Later};
    // Counts how often the replaced handler runs. It is atomic because handlers run on server
    // threads.
    std::atomic<int> handled{0};
    // BeforeStart runs before the server starts. Replace swaps the real handler for a counter, so
    // the test can tell whether a malformed call reached it.
    env.BeforeStart = [&](hq::THqServer& aServer) {
        aServer.Dispatcher().Replace(QStringLiteral("TSynServerRule.GetServerModifyLogByTables"),
                                     [&](rpc::TRpcCallContext&) { ++handled; });
    };
    // The shop's calls name its own shop.
    env.RegisterComputer(QStringLiteral("S01"));
    env.StartServer();
    TRawShop raw(env.Port());
    ASSERT_TRUE(raw.Connect().ok());
    const std::string session = raw.Session();
    const struct {
        const char* What;
        std::string Command;
        TInputs Params;
        grpc::StatusCode Code;
        const char* Message;
    } cases[] = {
        {"unknown method",
         "TSynServerRule.DropEverything",
         {},
         grpc::StatusCode::INVALID_ARGUMENT,
         "unknown server method \"TSynServerRule.DropEverything\""},
        {"wrong case",
         "TSynServerRule.getservermodifylogbytables",
         {},
         grpc::StatusCode::INVALID_ARGUMENT,
         "unknown server method \"TSynServerRule.getservermodifylogbytables\""},
        {"wrong kind",
         "TSynServerRule.GetServerModifyLogByTables",
         {{"aShopID", Text("S01")}, {"aCurLogIndex", Text("0; delete from T_MODIFYLOG")}},
         grpc::StatusCode::INVALID_ARGUMENT,
         "server method \"TSynServerRule.GetServerModifyLogByTables\": parameter \"aCurLogIndex\" must be "
         "int32, not "
         "text"},
        {"missing parameter",
         "TSynServerRule.GetServerModifyLogByTables",
         {{"aShopID", Text("S01")}},
         grpc::StatusCode::INVALID_ARGUMENT,
         "server method \"TSynServerRule.GetServerModifyLogByTables\": parameter \"aCurLogIndex\" is "
         "missing"},
        {"unknown parameter",
         "TSynServerRule.GetServerModifyLogByTables",
         {{"aShopID", Text("S01")}, {"aCurLogIndex", Int(0)}, {"aSql", Text("drop table T_SHOP")}},
         grpc::StatusCode::INVALID_ARGUMENT,
         "server method \"TSynServerRule.GetServerModifyLogByTables\" has no parameter \"aSql\""},
    };
    // Each case is checked for both the gRPC status code and the exact message. The cases cover an
    // unknown method, a method name in the wrong case (names are case-sensitive), SQL text passed
    // where an int32 is expected, a missing parameter, and an extra parameter.
    for (const auto& c : cases) {
        const grpc::Status status = raw.ExecuteIn(session, c.Command, c.Params);
        EXPECT_EQ(status.error_code(), c.Code) << c.What;
        EXPECT_EQ(status.error_message(), c.Message) << c.What;
    }
    // None of the refused calls reached the handler.
    EXPECT_EQ(handled.load(), 0);
    // The same method with both parameters of the right kind is accepted, and the handler runs
    // once.
    EXPECT_TRUE(raw.ExecuteIn(session, "TSynServerRule.GetServerModifyLogByTables",
                              {{"aShopID", Text("S01")}, {"aCurLogIndex", Int(0)}})
                    .ok());
    EXPECT_EQ(handled.load(), 1);
    // T_SHOP still has its two rows after calls whose text tried to delete from or drop it.
    EXPECT_EQ(env.Hq().SelectOne(QStringLiteral("select count(*) from T_SHOP")).toInt(), 2);

    // Our own client refuses the same mistakes before sending anything.
    auto conn = env.Connect();
    // The client keeps its own checks. Each throws ERpcError locally instead of sending the call.
    rpc::TRpcCommand command(*conn);
    command.SetText(QStringLiteral("TSynServerRule.DropEverything"));
    EXPECT_THROW(command.Prepare(), ERpcError);
    command.SetText(QStringLiteral("TSynServerRule.GetServerModifyLogByTables"));
    // aCurLogIndex is int32, so setting it as a string is refused on the client as well.
    EXPECT_THROW(command.ParamByName(QStringLiteral("aCurLogIndex")).SetAsString(QStringLiteral("0")),
                 ERpcError);
    EXPECT_THROW(command.ParamByName(QStringLiteral("aSql")), ERpcError);
    // With the command type set to "Text", Prepare fails even for a method the client knows.
    command.SetCommandType(QStringLiteral("Text"));
    EXPECT_THROW(command.Prepare(), ERpcError);
}

TEST(HqServer, AFailingHandlerSendsItsMessageAndTheConnectionStaysUsable) {
    THqFixture env{db::TDriverKind::SQLite, THqFixture::TStart::Later};
    env.BeforeStart = [](hq::THqServer& aServer) {
        aServer.Dispatcher().Replace(
            QStringLiteral("TSynServerRule.GetServerDataByTableName"), [](rpc::TRpcCallContext& aCall) {
                // The message is built from the call's input. The client must receive it verbatim,
                // in UTF-8, with code ServerError.
                throw ENuvException(QStringLiteral("表不存在:") +
                                    aCall.Input(QStringLiteral("aTableName")).GetAsString());
            });
        aServer.Dispatcher().Replace(QStringLiteral("TSystemRule.SynchDateTime"), [](rpc::TRpcCallContext&) {
            // A std::runtime_error that is not an ENuvException still has its what() text
            // delivered as the message.
            throw std::runtime_error("plain failure");
        });
    };
    env.StartServer();
    auto conn = env.Connect();
    ERpcError e = CallError(*conn, QStringLiteral("TSynServerRule.GetServerDataByTableName"),
                            {{"aTableName", Text("T_无")}});
    EXPECT_EQ(e.Code(), TRpcErrorCode::ServerError);
    EXPECT_EQ(e.Message(), QStringLiteral("表不存在:T_无"));
    e = CallError(*conn, QStringLiteral("TSystemRule.SynchDateTime"));
    EXPECT_EQ(e.Message(), QStringLiteral("plain failure"));
    // Handler failures do not drop the session: the connection stays open and the next call works.
    EXPECT_TRUE(conn->Connected());
    EXPECT_NO_THROW(
        Call(*conn, QStringLiteral("TConnectAliveRule.CheckSum"), {{"a", Int(1)}, {"b", Int(2)}}));
}

TEST(HqServer, ServesCallsOnSeveralThreadsEachWithItsOwnDatabaseConnection) {
    THqFixture env{db::TDriverKind::SQLite, THqFixture::TStart::Later};
    // Three concurrent calls. Each must get its own server thread and its own database connection.
    constexpr int kCalls = 3;
    std::mutex lock;
    std::condition_variable allIn;
    int inFlight = 0;
    std::set<std::thread::id> threads;
    std::set<const void*> connections;
    env.BeforeStart = [&](hq::THqServer& aServer) {
        aServer.Dispatcher().Replace(
            QStringLiteral("TConnectAliveRule.CheckSum"), [&](rpc::TRpcCallContext& aCall) {
                // Database() gives this call's connection. Its address is recorded, so the number
                // of distinct connections can be counted.
                db::TSqlConnection& conn = aCall.Database();
                // The query runs before the lock is taken, so the test mutex does not serialize
                // the database work it is measuring.
                const int shops = conn.SelectOne(QStringLiteral("select count(*) from T_SHOP")).toInt();
                std::unique_lock<std::mutex> guard(lock);
                threads.insert(std::this_thread::get_id());
                connections.insert(&conn);
                ++inFlight;
                allIn.notify_all();
                // Hold every call until all are in, so they must run side by side.
                allIn.wait_for(guard, std::chrono::seconds(10), [&] { return inFlight >= kCalls; });
                // Returns the shop count, 2, so the three clients add up to 6.
                aCall.Result().SetAsInt32(shops);
            });
    };
    env.StartServer();
    std::vector<std::thread> clients;
    std::atomic<int> results{0};
    // Each client thread opens its own connection, and so gets its own session.
    for (int i = 0; i < kCalls; ++i)
        clients.emplace_back([&] {
            auto conn = env.Connect();
            results +=
                Call(*conn, QStringLiteral("TConnectAliveRule.CheckSum"), {{"a", Int(0)}, {"b", Int(0)}})
                    .ParamByName(QStringLiteral("ReturnParameter"))
                    .GetAsInt32();
        });
    for (auto& t : clients) t.join();
    // 2 shops × 3 calls = 6. This shows every call ran and read T_SHOP.
    EXPECT_EQ(results.load(), 2 * kCalls);
    EXPECT_EQ(static_cast<int>(threads.size()), kCalls);
    EXPECT_EQ(static_cast<int>(connections.size()), kCalls);
    // The server built at least one database pool for each concurrent call.
    EXPECT_GE(env.Server().Database().PoolsMade(), kCalls);
}

// Registry tests run once for each database driver. PostgreSQL runs first go through
// NUV_REQUIRE_PG.
class HqRegistry : public ::testing::TestWithParam<db::TDriverKind> {
  protected:
    void SetUp() override {
        if (GetParam() == db::TDriverKind::PostgreSQL) NUV_REQUIRE_PG();
    }
};

TEST_P(HqRegistry, GetShopIDFromComputerListAnswersForRegisteredComputersOnly) {
    THqFixture env(GetParam(), THqFixture::TStart::Later);
    env.RegisterComputer(QStringLiteral("S02"));
    env.RegisterComputer(QStringLiteral("S01"));
    // Registering a computer for a shop that does not exist throws. Passing true lets that
    // registration through anyway.
    EXPECT_THROW(hq::RegisterComputer(env.Hq(), QStringLiteral("PC-X"), QStringLiteral("S99")),
                 ENuvException);
    hq::RegisterComputer(env.Hq(), QStringLiteral("PC-UNKNOWN-SHOP"), QStringLiteral("S99"), true);
    // Two rows after these calls. The refused PC-X registration added none.
    EXPECT_EQ(env.Hq().SelectOne(QStringLiteral("select count(*) from T_COMPUTERLIST")).toInt(), 2);
    // Headquarters' tools may ask for any computer; a shop learns only its own computer's shop.
    env.Config().Users[QStringLiteral("hqtool")] = hq::HashPassword(QStringLiteral("tool-pw"), 1000);
    env.Config().ChainUsers = {QStringLiteral("hqtool")};
    env.StartServer();
    auto conn = env.Connect();
    rpc::TRpcConnection tool;
    tool.SetParams(env.ClientParams(QStringLiteral("hqtool"), QStringLiteral("tool-pw")));
    tool.Open();

    // Serials are encrypted with the settings key the same way a shop would send them. Plain or
    // malformed text must match no computer for either caller.
    const struct {
        QString Serial;
        QString Shop;      // what headquarters' tools get
        QString ShopSees;  // what the shop's own session gets
    } cases[] = {
        {VardEncryText(QString::fromLatin1(THqFixture::kInstallationId), SettingsKey()),
         QStringLiteral("S01"), QStringLiteral("S01")},
        {VardEncryText(QStringLiteral("PC-UNKNOWN-SHOP"), SettingsKey()), QStringLiteral("S99"), QString()},
        {VardEncryText(QStringLiteral("PC-NOT-LISTED"), SettingsKey()), QString(), QString()},
        // The plain id is not what a shop sends; neither is garbage.
        {QString::fromLatin1(THqFixture::kInstallationId), QString(), QString()},
        {QStringLiteral("' or 1=1 --"), QString(), QString()},
        {QString(), QString(), QString()},
    };
    // Asks through the given connection for the shop of one serial and returns the ReturnParameter
    // string. An empty string means no answer.
    const auto shopOf = [](rpc::TRpcConnection& aConn, const QString& aSerial) {
        return Call(aConn, QStringLiteral("TSystemRule.GetShopIDFromComputerList"),
                    {{"aSerialNumber", rpc::TRpcValue::FromString(aSerial)}})
            .ParamByName(QStringLiteral("ReturnParameter"))
            .GetAsString();
    };
    for (const auto& c : cases) {
        // The tool sees every registered computer, including S99. The shop's session sees only its
        // own S01 and gets an empty string for everything else.
        EXPECT_EQ(shopOf(tool, c.Serial), c.Shop) << c.Serial.toStdString();
        EXPECT_EQ(shopOf(*conn, c.Serial), c.ShopSees) << c.Serial.toStdString();
    }

    // Unregistering returns true when a row was removed and false when the computer is no longer
    // listed.
    EXPECT_TRUE(hq::UnregisterComputer(env.Hq(), QStringLiteral("PC-UNKNOWN-SHOP")));
    EXPECT_FALSE(hq::UnregisterComputer(env.Hq(), QStringLiteral("PC-UNKNOWN-SHOP")));
}

TEST_P(HqRegistry, ComputersRegisteredWithoutAKeyGetInByTheirIdOnlyDuringTheMigration) {
    THqFixture env(GetParam(), THqFixture::TStart::Later);
    // With no middleware keys configured, AcceptInstallationIdAsKey enabled, and every key hash
    // cleared, a listed computer can log in only by sending its installation id as the key.
    env.Config().MiddleWaresKeys.clear();
    env.Config().AcceptInstallationIdAsKey = true;
    env.HqExec(QStringLiteral("update T_COMPUTERLIST set F_KEYHASH = null"));
    env.StartServer();

    rpc::TRpcConnection registered;
    registered.SetParams(env.ClientParams(THqFixture::kUser, THqFixture::kPassword,
                                          QString::fromLatin1(THqFixture::kInstallationId)));
    // The installation id in T_COMPUTERLIST is accepted as the key.
    EXPECT_NO_THROW(registered.Open());

    // The strangers send an unlisted id, the middleware key that is no longer configured, and
    // SQL-like text. Each must be refused as a wrong key.
    for (const QString& key :
         {QStringLiteral("PC-NOT-LISTED"), QString::fromLatin1(THqFixture::kMiddleWaresKey),
          QStringLiteral("' or ''='")}) {
        rpc::TRpcConnection stranger;
        stranger.SetParams(env.ClientParams(THqFixture::kUser, THqFixture::kPassword, key));
        try {
            stranger.Open();
            ADD_FAILURE() << key.toStdString() << ": accepted";
        } catch (const ERpcError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("connect refused: wrong middleware key"));
        }
    }
    // The refused logins did not add any computer to the list.
    EXPECT_EQ(env.Hq().SelectOne(QStringLiteral("select count(*) from T_COMPUTERLIST")).toInt(), 1);
}

// Names each instantiation after its driver, so results read as SQLite or PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Databases, HqRegistry,
                         ::testing::Values(db::TDriverKind::SQLite, db::TDriverKind::PostgreSQL),
                         [](const auto& aInfo) { return std::string(DriverTestName(aInfo.param)); });

TEST(HqServer, TlsServerAcceptsOnlyTlsClientsThatTrustItAndShowTheirCertificate) {
    TempDir certs;
    // Three self-made certificates: the server's, a client's that the server trusts through
    // TlsClientCA, and an "other" that neither side trusts.
    ASSERT_TRUE(MakeTestCertificate(certs.Path(), QStringLiteral("server")));
    ASSERT_TRUE(MakeTestCertificate(certs.Path(), QStringLiteral("client")));
    ASSERT_TRUE(MakeTestCertificate(certs.Path(), QStringLiteral("other")));
    THqFixture env{db::TDriverKind::SQLite, THqFixture::TStart::Later};
    env.Config().TlsCertificate = certs.File(QStringLiteral("server.pem"));
    env.Config().TlsKey = certs.File(QStringLiteral("server-key.pem"));
    env.Config().TlsClientCA = certs.File(QStringLiteral("client.pem"));
    env.StartServer();

    // Returns true only if Open succeeds and CheckSum answers 2 + 3 = 5. Any ERpcError counts as a
    // refusal and returns false.
    auto attempt = [&](bool aTls, const QString& aRoot, const QString& aCert) {
        rpc::TRpcConnection conn;
        conn.SetParams(env.ClientParams());
        rpc::TRpcClientOptions options;
        // A fixed connect timeout, so failed handshakes end in an error rather than a long wait.
        options.ConnectTimeoutMs = 5000;
        options.Tls.Enabled = aTls;
        options.Tls.RootCertificatesFile = aRoot;
        // With no certificate name given, the client presents no certificate.
        if (!aCert.isEmpty()) {
            options.Tls.CertificateFile = certs.File(aCert + QStringLiteral(".pem"));
            options.Tls.KeyFile = certs.File(aCert + QStringLiteral("-key.pem"));
        }
        conn.SetOptions(options);
        try {
            conn.Open();
            return Call(conn, QStringLiteral("TConnectAliveRule.CheckSum"), {{"a", Int(2)}, {"b", Int(3)}})
                       .ParamByName(QStringLiteral("ReturnParameter"))
                       .GetAsInt32() == 5;
        } catch (const ERpcError&) {
            return false;
        }
    };
    const QString serverCert = certs.File(QStringLiteral("server.pem"));
    EXPECT_TRUE(attempt(true, serverCert, QStringLiteral("client")));
    EXPECT_FALSE(attempt(false, QString(), QString()));  // plain TCP
    EXPECT_FALSE(attempt(true, certs.File(QStringLiteral("other.pem")),
                         QStringLiteral("client")));                   // untrusted server
    EXPECT_FALSE(attempt(true, serverCert, QString()));                // no client certificate
    EXPECT_FALSE(attempt(true, serverCert, QStringLiteral("other")));  // unknown client

    // The shop's remote pool takes the same settings from "dsDataBase.Connection".
    WriteFileBytes(
        env.ShopFolder() + QStringLiteral("dsDataBase.Connection"),
        QStringLiteral("HostName=127.0.0.1\r\nPort=%1\r\nTLS=1\r\nTLSRootCA=%2\r\nTLSCertificate=%3\r\n"
                       "TLSKey=%4\r\n")
            .arg(env.Port())
            .arg(serverCert, certs.File(QStringLiteral("client.pem")),
                 certs.File(QStringLiteral("client-key.pem")))
            .toUtf8());
    Engine().DSKeepConnection = false;
    TDSConnectionPool pool;
    // The loan borrows a connection from the pool. A null command means the pool could not
    // connect, and LastError says why.
    TDSConnectionLoan loan(&pool);
    std::unique_ptr<rpc::TRpcCommand> command = loan->Connection();
    ASSERT_NE(command, nullptr) << loan->LastError().toStdString();
    command->SetText(QStringLiteral("TConnectAliveRule.CheckSum"));
    // This command goes through the shop's pool rather than a hand-built connection. 4 + 5 = 9
    // proves the TLS settings from the file were used.
    command->ParamByName(QStringLiteral("a")).SetAsInt32(4);
    command->ParamByName(QStringLiteral("b")).SetAsInt32(5);
    command->ExecuteUpdate();
    EXPECT_EQ(command->ParamByName(QStringLiteral("ReturnParameter")).GetAsInt32(), 9);
}

TEST(HqServer, StopsCleanlyAndCanListenOnTheSamePortAgain) {
    THqFixture env{db::TDriverKind::SQLite, THqFixture::TStart::Later};
    env.StartServer();
    const int port = env.Port();
    auto conn = env.Connect();
    // Stopping the server with a live client connection open.
    env.Server().Stop();
    EXPECT_FALSE(env.Server().Running());
    // After Stop, a call on the old connection fails as Unavailable, the client marks itself
    // disconnected, and reopening fails.
    EXPECT_EQ(
        CallError(*conn, QStringLiteral("TConnectAliveRule.CheckSum"), {{"a", Int(1)}, {"b", Int(2)}}).Code(),
        TRpcErrorCode::Unavailable);
    EXPECT_FALSE(conn->Connected());
    EXPECT_THROW(conn->Open(), ERpcError);

    // Restarting on the same port must succeed, and the old connection object can Open again.
    env.StartServerOn(port);
    EXPECT_EQ(env.Port(), port);
    EXPECT_NO_THROW(conn->Open());

    // A second server on a port in use fails instead of sharing it.
    hq::THqConfig second = env.Config();
    second.ListenPort = port;
    hq::THqServer other(second);
    EXPECT_THROW(other.Start(), ENuvException);
}

}  // namespace
}  // namespace nuv::test
