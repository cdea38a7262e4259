#include "shell/ProcessUnt.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <unistd.h>
#include <csignal>
#include <filesystem>
#include <functional>

namespace nuv {
namespace {

// Calls aVisit for every process with a readable image path until it returns false.
void ForEachProcess(const std::function<bool(pid_t, const QString&)>& aVisit) {
    const QDir proc(QStringLiteral("/proc"));
    const QStringList entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok || pid <= 0) continue;
        const QString path = GetProcessImagePath(static_cast<pid_t>(pid));
        if (path.isEmpty()) continue;
        if (!aVisit(static_cast<pid_t>(pid), path)) return;
    }
}

bool SamePath(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace

QString GetProcessImagePath(pid_t aPid) {
    std::error_code ec;
    const std::filesystem::path link = "/proc/" + std::to_string(aPid) + "/exe";
    const std::filesystem::path target = std::filesystem::read_symlink(link, ec);
    if (ec) return {};
    QString path = QString::fromStdString(target.string());
    // An executable replaced on disk after its start reads "<path> (deleted)"; it is still that program.
    const QString deleted = QStringLiteral(" (deleted)");
    if (path.endsWith(deleted)) path.chop(deleted.size());
    return path.left(4096);
}

bool FindOtherInstance(const QString& aExePath, pid_t& aPid) {
    const pid_t own = aPid;
    bool found = false;
    ForEachProcess([&](pid_t aOther, const QString& aPath) {
        if (aOther == own || !SamePath(aPath, aExePath)) return true;
        aPid = aOther;
        found = true;
        return false;
    });
    return found;
}

bool IsExeRunning(const QString& aExePath) {
    bool found = false;
    ForEachProcess([&](pid_t, const QString& aPath) {
        found = SamePath(aPath, aExePath);
        return !found;
    });
    return found;
}

bool KillProcessesByName(const QString& aFileName) {
    bool result = false;
    const pid_t own = getpid();
    ForEachProcess([&](pid_t aPid, const QString& aPath) {
        if (aPid != own && SamePath(QFileInfo(aPath).fileName(), aFileName)) result = KillProcess(aPid);
        return true;
    });
    return result;
}

bool KillProcess(pid_t aPid) {
    return aPid > 0 && ::kill(aPid, SIGKILL) == 0;
}

bool StartExecutable(const QString& aExePath) {
    return QProcess::startDetached(aExePath, {}, QFileInfo(aExePath).absolutePath());
}

}  // namespace nuv
