#include "config/NuvSystemUnt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "config/DatabaseBackupUnt.h"
#include "config/NameValueFileUnt.h"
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

// One backup copy; the copy of the earlier day is deleted only when today's was written: a copy that keeps
// failing (a full disk, a locked file) must not eat the older backups one by one.
void CopyOne(const QString& aSource, const QString& aTarget, const QString& aOld, TBackupReport& aReport) {
    QString error;
    if (!BackupSqliteDatabase(aSource, aTarget, error)) {
        aReport.Problems << QStringLiteral("数据库备份失败,原有备份保留:%1 原因:%2").arg(aTarget, error);
        return;
    }
    aReport.Copies << aTarget;
    if (QFileInfo(aOld).absoluteFilePath() != QFileInfo(aTarget).absoluteFilePath()) QFile::remove(aOld);
}

// The database product of "unDataBase.Connection" is SQLite.
bool IsSqliteDriver(const QString& aAppPath) {
    TNameValueList lines;
    lines.LoadFromFile(aAppPath + QStringLiteral("unDataBase.Connection"));
    return lines.Value(QStringLiteral("DriverName"))
               .trimmed()
               .compare(QLatin1String("sqlite"), Qt::CaseInsensitive) == 0;
}

}  // namespace

TNuvSystem::TNuvSystem(const QString& aAppPath) : FAppPath(aAppPath) {}

void TNuvSystem::CheckDateFormat() {
    // Nothing to change: this process formats every date and time with the fixed formats of
    // DateFormatUnt.h, and the formats of the machine belong to its other programs.
}

void TNuvSystem::SetupWin98() {}

TBackupReport TNuvSystem::AutoBackupDatabase(int aDays) {
    TBackupReport report;
    try {
        const TNuvAppInfo info(FAppPath);
        if (!info.GetAutoBakDataBase()) return report;
        const QString bakPath = info.GetBakPath();
        const QString bakPath1 = info.GetBakPath1();

        QString source = DataBaseFile();
        if (source.isEmpty()) return report;
        if (info.Ini().ReadInteger(QStringLiteral("DataBase"), QStringLiteral("Encry"), 0) == 1) {
            try {
                source = VardDecryText(source, SettingsKey());
            } catch (const std::exception&) {
                // Not ciphered after all: the text is the location.
            }
        }
        // "server:database" names no file; a relative name lives in the program folder.
        if (source.contains(QLatin1Char(':'))) return report;
        if (QDir::isRelativePath(source)) source = info.AppPath() + source;
        const QFileInfo sourceInfo(source);
        if (!sourceInfo.isFile()) {
            if (IsSqliteDriver(info.AppPath()))
                report.Problems << QStringLiteral("数据库文件不存在,未备份:") + sourceInfo.absoluteFilePath();
            return report;
        }
        if (!IsSqliteDatabaseFile(source)) {
            report.Problems << QStringLiteral("不是数据库文件,未备份:") + sourceInfo.absoluteFilePath();
            return report;
        }

        const QDate today = Clock().Now().date();
        const QString todayText = DateText(today);
        const QString earlierText = DateText(today.addDays(-aDays));
        const QString name = sourceInfo.fileName();

        if (!bakPath.isEmpty()) {
            QString folder;
            if (!EnsureFolder(bakPath, folder)) {
                report.Problems << QStringLiteral("无法创建备份目录,未备份:") + folder;
                return report;
            }
            CopyOne(source, folder + QLatin1Char('/') + name + todayText,
                    folder + QLatin1Char('/') + name + earlierText, report);
        } else {
            const QString full = sourceInfo.absoluteFilePath();
            CopyOne(source, full + todayText, full + earlierText, report);
        }
        if (!bakPath1.isEmpty()) {
            QString folder;
            if (EnsureFolder(bakPath1, folder))
                CopyOne(source, folder + QLatin1Char('/') + name + todayText,
                        folder + QLatin1Char('/') + name + earlierText, report);
            else
                report.Problems << QStringLiteral("无法创建备份目录,未备份:") + folder;
        }
    } catch (const std::exception& e) {
        report.Problems << QStringLiteral("数据库备份失败:") + QString::fromUtf8(e.what());
    }
    return report;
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
