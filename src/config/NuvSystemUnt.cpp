#include "config/NuvSystemUnt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

#include "config/NuvAppInfoUnt.h"
#include "config/NuvDesUnt.h"
#include "util/DateFormatUnt.h"
#include "util/NuvClock.h"
#include "util/UserPrompt.h"

namespace nuv {
namespace {

// A relative folder is taken relative to the current folder; false when it cannot be made.
bool EnsureFolder(const QString& aFolder, QString& aAbsolute) {
    aAbsolute = QDir::current().absoluteFilePath(aFolder);
    return QDir().mkpath(aAbsolute);
}

// Copies aSource over aTarget through a temporary file, so an existing copy is replaced whole or not at
// all. The copy of the earlier day is deleted only when today's copy exists: a copy that keeps failing
// (a locked or vanished file) must not eat the older backups one by one.
void CopyOne(const QString& aSource, const QString& aTarget, const QString& aOld) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path target = fs::path(QFile::encodeName(aTarget).toStdString());
    const fs::path temporary = fs::path(QFile::encodeName(aTarget + QStringLiteral(".tmp")).toStdString());
    fs::copy_file(fs::path(QFile::encodeName(aSource).toStdString()), temporary,
                  fs::copy_options::overwrite_existing, error);
    if (!error) fs::rename(temporary, target, error);
    if (error) {
        fs::remove(temporary, error);
        return;
    }
    if (QFileInfo(aOld).absoluteFilePath() != QFileInfo(aTarget).absoluteFilePath()) QFile::remove(aOld);
}

}  // namespace

TNuvSystem::TNuvSystem(const QString& aAppPath) : FAppPath(aAppPath) {}

void TNuvSystem::CheckDateFormat() {
    // Nothing to change: this process formats every date and time with the fixed formats of
    // DateFormatUnt.h, and the formats of the machine belong to its other programs.
}

void TNuvSystem::SetupWin98() {}

void TNuvSystem::AutoBackupDatabase(int aDays) {
    try {
        const TNuvAppInfo info(FAppPath);
        if (!info.GetAutoBakDataBase()) return;
        const QString bakPath = info.GetBakPath();
        const QString bakPath1 = info.GetBakPath1();

        QString source = DataBaseFile();
        if (source.isEmpty()) return;
        // "server:database" names no file; a relative name lives in the program folder.
        if (!source.contains(QLatin1Char(':')) && QDir::isRelativePath(source))
            source = info.AppPath() + source;
        const QFileInfo sourceInfo(source);
        if (!sourceInfo.isFile()) return;

        const QDate today = Clock().Now().date();
        const QString todayText = DateText(today);
        const QString earlierText = DateText(today.addDays(-aDays));
        const QString name = sourceInfo.fileName();

        if (!bakPath.isEmpty()) {
            QString folder;
            if (!EnsureFolder(bakPath, folder)) return;
            CopyOne(source, folder + QLatin1Char('/') + name + todayText,
                    folder + QLatin1Char('/') + name + earlierText);
        } else {
            const QString full = sourceInfo.absoluteFilePath();
            CopyOne(source, full + todayText, full + earlierText);
        }
        if (!bakPath1.isEmpty()) {
            QString folder;
            if (EnsureFolder(bakPath1, folder))
                CopyOne(source, folder + QLatin1Char('/') + name + todayText,
                        folder + QLatin1Char('/') + name + earlierText);
        }
    } catch (...) {
        // A backup that cannot be made leaves things as they were; the exit goes on.
    }
}

QString TNuvSystem::VardEncry(const QString& AStr, const QString& AKey) {
    return VardEncryText(AStr, AKey);
}

QString TNuvSystem::VardDecry(const QString& AStr, const QString& AKey) {
    return VardDecryText(AStr, AKey);
}

int TNuvSystem::AppMessageBox(const QString& aText, const QString& aCaption, int aFlags) {
    return UserPrompt().MessageBox(aText, aCaption, aFlags);
}

}  // namespace nuv
