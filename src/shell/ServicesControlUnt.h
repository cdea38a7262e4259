// Control of the local database service: its state as one of the five status texts and a start request.
// On this platform a service is a systemd unit, asked through systemctl. Engine or main thread; never
// raises.
#pragma once

#include <QString>

namespace nuv {

// The status texts the start-up compares against.
namespace svc {
inline const QString NotInstalled = QStringLiteral("未安装");
inline const QString Stopped = QStringLiteral("停止");
inline const QString Wait = QStringLiteral("Wait");
inline const QString Running = QStringLiteral("启动");
inline const QString Paused = QStringLiteral("暂停");
}  // namespace svc

// The service manager behind the control (tests put a fake in place).
class TServiceManager {
  public:
    virtual ~TServiceManager() = default;
    // systemctl's "LoadState", "ActiveState" and "FreezerState" properties of the unit; false when the
    // manager cannot be asked.
    virtual bool Show(const QString& aName, QString& oLoad, QString& oActive, QString& oFreezer) = 0;
    // Asks the manager to start the unit without waiting for it; true when the request was accepted.
    virtual bool Start(const QString& aName) = 0;
};

class TServicesControl {
  public:
    static QString QueryServiceStatu(const QString& aName);
    static bool StartServices(const QString& aName);
    // The status text of a unit's properties.
    static QString StatusOf(const QString& aLoad, const QString& aActive, const QString& aFreezer);
    // REQUIRES: aManager outlives its use; nullptr restores systemctl.
    static void SetManager(TServiceManager* aManager);
};

}  // namespace nuv
