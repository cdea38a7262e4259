// The sessions of the headquarters server: random ids, each with who opened it, ended by Disconnect or
// after SessionIdleMinutes without a call. Ticks come from the injectable clock. Any thread.
#pragma once

#include "platform/rpc/RpcSession.h"

#include <QString>

#include <cstdint>
#include <map>
#include <mutex>

namespace nuv::hq {

class THqSessions {
  public:
    explicit THqSessions(int aIdleMinutes);

    // Stores aSession under a new random id (set into it) and returns the id.
    QString Create(rpc::TRpcSession aSession);
    // The live session of that id, refreshing its idle time; false (and the session dropped) when it
    // has been idle too long or never existed.
    bool Find(const QString& aId, rpc::TRpcSession& aOut);
    void Remove(const QString& aId);
    // Drops every expired session; returns how many went.
    int Expire();
    int Count() const;

  private:
    struct TEntry {
        rpc::TRpcSession Session;
        std::uint32_t LastUsed;
    };
    bool Expired(const TEntry& aEntry) const;

    mutable std::mutex FLock;
    std::map<QString, TEntry> FSessions;
    std::uint32_t FIdleMs;
};

}  // namespace nuv::hq
