#include "util/NuvClock.h"

#include <QElapsedTimer>

#include <atomic>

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

}  // namespace nuv
