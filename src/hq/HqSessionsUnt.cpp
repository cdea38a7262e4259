#include "hq/HqSessionsUnt.h"

#include "util/NuvClock.h"
#include "util/NuvException.h"

#include <QByteArray>

#include <openssl/rand.h>

namespace nuv::hq {

THqSessions::THqSessions(int aIdleMinutes)
    : FIdleMs(static_cast<std::uint32_t>(aIdleMinutes > 0 ? aIdleMinutes : 1) * 60000u) {}

bool THqSessions::Expired(const TEntry& aEntry) const {
    return TicksSince(aEntry.LastUsed) > FIdleMs;
}

QString THqSessions::Create(rpc::TRpcSession aSession) {
    QByteArray raw(16, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size())) != 1)
        throw ENuvException(QStringLiteral("the system's random source failed"));
    const QString id = QString::fromLatin1(raw.toHex());
    aSession.Id = id;
    std::lock_guard<std::mutex> guard(FLock);
    // Sessions of clients that went away without a word are dropped here rather than by a timer.
    for (auto it = FSessions.begin(); it != FSessions.end();)
        it = Expired(it->second) ? FSessions.erase(it) : std::next(it);
    FSessions[id] = TEntry{std::move(aSession), Clock().Ticks()};
    return id;
}

bool THqSessions::Find(const QString& aId, rpc::TRpcSession& aOut) {
    if (aId.isEmpty()) return false;
    std::lock_guard<std::mutex> guard(FLock);
    const auto it = FSessions.find(aId);
    if (it == FSessions.end()) return false;
    if (Expired(it->second)) {
        FSessions.erase(it);
        return false;
    }
    it->second.LastUsed = Clock().Ticks();
    aOut = it->second.Session;
    return true;
}

void THqSessions::Remove(const QString& aId) {
    std::lock_guard<std::mutex> guard(FLock);
    FSessions.erase(aId);
}

int THqSessions::Expire() {
    std::lock_guard<std::mutex> guard(FLock);
    int dropped = 0;
    for (auto it = FSessions.begin(); it != FSessions.end();) {
        if (Expired(it->second)) {
            it = FSessions.erase(it);
            ++dropped;
        } else {
            ++it;
        }
    }
    return dropped;
}

int THqSessions::Count() const {
    std::lock_guard<std::mutex> guard(FLock);
    return static_cast<int>(FSessions.size());
}

}  // namespace nuv::hq
