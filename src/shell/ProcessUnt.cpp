/*
 * Finds and controls processes by reading /proc. ForEachProcess walks the numeric entries,
 * resolving each one's exe link through GetProcessImagePath, and a visitor stops the walk by
 * returning false. ProcessProgramFolder reads a process's cwd, cmdline and environ to work out
 * which program folder it serves. FindOtherInstanceFor uses that folder to tell copies of one
 * executable apart. In the finders, aPid comes in as the own id to skip and goes out as the id
 * found.
 */
#include "shell/ProcessUnt.h"

#include <QByteArrayList>
#include <QDir>
#include <QFile>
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
        // Only numeric directory names are processes; others, such as "self", fail the conversion
        // and are skipped.
        if (!ok || pid <= 0) continue;
        const QString path = GetProcessImagePath(static_cast<pid_t>(pid));
        // Processes whose link cannot be read are left out of every search built on this walk.
        if (path.isEmpty()) continue;
        if (!aVisit(static_cast<pid_t>(pid), path)) return;
    }
}

bool SamePath(const QString& a, const QString& b) {
    // Paths compare case-insensitively, so "/opt/Shop/nuv" and "/opt/shop/nuv" count as one
    // executable.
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
    // The path is capped at 4096 characters.
    return path.left(4096);
}

bool FindOtherInstance(const QString& aExePath, pid_t& aPid) {
    // When nothing is found, aPid keeps the value it came in with.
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

namespace {

QByteArrayList ReadNulList(const QString& aFile) {
    QFile file(aFile);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QByteArrayList items = file.readAll().split('\0');
    // The file ends in a NUL, which split turns into an empty last item; dropping it leaves only
    // real entries.
    if (!items.isEmpty() && items.last().isEmpty()) items.removeLast();
    return items;
}

QString FolderText(const QString& aFolder, const QString& aBase) {
    const QString dir = QDir::cleanPath(QDir(aBase).absoluteFilePath(aFolder));
    // Relative folders resolve against the process's cwd and gain a trailing '/': "data" with cwd
    // "/srv" gives "/srv/data/".
    return dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
}

}  // namespace

QString ProcessProgramFolder(pid_t aPid) {
    const QString proc = QStringLiteral("/proc/%1/").arg(aPid);
    const QString exe = GetProcessImagePath(aPid);
    if (exe.isEmpty()) return {};
    std::error_code ec;
    const std::filesystem::path cwdPath =
        std::filesystem::read_symlink((proc + QStringLiteral("cwd")).toStdString(), ec);
    // When the cwd cannot be read, relative folders resolve against the root.
    const QString cwd = ec ? QStringLiteral("/") : QString::fromStdString(cwdPath.string());
    const QByteArrayList args = ReadNulList(proc + QStringLiteral("cmdline"));
    // The loop starts at 1 to skip the program name and stops one short, so "--home" always has a
    // value after it; the first "--home" wins.
    for (int i = 1; i + 1 < args.size(); ++i)
        if (args[i] == "--home") return FolderText(QString::fromLocal8Bit(args[i + 1]), cwd);
    for (const QByteArray& entry : ReadNulList(proc + QStringLiteral("environ"))) {
        // 13 is the length of "NUVSYNC_HOME="; an empty value falls through to the executable's
        // folder.
        if (entry.startsWith("NUVSYNC_HOME=") && entry.size() > 13)
            return FolderText(QString::fromLocal8Bit(entry.mid(13)), cwd);
    }
    return FolderText(QFileInfo(exe).absolutePath(), cwd);
}

bool FindOtherInstanceFor(const QString& aExePath, const QString& aProgramFolder, pid_t& aPid) {
    const pid_t own = aPid;
    bool found = false;
    ForEachProcess([&](pid_t aOther, const QString& aPath) {
        if (aOther == own || !SamePath(aPath, aExePath)) return true;
        const QString folder = ProcessProgramFolder(aOther);
        // A copy whose folder cannot be read is taken for one of this folder: better asked than run twice.
        if (!folder.isEmpty() && folder != aProgramFolder) return true;
        aPid = aOther;
        found = true;
        return false;
    });
    return found;
}

bool IsExeRunning(const QString& aExePath) {
    bool found = false;
    ForEachProcess([&](pid_t, const QString& aPath) {
        // found is recomputed for each process, and returning !found stops the walk at the first
        // match.
        found = SamePath(aPath, aExePath);
        return !found;
    });
    return found;
}

bool KillProcessesByName(const QString& aFileName) {
    bool result = false;
    const pid_t own = getpid();
    ForEachProcess([&](pid_t aPid, const QString& aPath) {
        // Every match is killed, but result holds only the outcome of the last kill.
        if (aPid != own && SamePath(QFileInfo(aPath).fileName(), aFileName)) result = KillProcess(aPid);
        return true;
    });
    return result;
}

bool KillProcess(pid_t aPid) {
    return aPid > 0 && ::kill(aPid, SIGKILL) == 0;
}

bool StartExecutable(const QString& aExePath) {
    // The program gets no arguments, and the executable's folder as its working directory.
    return QProcess::startDetached(aExePath, {}, QFileInfo(aExePath).absolutePath());
}

}  // namespace nuv
