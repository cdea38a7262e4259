// Where the sessions live beyond one process: the store that every nuvhq instance on one database shares, so
// that a session opened on one instance is served by the others. A session is known there by the digest of
// its id only. THqSessions keeps a short-lived cache in front of it. Any thread; each call runs through the
// calling thread's own connections.
#pragma once

#include "platform/rpc/RpcSession.h"

#include <QDateTime>
#include <QString>

#include <map>
#include <mutex>
#include <vector>

namespace nuv::db {
class TSqlConnection;
}

namespace nuv::hq {

class THqDatabase;

class THqSessionStore {
  public:
    virtual ~THqSessionStore() = default;
    // Adds the session (its Id is not stored) under aDigest, used now, and ends the least recently used
    // sessions of aOwner beyond aMaxPerOwner; returns the digests of those it ended. Raises on a database
    // failure (nothing is added then).
    virtual std::vector<QString> Add(const QString& aDigest, const QString& aOwner,
                                     const rpc::TRpcSession& aSession, int aMaxPerOwner) = 0;
    // Marks the session used now when it was used within the idle time; false when it has ended, expired or
    // never existed. With aRead, also reads it into aOut (its Id left empty). Raises on a database failure.
    virtual bool Use(const QString& aDigest, bool aRead, rpc::TRpcSession& aOut) = 0;
    // Ends the session. Raises on a database failure.
    virtual void Remove(const QString& aDigest) = 0;
};

// The store in the headquarters database's T_HQ_SESSION. Stamps are this machine's wall clock; sessions
// idle past aIdleMinutes count as gone and are deleted now and then (at most once a minute per instance,
// by a connect).
class THqDbSessionStore final : public THqSessionStore {
  public:
    // REQUIRES: aDatabase outlives this object.
    THqDbSessionStore(THqDatabase& aDatabase, int aIdleMinutes, QString aInstance = QString());
    std::vector<QString> Add(const QString& aDigest, const QString& aOwner, const rpc::TRpcSession& aSession,
                             int aMaxPerOwner) override;
    bool Use(const QString& aDigest, bool aRead, rpc::TRpcSession& aOut) override;
    void Remove(const QString& aDigest) override;
    // The name written with the sessions this instance opens (for the page and support).
    void SetInstance(const QString& aInstance);

  private:
    THqDatabase& FDatabase;
    const int FIdleSeconds;
    // Guards FInstance and FLastPurge.
    std::mutex FLock;
    QString FInstance;
    QDateTime FLastPurge;
};

// A shop's sessions as the store holds them, for the fleet page: the live ones of aShop (every instance's),
// with the seconds since each was last used as far as the store knows it (written at a bounded rate).
struct THqStoredSession {
    rpc::TRpcSession Session;
    QString Instance;
    qint64 IdleSeconds = 0;
};
std::vector<THqStoredSession> ReadShopSessions(db::TSqlConnection& aConn, const QString& aShop,
                                               int aIdleMinutes);
// The live sessions per shop used within the last aUsedWithinSeconds, all instances' (sessions without a
// shop are left out).
std::map<QString, int> ReadSessionCounts(db::TSqlConnection& aConn, int aUsedWithinSeconds);
}  // namespace nuv::hq
