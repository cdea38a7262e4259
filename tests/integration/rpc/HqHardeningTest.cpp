// The headquarters server against busy, careless and hostile callers on 127.0.0.1: calls wait instead of
// being refused, connect floods, hostile packets, look-alike names, huge texts and counts, shops that name
// other shops, the configuration file's mode and a stop in the middle of a call.
#include "HqFixture.h"
#include "RawShop.h"
#include "TestDrivers.h"
#include "config/NuvDesUnt.h"
#include "hq/HqConfigUnt.h"
#include "hq/HqMetricsUnt.h"
#include "hq/HqPasswordUnt.h"
#include "hq/HqRegistryUnt.h"
#include "hq/HqRuleHandlersUnt.h"
#include "hq/HqServerUnt.h"
#include "hq/HqSessionsUnt.h"
#include "hq/HqShopScopeUnt.h"
#include "platform/dataset/DataPacket.h"
#include "platform/dataset/DataSetError.h"
#include "platform/dataset/DeltaBundle.h"
#include "platform/rpc/RpcWireCodec.h"
#include "rpc.grpc.pb.h"
#include "sync/BatchSynServerRuleUnt.h"
#include "util/NuvLoggerUnt.h"
#include "util/ProcessStatusUnt.h"

#include <QDir>
#include <QFile>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <thread>

