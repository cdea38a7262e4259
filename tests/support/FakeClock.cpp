/*
 * Keeps the wall time under a mutex and the tick count in an atomic, and AdvanceMs moves both by
 * the same milliseconds.
 */
#include "FakeClock.h"

namespace nuv {

TFakeClock::TFakeClock(QDateTime aNow, std::uint32_t aTicks) : FTicks(aTicks), FNow(std::move(aNow)) {}

QDateTime TFakeClock::Now() const {
    std::lock_guard<std::mutex> g(FLock);
    return FNow;
}

void TFakeClock::AdvanceMs(std::uint32_t aMs) {
    std::lock_guard<std::mutex> g(FLock);
    // The unsigned tick count wraps modulo 2^32.
    FTicks.fetch_add(aMs);
    FNow = FNow.addMSecs(aMs);
}

void TFakeClock::SetNow(const QDateTime& aNow) {
    std::lock_guard<std::mutex> g(FLock);
    FNow = aNow;
}

}  // namespace nuv
