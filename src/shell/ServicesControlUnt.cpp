/*
 * Queries and starts systemd units by running systemctl as a child process, waiting up to ten
 * seconds for each call. TSystemctl is the default TServiceManager; Manager() returns the one set
 * through SetManager when there is one, otherwise a function-local systemctl instance.
 * QueryServiceStatu reads three unit properties through Show and maps them with StatusOf, while
 * StartServices only submits the start request. A blank name, a failed or timed-out call, or a
 * nonzero exit code reads as not installed, or as false.
 */
#include "shell/ServicesControlUnt.h"

#include <QProcess>

namespace nuv {
namespace {

class TSystemctl : public TServiceManager {
  public:
    bool Show(const QString& aName, QString& oLoad, QString& oActive, QString& oFreezer) override {
        QProcess p;
        p.start(QStringLiteral("systemctl"),
                {QStringLiteral("show"), QStringLiteral("--no-pager"), QStringLiteral("-p"),
                 QStringLiteral("LoadState,ActiveState,FreezerState"), QStringLiteral("--"), Unit(aName)});
        if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return false;
        const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'));
        for (const QString& line : lines) {
            const int eq = line.indexOf(QLatin1Char('='));
            // Output lines without "=" are skipped, and each value is trimmed before it is stored.
            if (eq < 0) continue;
            const QString key = line.left(eq);
            const QString value = line.mid(eq + 1).trimmed();
            // A key that is missing from the output leaves its output argument unchanged.
            // QueryServiceStatu passes empty strings, so a missing LoadState maps to NotInstalled.
            if (key == QLatin1String("LoadState"))
                oLoad = value;
            else if (key == QLatin1String("ActiveState"))
                oActive = value;
            else if (key == QLatin1String("FreezerState"))
                oFreezer = value;
        }
        return true;
    }
    bool Start(const QString& aName) override {
        QProcess p;
        p.start(QStringLiteral("systemctl"),
                {QStringLiteral("start"), QStringLiteral("--no-block"), QStringLiteral("--"), Unit(aName)});
        return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

  private:
    static QString Unit(const QString& aName) {
        // For example, "mysql" becomes "mysql.service", while "mysql.socket" is passed unchanged.
        return aName.contains(QLatin1Char('.')) ? aName : aName + QStringLiteral(".service");
    }
};

TServiceManager* GManager = nullptr;

TServiceManager& Manager() {
    static TSystemctl systemctl;
    return GManager ? *GManager : systemctl;
}

}  // namespace

QString TServicesControl::StatusOf(const QString& aLoad, const QString& aActive, const QString& aFreezer) {
    // LoadState is checked first and FreezerState before ActiveState, so loaded, active and frozen
    // maps to Paused. An ActiveState not listed here also falls through to NotInstalled.
    if (aLoad != QLatin1String("loaded")) return svc::NotInstalled;
    if (aFreezer == QLatin1String("frozen")) return svc::Paused;
    if (aFreezer == QLatin1String("freezing") || aFreezer == QLatin1String("thawing")) return svc::Wait;
    if (aActive == QLatin1String("active")) return svc::Running;
    if (aActive == QLatin1String("activating") || aActive == QLatin1String("reloading")) return svc::Wait;
    if (aActive == QLatin1String("inactive") || aActive == QLatin1String("failed") ||
        aActive == QLatin1String("deactivating"))
        return svc::Stopped;
    return svc::NotInstalled;
}

QString TServicesControl::QueryServiceStatu(const QString& aName) {
    if (aName.trimmed().isEmpty()) return svc::NotInstalled;
    QString load, active, freezer;
    if (!Manager().Show(aName, load, active, freezer)) return svc::NotInstalled;
    return StatusOf(load, active, freezer);
}

bool TServicesControl::StartServices(const QString& aName) {
    if (aName.trimmed().isEmpty()) return false;
    return Manager().Start(aName);
}

void TServicesControl::SetManager(TServiceManager* aManager) {
    GManager = aManager;
}

}  // namespace nuv
