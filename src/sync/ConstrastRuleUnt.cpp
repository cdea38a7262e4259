#include "sync/ConstrastRuleUnt.h"

#include "config/AppPaths.h"
#include "platform/dataset/MemDataSet.h"
#include "util/DateFormatUnt.h"
#include "util/NuvClock.h"
#include "util/NuvException.h"

#include <QDir>
#include <QFile>

namespace nuv {
namespace {

QString LogPrefix(int aType) {
    switch (aType) {
        case 0:
            return QStringLiteral("BaseUpdate ");
        case 1:
            return QStringLiteral("CheckOutUpdate ");
        default:
            return QStringLiteral("DefaultUpdate ");
    }
}

}  // namespace

QString TConstrastRule::CreateLogDirectory() {
    const QString folder = ProgramFolder() + QStringLiteral("LocalData/");
    QDir().mkpath(folder);
    return folder;
}

bool TConstrastRule::WriteLog(const QString& aStr, int aType) {
    const QDateTime now = Clock().Now();
    const QString fileName = CreateLogDirectory() + LogPrefix(aType) + DateText(now.date()) + ".Log";
    const QString line = TimeText(now.time()) + ":" + aStr;

    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        throw ENuvException(QStringLiteral("无法打开文件 \"%1\": %2").arg(fileName, file.errorString()));
    }
    const QByteArray bytes = (line + QStringLiteral("\r\n")).toUtf8();
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    const QString error = file.errorString();
    file.close();
    if (!written) {
        throw ENuvException(QStringLiteral("无法写入文件 \"%1\": %2").arg(fileName, error));
    }
    if (FFuncViewLog) FFuncViewLog(line);
    return true;
}

QString TConstrastRule::GetKeyName(const dataset::TMemDataSet& aCds) {
    static const char* const candidates[] = {"F_ID", "F_AUTOID", "F_USERNAME", "F_TABLENAME", "F_NAME"};
    for (const char* name : candidates) {
        if (aCds.FindField(QString::fromLatin1(name))) return QString::fromLatin1(name);
    }
    return {};
}

}  // namespace nuv
