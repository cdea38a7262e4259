#include "util/NuvClock.h"

#include <QElapsedTimer>

namespace nuv {
namespace {

class TSystemTickClock : public TClock {
  public:
    TSystemTickClock() { FTimer.start(); }
    std::uint32_t Ticks() const override {
        // Start away from zero so that "0 = never" markers in callers never collide with a real tick.
        return static_cast<std::uint32_t>(FTimer.elapsed()) + 1000u;
    }
    QDateTime Now() const override { return QDateTime::currentDateTime(); }

  private:
    QElapsedTimer FTimer;
};

TSystemTickClock& SystemClock() {
    static TSystemTickClock clock;
    return clock;
}

std::atomic<TClock*> GClock{nullptr};

}  // namespace

TClock& Clock() {
    TClock* c = GClock.load();
    return c ? *c : SystemClock();
}

void SetClock(TClock* aClock) {
    GClock.store(aClock);
}

TFakeClock::TFakeClock(QDateTime aNow, std::uint32_t aTicks) : FTicks(aTicks), FNow(std::move(aNow)) {}

QDateTime TFakeClock::Now() const {
    std::lock_guard<std::mutex> g(FLock);
    return FNow;
}

void TFakeClock::AdvanceMs(std::uint32_t aMs) {
    std::lock_guard<std::mutex> g(FLock);
    FTicks.fetch_add(aMs);
    FNow = FNow.addMSecs(aMs);
}

void TFakeClock::SetNow(const QDateTime& aNow) {
    std::lock_guard<std::mutex> g(FLock);
    FNow = aNow;
}

}  // namespace nuv
