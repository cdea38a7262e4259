// The process-wide clock: a 32-bit millisecond tick and the local wall-clock time.
// Scheduler, pools and jobs read time only through here so that tests can move it. Any thread.
#pragma once

#include <QDateTime>

#include <cstdint>

namespace nuv {

class TClock {
  public:
    virtual ~TClock() = default;
    // Milliseconds since an arbitrary start; wraps after 49.7 days like a tick counter.
    virtual std::uint32_t Ticks() const = 0;
    // Local wall-clock date and time (no zone).
    virtual QDateTime Now() const = 0;
};

// The clock in use: the system clock unless a test has put another one in place.
TClock& Clock();
// REQUIRES: aClock outlives its use; nullptr restores the system clock.
void SetClock(TClock* aClock);

// Unsigned difference from aStart to now, correct across the wrap of the tick.
inline std::uint32_t TicksSince(std::uint32_t aStart) {
    return Clock().Ticks() - aStart;
}
inline std::uint32_t TicksBetween(std::uint32_t aStart, std::uint32_t aEnd) {
    return aEnd - aStart;
}

// Puts a clock in place for the lifetime of the object (tests).
class TScopedClock {
  public:
    explicit TScopedClock(TClock& aClock) { SetClock(&aClock); }
    ~TScopedClock() { SetClock(nullptr); }
    TScopedClock(const TScopedClock&) = delete;
    TScopedClock& operator=(const TScopedClock&) = delete;
};

}  // namespace nuv
