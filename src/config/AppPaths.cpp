/*
 * Works out the program folder, which always comes back absolute, cleaned and ending in '/'. It
 * tries the calling thread's own override first, then NUVSYNC_HOME, then the executable's folder.
 * ProgramFile and ProgramName are built on it.
 */
#include "config/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace nuv {
namespace {
// thread_local, so each thread starts with an empty folder and setting it on one thread never
// changes another's.
thread_local QString GThreadFolder;
}  // namespace

void SetThreadProgramFolder(const QString& aFolder) {
    GThreadFolder = aFolder;
}

QString ThreadProgramFolder() {
    return GThreadFolder;
}

QString ProgramFolder() {
    QString dir = GThreadFolder.isEmpty() ? qEnvironmentVariable("NUVSYNC_HOME") : GThreadFolder;
    if (dir.isEmpty()) {
        // Without a QCoreApplication the executable's folder comes from the /proc/self/exe link.
        dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                           : QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    }
    // A relative folder is made absolute against the current directory; cleanPath drops a trailing
    // slash except on the root "/", hence the check before appending one.
    dir = QDir::cleanPath(QDir(dir).absolutePath());
    return dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
}

QString ProgramFile(const QString& aName) {
    return ProgramFolder() + aName;
}

QString ProgramName() {
    if (QCoreApplication::instance()) return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), -1);
}

}  // namespace nuv
