/*
 * Keeps the server's sessions in a cache keyed by the SHA-256 digest of their ids, and guards
 * logins against repeated failures and repeated password hashing. THqSessions holds each entry
 * once in FSessions and links its digest into two recency lists: FByUse for all sessions and one
 * list per owner in FByOwner. Expiry and the per-owner bound therefore look only at list fronts.
 * Each method named ...Locked expects its caller to hold FLock. With a store, Create and Find call
 * it outside the lock and then reconcile the cache under it.
 */
#include "hq/HqSessionsUnt.h"

#include "util/NuvClock.h"
#include "util/NuvException.h"
#include "util/NuvLoggerUnt.h"

#include <QByteArray>

#include <QCryptographicHash>

#include <openssl/rand.h>

#include <algorithm>

namespace nuv::hq {

// Idle minutes of zero or less become one minute (60000 ms), a per-owner bound below 1 becomes 1,
// and negative cache seconds become 0, which leaves a cached entry fresh only within the tick it
// was confirmed.
THqSessions::THqSessions(int aIdleMinutes, int aMaxPerComputer, THqSessionStore* aStore, int aCacheSeconds)
    : FIdleMs(static_cast<std::uint32_t>(aIdleMinutes > 0 ? aIdleMinutes : 1) * 60000u),
      FMaxPerOwner(static_cast<std::size_t>(std::max(1, aMaxPerComputer))),
      FStore(aStore),
      FCacheMs(static_cast<std::uint32_t>(std::max(0, aCacheSeconds)) * 1000u) {}

QString THqSessions::Digest(const QString& aId) {
    // Gives 64 lowercase hex characters; the same id always hashes to the same key, here and in
    // the store.
    return QString::fromLatin1(QCryptographicHash::hash(aId.toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool THqSessions::Expired(const TEntry& aEntry) const {
    // A session idle exactly FIdleMs still lives; only a longer gap expires it.
    return TicksSince(aEntry.LastUsed) > FIdleMs;
}

QString THqSessions::OwnerOf(const rpc::TRpcSession& aSession) {
    // User names are lowercased, so "Alice" and "alice" on installation X share the owner
    // "alice\nX" and one bound; the newline keeps user and installation apart.
    return aSession.UserName.toLower() + QLatin1Char('\n') + aSession.InstallationID;
}

// The entry carries its own iterators into both lists, so removal takes constant time. An owner's
// list is dropped once empty, which also ends Create's bound loop when find no longer finds it.
void THqSessions::EraseLocked(std::unordered_map<QString, TEntry>::iterator aIt) {
    FByUse.erase(aIt->second.InAll);
    const auto owner = FByOwner.find(aIt->second.Owner);
    if (owner != FByOwner.end()) {
        owner->second.erase(aIt->second.InOwner);
        if (owner->second.empty()) FByOwner.erase(owner);
    }
    // Erased last because the steps above still read Owner and the iterators from the entry.
    FSessions.erase(aIt);
}

// A digest not in the cache is ignored, so Remove and the store's list of ended sessions may name
// sessions this instance never held.
void THqSessions::EraseLocked(const QString& aDigest) {
    const auto it = FSessions.find(aDigest);
    if (it != FSessions.end()) EraseLocked(it);
}

int THqSessions::ExpireLocked() {
    int dropped = 0;
    // FByUse runs from least to most recently used, so the first live session ends the scan: every
    // session behind it was used later.
    while (!FByUse.empty()) {
        const auto it = FSessions.find(FByUse.front());
        if (!Expired(it->second)) break;
        EraseLocked(it);
        ++dropped;
    }
    return dropped;
}

// splice moves the list node itself, so InAll and InOwner stay valid and now point at the back of
// each list.
void THqSessions::UsedLocked(TEntry& aEntry, std::uint32_t aNow) {
    aEntry.LastUsed = aNow;
    FByUse.splice(FByUse.end(), FByUse, aEntry.InAll);
    // The owner's list exists while any of its entries does, since EraseLocked drops it only once
    // empty.
    TUseList& own = FByOwner[aEntry.Owner];
    own.splice(own.end(), own, aEntry.InOwner);
}

THqSessions::TEntry& THqSessions::KeepLocked(const QString& aDigest, const rpc::TRpcSession& aSession,
                                             std::uint32_t aNow) {
    const auto it = FSessions.find(aDigest);
    // A cached entry is only refreshed: its Session stays as first cached, and aSession is not
    // used.
    if (it != FSessions.end()) {
        it->second.Checked = aNow;
        UsedLocked(it->second, aNow);
        return it->second;
    }
    const QString owner = OwnerOf(aSession);
    TUseList& own = FByOwner[owner];
    // The digest goes to the back of both lists as the most recent use; LastUsed and Checked both
    // start at aNow.
    TEntry entry{
        aSession, aNow, aNow, owner, FByUse.insert(FByUse.end(), aDigest), own.insert(own.end(), aDigest)};
    // The id is the caller's: the cache keeps the digest only.
    entry.Session.Id.clear();
    return FSessions.emplace(aDigest, std::move(entry)).first->second;
}

QString THqSessions::Create(rpc::TRpcSession aSession) {
    // 16 random bytes give a 32-character hex id. RAND_bytes returns 1 only on success, and any
    // other result raises before anything is stored.
    QByteArray raw(16, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size())) != 1)
        throw ENuvException(QStringLiteral("the system's random source failed"));
    const QString id = QString::fromLatin1(raw.toHex());
    const QString digest = Digest(id);
    const QString owner = OwnerOf(aSession);
    // The store decides which of the owner's sessions make room (it knows those of every instance).
    std::vector<QString> ended;
    // The store is called before FLock is taken, so other threads' lookups do not wait on the
    // database. It returns the digests of the sessions it ended to make room, which are dropped
    // here as well.
    if (FStore) ended = FStore->Add(digest, owner, aSession, static_cast<int>(FMaxPerOwner));
    std::lock_guard<std::mutex> guard(FLock);
    // Sessions of clients that went away without a word go here rather than by a timer.
    ExpireLocked();
    for (const QString& d : ended) EraseLocked(d);
    // One user on one computer holds a bounded number: the least recently used of them makes room.
    if (!FStore)
        for (auto mine = FByOwner.find(owner); mine != FByOwner.end() && mine->second.size() >= FMaxPerOwner;
             mine = FByOwner.find(owner))
            EraseLocked(FSessions.find(mine->second.front()));
    // Added under the same lock as the eviction, so no other Create of this owner can come in
    // between.
    KeepLocked(digest, aSession, Clock().Ticks());
    // Only the caller receives the raw id; the cache keeps just its digest.
    return id;
}

bool THqSessions::AddressMatches(const rpc::TRpcSession& aSession, const QString& aPeer) const {
    // Ports are stripped first, so a reconnect from the same host on a new port still matches; a
    // mismatch is logged with both peers' texts.
    if (THqConnectGuard::AddressOf(aSession.Peer) == THqConnectGuard::AddressOf(aPeer)) return true;
    LogError(QStringLiteral("refused a session of %1 (user \"%2\", shop %3) presented from %4")
                 .arg(LogClientText(aSession.Peer), LogClientText(aSession.UserName, 60), aSession.ShopID,
                      LogClientText(aPeer)));
    return false;
}

THqSessions::TCached THqSessions::FindCached(const QString& aId, const QString& aPeer,
                                             rpc::TRpcSession& aOut) {
    // An empty id is refused without hashing or locking.
    if (aId.isEmpty()) return TCached::Refused;
    const QString digest = Digest(aId);
    rpc::TRpcSession found;
    {
        std::lock_guard<std::mutex> guard(FLock);
        const auto it = FSessions.find(digest);
        const std::uint32_t now = Clock().Ticks();
        // With a store, an entry confirmed more than FCacheMs ago goes back to the store: with the
        // default 5 s, an entry checked 6000 ms ago yields AskStore. Without a store, an entry
        // missing from the cache is simply unknown.
        if (it == FSessions.end() || (FStore && now - it->second.Checked > FCacheMs)) {
            if (FStore) return TCached::AskStore;
            return TCached::Refused;
        }
        // Without a store the cache is the only record, so an expired entry is erased and refused;
        // with a store it is left for the store to judge.
        if (Expired(it->second)) {
            // Another instance may have served it meanwhile.
            if (FStore) return TCached::AskStore;
            EraseLocked(it);
            return TCached::Refused;
        }
        UsedLocked(it->second, now);
        found = it->second.Session;
    }
    // The address check runs after the lock is released, so its logging happens without FLock
    // held.
    if (!AddressMatches(found, aPeer)) return TCached::Refused;
    // Entries keep no id, so the caller's id is put back into the copy handed out.
    found.Id = aId;
    aOut = std::move(found);
    return TCached::Found;
}

bool THqSessions::Find(const QString& aId, rpc::TRpcSession& aOut) {
    if (aId.isEmpty()) return false;
    const QString digest = Digest(aId);
    bool cached = false;
    rpc::TRpcSession known;
    {
        std::lock_guard<std::mutex> guard(FLock);
        const auto it = FSessions.find(digest);
        const std::uint32_t now = Clock().Ticks();
        if (it != FSessions.end()) {
            cached = true;
            known = it->second.Session;
            // Without a store every cached entry counts as fresh; with one, only within FCacheMs
            // of the store's last confirmation.
            const bool fresh = !FStore || now - it->second.Checked <= FCacheMs;
            if (!Expired(it->second) && fresh) {
                UsedLocked(it->second, now);
                aOut = it->second.Session;
                aOut.Id = aId;
                return true;
            }
            // Without a store a stale or expired entry is final: it is dropped and refused.
            if (!FStore) {
                EraseLocked(it);
                return false;
            }
        }
    }
    if (!FStore) return false;
    rpc::TRpcSession stored;
    bool live = false;
    try {
        // FLock is not held during this call; the second argument is true when the cache had no
        // entry for the digest.
        live = FStore->Use(digest, !cached, stored);
    } catch (const std::exception&) {
        // A database outage ends no session: the cached one goes on until the store answers again.
        std::lock_guard<std::mutex> guard(FLock);
        const auto it = FSessions.find(digest);
        // With nothing cached there is no session to fall back on, so the store's exception
        // propagates to the caller.
        if (it == FSessions.end()) throw;
        UsedLocked(it->second, Clock().Ticks());
        aOut = it->second.Session;
        aOut.Id = aId;
        return true;
    }
    std::lock_guard<std::mutex> guard(FLock);
    if (!live) {
        // The store no longer knows the session, so the cached copy goes too; a digest already
        // gone is ignored.
        EraseLocked(digest);
        return false;
    }
    // A cached entry keeps its earlier copy, otherwise the store's copy is used. If the entry
    // still exists it is only refreshed; if another thread erased it meanwhile, it is added anew.
    TEntry& entry = KeepLocked(digest, cached ? known : stored, Clock().Ticks());
    aOut = entry.Session;
    aOut.Id = aId;
    return true;
}

bool THqSessions::Find(const QString& aId, const QString& aPeer, rpc::TRpcSession& aOut) {
    rpc::TRpcSession found;
    // Lookup and idle refresh happen before the address check, so a call from the wrong address
    // still counts as a use.
    if (!Find(aId, found)) return false;
    if (!AddressMatches(found, aPeer)) return false;
    aOut = std::move(found);
    return true;
}

void THqSessions::Remove(const QString& aId) {
    // The cache forgets the session before the store is asked, so even when the store throws, this
    // instance no longer serves it.
    const QString digest = Digest(aId);
    {
        std::lock_guard<std::mutex> guard(FLock);
        EraseLocked(digest);
    }
    if (FStore) FStore->Remove(digest);
}

int THqSessions::Expire() {
    std::lock_guard<std::mutex> guard(FLock);
    return ExpireLocked();
}

int THqSessions::Count() const {
    std::lock_guard<std::mutex> guard(FLock);
    // The expired ones are at the front of the use order.
    int expired = 0;
    // Stops at the first live entry, since FByUse is ordered by last use; the result is the size
    // minus that expired prefix.
    for (const QString& id : FByUse) {
        if (!Expired(FSessions.at(id))) break;
        ++expired;
    }
    return static_cast<int>(FSessions.size()) - expired;
}

std::map<QString, int> THqSessions::ShopCounts(std::uint32_t aUsedWithinMs) const {
    std::lock_guard<std::mutex> guard(FLock);
    std::map<QString, int> out;
    const std::uint32_t now = Clock().Ticks();
    // A full scan under the lock. The default window of UINT32_MAX admits every live session,
    // because now - LastUsed never exceeds it.
    for (const auto& [id, entry] : FSessions)
        if (!entry.Session.ShopID.isEmpty() && !Expired(entry) && now - entry.LastUsed <= aUsedWithinMs)
            ++out[entry.Session.ShopID];
    return out;
}

std::vector<THqSessions::TShopSession> THqSessions::ShopSessions(const QString& aShopID) const {
    std::lock_guard<std::mutex> guard(FLock);
    std::vector<TShopSession> out;
    const std::uint32_t now = Clock().Ticks();
    for (const auto& [id, entry] : FSessions)
        if (!Expired(entry) && entry.Session.ShopID.compare(aShopID, Qt::CaseInsensitive) == 0) {
            // Unsigned tick difference: last used at 1000 with now at 4500 gives an IdleMs of
            // 3500.
            TShopSession s{entry.Session, now - entry.LastUsed};
            out.push_back(std::move(s));
        }
    return out;
}

// Both limits become at least 1, and the window at least one second, held in milliseconds.
THqConnectGuard::THqConnectGuard(int aMaxFailures, int aWindowSeconds, int aMaxAddressFailures)
    : FMaxFailures(std::max(1, aMaxFailures)),
      FMaxAddressFailures(std::max(1, aMaxAddressFailures)),
      FWindowMs(static_cast<std::uint32_t>(std::max(1, aWindowSeconds)) * 1000u) {}

QString THqConnectGuard::AddressOf(const QString& aPeer) {
    // "ipv4:1.2.3.4:port", "ipv6:[::1]:port", "unix:..."; the port changes with every connection.
    QString text = aPeer;
    // Only ipv4 and ipv6 peers are parsed; any other peer text, such as a unix socket, is kept
    // whole but cut to 200 characters.
    const qsizetype scheme = text.indexOf(QLatin1Char(':'));
    if (scheme > 0 && (text.startsWith(QLatin1String("ipv4:")) || text.startsWith(QLatin1String("ipv6:"))))
        text = text.mid(scheme + 1);
    else
        return text.left(200);
    // For "ipv6:[::1]:5123" the rest is "[::1]:5123", and the address keeps its brackets as
    // "[::1]"; an unclosed bracket falls back to the whole text.
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        return close > 0 ? text.left(close + 1) : text.left(200);
    }
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    return (colon > 0 ? text.left(colon) : text).left(200);
}

QString THqConnectGuard::UserKey(const QString& aAddress, const QString& aUser) {
    // User names compare case-insensitively; a long one is cut as the log cuts it.
    return aAddress + QLatin1Char('\n') + aUser.left(100).toLower();
}

void THqConnectGuard::PruneLocked(std::map<QString, TEntry>& aEntries, std::uint32_t aNow,
                                  std::uint32_t aWindowMs) {
    // First drops every entry whose window has passed since its Last.
    for (auto it = aEntries.begin(); it != aEntries.end();)
        it = aNow - it->second.Last > aWindowMs ? aEntries.erase(it) : std::next(it);
    // While still at capacity, removes the entry with the oldest Last, leaving room for one more.
    // The comparator ranks the greater age as smaller, so min_element finds the stalest entry.
    while (static_cast<int>(aEntries.size()) >= kMaxAddresses) {
        auto stalest = std::min_element(aEntries.begin(), aEntries.end(), [&](const auto& a, const auto& b) {
            return aNow - a.second.Last > aNow - b.second.Last;
        });
        aEntries.erase(stalest);
    }
}

int THqConnectGuard::BlockedSeconds(const QString& aPeer, const QString& aUser) {
    const QString address = AddressOf(aPeer);
    const std::uint32_t now = Clock().Ticks();
    std::lock_guard<std::mutex> guard(FLock);
    std::uint32_t left = 0;
    if (const auto it = FEntries.find(UserKey(address, aUser));
        it != FEntries.end() && it->second.Failures >= FMaxFailures) {
        const std::uint32_t since = now - it->second.Last;
        // A block whose window has passed since the last failure is forgotten here, so the next
        // failure counts from one.
        if (since > FWindowMs)
            FEntries.erase(it);
        else
            left = FWindowMs - since;
    }
    if (const auto it = FAddresses.find(address);
        it != FAddresses.end() && it->second.Failures >= FMaxAddressFailures) {
        const std::uint32_t since = now - it->second.Last;
        if (since > FWindowMs)
            FAddresses.erase(it);
        else
            left = std::max(left, FWindowMs - since);
    }
    // Rounded up to whole seconds: 1500 ms left reports 2, and 0 ms reports 0.
    return static_cast<int>((left + 999) / 1000);
}

THqConnectGuard::TTurned THqConnectGuard::Failed(const QString& aPeer, const QString& aUser) {
    const QString address = AddressOf(aPeer);
    const std::uint32_t now = Clock().Ticks();
    std::lock_guard<std::mutex> guard(FLock);
    TTurned turned = TTurned::Nothing;
    auto it = FEntries.find(UserKey(address, aUser));
    if (it == FEntries.end()) {
        // Pruning runs only when a new key would exceed the bound.
        if (static_cast<int>(FEntries.size()) >= kMaxAddresses) PruneLocked(FEntries, now, FWindowMs);
        it = FEntries.emplace(UserKey(address, aUser), TEntry{}).first;
    } else if (now - it->second.Last > FWindowMs) {
        it->second.Failures = 0;
    }
    ++it->second.Failures;
    it->second.Last = now;
    // Equality fires once, at the failure that reaches the limit; later failures do not report
    // User again.
    if (it->second.Failures == FMaxFailures) turned = TTurned::User;

    auto at = FAddresses.find(address);
    if (at == FAddresses.end()) {
        if (static_cast<int>(FAddresses.size()) >= kMaxAddresses) PruneLocked(FAddresses, now, FWindowMs);
        // An address's Last is set only when its window starts, so that window runs from its first
        // failure, not its latest.
        at = FAddresses.emplace(address, TEntry{0, now}).first;
    } else if (now - at->second.Last > FWindowMs) {
        at->second = TEntry{0, now};
    }
    // When one failure reaches both limits, Address is reported, overriding User.
    if (++at->second.Failures == FMaxAddressFailures) turned = TTurned::Address;
    return turned;
}

void THqConnectGuard::Succeeded(const QString& aPeer, const QString& aUser) {
    const QString address = AddressOf(aPeer);
    std::lock_guard<std::mutex> guard(FLock);
    // Only the user's count is forgotten; the address's count keeps running for the rest of its
    // window.
    FEntries.erase(UserKey(address, aUser));
}

int THqConnectGuard::Count() const {
    std::lock_guard<std::mutex> guard(FLock);
    return static_cast<int>(FEntries.size() + FAddresses.size());
}

// A keep time below one second becomes one second, held in milliseconds.
THqLoginCache::THqLoginCache(int aKeepSeconds)
    : FKeepMs(static_cast<std::uint32_t>(std::max(1, aKeepSeconds)) * 1000u) {}

QByteArray THqLoginCache::Digest(const QString& aUser, const QString& aPassword, const QString& aStoredHash) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Zero bytes separate the parts, so ("ab", "c") and ("a", "bc") give different digests; the
    // user name is lowercased so its case does not matter.
    hash.addData(aUser.toLower().toUtf8());
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(aPassword.toUtf8());
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(aStoredHash.toUtf8());
    return hash.result();
}