namespace nuv::test {
namespace {

using TInputs = TRawInputs;
using TShop = TRawShop;
using TClock = std::chrono::steady_clock;

rpc::TRpcValue Text(const QString& aText) {
    return rpc::TRpcValue::FromString(aText);
}
rpc::TRpcValue Int(std::int32_t aValue) {
    return rpc::TRpcValue::FromInt32(aValue);
}
rpc::TRpcValue Packet(const dataset::TDataPacket& aPacket) {
    return rpc::TRpcValue::FromPacket(aPacket.Encode());
}

// ThreadSanitizer keeps shadow memory several times the program's own and slows every call: the memory and
// time budgets below are those of real builds, and under it only the behaviour is checked.
#if defined(__SANITIZE_THREAD__)
constexpr bool kUnderThreadSanitizer = true;
#else
constexpr bool kUnderThreadSanitizer = false;
#endif
constexpr long kMemoryBudgetMB = kUnderThreadSanitizer ? 8 * 1024 : 1024;

// The process's peak resident memory, in MB (the server runs in this process).
long PeakRssMB() {
    return ProcessStatusValue("VmHWM") / 1024;
}

// T_AUTOID-like counter rows with the given F_SHOPID values (null for a chain-wide counter).
dataset::TDataPacket Counters(const std::vector<QVariant>& aShops) {
    using dataset::TFieldType;
    dataset::TDataPacket p({{"F_ID", TFieldType::String, 50},
                            {"F_SHOPID", TFieldType::String, 20},
                            {"F_TYPE", TFieldType::Integer},
                            {"F_VALUE", TFieldType::Integer}});
    int n = 0;
    for (const QVariant& shop : aShops)
        p.AddRow({dataset::TValue(QStringLiteral("T_C%1").arg(++n)), dataset::TValue::FromVariant(shop),
                  dataset::TValue(1), dataset::TValue(10)});
    return p;
}

TEST(HqHardening, ManyShopsCallingAtOnceWaitInsteadOfBeingRefused) {
    THqFixture env{db::TDriverKind::SQLite, THqFixture::TStart::Later};
    env.Config().Threads = 2;
    // Every shop here plays the one test computer: more sessions than one shop program would hold.
    env.Config().MaxSessionsPerComputer = 100;
    env.StartServer();
    constexpr int kShops = 50;
    constexpr int kChannels = 5;
    std::vector<std::shared_ptr<grpc::Channel>> channels;
    for (int i = 0; i < kChannels; ++i) channels.push_back(TShop::Channel(env.Port()));
    std::atomic<int> ok{0}, refused{0};
    std::mutex lock;
    std::string firstRefusal;
    const auto end = TClock::now() + std::chrono::seconds(3);
    std::vector<std::thread> shops;
    for (int i = 0; i < kShops; ++i)
        shops.emplace_back([&, i] {
            TShop shop(channels[static_cast<std::size_t>(i % kChannels)]);
            std::vector<grpc::Status> results{shop.Connect()};
            while (TClock::now() < end) {
                results.push_back(shop.Ping());
                results.push_back(shop.Execute("TSystemRule.SynchDateTime", {}));
            }
            for (const grpc::Status& s : results) {
                if (s.ok()) {
                    ++ok;
                    continue;
                }
                ++refused;
                std::lock_guard<std::mutex> guard(lock);
                if (firstRefusal.empty()) firstRefusal = Describe(s);
            }
        });
    for (auto& t : shops) t.join();
    EXPECT_EQ(refused.load(), 0) << firstRefusal;
    if (!kUnderThreadSanitizer) {
        EXPECT_GT(ok.load(), kShops * 3);
    }

    // Back-pressure only at the queue's limit: one worker held, one call waiting, the next is refused.
    THqFixture small{db::TDriverKind::SQLite, THqFixture::TStart::Later};
    small.Config().Threads = 1;
    small.Config().QueueLimit = 1;
    std::mutex holdLock;
    std::condition_variable holdChanged;
    bool release = false;
    int held = 0;
    small.BeforeStart = [&](hq::THqServer& aServer) {
        aServer.Dispatcher().Replace(
            QStringLiteral("TConnectAliveRule.CheckSum"), [&](rpc::TRpcCallContext& aCall) {
                std::unique_lock<std::mutex> guard(holdLock);
                ++held;
                holdChanged.notify_all();
                holdChanged.wait_for(guard, std::chrono::seconds(20), [&] { return release; });
                aCall.Result().SetAsInt32(0);
            });
    };
    small.StartServer();
    TShop a(small.Port()), b(small.Port()), c(small.Port());
    ASSERT_TRUE(a.Connect().ok());
    ASSERT_TRUE(b.Connect().ok());
    ASSERT_TRUE(c.Connect().ok());
    grpc::Status first, second;
    std::thread ta([&] { first = a.Ping(); });
    {
        std::unique_lock<std::mutex> guard(holdLock);
        holdChanged.wait_for(guard, std::chrono::seconds(10), [&] { return held == 1; });
    }
    std::thread tb([&] { second = b.Ping(); });
    for (int i = 0; i < 4000 && small.Server().WaitingCalls() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // No early return from here: the held worker is let go and both callers are joined whatever happens.
    EXPECT_EQ(small.Server().WaitingCalls(), 1);
    if (small.Server().WaitingCalls() == 1) {
        const grpc::Status third = c.Ping();
        EXPECT_EQ(third.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED) << Describe(third);
        EXPECT_NE(third.error_message().find("the server is busy"), std::string::npos) << Describe(third);
    }
    {
        std::lock_guard<std::mutex> guard(holdLock);
        release = true;
        holdChanged.notify_all();
    }
    ta.join();
    tb.join();
    EXPECT_TRUE(first.ok()) << Describe(first);
    EXPECT_TRUE(second.ok()) << Describe(second);
}

TEST(HqHardening, AConnectFloodDoesNotHoldUpTheCallsOfALoggedInShop) {
    THqFixture env{db::TDriverKind::SQLite, THqFixture::TStart::Later};
    // Real hashing cost, as a production user has.
    env.Config().Users[QString::fromLatin1(THqFixture::kUser)] =
        hq::HashPassword(QString::fromLatin1(THqFixture::kPassword));
    env.Config().Threads = 2;
    env.StartServer();
    TShop good(env.Port());
    ASSERT_TRUE(good.Connect().ok());

    std::atomic<bool> stop{false};
    std::atomic<int> badRefused{0}, badQuick{0}, badAccepted{0};
    std::vector<std::thread> bad;
    for (int i = 0; i < 16; ++i)
        bad.emplace_back([&] {
            TShop peer(env.Port());
            while (!stop) {
                const grpc::Status s = peer.Connect(THqFixture::kUser, "wrong-password");
                if (s.ok()) ++badAccepted;
                if (s.error_code() == grpc::StatusCode::UNAUTHENTICATED) ++badRefused;
                if (s.error_message().find("too many failed connects") != std::string::npos) ++badQuick;
            }
        });
    int calls = 0, failed = 0;
    std::string firstFailure;
    const auto end = TClock::now() + std::chrono::seconds(3);
    while (TClock::now() < end) {
        const grpc::Status s = good.Ping();
        ++calls;
        if (!s.ok()) {
            ++failed;
            if (firstFailure.empty()) firstFailure = Describe(s);
        }
    }
    // A shop that logged in lately gets in again from the address that is turned away.
    TShop again(env.Port());
    const grpc::Status reconnect = again.Connect();
    stop = true;
    for (auto& t : bad) t.join();

    if (!kUnderThreadSanitizer) {
        EXPECT_EQ(failed, 0) << firstFailure;
        EXPECT_GT(calls, 100);
    }
    EXPECT_EQ(badAccepted.load(), 0);
    EXPECT_GT(badRefused.load(), 16);
    EXPECT_GT(badQuick.load(), 0) << "failed connects from one address are refused without hashing";
    EXPECT_TRUE(reconnect.ok()) << Describe(reconnect);
    EXPECT_TRUE(again.Ping().ok());

    // Failures count per address, whatever port each connection came from.
    const std::pair<const char*, const char*> peers[] = {
        {"ipv4:10.0.0.7:5123", "10.0.0.7"}, {"ipv6:[::1]:40000", "[::1]"}, {"unix:/tmp/s", "unix:/tmp/s"}};
    for (const auto& [peer, address] : peers)
        EXPECT_EQ(hq::THqConnectGuard::AddressOf(QString::fromLatin1(peer)), QString::fromLatin1(address))
            << peer;
}

// The encoded form of a data packet of aFields nullable fields and aRows rows that are all null, made
// without ever holding those rows in memory.
QByteArray WideNullPacket(int aFields, int aRows) {
    dataset::TFieldDefs defs;
    for (int i = 0; i < aFields; ++i)
        defs.push_back({QStringLiteral("F%1").arg(i), dataset::TFieldType::String, 10});
    dataset::TDataPacket empty(defs);
    dataset::TDataPacket one(defs);
    one.AddRow(std::vector<dataset::TValue>(static_cast<std::size_t>(aFields)));
    const QByteArray head = empty.Encode();
    const QByteArray row = one.Encode().mid(head.size());
    QByteArray out = head;
    out.reserve(head.size() + row.size() * aRows);
    for (int i = 0; i < aRows; ++i) out += row;
    return out;
}

// A packet of aRows rows of aFields integer fields that are all 0: one byte of input per value.
QByteArray ZeroIntegerPacket(int aFields, int aRows) {
    dataset::TFieldDefs defs;
    for (int i = 0; i < aFields; ++i)
        defs.push_back({QStringLiteral("F%1").arg(i), dataset::TFieldType::Integer});
    dataset::TDataPacket packet(defs);
    for (int r = 0; r < aRows; ++r)
        packet.AddRow(std::vector<dataset::TValue>(static_cast<std::size_t>(aFields), dataset::TValue(0)));
    return packet.Encode();
}

// The memory a decoded packet's rows hold (their records and value blocks).
std::size_t HeldBytes(const dataset::TDataPacket& aPacket) {
    std::size_t bytes = aPacket.Rows().capacity() * sizeof(dataset::TPacketRow);
    for (const dataset::TPacketRow& row : aPacket.Rows())
        bytes += row.Values.BlockBytes() + row.Original.BlockBytes();
    return bytes;
}

TEST(HqHardening, AWidePacketOfNullsTakesAboutItsOwnSizeInMemory) {
    THqFixture env{db::TDriverKind::SQLite, THqFixture::TStart::Later};
    env.RegisterComputer(QStringLiteral("S01"));
    env.StartServer();
    TShop shop(env.Port());
    ASSERT_TRUE(shop.Connect().ok());

    const struct {
        int Rows;
        int MinWireMB;
    } cases[] = {{2100, 1}, {32500, 16}};
    // The 16 MB packet takes minutes to build and send under ThreadSanitizer: the small one shows the same.
    for (const auto& c : kUnderThreadSanitizer ? std::span(cases).first(1) : std::span(cases)) {
        const QByteArray wire = WideNullPacket(4096, c.Rows);
        ASSERT_GE(wire.size(), c.MinWireMB * 1000 * 1000) << c.Rows;
        {
            const dataset::TDataPacket decoded = dataset::TDataPacket::Decode(wire);
            ASSERT_EQ(decoded.RowCount(), c.Rows);
            EXPECT_TRUE(decoded.Value(c.Rows - 1, 4095).IsNull());
            EXPECT_LT(HeldBytes(decoded), std::size_t(wire.size()) * 2) << c.Rows;
        }
        // Not the counters' layout: a clear error, and headquarters goes on serving.
        const grpc::Status s =
            shop.Execute("TBatchSynServerRule.BatchSynAutoID",
                         {{"pvShopId", Text("S01")}, {"pvLocalData", rpc::TRpcValue::FromPacket(wire)}});
        EXPECT_FALSE(s.ok()) << c.Rows;
        EXPECT_NE(s.error_message().find("F_"), std::string::npos) << Describe(s);
        EXPECT_TRUE(shop.Ping().ok());
        EXPECT_LT(PeakRssMB(), kMemoryBudgetMB) << c.Rows;
    }

    // Many packets each within its own bound must not add up past the bound of them all (the limit that
    // headquarters set at start).
    dataset::TDataPacket bundle(dataset::DeltaBundleFields());
    const QByteArray inner = ZeroIntegerPacket(16, 20000);
    for (int i = 0; i < 40; ++i)
        bundle.AddRow({dataset::TValue(QStringLiteral("T_%1").arg(i)), dataset::TValue(inner)});
    try {
        dataset::ReadDeltaBundle(bundle);
        ADD_FAILURE() << "bundle read";
    } catch (const dataset::EPacketError& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("delta bundle refused: its 40 packets")))
            << e.Message().toStdString();
    }
    EXPECT_LT(PeakRssMB(), kMemoryBudgetMB);
}

TEST(HqHardening, LookAlikeTableNamesNeitherResolveNorHideTheRealTables) {
    THqFixture env{db::TDriverKind::SQLite, THqFixture::TStart::Later};
    env.Config().Threads = 1;  // one worker: every call meets the same connection and its name cache
    env.RegisterComputer(QStringLiteral("S01"));
    env.StartServer();
    TShop shop(env.Port());
    ASSERT_TRUE(shop.Connect().ok());

    const char* const lookAlikes[] = {"T_ſHOP", "T_AUTOıD", "t_shop\u0130", "T_SHOP\u200b",
                                      "T_S\u0048OP\u0301"};
    for (const char* name : lookAlikes) {
        EXPECT_EQ(env.Hq().FindTable(QString::fromUtf8(name)), nullptr) << name;
        const grpc::Status s = shop.Execute("TSynServerRule.GetServerDataByTableName",
                                            {{"aTableName", Text(QString::fromUtf8(name))}});
        EXPECT_FALSE(s.ok()) << name;
        EXPECT_NE(s.error_message().find("unknown table"), std::string::npos) << Describe(s);
    }
    ASSERT_NE(env.Hq().FindTable(QStringLiteral("t_shop")), nullptr);
    EXPECT_EQ(env.Hq().FindTable(QStringLiteral("T_SHOP"))->Name, QStringLiteral("T_SHOP"));
    nuv::wire::ExecuteReply reply;
    const grpc::Status read =
        shop.Execute("TSynServerRule.GetServerDataByTableName", {{"aTableName", Text("T_SHOP")}}, &reply);
    ASSERT_TRUE(read.ok()) << Describe(read);
    EXPECT_EQ(
        dataset::TDataPacket::Decode(QByteArray::fromStdString(reply.results(0).value().packet())).RowCount(),
        2);
    const grpc::Status id =
        shop.Execute("TAutoIDRule.GetNewAutoID", {{"aTable", Int(20)}, {"aCount", Int(1)}});
    EXPECT_TRUE(id.ok()) << Describe(id);
}

TEST(HqHardening, HugeTextsFromCallersReachTheLogCutAndWithoutControlCharacters) {
    TempDir logDir;
    ScopedCwd cwd(logDir.Path());
    TNuvLogger::InitSynLog();
    {
        THqFixture env{db::TDriverKind::SQLite, THqFixture::TStart::Later};
        env.StartServer();
        // Under ThreadSanitizer every byte copied is checked, so the text is smaller there (still far beyond
        // any cut).
        std::string huge(kUnderThreadSanitizer ? 1000 * 1000 : 20 * 1000 * 1000, 'x');
        huge.replace(100, 6, std::string("\0\x1b[31m", 6));
        huge.replace(200, 2, "\r\n");
        TShop shop(env.Port());
        EXPECT_EQ(shop.Connect(huge, "pw").error_code(), grpc::StatusCode::UNAUTHENTICATED);
        ASSERT_TRUE(shop.Connect().ok());
        const grpc::Status s = shop.Execute(huge, {});
        EXPECT_EQ(s.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
        EXPECT_LT(s.error_message().size(), 1000u);
        TShop stranger(env.Port());
        EXPECT_FALSE(stranger.Execute(huge, {}).ok());
    }
    TNuvLogger::Flush();
    QByteArray log;
    for (const QString& name : QDir(logDir.Path() + QStringLiteral("/log")).entryList(QDir::Files))
        log += ReadFileBytes(logDir.Path() + QStringLiteral("/log/") + name);
    TNuvLogger::Shutdown();
    EXPECT_TRUE(log.contains("connect refused from")) << log.left(2000).toStdString();
    EXPECT_TRUE(log.contains("unknown server method"));
    EXPECT_LT(log.size(), 64 * 1024);
    EXPECT_FALSE(log.contains('\0'));
    EXPECT_FALSE(log.contains('\x1b'));
    EXPECT_FALSE(log.contains("xx\r\nxx"));
}

TEST(HqHardening, TheMemoryOfExchangedCounterSetsIsBounded) {
    TAutoIDShopSets sets;
    const std::size_t invented = TAutoIDShopSets::kMaxShops + 500;
    for (std::size_t i = 0; i < invented; ++i) {
        sets.Store(QStringLiteral("X%1").arg(i), Counters({QVariant()}));
        // A shop that keeps exchanging keeps its set.
        if (i % 100 == 0) {
            ASSERT_TRUE(sets.Find(QStringLiteral("X0"))) << i;
        }
    }
    EXPECT_EQ(sets.Count(), TAutoIDShopSets::kMaxShops);
    EXPECT_TRUE(sets.Find(QStringLiteral("X%1").arg(invented - 1)));
    EXPECT_FALSE(sets.Find(QStringLiteral("X1")));
}

TEST(HqHardening, AReservationTakesAtMostTheConfiguredCount) {
    THqFixture env{db::TDriverKind::SQLite, THqFixture::TStart::Later};
    env.RegisterComputer(QStringLiteral("S01"));
    env.StartServer();
    TShop shop(env.Port());
    ASSERT_TRUE(shop.Connect().ok());
    const struct {
        std::int32_t Count;
        const char* Refusal;  // nullptr: granted
    } cases[] = {{2147483647, "aCount must be from 1 to 1000 ([Limits] MaxAutoIDCount), not 2147483647"},
                 {1001, "aCount must be from 1 to 1000"},
                 {0, "自动编号预留数量无效:0"},
                 {-5, "自动编号预留数量无效:-5"},
                 {1, nullptr},
                 {1000, nullptr}};
    std::int32_t last = 0;
    for (const auto& c : cases) {
        nuv::wire::ExecuteReply reply;
        const grpc::Status s =
            shop.Execute("TAutoIDRule.GetNewAutoID", {{"aTable", Int(20)}, {"aCount", Int(c.Count)}}, &reply);
        EXPECT_EQ(s.ok(), c.Refusal == nullptr) << c.Count << ": " << Describe(s);
        if (c.Refusal) {
            EXPECT_NE(s.error_message().find(c.Refusal), std::string::npos) << Describe(s);
            continue;
        }
        const std::int32_t value = reply.results(0).value().int32();
        EXPECT_EQ(value, last + c.Count) << c.Count;
        last = value;
    }
}

TEST(HqHardening, ASessionIsConfinedToTheShopOfItsComputer) {
    TempDir logDir;
    ScopedCwd cwd(logDir.Path());
    TNuvLogger::InitSynLog();
    THqFixture env{db::TDriverKind::SQLite, THqFixture::TStart::Later};
    env.RegisterComputer(QStringLiteral("S01"));
    env.Config().Users[QStringLiteral("bound02")] = hq::HashPassword(QStringLiteral("pw-02"), 1000);
    env.Config().UserShops[QStringLiteral("bound02")] = {QStringLiteral("S02")};
    env.StartServer();
    TShop shop(env.Port());
    ASSERT_TRUE(shop.Connect().ok());

    const struct {
        const char* Command;
        TInputs Inputs;
        bool Allowed;
    } cases[] = {
        {"TSynServerRule.DeleteModifyDataByServer", {{"aShopID", Text("S02")}, {"aSysIndex", Int(1)}}, false},
        {"TSynServerRule.GetServerModifyLogByTables",
         {{"aShopID", Text("s02")}, {"aCurLogIndex", Int(0)}},
         false},
        {"TSynServerRule.GetCheckShopSynServerDataByTableAndKey",
         {{"aTable", Text("T_GOODS")},
          {"aPkey", Text("F_ID")},
          {"aValue", Text("G1")},
          {"aShop", Text("S02")}},
         false},
        {"TSynServerRule.GetSynBusinessByServer",
         {{"aTableName", Text("T_GOODS")}, {"aShopId", Text(" S02 ")}},
         false},
        {"TBatchSynServerRule.BatchSynAutoID",
         {{"pvShopId", Text("S02")}, {"pvLocalData", rpc::TRpcValue()}},
         false},
        {"TBatchSynServerRule.BatchSynAutoID",
         {{"pvShopId", Text("S01")}, {"pvLocalData", Packet(Counters({QVariant(), QStringLiteral("S02")}))}},
         false},
        {"TSynServerRule.GetCheckoutDigestsByServer",
         {{"aShopID", Text("S02")}, {"aCheckoutIds", Text("'C1'")}, {"aColumns", rpc::TRpcValue()}},
         false},
        {"TSynServerRule.GetServerModifyLogByTables",
         {{"aShopID", Text("S01")}, {"aCurLogIndex", Int(0)}},
         true},
        {"TSynServerRule.GetCheckoutDigestsByServer",
         {{"aShopID", Text("S01")}, {"aCheckoutIds", Text("'C1'")}, {"aColumns", rpc::TRpcValue()}},
         true},
        {"TSynServerRule.GetServerModifyLogByTables",
         {{"aShopID", Text("")}, {"aCurLogIndex", Int(0)}},
         true},
        {"TSynServerRule.GetServerDataByTableNameAndShopID",
         {{"aTableName", Text("T_GOODS")}, {"aShopID", Text("s01")}},
         true},
        {"TBatchSynServerRule.BatchSynAutoID",
         {{"pvShopId", Text("S01")}, {"pvLocalData", Packet(Counters({QVariant(), QStringLiteral("S01")}))}},
         true},
    };
    for (const auto& c : cases) {
        const grpc::Status s = shop.Execute(c.Command, c.Inputs);
        EXPECT_EQ(s.ok(), c.Allowed) << c.Command << ": " << Describe(s);
        if (!c.Allowed) {
            EXPECT_EQ(s.error_code(), grpc::StatusCode::INVALID_ARGUMENT) << c.Command;
            EXPECT_NE(s.error_message().find("shop \"S01\""), std::string::npos) << Describe(s);
        }
    }
    EXPECT_EQ(
        env.Hq().SelectOne(QStringLiteral("select count(*) from T_AUTOID where F_SHOPID = 'S02'")).toInt(),
        0);

    // A computer that is not registered gets no session at all; a user bound to S02 cannot use S01's
    // computer.
    TShop stranger(env.Port());
    EXPECT_EQ(stranger.Connect(THqFixture::kUser, THqFixture::kPassword, QStringLiteral("PC-NOT-LISTED"))
                  .error_code(),
              grpc::StatusCode::UNAUTHENTICATED);
    TShop bound(env.Port());
    EXPECT_EQ(bound.Connect("bound02", "pw-02").error_code(), grpc::StatusCode::UNAUTHENTICATED);

    for (const char* name : {"aShopID", "aShopId", "pvShopId", "pvShopID", "aShop", "ASHOPID"})
        EXPECT_TRUE(hq::IsShopParameter(QString::fromLatin1(name))) << name;
    for (const char* name : {"aShopName", "aTable", "oShopID", "ShopID"})
        EXPECT_FALSE(hq::IsShopParameter(QString::fromLatin1(name))) << name;
    TNuvLogger::Flush();
    QByteArray log;
    for (const QString& name : QDir(logDir.Path() + QStringLiteral("/log")).entryList(QDir::Files))
        log += ReadFileBytes(logDir.Path() + QStringLiteral("/log/") + name);
    TNuvLogger::Shutdown();
    EXPECT_EQ(log.count("refused TSynServerRule.DeleteModifyDataByServer("), 1)
        << log.left(3000).toStdString();
}

TEST(HqHardening, ConfigurationFileModeWarningsAndAStopThatCancelsALongCall) {
    TempDir dir;
    const QString file = dir.File(QStringLiteral("nuvhq.ini"));
    WriteFileBytes(
        file,
        "[Database]\r\nDriver=SQLITE\r\nDatabase=hq.db\r\nPassword=db-secret\r\n[Listen]\r\nPort=0\r\n");
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                    QFileDevice::ReadOther);
    hq::THqConfig before = hq::THqConfig::Load(file);
    EXPECT_TRUE(before.StartWarnings().join(u'\n').contains(QStringLiteral("readable by other users")));
    hq::AddHqUser(file, QStringLiteral("shop01"), QStringLiteral("pw"));
    namespace fs = std::filesystem;
    EXPECT_EQ(fs::status(file.toStdString()).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);
    hq::THqConfig after = hq::THqConfig::Load(file);
    EXPECT_TRUE(after.StartWarnings().isEmpty()) << after.StartWarnings().join(u'\n').toStdString();
    after.ListenHost = QStringLiteral("0.0.0.0");
    EXPECT_TRUE(after.StartWarnings().join(u'\n').contains(QStringLiteral("without TLS")));

    THqFixture env{db::TDriverKind::SQLite, THqFixture::TStart::Later};
    std::mutex lock;
    std::condition_variable changed;
    bool inCall = false, release = false;
    env.BeforeStart = [&](hq::THqServer& aServer) {
        aServer.Dispatcher().Replace(
            QStringLiteral("TConnectAliveRule.CheckSum"), [&](rpc::TRpcCallContext& aCall) {
                std::unique_lock<std::mutex> guard(lock);
                inCall = true;
                changed.notify_all();
                // A call far longer than the stop's grace.
                changed.wait_for(guard, std::chrono::seconds(30), [&] { return release; });
                aCall.Result().SetAsInt32(0);
            });
    };
    env.StartServer();
    TShop shop(env.Port());
    ASSERT_TRUE(shop.Connect().ok());
    grpc::Status status;
    std::thread caller([&] {
        status = shop.Ping();
        std::lock_guard<std::mutex> guard(lock);
        release = true;
        changed.notify_all();
    });
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return inCall; }));
    }
    const auto start = TClock::now();
    EXPECT_TRUE(env.Server().Stop(500));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count();
    caller.join();
    EXPECT_EQ(status.error_code(), grpc::StatusCode::CANCELLED) << Describe(status);
    EXPECT_LT(took, 3000);
}

