/*
 * Sets the machine's wall clock with clock_settime unless the settings forbid it or systemd time
 * synchronisation is active. Only the first refusal is logged. SystemClock returns the clock put
 * in by SetSystemClock, or else one static operating-system clock.
 */
#include "shell/SystemClockUnt.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "config/AppSettingsUnt.h"
#include "util/NuvLoggerUnt.h"

namespace nuv {
namespace {

class TOsSystemClock : public TSystemClock {
  public:
    bool SetLocalTime(const QDateTime& aValue) override {
        if (!TAppSettings().IsSetMachineClock()) {
            RefuseOnce(QStringLiteral("按设置(SetMachineClock=0)不修改本机时间"));
            return false;
        }
        // With time synchronisation active the machine keeps its own time; setting it would fight it.
        if (QFile::exists(QStringLiteral("/run/systemd/timesync/synchronized"))) {
            RefuseOnce(QStringLiteral("本机时间由网络时间同步维护,不修改本机时间"));
            return false;
        }
        timespec ts{};
        const qint64 ms = aValue.toMSecsSinceEpoch();
        ts.tv_sec = static_cast<time_t>(ms / 1000);
        // The remainder gives the milliseconds below the second, scaled to nanoseconds. For
        // example, 1700000000123 ms becomes 1700000000 s and 123000000 ns.
        ts.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
        if (clock_settime(CLOCK_REALTIME, &ts) == 0) return true;
        RefuseOnce(QStringLiteral("无法设置本机时间:") + QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }

  private:
    // FRefused stays set for the object's whole life, so after the first refusal of any kind the
    // later ones are silent.
    void RefuseOnce(const QString& aText) {
        if (FRefused) return;
        FRefused = true;
        LogInfo(aText);
    }
    bool FRefused = false;
};

TSystemClock* GClock = nullptr;

}  // namespace

TSystemClock& SystemClock() {
    static TOsSystemClock os;
    return GClock ? *GClock : os;
}

void SetSystemClock(TSystemClock* aClock) {
    GClock = aClock;
}

}  // namespace nuv
