// The sessions of the headquarters server: random ids, each with who opened it, ended by Disconnect, after
// SessionIdleMinutes without a call, or by newer sessions of the same user and computer past a bound. Ticks
// come from the injectable clock. Any thread.
// With a store (THqSessionStore: the database every instance shares), the store holds the sessions and this
// object is the instance's cache in front of it: a session found in the store is served from the cache for
// CacheSeconds, then the store is asked again (which also writes its last use: at most once per session and
// CacheSeconds). A session ended on another instance is refused here within that time. Sessions are known
// by the SHA-256 digest of their id, here as in the store.
#pragma once

#include "platform/rpc/RpcSession.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include "hq/HqSessionStoreUnt.h"

#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace nuv::hq {

class THqSessions {
  public:
    // aMaxPerComputer: the most sessions one user may hold from one computer (a user of headquarters'
    // tools without a computer: in all); a new one beyond it ends the least recently used of them.
    // aStore: none keeps the sessions in this process only; REQUIRES: it outlives this object.
    explicit THqSessions(int aIdleMinutes, int aMaxPerComputer = kDefaultMaxPerComputer,
                         THqSessionStore* aStore = nullptr, int aCacheSeconds = kDefaultCacheSeconds);
    static constexpr int kDefaultMaxPerComputer = 32;
    static constexpr int kDefaultCacheSeconds = 5;

    // Stores aSession under a new random id (set into it) and returns the id. Raises when the store
    // cannot take it.
    QString Create(rpc::TRpcSession aSession);
    // The SHA-256 digest of a session id, in hex: the key of a session here and in the store.
    static QString Digest(const QString& aId);

    // What the cache alone can tell of a session, without asking the store.
    enum class TCached { Found, Refused, AskStore };
    // As Find with aPeer, from the cache only: AskStore when the session is not cached or its time in the
    // cache is up (never without a store).
    TCached FindCached(const QString& aId, const QString& aPeer, rpc::TRpcSession& aOut);
    // The live session of that id, refreshing its idle time; false (and the session dropped) when it
    // has been idle too long or never existed. Costs the same however many sessions there are. With
    // aPeer (the caller's gRPC peer text), false also when the caller's address is not the one the session
    // was opened from (its Peer): an id seen on the way is of no use elsewhere. Logged.
    // With a store: asks it when the cache cannot tell; when the store fails, a cached session is still
    // served (a database outage does not end sessions), otherwise the failure is raised.
    bool Find(const QString& aId, rpc::TRpcSession& aOut);
    bool Find(const QString& aId, const QString& aPeer, rpc::TRpcSession& aOut);
    // Ends the session here and in the store (raises when the store fails; the cache forgets it anyway).
    void Remove(const QString& aId);
    // Drops every expired session; returns how many went.
    int Expire();
    // Live sessions (those idle too long are not counted, even before they are dropped).
    int Count() const;
    // Live sessions per shop used within the last aUsedWithinMs (sessions without a shop are left out).
    std::map<QString, int> ShopCounts(std::uint32_t aUsedWithinMs = UINT32_MAX) const;
    // The live sessions of a shop (their ids left out: an id is the session's key), with the
    // milliseconds since each was last used.
    struct TShopSession {
        rpc::TRpcSession Session;
        std::uint32_t IdleMs = 0;
    };
    std::vector<TShopSession> ShopSessions(const QString& aShopID) const;

  private:
    // Sessions in the order of their last use, the least recent first: expiry looks only at the front.
    using TUseList = std::list<QString>;
    struct TEntry {
        rpc::TRpcSession Session;
        std::uint32_t LastUsed;
        // When the store last said the session lives (with a store).
        std::uint32_t Checked;
        QString Owner;
        TUseList::iterator InAll;
        TUseList::iterator InOwner;
    };
    bool Expired(const TEntry& aEntry) const;
    static QString OwnerOf(const rpc::TRpcSession& aSession);
    void EraseLocked(std::unordered_map<QString, TEntry>::iterator aIt);
    void EraseLocked(const QString& aDigest);
    int ExpireLocked();
    // Adds or refreshes the cache's entry of a live session; returns it.
    TEntry& KeepLocked(const QString& aDigest, const rpc::TRpcSession& aSession, std::uint32_t aNow);
    void UsedLocked(TEntry& aEntry, std::uint32_t aNow);
    bool AddressMatches(const rpc::TRpcSession& aSession, const QString& aPeer) const;

