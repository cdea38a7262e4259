#include "hq/HqSessionsUnt.h"

#include "util/NuvClock.h"
#include "util/NuvException.h"
#include "util/NuvLoggerUnt.h"

#include <QByteArray>

#include <QCryptographicHash>

#include <openssl/rand.h>

#include <algorithm>

namespace nuv::hq {

THqSessions::THqSessions(int aIdleMinutes, int aMaxPerComputer)
    : FIdleMs(static_cast<std::uint32_t>(aIdleMinutes > 0 ? aIdleMinutes : 1) * 60000u),
      FMaxPerOwner(static_cast<std::size_t>(std::max(1, aMaxPerComputer))) {}

bool THqSessions::Expired(const TEntry& aEntry) const {
    return TicksSince(aEntry.LastUsed) > FIdleMs;
}

QString THqSessions::OwnerOf(const rpc::TRpcSession& aSession) {
    return aSession.UserName.toLower() + QLatin1Char('\n') + aSession.InstallationID;
}

void THqSessions::EraseLocked(std::unordered_map<QString, TEntry>::iterator aIt) {
    FByUse.erase(aIt->second.InAll);
    const auto owner = FByOwner.find(aIt->second.Owner);
    if (owner != FByOwner.end()) {
        owner->second.erase(aIt->second.InOwner);
        if (owner->second.empty()) FByOwner.erase(owner);
    }
    FSessions.erase(aIt);
}

int THqSessions::ExpireLocked() {
    int dropped = 0;
    while (!FByUse.empty()) {
        const auto it = FSessions.find(FByUse.front());
        if (!Expired(it->second)) break;
        EraseLocked(it);
        ++dropped;
    }
    return dropped;
}

QString THqSessions::Create(rpc::TRpcSession aSession) {
    QByteArray raw(16, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size())) != 1)
        throw ENuvException(QStringLiteral("the system's random source failed"));
    const QString id = QString::fromLatin1(raw.toHex());
    aSession.Id = id;
    const QString owner = OwnerOf(aSession);
    std::lock_guard<std::mutex> guard(FLock);
    // Sessions of clients that went away without a word go here rather than by a timer.
    ExpireLocked();
    // One user on one computer holds a bounded number: the least recently used of them makes room.
    for (auto mine = FByOwner.find(owner); mine != FByOwner.end() && mine->second.size() >= FMaxPerOwner;
         mine = FByOwner.find(owner))
        EraseLocked(FSessions.find(mine->second.front()));
    TUseList& own = FByOwner[owner];
    TEntry entry{std::move(aSession), Clock().Ticks(), owner, FByUse.insert(FByUse.end(), id),
                 own.insert(own.end(), id)};
    FSessions.emplace(id, std::move(entry));
    return id;
}

bool THqSessions::Find(const QString& aId, rpc::TRpcSession& aOut) {
    if (aId.isEmpty()) return false;
    std::lock_guard<std::mutex> guard(FLock);
    const auto it = FSessions.find(aId);
    if (it == FSessions.end()) return false;
    if (Expired(it->second)) {
        EraseLocked(it);
        return false;
    }
    TEntry& entry = it->second;
    entry.LastUsed = Clock().Ticks();
    FByUse.splice(FByUse.end(), FByUse, entry.InAll);
    TUseList& own = FByOwner[entry.Owner];
    own.splice(own.end(), own, entry.InOwner);
    aOut = entry.Session;
    return true;
}

bool THqSessions::Find(const QString& aId, const QString& aPeer, rpc::TRpcSession& aOut) {
    rpc::TRpcSession found;
    if (!Find(aId, found)) return false;
    if (THqConnectGuard::AddressOf(found.Peer) != THqConnectGuard::AddressOf(aPeer)) {
        LogError(QStringLiteral("refused a session of %1 (user \"%2\", shop %3) presented from %4")
                     .arg(LogClientText(found.Peer), LogClientText(found.UserName, 60), found.ShopID,
                          LogClientText(aPeer)));
        return false;
    }
    aOut = std::move(found);
    return true;
}

void THqSessions::Remove(const QString& aId) {
    std::lock_guard<std::mutex> guard(FLock);
    const auto it = FSessions.find(aId);
    if (it != FSessions.end()) EraseLocked(it);
}

int THqSessions::Expire() {
    std::lock_guard<std::mutex> guard(FLock);
    return ExpireLocked();
}

