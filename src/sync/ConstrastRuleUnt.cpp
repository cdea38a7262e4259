#include "sync/ConstrastRuleUnt.h"

#include "config/AppPaths.h"
#include "platform/dataset/MemDataSet.h"
#include "util/DateFormatUnt.h"
#include "util/NuvClock.h"
#include "util/NuvException.h"
#include "util/NuvLoggerUnt.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>

#include <algorithm>
#include <utility>

namespace nuv {
namespace {

// Appends the lines (UTF-8) to one file; raises ENuvException when it cannot be opened or written.
void AppendLines(const QString& aFileName, const QByteArray& aText) {
    QFile file(aFileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        throw ENuvException(QStringLiteral("无法打开文件 \"%1\": %2").arg(aFileName, file.errorString()));
    }
    const bool written = file.write(aText) == aText.size() && file.flush();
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

// The kinds of file: 0, 1 and every other type.
int FileKind(int aType) {
    return aType == 0 || aType == 1 ? aType : 2;
}

// Appends aText to aOut as UTF-8 (as QString::toUtf8 writes it), without a buffer of its own.
void AppendUtf8(QByteArray& aOut, QStringView aText) {
    QStringEncoder encoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const qsizetype at = aOut.size();
    const qsizetype need = at + encoder.requiredSpace(aText.size());
    if (aOut.capacity() < need) aOut.reserve(std::max(need, 2 * aOut.capacity()));
    aOut.resize(need);
    char* end = encoder.appendToBuffer(aOut.data() + at, aText);
    aOut.resize(end - aOut.constData());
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
            const QString date = DateText(now.date());
            for (int kind = 0; kind < 3; ++kind)
                FBatchFiles[kind] = FBatchFolder + LogPrefix(kind) + date + QStringLiteral(".Log");
            FBatchTime = TimeText(now.time()) + QStringLiteral(":");
        }
        const QString& file = FBatchFiles[FileKind(aType)];
        if (FKeptLines.empty() || FKeptLines.back().File != file)
            FKeptLines.push_back(TKeptLines{file, std::exchange(FSpareText, {})});
        QByteArray& text = FKeptLines.back().Text;
        AppendUtf8(text, FBatchTime);
        AppendUtf8(text, aStr);
        text.append("\r\n", 2);
        ++FKeptCount;
        if (FFuncViewLog) FFuncViewLog(FBatchTime + aStr);
        if (FKeptCount >= BatchLines) FlushLog();
        return true;
    }
    const QDateTime now = Clock().Now();
    const QString fileName = CreateLogDirectory() + LogPrefix(aType) + DateText(now.date()) + ".Log";
    const QString line = TimeText(now.time()) + ":" + aStr;
    AppendLines(fileName, (line + QStringLiteral("\r\n")).toUtf8());
    if (FFuncViewLog) FFuncViewLog(line);
    return true;
}

void TConstrastRule::FlushLog() {
    std::vector<TKeptLines> groups;
    groups.swap(FKeptLines);
    FKeptCount = 0;
    // Consecutive lines of one file (one kind, one day) go out together, in the order they were written.
    for (const TKeptLines& group : groups) AppendLines(group.File, group.Text);
    if (!groups.empty()) {
        FSpareText = std::move(groups.front().Text);
        FSpareText.resize(0);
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
    return GetKeyName(aRows.Fields());
}

QString TConstrastRule::GetKeyName(const dataset::TFieldDefs& aFields) {
    for (const char* name : KeyCandidates) {
        if (dataset::IndexOfField(aFields, QString::fromLatin1(name)) >= 0) return QString::fromLatin1(name);
    }
    return {};
}

}  // namespace nuv