    // Guards FSessions and the two use lists; never held while the store is asked.
    mutable std::mutex FLock;
    // By digest.
    std::unordered_map<QString, TEntry> FSessions;
    TUseList FByUse;
    std::unordered_map<QString, TUseList> FByOwner;
    std::uint32_t FIdleMs;
    std::size_t FMaxPerOwner;
    THqSessionStore* FStore;
    std::uint32_t FCacheMs;
};

// Failed connects per user and caller address ("ipv4:10.0.0.7:5123" counts as 10.0.0.7; behind a trusted
// balancer the peer is the client's own address): after MaxFailures of one user from one address within the
// window, that user's connects from there are refused at once, without hashing a password, until the window
// has passed since the last failure; a success forgets them. So one shop that keeps a wrong password locks
// out only itself, also when every shop reaches the server through the same balancer. Guessing across user
// names is bounded per address: MaxAddressFailures failures from one address within one window (counted
// from its first failure, whatever the users and successes) turn every user there away for the rest of it.
// Bounded: at most kMaxAddresses entries of each kind are remembered (the stalest go first). Any thread.
class THqConnectGuard {
  public:
    static constexpr int kMaxAddresses = 10000;

    THqConnectGuard(int aMaxFailures, int aWindowSeconds, int aMaxAddressFailures = 100);
    // The address part of a gRPC peer text.
    static QString AddressOf(const QString& aPeer);
    // Seconds until connects of the user from the address are heard again; 0 when they are now.
    int BlockedSeconds(const QString& aPeer, const QString& aUser);
    // What a failure turned away.
    enum class TTurned { Nothing, User, Address };
    // Counts a failure; tells whether it is the one that turns the user at the address, or the whole
    // address, away.
    TTurned Failed(const QString& aPeer, const QString& aUser);
    void Succeeded(const QString& aPeer, const QString& aUser);
    // Entries remembered (users at addresses, and addresses).
    int Count() const;

  private:
    struct TEntry {
        int Failures = 0;
        std::uint32_t Last = 0;
    };
    static void PruneLocked(std::map<QString, TEntry>& aEntries, std::uint32_t aNow, std::uint32_t aWindowMs);
    static QString UserKey(const QString& aAddress, const QString& aUser);

    int FMaxFailures;
    int FMaxAddressFailures;
    std::uint32_t FWindowMs;
    // Guards FEntries and FAddresses.
    mutable std::mutex FLock;
    // By user and address: Last is the latest failure.
    std::map<QString, TEntry> FEntries;
    // By address: Last is the start of the window.
    std::map<QString, TEntry> FAddresses;
};

// Logins verified lately (user, password and the stored hash they matched), so that a shop that
// connects again within the time does not cost another password hashing. Only a digest of the three is
// kept, never the password. Bounded to kMaxEntries (the oldest go first). Any thread.
class THqLoginCache {
  public:
    static constexpr int kMaxEntries = 4096;

    explicit THqLoginCache(int aKeepSeconds);
    bool Verified(const QString& aUser, const QString& aPassword, const QString& aStoredHash);
    void Remember(const QString& aUser, const QString& aPassword, const QString& aStoredHash);

  private:
    static QByteArray Digest(const QString& aUser, const QString& aPassword, const QString& aStoredHash);

    std::uint32_t FKeepMs;
    // Guards FEntries.
    std::mutex FLock;
    std::map<QByteArray, std::uint32_t> FEntries;
};

}  // namespace nuv::hq
