// Setting the machine's clock (the shop computer follows headquarters' time). The real form asks the
// operating system and logs once when it may not; tests put a fake in place. Engine thread.
#pragma once

#include <QDateTime>

namespace nuv {

class TSystemClock {
  public:
    virtual ~TSystemClock() = default;
    // Sets the local wall-clock time; false when it was not set.
    virtual bool SetLocalTime(const QDateTime& aValue) = 0;
};

// The clock setter in use: the operating system's unless a test has put another one in place.
TSystemClock& SystemClock();
// REQUIRES: aClock outlives its use; nullptr restores the operating system's.
void SetSystemClock(TSystemClock* aClock);

}  // namespace nuv
