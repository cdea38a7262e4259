// A clock for tests: it moves only when told to (put it in place with TScopedClock). Safe to read from
// several threads.
#pragma once

#include "util/NuvClock.h"

#include <QDateTime>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace nuv {

// A clock that moves only when told to. Safe to read from several threads.
class TFakeClock : public TClock {
  public:
    explicit TFakeClock(QDateTime aNow = QDateTime(QDate(2026, 1, 5), QTime(9, 0, 0)),
                        std::uint32_t aTicks = 1000);
    std::uint32_t Ticks() const override { return FTicks.load(); }
    QDateTime Now() const override;

    void AdvanceMs(std::uint32_t aMs);
    void AdvanceSeconds(std::uint32_t aSeconds) { AdvanceMs(aSeconds * 1000u); }
    void AdvanceMinutes(std::uint32_t aMinutes) { AdvanceMs(aMinutes * 60000u); }
    void AdvanceHours(std::uint32_t aHours) { AdvanceMs(aHours * 3600000u); }
    // Sets the wall clock without moving the tick (as when someone changes the computer's time).
    void SetNow(const QDateTime& aNow);
    void SetTicks(std::uint32_t aTicks) { FTicks.store(aTicks); }

  private:
    std::atomic<std::uint32_t> FTicks;
    mutable std::mutex FLock;
    QDateTime FNow;
};

}  // namespace nuv
