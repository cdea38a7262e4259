/*
 * Implements the login guard: token buckets that refill by whole periods on the tick clock, and a
 * guard that checks failure counts, then remembered operator pairs, then the buckets. Admit is
 * called before a password is hashed, and the caller then reports the outcome with Failed or
 * Succeeded; those calls fill the failure and known maps that later Admit calls read. Each
 * insertion into a map goes through MakeRoom first, so no map grows past kMaxEntries. Elapsed
 * times are unsigned differences of ticks, so they stay right across a wrap of the 32-bit tick
 * count.
 */
#include "hq/HqWebGuardUnt.h"

#include "util/NuvClock.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <vector>

namespace nuv::hq {

// Capacity and refill period are clamped to at least 1, so Refill never divides by zero. The
// bucket starts full.
THqTokenBucket::THqTokenBucket(int aCapacity, std::uint32_t aRefillMs, std::uint32_t aNow)
    : FCapacity(std::max(1, aCapacity)),
      FRefillMs(std::max<std::uint32_t>(1, aRefillMs)),
      FTokens(FCapacity),
      FLast(aNow) {}

// Only whole periods count. For example, with capacity 5, period 2000, 1 token and FLast 0, a call
// at 4500 earns 2 tokens. Since 2 is less than the 4 missing, tokens become 3 and FLast becomes
// 4000, so the extra 500 ms carries over. With 3 tokens instead, the 2 earned tokens fill the
// bucket and FLast jumps to 4500.
void THqTokenBucket::Refill(std::uint32_t aNow) {
    const std::uint32_t elapsed = aNow - FLast;
    const std::uint32_t earned = elapsed / FRefillMs;
    if (earned == 0) return;
    if (earned >= static_cast<std::uint32_t>(FCapacity - FTokens)) {
        FTokens = FCapacity;
        FLast = aNow;
    } else {
        FTokens += static_cast<int>(earned);
        // The part of a refill period already waited counts towards the next token.
        FLast += earned * FRefillMs;
    }
}

bool THqTokenBucket::Take(std::uint32_t aNow) {
    Refill(aNow);
    if (FTokens == 0) return false;
    // While the bucket is full no period is being counted, so the wait for the first token back
    // starts at this take and not at an older FLast.
    if (FTokens == FCapacity) FLast = aNow;
    --FTokens;
    return true;
}

// Used by MakeRoom as the staleness test for address buckets. A full bucket behaves the same as a
// freshly made one.
bool THqTokenBucket::Full(std::uint32_t aNow) {
    Refill(aNow);
    return FTokens == FCapacity;
}

THqWebLoginGuard::THqWebLoginGuard(THqWebGuardOptions aOptions)
    : FOptions(aOptions),
      FWindowMs(static_cast<std::uint32_t>(std::max(1, aOptions.WindowSeconds)) * 1000u),
      FKnownMs(static_cast<std::uint32_t>(std::max(1, aOptions.KnownSeconds)) * 1000u),
      FGlobal(aOptions.GlobalBurst, aOptions.GlobalRefillMs, Clock().Ticks()) {}

THqWebLoginGuard::TPair THqWebLoginGuard::Key(const QString& aUser, const QString& aAddress) {
    // User names compare case-insensitively; what a client sends is bounded before it is kept.
    return {aUser.left(128).toLower(), aAddress.left(64)};
}

// This is a no-op below kMaxEntries. Otherwise it first erases entries aStale marks. If more than
// 9000 remain, it finds the drop-th largest age with nth_element and erases up to drop entries at
// or above it. Ties are cut off once drop entries have gone. For example, 10000 live entries give
// keep 9000 and drop 1000. Callers run this only before inserting a new key, so a map holds at
// most kMaxEntries.
template <typename TMap, typename TStale, typename TAge>
void THqWebLoginGuard::MakeRoom(TMap& aMap, TStale aStale, TAge aAge) {
    if (static_cast<int>(aMap.size()) < kMaxEntries) return;
    for (auto it = aMap.begin(); it != aMap.end();) it = aStale(it->second) ? aMap.erase(it) : std::next(it);
    // Still full: the stalest tenth goes at once, so that a flood of new entries costs one pass per
    // tenth of the bound rather than one per entry.
    const std::size_t keep = static_cast<std::size_t>(kMaxEntries - kMaxEntries / 10);
    if (aMap.size() <= keep) return;
    std::vector<std::uint32_t> ages;
    ages.reserve(aMap.size());
    for (const auto& entry : aMap) ages.push_back(aAge(entry.second));
    const std::size_t drop = aMap.size() - keep;
    std::nth_element(ages.begin(), ages.begin() + static_cast<std::ptrdiff_t>(drop - 1), ages.end(),
                     std::greater<>());
    const std::uint32_t threshold = ages[drop - 1];
    std::size_t dropped = 0;
    for (auto it = aMap.begin(); it != aMap.end() && dropped < drop;) {
        if (aAge(it->second) >= threshold) {
            it = aMap.erase(it);
            ++dropped;
        } else {
            ++it;
        }
    }
}

// The checks run in order: lockout, known pair, address bucket, then global bucket. Only Check
// asks the caller to hash the password.
THqWebLoginGuard::TVerdict THqWebLoginGuard::Admit(const QString& aUser, const QString& aAddress,
                                                   int& aRetrySeconds) {
    aRetrySeconds = 0;
    const TPair key = Key(aUser, aAddress);
    const std::uint32_t now = Clock().Ticks();
    std::lock_guard<std::mutex> guard(FLock);
    if (const auto it = FFailures.find(key); it != FFailures.end()) {
        const std::uint32_t since = now - it->second.Last;
        // A record whose last failure is older than the window is erased, and the pair starts
        // afresh.
        if (since > FWindowMs) {
            FFailures.erase(it);
        } else if (it->second.Count >= FOptions.MaxFailures) {
            // The wait is rounded up to whole seconds. For example, with a 60000 ms window and
            // 12500 ms since the last failure, (47500 + 999) / 1000 gives 48.
            aRetrySeconds = static_cast<int>((FWindowMs - since + 999) / 1000);
            return TVerdict::LockedOut;
        }
    }
    if (const auto it = FKnownPairs.find(key); it != FKnownPairs.end()) {
        if (now - it->second <= FKnownMs) return TVerdict::Check;
        FKnownPairs.erase(it);
    }
    auto bucket = FBuckets.find(key.second);
    if (bucket == FBuckets.end()) {
        // Every bucket's age is 0, so when none is full the threshold is 0, and the first tenth in
        // address order is erased.
        MakeRoom(
            FBuckets, [&](THqTokenBucket& aBucket) { return aBucket.Full(now); },
            [](const THqTokenBucket&) { return 0u; });
        bucket =
            FBuckets.emplace(key.second, THqTokenBucket(FOptions.AddressBurst, FOptions.AddressRefillMs, now))
                .first;
    }
    aRetrySeconds = 1;
    // The address's own rate first, so that one address cannot spend what the others have.
    if (!bucket->second.Take(now)) {
        // One refill period rounded up. With the defaults, (2000 + 999) / 1000 gives 2 seconds. A
        // refusal by the global bucket leaves the 1 set above.
        aRetrySeconds = static_cast<int>((FOptions.AddressRefillMs + 999) / 1000);
        return TVerdict::Busy;
    }
    if (!FGlobal.Take(now)) return TVerdict::Busy;
    aRetrySeconds = 0;
    return TVerdict::Check;
}

// A count whose window has expired restarts at 1. The result is true only when the count equals
// MaxFailures exactly, so the lockout is reported once.
bool THqWebLoginGuard::Failed(const QString& aUser, const QString& aAddress) {
    const TPair key = Key(aUser, aAddress);
    const std::uint32_t now = Clock().Ticks();
    std::lock_guard<std::mutex> guard(FLock);
    auto it = FFailures.find(key);
    if (it == FFailures.end()) {
        MakeRoom(
            FFailures, [&](const TFailures& aEntry) { return now - aEntry.Last > FWindowMs; },
            [&](const TFailures& aEntry) { return now - aEntry.Last; });
        it = FFailures.emplace(key, TFailures{}).first;
    } else if (now - it->second.Last > FWindowMs) {
        it->second.Count = 0;
    }
    ++it->second.Count;
    it->second.Last = now;
    return it->second.Count == FOptions.MaxFailures;
}

// Any success clears the pair's failures. Only an operator login is remembered, both as a pair and
// as an address, each stamped with now.
void THqWebLoginGuard::Succeeded(const QString& aUser, const QString& aAddress, bool aOperator) {
    const TPair key = Key(aUser, aAddress);
    const std::uint32_t now = Clock().Ticks();
    std::lock_guard<std::mutex> guard(FLock);
    FFailures.erase(key);
    if (!aOperator) return;
    const auto stale = [&](std::uint32_t aAt) { return now - aAt > FKnownMs; };
    const auto age = [&](std::uint32_t aAt) { return now - aAt; };
    if (FKnownPairs.find(key) == FKnownPairs.end()) MakeRoom(FKnownPairs, stale, age);
    FKnownPairs[key] = now;
    if (FKnownAddresses.find(key.second) == FKnownAddresses.end()) MakeRoom(FKnownAddresses, stale, age);
    FKnownAddresses[key.second] = now;
}

bool THqWebLoginGuard::KnownAddress(const QString& aAddress) {
    // The address is truncated the same way Key does it, so the lookup matches what Succeeded
    // stored. An expired entry is erased here.
    const QString address = aAddress.left(64);
    const std::uint32_t now = Clock().Ticks();
    std::lock_guard<std::mutex> guard(FLock);
    const auto it = FKnownAddresses.find(address);
    if (it == FKnownAddresses.end()) return false;
    if (now - it->second <= FKnownMs) return true;
    FKnownAddresses.erase(it);
    return false;
}

// Counts the entries in the four maps. The global bucket is not counted.
int THqWebLoginGuard::Entries() const {
    std::lock_guard<std::mutex> guard(FLock);
    return static_cast<int>(FFailures.size() + FBuckets.size() + FKnownPairs.size() + FKnownAddresses.size());
}

}  // namespace nuv::hq