int THqSessions::Count() const {
    std::lock_guard<std::mutex> guard(FLock);
    // The expired ones are at the front of the use order.
    int expired = 0;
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
            TShopSession s{entry.Session, now - entry.LastUsed};
            s.Session.Id.clear();
            out.push_back(std::move(s));
        }
    return out;
}

THqConnectGuard::THqConnectGuard(int aMaxFailures, int aWindowSeconds, int aMaxAddressFailures)
    : FMaxFailures(std::max(1, aMaxFailures)),
      FMaxAddressFailures(std::max(1, aMaxAddressFailures)),
      FWindowMs(static_cast<std::uint32_t>(std::max(1, aWindowSeconds)) * 1000u) {}

QString THqConnectGuard::AddressOf(const QString& aPeer) {
    // "ipv4:1.2.3.4:port", "ipv6:[::1]:port", "unix:..."; the port changes with every connection.
    QString text = aPeer;
    const qsizetype scheme = text.indexOf(QLatin1Char(':'));
    if (scheme > 0 && (text.startsWith(QLatin1String("ipv4:")) || text.startsWith(QLatin1String("ipv6:"))))
        text = text.mid(scheme + 1);
    else
        return text.left(200);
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
    for (auto it = aEntries.begin(); it != aEntries.end();)
        it = aNow - it->second.Last > aWindowMs ? aEntries.erase(it) : std::next(it);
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
    return static_cast<int>((left + 999) / 1000);
}

THqConnectGuard::TTurned THqConnectGuard::Failed(const QString& aPeer, const QString& aUser) {
    const QString address = AddressOf(aPeer);
    const std::uint32_t now = Clock().Ticks();
    std::lock_guard<std::mutex> guard(FLock);
    TTurned turned = TTurned::Nothing;
    auto it = FEntries.find(UserKey(address, aUser));
    if (it == FEntries.end()) {
        if (static_cast<int>(FEntries.size()) >= kMaxAddresses) PruneLocked(FEntries, now, FWindowMs);
        it = FEntries.emplace(UserKey(address, aUser), TEntry{}).first;
    } else if (now - it->second.Last > FWindowMs) {
        it->second.Failures = 0;
    }
    ++it->second.Failures;
    it->second.Last = now;
    if (it->second.Failures == FMaxFailures) turned = TTurned::User;

    auto at = FAddresses.find(address);
    if (at == FAddresses.end()) {
        if (static_cast<int>(FAddresses.size()) >= kMaxAddresses) PruneLocked(FAddresses, now, FWindowMs);
        at = FAddresses.emplace(address, TEntry{0, now}).first;
    } else if (now - at->second.Last > FWindowMs) {
        at->second = TEntry{0, now};
    }
    if (++at->second.Failures == FMaxAddressFailures) turned = TTurned::Address;
    return turned;
}

void THqConnectGuard::Succeeded(const QString& aPeer, const QString& aUser) {
    const QString address = AddressOf(aPeer);
    std::lock_guard<std::mutex> guard(FLock);
    FEntries.erase(UserKey(address, aUser));
}

int THqConnectGuard::Count() const {
    std::lock_guard<std::mutex> guard(FLock);
    return static_cast<int>(FEntries.size() + FAddresses.size());
}

THqLoginCache::THqLoginCache(int aKeepSeconds)
    : FKeepMs(static_cast<std::uint32_t>(std::max(1, aKeepSeconds)) * 1000u) {}

QByteArray THqLoginCache::Digest(const QString& aUser, const QString& aPassword, const QString& aStoredHash) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(aUser.toLower().toUtf8());
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(aPassword.toUtf8());
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(aStoredHash.toUtf8());
    return hash.result();
}

bool THqLoginCache::Verified(const QString& aUser, const QString& aPassword, const QString& aStoredHash) {
    if (aStoredHash.isEmpty()) return false;
    const QByteArray key = Digest(aUser, aPassword, aStoredHash);
    const std::uint32_t now = Clock().Ticks();
    std::lock_guard<std::mutex> guard(FLock);
    const auto it = FEntries.find(key);
    if (it == FEntries.end()) return false;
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
    for (auto it = FEntries.begin(); it != FEntries.end();)
        it = now - it->second > FKeepMs ? FEntries.erase(it) : std::next(it);
    if (static_cast<int>(FEntries.size()) >= kMaxEntries) FEntries.erase(FEntries.begin());
    FEntries[key] = now;
}

}  // namespace nuv::hq