// A call stuck in a long statement at headquarters: a stop interrupts the statement at the end of its grace,
// and so does the call's deadline once the caller has stopped waiting. Either way the worker comes back at
// once, and its database connection serves the next call.
class HqStuckStatement : public ::testing::TestWithParam<db::TDriverKind> {
  protected:
    void SetUp() override {
        if (GetParam() == db::TDriverKind::PostgreSQL) NUV_REQUIRE_PG();
        F.emplace(GetParam(), THqFixture::TStart::Later);
        // One worker: the call after the stuck one needs the very worker and connection it held.
        F->Config().Threads = 1;
        // A tool of headquarters: a shop's session may send only the plain queries its jobs send, which
        // cannot run for minutes.
        F->Config().ChainUsers = {QString::fromLatin1(THqFixture::kUser)};
        F->StartServer();
        ASSERT_TRUE(FShop.emplace(F->Port()).Connect().ok());
    }
    void TearDown() override {
        FShop.reset();
        F.reset();
    }

    // A read that runs for minutes: ten joins of ten rows, counted, without memory of its own.
    static QString EndlessQuery() {
        QString sql = QStringLiteral(
            "with t(x) as (values (1), (2), (3), (4), (5), (6), (7), (8), (9), (10)) "
            "select count(*) from t t0");
        for (int i = 1; i <= 10; ++i) sql += QStringLiteral(", t t%1").arg(i);
        return sql;
    }
    grpc::Status Query(const QString& aSql, std::chrono::milliseconds aWait = std::chrono::seconds(60)) {
        return FShop->Execute("TSynServerRule.LoadServerDataBySql", {{"aSql", Text(aSql)}}, nullptr, aWait);
    }
    // Waits until the server runs exactly aCalls calls; false after 10 s.
    bool WaitRunning(int aCalls) {
        for (int i = 0; i < 1000; ++i) {
            if (F->Server().Gauges().CallsRunning == aCalls) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::optional<THqFixture> F;
    std::optional<TShop> FShop;
};

TEST_P(HqStuckStatement, AStopInterruptsItAtTheEndOfTheGrace) {
    grpc::Status status;
    std::thread caller([&] { status = Query(EndlessQuery()); });
    ASSERT_TRUE(WaitRunning(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well inside the statement
    const auto start = TClock::now();
    // Leaving a stuck worker behind would return false: the worker must have come back.
    EXPECT_TRUE(F->Server().Stop(500, true));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count();
    caller.join();
    EXPECT_EQ(status.error_code(), grpc::StatusCode::CANCELLED) << Describe(status);
    EXPECT_LT(took, 3000);
}

TEST_P(HqStuckStatement, ACallerThatStopsWaitingHasItInterrupted) {
    const auto start = TClock::now();
    const grpc::Status late = Query(EndlessQuery(), std::chrono::milliseconds(1500));
    EXPECT_EQ(late.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED) << Describe(late);
    // The worker is free again soon after the deadline (the statement would run for minutes).
    EXPECT_TRUE(WaitRunning(0));
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count(), 5000);
    // The one worker and its connection serve the next calls as before, reads and writes.
    nuv::wire::ExecuteReply reply;
    const grpc::Status next = FShop->Execute("TSynServerRule.LoadServerDataBySql",
                                             {{"aSql", Text("select 42 as F_ANSWER")}}, &reply);
    EXPECT_TRUE(next.ok()) << Describe(next);
    EXPECT_TRUE(FShop->Ping().ok());
    EXPECT_EQ(
        F->HqExec("insert into T_AUTOID (F_ID, F_SHOPID, F_TYPE, F_VALUE) values ('T_AFTER', 'S01', 1, 1)"),
        1);
}

INSTANTIATE_TEST_SUITE_P(Hq, HqStuckStatement,
                         ::testing::Values(db::TDriverKind::SQLite, db::TDriverKind::PostgreSQL),
                         [](const auto& aInfo) { return std::string(DriverTestName(aInfo.param)); });

}  // namespace
}  // namespace nuv::test