bool THqLoginCache::Verified(const QString& aUser, const QString& aPassword, const QString& aStoredHash) {
    // With no stored hash, nothing is looked up and the login is not treated as verified.
    if (aStoredHash.isEmpty()) return false;
    const QByteArray key = Digest(aUser, aPassword, aStoredHash);
    const std::uint32_t now = Clock().Ticks();
    std::lock_guard<std::mutex> guard(FLock);
    const auto it = FEntries.find(key);
    if (it == FEntries.end()) return false;
    // An entry older than FKeepMs is erased on the spot, and the caller has to verify again.
    if (now - it->second > FKeepMs) {
        FEntries.erase(it);
        return false;
    }
    return true;
}

void THqLoginCache::Remember(const QString& aUser, const QString& aPassword, const QString& aStoredHash) {
    const QByteArray key = Digest(aUser, aPassword, aStoredHash);
    const std::uint32_t now = Clock().Ticks();
    std::lock_guard<std::mutex> guard(FLock);
    // Expired entries are swept on every Remember.
    for (auto it = FEntries.begin(); it != FEntries.end();)
        it = now - it->second > FKeepMs ? FEntries.erase(it) : std::next(it);
    // If the map is still full, the first entry in key order makes room.
    if (static_cast<int>(FEntries.size()) >= kMaxEntries) FEntries.erase(FEntries.begin());
    // A repeated login overwrites the time and so restarts its keep period.
    FEntries[key] = now;
}

}  // namespace nuv::hq
