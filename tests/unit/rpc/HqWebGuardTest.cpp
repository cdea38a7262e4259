// The fleet page's login guard on a fake clock: failures counted per user and address, the rates of
// password hashing, and the memory of who logged in lately; and the listener's bounds as settings.
#include "FakeClock.h"
#include "TestSupport.h"
#include "hq/HqConfigUnt.h"
#include "hq/HqWebGuardUnt.h"
#include "util/NuvClock.h"
#include "util/NuvException.h"

#include <gtest/gtest.h>

namespace nuv::hq {
namespace {

using TVerdict = THqWebLoginGuard::TVerdict;

const QString kBoss = QStringLiteral("boss");
const QString kOps = QStringLiteral("ops");
const QString kOffice = QStringLiteral("10.0.0.5");
const QString kStranger = QStringLiteral("203.0.113.9");

TVerdict Admit(THqWebLoginGuard& aGuard, const QString& aUser, const QString& aAddress) {
    int retry = -1;
    const TVerdict verdict = aGuard.Admit(aUser, aAddress, retry);
    EXPECT_EQ(retry > 0, verdict != TVerdict::Check);
    return verdict;
}

// Failures of one user from one address; each is admitted first, as the listener does.
void Fail(THqWebLoginGuard& aGuard, const QString& aUser, const QString& aAddress, int aTimes) {
    for (int i = 0; i < aTimes; ++i) {
        ASSERT_EQ(Admit(aGuard, aUser, aAddress), TVerdict::Check) << i;
        aGuard.Failed(aUser, aAddress);
    }
}

THqWebGuardOptions Unhurried() {
    THqWebGuardOptions o;
    o.AddressBurst = 1000;
    o.GlobalBurst = 1000;
    return o;
}

TEST(HqWebGuard, AGuesserLocksOutOnlyItsOwnUserAndAddress) {
    TFakeClock clock;
    TScopedClock scoped(clock);
    THqWebLoginGuard guard(Unhurried());
    Fail(guard, kBoss, kStranger, 9);
    EXPECT_EQ(Admit(guard, kBoss, kStranger), TVerdict::Check);
    EXPECT_TRUE(guard.Failed(kBoss, kStranger));
    EXPECT_EQ(Admit(guard, kBoss, kStranger), TVerdict::LockedOut);
    // The same name in other letters is the same user.
    EXPECT_EQ(Admit(guard, QStringLiteral("BOSS"), kStranger), TVerdict::LockedOut);
    // The operator from the office, and another user from the guesser's address, are still heard.
    EXPECT_EQ(Admit(guard, kBoss, kOffice), TVerdict::Check);
    EXPECT_EQ(Admit(guard, kOps, kStranger), TVerdict::Check);

    int retry = 0;
    guard.Admit(kBoss, kStranger, retry);
    EXPECT_GT(retry, 55);
    EXPECT_LE(retry, 60);
    clock.AdvanceSeconds(61);
    EXPECT_EQ(Admit(guard, kBoss, kStranger), TVerdict::Check);
    // Failures far apart never add up to a lockout; a success forgets them.
    Fail(guard, kOps, kOffice, 9);
    guard.Succeeded(kOps, kOffice, true);
    Fail(guard, kOps, kOffice, 9);
    EXPECT_EQ(Admit(guard, kOps, kOffice), TVerdict::Check);
    clock.AdvanceSeconds(61);
    Fail(guard, kOps, kOffice, 9);
    EXPECT_EQ(Admit(guard, kOps, kOffice), TVerdict::Check);
}

TEST(HqWebGuard, HashingIsHeldToARatePerAddressAndInAll) {
    TFakeClock clock;
    TScopedClock scoped(clock);
    THqWebGuardOptions o;
    o.AddressBurst = 3;
    o.AddressRefillMs = 2000;
    o.GlobalBurst = 5;
    o.GlobalRefillMs = 60000;
    THqWebLoginGuard guard(o);
    // A spray of names from one address: three hashings, then refused without one.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Admit(guard, QStringLiteral("u%1").arg(i), kStranger), TVerdict::Check) << i;
    EXPECT_EQ(Admit(guard, QStringLiteral("u3"), kStranger), TVerdict::Busy);
    clock.AdvanceMs(1999);
    EXPECT_EQ(Admit(guard, QStringLiteral("u4"), kStranger), TVerdict::Busy);
    clock.AdvanceMs(1);
    EXPECT_EQ(Admit(guard, QStringLiteral("u5"), kStranger), TVerdict::Check);
    // Other addresses share what is left of the global rate: 5 - 4 taken so far.
    EXPECT_EQ(Admit(guard, kBoss, QStringLiteral("198.51.100.1")), TVerdict::Check);
    EXPECT_EQ(Admit(guard, kBoss, QStringLiteral("198.51.100.2")), TVerdict::Busy);

    // A user who logged in from an address before is not held to the rates...
    guard.Succeeded(kBoss, kOffice, true);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(Admit(guard, kBoss, kOffice), TVerdict::Check) << i;
        guard.Failed(kBoss, kOffice);
    }
    // ...but its failures still lock it out.
    EXPECT_EQ(Admit(guard, kBoss, kOffice), TVerdict::Check);
    guard.Failed(kBoss, kOffice);
    EXPECT_EQ(Admit(guard, kBoss, kOffice), TVerdict::LockedOut);
    // A user who may not see the page earns nothing by logging in.
    clock.AdvanceSeconds(120);
    guard.Succeeded(kOps, kStranger, false);
    EXPECT_FALSE(guard.KnownAddress(kStranger));
    for (int i = 0; i < 3; ++i) Admit(guard, kOps, kStranger);
    EXPECT_EQ(Admit(guard, kOps, kStranger), TVerdict::Busy);
}

TEST(HqWebGuard, RemembersTheOperatorsAddressesForADayAndStaysBounded) {
    TFakeClock clock;
    TScopedClock scoped(clock);
    THqWebGuardOptions o = Unhurried();
    o.GlobalBurst = 1000000;
    THqWebLoginGuard guard(o);
    EXPECT_FALSE(guard.KnownAddress(kOffice));
    guard.Succeeded(kBoss, kOffice, true);
    EXPECT_TRUE(guard.KnownAddress(kOffice));
    clock.AdvanceHours(23);
    EXPECT_TRUE(guard.KnownAddress(kOffice));
    clock.AdvanceHours(2);
    EXPECT_FALSE(guard.KnownAddress(kOffice));

    // Guesses from ever new addresses and names keep at most the bound of each kind.
    for (int i = 0; i < 2 * THqWebLoginGuard::kMaxEntries; ++i) {
        const QString address = QStringLiteral("10.%1.%2.%3").arg(i >> 16).arg((i >> 8) & 255).arg(i & 255);
        if (Admit(guard, QStringLiteral("user%1").arg(i), address) == TVerdict::Check)
            guard.Failed(QStringLiteral("user%1").arg(i), address);
        if (i % 1000 == 0) clock.AdvanceMs(10);
    }
    // Failures and address rates near the bound, and the one operator pair.
    EXPECT_LE(guard.Entries(), 2 * THqWebLoginGuard::kMaxEntries + 1);
    EXPECT_GE(guard.Entries(), 2 * (THqWebLoginGuard::kMaxEntries - THqWebLoginGuard::kMaxEntries / 10));
}

TEST(HqWebConfig, TheConnectionBoundsAreSettings) {
    test::TempDir dir;
    const QString file = dir.File(QStringLiteral("nuvhq.ini"));
    const QByteArray base =
        "[Database]\r\nDriver=SQLITE\r\nDatabase=hq.db\r\n[Listen]\r\nPort=0\r\n[Web]\r\nPort=0\r\n";
    test::WriteFileBytes(file, base);
    THqWebOptions o = THqConfig::Load(file).WebOptions();
    EXPECT_EQ(o.MaxConnections, 256);
    EXPECT_EQ(o.MaxConnectionsPerAddress, 16);
    test::WriteFileBytes(file, base + "MaxConnections=40\r\nConnectionsPerAddress=4\r\n");
    o = THqConfig::Load(file).WebOptions();
    EXPECT_EQ(o.MaxConnections, 40);
    EXPECT_EQ(o.MaxConnectionsPerAddress, 4);
    for (const QByteArray& bad :
         {QByteArray("MaxConnections=0"), QByteArray("MaxConnections=40\r\nConnectionsPerAddress=41")}) {
        test::WriteFileBytes(file, base + bad + "\r\n");
        EXPECT_THROW(THqConfig::Load(file), ENuvException) << bad.constData();
    }
}

}  // namespace
}  // namespace nuv::hq
