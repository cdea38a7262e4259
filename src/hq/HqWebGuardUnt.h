// Who may cost the fleet page's listener a password hashing, and who is turned away: failed logins are
// counted per user and address (a guesser locks out only what it guesses from where it guesses), the
// hashing of passwords not seen lately is held to a rate per address and in all, and the addresses and
// users that logged in lately are remembered so the operator keeps a way in while others are refused.
// Ticks come from the injectable clock. Every map is bounded. Any thread.
#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace nuv::hq {

// A token bucket on the injectable clock: Capacity tokens at most, one more every RefillMs.
class THqTokenBucket {
  public:
    THqTokenBucket(int aCapacity, std::uint32_t aRefillMs, std::uint32_t aNow);
    // Takes a token when there is one.
    bool Take(std::uint32_t aNow);
    // Whether it is full again (nothing to remember about it).
    bool Full(std::uint32_t aNow);

  private:
    void Refill(std::uint32_t aNow);

    int FCapacity;
    std::uint32_t FRefillMs;
    int FTokens;
    std::uint32_t FLast;
};

struct THqWebGuardOptions {
    // Failed logins of one user from one address within the window lock that pair out for the window.
    int MaxFailures = 10;
    int WindowSeconds = 60;
    // Password hashings for logins not verified lately: per address, and for all addresses together.
    int AddressBurst = 5;
    std::uint32_t AddressRefillMs = 2000;
    int GlobalBurst = 10;
    std::uint32_t GlobalRefillMs = 500;
    // How long a successful login makes its address and its user-and-address pair known.
    int KnownSeconds = 24 * 3600;
};

class THqWebLoginGuard {
  public:
    static constexpr int kMaxEntries = 10000;

    enum class TVerdict {
        // Hash the password.
        Check,
        // Too many failures of this user from this address: refused without hashing.
        LockedOut,
        // Too many logins being checked just now: refused without hashing, nothing counted.
        Busy,
    };

    explicit THqWebLoginGuard(THqWebGuardOptions aOptions = {});

    // Whether a login of aUser from aAddress may be checked now; with LockedOut or Busy, the seconds
    // to wait in aRetrySeconds. A pair that logged in before is not held to the hashing rates (the
    // lockout still bounds its failures), so a flood from elsewhere does not keep the operator out.
    TVerdict Admit(const QString& aUser, const QString& aAddress, int& aRetrySeconds);
    // Counts a failure; true when it is the one that locks the pair out.
    bool Failed(const QString& aUser, const QString& aAddress);
    // Forgets the pair's failures; with aOperator (a user who may see the page) remembers the pair and
    // its address as the operator's.
    void Succeeded(const QString& aUser, const QString& aAddress, bool aOperator);
    // Whether someone logged in from the address lately.
    bool KnownAddress(const QString& aAddress);

    int Entries() const;

  private:
    using TPair = std::pair<QString, QString>;
    struct TFailures {
        int Count = 0;
        std::uint32_t Last = 0;
    };
    static TPair Key(const QString& aUser, const QString& aAddress);
    // Makes room for one more entry in aMap: drops what no longer matters, then the stalest.
    template <typename TMap, typename TStale, typename TAge>
    static void MakeRoom(TMap& aMap, TStale aStale, TAge aAge);

    THqWebGuardOptions FOptions;
    std::uint32_t FWindowMs;
    std::uint32_t FKnownMs;
    // Guards every map below and FGlobal.
    mutable std::mutex FLock;
    std::map<TPair, TFailures> FFailures;
    std::map<QString, THqTokenBucket> FBuckets;
    THqTokenBucket FGlobal;
    std::map<TPair, std::uint32_t> FKnownPairs;
    std::map<QString, std::uint32_t> FKnownAddresses;
};

}  // namespace nuv::hq
