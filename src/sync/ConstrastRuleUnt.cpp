#include "sync/ConstrastRuleUnt.h"

#include "config/AppPaths.h"
#include "platform/dataset/MemDataSet.h"
#include "util/DateFormatUnt.h"
#include "util/NuvClock.h"
#include "util/NuvException.h"
#include "util/NuvLoggerUnt.h"

#include <QDir>
#include <QFile>

namespace nuv {
namespace {

// Appends the lines to one file; raises ENuvException when it cannot be opened or written.
void AppendLines(const QString& aFileName, const QString& aText) {
    QFile file(aFileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        throw ENuvException(QStringLiteral("无法打开文件 \"%1\": %2").arg(aFileName, file.errorString()));
    }
    const QByteArray bytes = aText.toUtf8();
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    const QString error = file.errorString();
    file.close();
    if (!written) {
        throw ENuvException(QStringLiteral("无法写入文件 \"%1\": %2").arg(aFileName, error));
    }
}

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
    if (FBatchDepth > 0) {
        // Within the second last read from the clock (told by its tick), the date and the time text
        // stay what they were: a comparison writes a line per row, and reading and formatting the wall
        // clock for each costs more than the line.
        const std::uint32_t elapsed = TicksSince(FBatchTick);
        if (FBatchFolder.isEmpty() || elapsed >= FBatchSecondLeft) {
            if (FBatchFolder.isEmpty()) FBatchFolder = CreateLogDirectory();
            const QDateTime now = Clock().Now();
            FBatchTick = Clock().Ticks();
            FBatchSecondLeft = static_cast<std::uint32_t>(1000 - now.time().msec());
            FBatchDate = DateText(now.date());
            FBatchTime = TimeText(now.time()) + QStringLiteral(":");
        }
        const QString line = FBatchTime + aStr;
        FKeptLines.push_back(TKeptLine{FBatchFolder + LogPrefix(aType) + FBatchDate + ".Log", line});
        if (FFuncViewLog) FFuncViewLog(line);
        if (static_cast<int>(FKeptLines.size()) >= BatchLines) FlushLog();
        return true;
    }
    const QDateTime now = Clock().Now();
    const QString fileName = CreateLogDirectory() + LogPrefix(aType) + DateText(now.date()) + ".Log";
    const QString line = TimeText(now.time()) + ":" + aStr;
    AppendLines(fileName, line + QStringLiteral("\r\n"));
    if (FFuncViewLog) FFuncViewLog(line);
    return true;
}

void TConstrastRule::FlushLog() {
    std::vector<TKeptLine> lines;
    lines.swap(FKeptLines);
    // Consecutive lines of one file (one kind, one day) go out together, in the order they were written.
    std::size_t from = 0;
    while (from < lines.size()) {
        QString text;
        std::size_t to = from;
        while (to < lines.size() && lines[to].File == lines[from].File) {
            text += lines[to].Line;
            text += QStringLiteral("\r\n");
            ++to;
        }
        AppendLines(lines[from].File, text);
        from = to;
    }
}

TJobLogBatch::TJobLogBatch(TConstrastRule& aRule) : FRule(aRule) {
    ++FRule.FBatchDepth;
}

TJobLogBatch::~TJobLogBatch() {
    if (!FOpen) return;
    try {
        Close();
    } catch (const std::exception& e) {
        LogError(QStringLiteral("TConstrastRule.WriteLog"), e);
    }
}

void TJobLogBatch::Close() {
    if (!FOpen) return;
    FOpen = false;
    if (--FRule.FBatchDepth == 0) {
        FRule.FBatchFolder.clear();
        FRule.FlushLog();
    }
}

namespace {
const char* const KeyCandidates[] = {"F_ID", "F_AUTOID", "F_USERNAME", "F_TABLENAME", "F_NAME"};
}

QString TConstrastRule::GetKeyName(const dataset::TMemDataSet& aCds) {
    for (const char* name : KeyCandidates) {
        if (aCds.FindField(QString::fromLatin1(name))) return QString::fromLatin1(name);
    }
    return {};
}

QString TConstrastRule::GetKeyName(const dataset::TDataPacket& aRows) {
    for (const char* name : KeyCandidates) {
        if (aRows.FieldIndex(QString::fromLatin1(name)) >= 0) return QString::fromLatin1(name);
    }
    return {};
}

}  // namespace nuv
