// Headquarters behind a load balancer, the parts that need no network: which callers are trusted to name
// the client, the address a call counts as coming from, the connect lockout per user and address, and the
// settings of the balancer, the connection age and the database pooler.
#include "FakeClock.h"
#include "TestSupport.h"
#include "hq/HqConfigUnt.h"
#include "hq/HqSessionsUnt.h"
#include "platform/rpc/RpcPeer.h"
#include "util/NuvClock.h"
#include "util/NuvException.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace nuv::hq {
namespace {

using rpc::TRpcAddressSet;
using test::TempDir;
using test::WriteFileBytes;

TEST(RpcPeer, TrustedBlocksMatchByPrefixInBothFamilies) {
    // Entries may have surrounding spaces or IPv6 brackets; the first entry has a leading space
    // and is still accepted.
    const std::optional<TRpcAddressSet> set = TRpcAddressSet::Parse(
        {QStringLiteral(" 10.1.0.0/16"), QStringLiteral("192.168.7.9"), QStringLiteral("fd00:1::/32"),
         QStringLiteral("[::1]"), QStringLiteral("172.16.0.0/12")});
    ASSERT_TRUE(set);
    const struct {
        const char* Address;
        bool In;
    } cases[] = {
        {"10.1.0.1", true},
        {"10.1.255.254", true},
        {"10.2.0.1", false},
        {"192.168.7.9", true},
        {"192.168.7.10", false},
        {"::ffff:192.168.7.9", true},
        {"fd00:1:ab::5", true},
        {"fd00:2::5", false},
        {"::1", true},
        {"[::1]", true},
        {"172.31.255.255", true},
        {"172.32.0.0", false},
        {"", false},
        {"10.1.0.1:443", false},
        {"host.example", false},
        {"10.1.0.1\n", true},
        {"10.1.0.1 x", false},
    };
    // A trailing newline is accepted, but a port, a host name or trailing text makes an address
    // not match.
    for (const auto& c : cases) EXPECT_EQ(set->Contains(QString::fromLatin1(c.Address)), c.In) << c.Address;
    EXPECT_FALSE(TRpcAddressSet().Contains(QStringLiteral("10.1.0.1"))) << "the empty set trusts nobody";

    // The prefix lengths go past 32 and 128, are empty or negative, or have trailing text. The
    // rest are a name and dotted forms with too few or too many parts.
    for (const char* bad : {"10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/-1", "balancer.local", "10.0.0",
                            "10.0.0.1/8x", "1.2.3.4.5"}) {
        QString named;
        EXPECT_FALSE(TRpcAddressSet::Parse({QStringLiteral("10.0.0.1"), QString::fromLatin1(bad)}, &named))
            << bad;
        // Parse rejects the whole list when one entry is bad, and reports that entry through its
        // second argument.
        EXPECT_EQ(named, QString::fromLatin1(bad));
    }
}

TEST(RpcPeer, OnlyATrustedBalancerNamesTheClientAndOnlyByItsOwnLastEntry) {
    // The header is believed only when the direct peer is one of these two addresses.
    const TRpcAddressSet balancers =
        *TRpcAddressSet::Parse({QStringLiteral("10.0.0.2"), QStringLiteral("::1")});
    using TForwarded = std::vector<std::string_view>;
    // Each case gives the direct peer, the forwarded header values in order, and the peer the call
    // should count as coming from.
    const struct {
        const char* Peer;
        TForwarded Forwarded;
        const char* Expected;
    } cases[] = {
        {"ipv4:10.0.0.2:40001", {"203.0.113.7"}, "ipv4:203.0.113.7"},
        // What the client wrote itself comes first; the balancer appends what it saw.
        {"ipv4:10.0.0.2:40001", {"1.1.1.1, 203.0.113.7"}, "ipv4:203.0.113.7"},
        {"ipv4:10.0.0.2:40001", {"1.1.1.1", "203.0.113.8"}, "ipv4:203.0.113.8"},
        {"ipv4:10.0.0.2:40001", {"2001:db8::7"}, "ipv6:[2001:db8::7]"},
        {"ipv4:10.0.0.2:40001", {"::ffff:203.0.113.9"}, "ipv4:203.0.113.9"},
        {"ipv6:[::1]:40001", {"203.0.113.7"}, "ipv4:203.0.113.7"},
        {"ipv6:%5B::1%5D:40001", {"203.0.113.7"}, "ipv4:203.0.113.7"},
        // Anyone else's header is its own word.
        {"ipv4:10.0.0.3:40001", {"203.0.113.7"}, "ipv4:10.0.0.3:40001"},
        {"ipv4:203.0.113.7:5000", {"10.0.0.2"}, "ipv4:203.0.113.7:5000"},
        // A header that names no address leaves the balancer's own.
        {"ipv4:10.0.0.2:40001", {}, "ipv4:10.0.0.2:40001"},
        {"ipv4:10.0.0.2:40001", {"unknown"}, "ipv4:10.0.0.2:40001"},
        {"ipv4:10.0.0.2:40001", {"203.0.113.7, "}, "ipv4:10.0.0.2:40001"},
        {"ipv4:10.0.0.2:40001", {"203.0.113.7\r\nx: y"}, "ipv4:10.0.0.2:40001"},
        {"unix:/run/nuvhq.sock", {"203.0.113.7"}, "unix:/run/nuvhq.sock"},
    };
    // Only the last entry of the last header value is taken, because earlier entries may come from
    // the client. The result carries no port, IPv6 gets brackets, and a mapped IPv4 address
    // becomes ipv4.
    for (const auto& c : cases)
        EXPECT_EQ(rpc::ClientPeer(QString::fromLatin1(c.Peer), c.Forwarded, balancers),
                  QString::fromLatin1(c.Expected))
            << c.Peer << " " << (c.Forwarded.empty() ? std::string_view("-") : c.Forwarded.back());
    // With an empty trusted set, the header is never read.
    EXPECT_EQ(rpc::ClientPeer(QStringLiteral("ipv4:10.0.0.2:1"), {"203.0.113.7"}, TRpcAddressSet()),
              QStringLiteral("ipv4:10.0.0.2:1"))
        << "nobody is trusted by default";

    // The lockout and the session's address see the client behind the balancer.
    EXPECT_EQ(THqConnectGuard::AddressOf(QStringLiteral("ipv4:203.0.113.7")), QStringLiteral("203.0.113.7"));
    // AddressOf drops the scheme and the port. IPv6 keeps its brackets.
    EXPECT_EQ(THqConnectGuard::AddressOf(QStringLiteral("ipv6:[2001:db8::7]")),
              QStringLiteral("[2001:db8::7]"));
}

// One user's failures lock out only that user at that address. Behind a balancer, other users and
// the same user elsewhere are not affected.
TEST(HqConnectGuard, OneUserFailingLocksOutOnlyThatUserAtThatAddress) {
    TFakeClock clock;
    TScopedClock scoped(clock);
    // The arguments are user failures, window seconds and address failures: 3 failures of a user
    // lock that user out for 60 seconds, and 10 failures across users lock the whole address.
    THqConnectGuard guard(3, 60, 10);
    const QString balancer = QStringLiteral("ipv4:10.0.0.2:");
    const QString a = QStringLiteral("shop01"), b = QStringLiteral("shop02");

    // Each call uses a different port, but all count against one address because ports are
    // dropped.
    EXPECT_EQ(guard.Failed(balancer + "1", a), THqConnectGuard::TTurned::Nothing);
    EXPECT_EQ(guard.Failed(balancer + "2", QStringLiteral("SHOP01")), THqConnectGuard::TTurned::Nothing)
        << "user names compare without case";
    // The third failure within the window triggers the user lockout.
    EXPECT_EQ(guard.Failed(balancer + "3", a), THqConnectGuard::TTurned::User);
    EXPECT_EQ(guard.BlockedSeconds(balancer + "4", a), 60);
    EXPECT_EQ(guard.BlockedSeconds(balancer + "5", b), 0) << "another shop behind the same balancer";
    EXPECT_EQ(guard.BlockedSeconds(QStringLiteral("ipv4:10.0.0.9:1"), a), 0) << "the same user elsewhere";

    // The window runs from the last failure; a success forgets the user's failures.
    clock.AdvanceSeconds(59);
    // The 60 seconds run from the last failure, so 59 seconds later 1 second is left.
    EXPECT_EQ(guard.BlockedSeconds(balancer + "6", a), 1);
    clock.AdvanceSeconds(2);
    EXPECT_EQ(guard.BlockedSeconds(balancer + "7", a), 0);
    guard.Failed(balancer + "8", b);
    guard.Failed(balancer + "8", b);
    guard.Succeeded(balancer + "9", b);
    // The success cleared b's two failures, so this one is again the first.
    EXPECT_EQ(guard.Failed(balancer + "8", b), THqConnectGuard::TTurned::Nothing);
}

// A single address trying many user names is turned away once 10 failures fall within one window.
// Failures spread thinly over time never add up.
TEST(HqConnectGuard, GuessingAcrossUsersTurnsTheWholeAddressAwayForTheRestOfItsWindow) {
    TFakeClock clock;
    TScopedClock scoped(clock);
    // The arguments are the same as above: 3 failures per user, a 60-second window, and 10
    // failures per address.
    THqConnectGuard guard(3, 60, 10);
    const QString sprayer = QStringLiteral("ipv4:198.51.100.4:1");
    // A success of some user there does not wipe the address's count.
    for (int i = 1; i <= 9; ++i) {
        // Each user fails once, so no user lockout ever happens, but the address count keeps
        // growing.
        EXPECT_EQ(guard.Failed(sprayer, QStringLiteral("user%1").arg(i)), THqConnectGuard::TTurned::Nothing);
        // A success of another user at the same address leaves the address count unchanged.
        guard.Succeeded(sprayer, QStringLiteral("good"));
        // The failures happen at 0, 5 and so on up to 40 seconds; the loop ends at 45.
        clock.AdvanceSeconds(5);
    }
    // Nine failures do not block the address yet.
    EXPECT_EQ(guard.BlockedSeconds(sprayer, QStringLiteral("user10")), 0);
    EXPECT_EQ(guard.Failed(sprayer, QStringLiteral("user10")), THqConnectGuard::TTurned::Address);
    // 45 s of the window have gone.
    EXPECT_EQ(guard.BlockedSeconds(sprayer, QStringLiteral("anyone")), 15);
    // Only the failing address is blocked; its neighbour is not.
    EXPECT_EQ(guard.BlockedSeconds(QStringLiteral("ipv4:198.51.100.5:1"), QStringLiteral("anyone")), 0);
    // The address window started at the first failure (0 s) and ends at 60 s, so 15 seconds were
    // left.
    clock.AdvanceSeconds(16);
    EXPECT_EQ(guard.BlockedSeconds(sprayer, QStringLiteral("anyone")), 0);

    // A shop that keeps a wrong password adds a few failures a window: never the whole address.
    THqConnectGuard slow(3, 60, 10);
    // Three failures per 61 seconds means no 60-second window ever holds more than 3. That stays
    // under the limit of 10, even though 90 failures happen in total.
    for (int minute = 0; minute < 30; ++minute) {
        for (int i = 0; i < 3; ++i) slow.Failed(sprayer, QStringLiteral("misconfigured"));
        clock.AdvanceSeconds(61);
    }
    EXPECT_EQ(slow.BlockedSeconds(sprayer, QStringLiteral("other")), 0);
}

// Defaults are no trusted proxies, a connection age of 300000 ms with 60000 ms grace, 100 failures
// per address, and prepared statements on. Set values are read in seconds and passed on in
// milliseconds.
TEST(HqConfig, TheBalancerConnectionAgeAndPoolerSettings) {
    TempDir dir;
    const QString file = dir.File(QStringLiteral("nuvhq.ini"));
    // base ends inside [Database], so a line appended right after it belongs to that section.
    const QByteArray base = "[Database]\r\nDriver=PG\r\nDatabase=host=127.0.0.1 port=6432 dbname=hq\r\n";
    WriteFileBytes(file, base + "[Listen]\r\nPort=0\r\n");
    THqConfig c = THqConfig::Load(file);
    EXPECT_TRUE(c.TrustedProxies.isEmpty());
    EXPECT_TRUE(c.ServerOptions().TrustedProxies.isEmpty());
    EXPECT_EQ(c.ServerOptions().MaxConnectionAgeMs, 300000);
    EXPECT_EQ(c.ServerOptions().MaxConnectionAgeGraceMs, 60000);
    EXPECT_EQ(c.MaxFailedConnectsPerAddress, 100);
    EXPECT_TRUE(c.DatabaseParams().PreparedStatements);

    // PreparedStatements=0 sits before [Listen], so it is read from [Database].
    WriteFileBytes(file, base +
                             "PreparedStatements=0\r\n[Listen]\r\nPort=0\r\nTrustedProxies=10.0.0.2, "
                             "10.0.1.0/24\r\nMaxConnectionAgeSeconds=0\r\nMaxConnectionAgeGraceSeconds=5\r\n"
                             "[Auth]\r\nMaxFailedConnectsPerAddress=40\r\n");
    c = THqConfig::Load(file);
    EXPECT_EQ(c.ServerOptions().TrustedProxies,
              (QStringList{QStringLiteral("10.0.0.2"), QStringLiteral("10.0.1.0/24")}));
    // An age of 0 is accepted and passed through as 0 ms.
    EXPECT_EQ(c.ServerOptions().MaxConnectionAgeMs, 0);
    // 5 seconds of grace becomes 5000 ms in the server options.
    EXPECT_EQ(c.ServerOptions().MaxConnectionAgeGraceMs, 5000);
    EXPECT_EQ(c.MaxFailedConnectsPerAddress, 40);
    EXPECT_FALSE(c.DatabaseParams().PreparedStatements);

    // The bad proxy is named in the message, whether the problem is a host name or a prefix length
    // beyond 32.
    const struct {
        QByteArray Content;
        const char* Expected;
    } bad[] = {
        {"[Listen]\r\nPort=0\r\nTrustedProxies=10.0.0.2,balancer.local\r\n",
         "[Listen] TrustedProxies: \"balancer.local\" is no address"},
        {"[Listen]\r\nPort=0\r\nTrustedProxies=10.0.0.0/40\r\n", "\"10.0.0.0/40\" is no address"},
        {"[Listen]\r\nPort=0\r\nMaxConnectionAgeSeconds=-1\r\n", "[Listen] MaxConnectionAgeSeconds must be"},
        {"PreparedStatements=2\r\n[Listen]\r\nPort=0\r\n", "[Database] PreparedStatements must be"},
    };
    // Each bad case is appended to the valid [Database] base, so only the added key can cause the
    // refusal.
    for (const auto& b : bad) {
        WriteFileBytes(file, base + b.Content);
        try {
            THqConfig::Load(file);
            ADD_FAILURE() << b.Expected << ": accepted";
        } catch (const ENuvException& e) {
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(b.Expected))) << e.Message().toStdString();
        }
    }
}

}  // namespace
}  // namespace nuv::hq
