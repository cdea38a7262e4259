/*
 * Formats entry texts and writes them through spdlog into one file per local day. sink_it_ runs
 * under base_sink's mutex: it compares each entry's time with the open file's day bounds, switches
 * to the file of the entry's day when they differ, archives old files after a successful switch,
 * then writes. OpenFor, ArchiveOld and CurrentPath take the same mutex, so the Locked helpers are
 * called only with it held.
 */
#include "util/NuvLoggerSink.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <chrono>

#include "util/DateFormatUnt.h"
#include "util/NuvException.h"
#include "util/NuvLoggerArchive.h"

namespace nuv {
namespace {

// The longest entry written; the rest is cut with a note.
constexpr qsizetype kMaxEntryChars = 16 * 1024;

using TTime = spdlog::log_clock::time_point;

// With a folder that stays unwritable, this costs one open attempt and one error note per minute
// instead of one per entry.
constexpr std::chrono::seconds kSwitchRetryDelay{60};

qint64 ToMSecs(TTime aTime) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(aTime.time_since_epoch()).count();
}

TTime FromMSecs(qint64 aMSecs) {
    return TTime(std::chrono::milliseconds(aMSecs));
}

QDateTime LocalTime(TTime aTime) {
    // Epoch milliseconds read back as local time, so the file's day is the local day.
    return QDateTime::fromMSecsSinceEpoch(ToMSecs(aTime));
}

// Every tag is five characters wide, so the entry texts line up after it.
const char* LevelTag(TLogLevel aLevel) {
    switch (aLevel) {
        case TLogLevel::Info:
            return "INFO ";
        case TLogLevel::Debug:
            return "DEBUG";
        case TLogLevel::Trace:
            return "TRACE";
        case TLogLevel::Warning:
            return "WARN ";
        case TLogLevel::Error:
            return "ERROR";
        case TLogLevel::Enter:
            return "ENTER";
        case TLogLevel::Leave:
            return "LEAVE";
        case TLogLevel::LastError:
            return "OSERR";
        case TLogLevel::Exception:
            return "EXC  ";
        case TLogLevel::ExceptionOS:
            return "EXCOS";
        case TLogLevel::Custom1:
            return "CUST1";
    }
    // Reached only for a value outside the listed enumerators.
    return "?    ";
}

}  // namespace

std::string LogEntryText(TLogLevel aLevel, const QString& aText) {
    // A text that reached a log line unchecked (an error message quoting what a caller sent) stays one
    // bounded entry without NUL or terminal control characters.
    QString text = aText.size() > kMaxEntryChars
                       ? aText.left(kMaxEntryChars) +
                             QStringLiteral("...(%1 characters cut)").arg(aText.size() - kMaxEntryChars)
                       : aText;
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        // Control characters other than LF, CR and tab, and DEL, become '?'; characters from 0x80
        // up are kept.
        if ((u < 0x20 && u != u'\n' && u != u'\r' && u != u'\t') || u == 0x7F) c = QLatin1Char('?');
    }
    // CR LF and lone CR become LF, trailing breaks are dropped, then each LF becomes CR LF plus
    // four spaces: "a\r\nb\n" turns into "a", CR LF, "    b".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    while (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n    "));
    return std::string(LevelTag(aLevel)) + ' ' + text.toStdString();
}

std::string LogEntryText(TLogLevel aLevel, const QString& aText, const std::exception& aError) {
    // The exception form puts "Class: message" after the text with one space, or alone when the
    // text is empty, then passes through the same cutting and cleaning.
    QString text = aText;
    if (!text.isEmpty()) text += QLatin1Char(' ');
    text += ExceptionClassName(aError) + QStringLiteral(": ") + ExceptionMessage(aError);
    return LogEntryText(aLevel, text);
}

TNuvLogFileSink::TNuvLogFileSink(QString aFolder, QString aBaseName)
    : FFolder(std::move(aFolder)), FBaseName(std::move(aBaseName)) {}

QString TNuvLogFileSink::FileNameFor(TTime aTime) const {
    return QStringLiteral("%1_%2.log").arg(FBaseName, DateText(LocalTime(aTime).date()));
}

void TNuvLogFileSink::OpenFor(TTime aTime) {
    std::lock_guard<std::mutex> g(mutex_);
    OpenLocked(aTime);
}

QStringList TNuvLogFileSink::ArchiveOld(TTime aTime) {
    std::lock_guard<std::mutex> g(mutex_);
    return ArchiveOldLocked(aTime);
}

QString TNuvLogFileSink::CurrentPath() {
    std::lock_guard<std::mutex> g(mutex_);
    return FPath;
}

void TNuvLogFileSink::OpenLocked(TTime aTime) {
    const QDate day = LocalTime(aTime).date();
    const QString path = QDir(FFolder).absoluteFilePath(FileNameFor(aTime));
    // Open the new file before letting go of the old one, so that a failure leaves a file to write to.
    auto file = std::make_unique<spdlog::details::file_helper>();
    // Opens for appending (truncate false) and throws spdlog_ex on failure; FFile, FPath and the
    // day bounds then stay those of the old file.
    file->open(QFile::encodeName(path).toStdString(), false);
    FFile = std::move(file);
    FPath = path;
    // The bounds are local midnights taken through QDateTime, so a day shortened or lengthened by
    // a clock change gets its real length.
    FDayStart = FromMSecs(QDateTime(day, QTime(0, 0)).toMSecsSinceEpoch());
    FDayEnd = FromMSecs(QDateTime(day.addDays(1), QTime(0, 0)).toMSecsSinceEpoch());
}

QStringList TNuvLogFileSink::ArchiveOldLocked(TTime aTime) {
    return ArchiveOldLogFiles(FFolder, LocalTime(aTime), FPath);
}

void TNuvLogFileSink::sink_it_(const spdlog::details::log_msg& aMsg) {
    // An entry before FDayStart counts as another day too, so a clock set back also switches
    // files.
    const bool otherDay = aMsg.time < FDayStart || aMsg.time >= FDayEnd;
    // The retry delay gates only day switches; with no file open, every entry tries to open one.
    if (!FFile || (otherDay && aMsg.time >= FRetryAfter)) {
        try {
            OpenLocked(aMsg.time);
        } catch (const spdlog::spdlog_ex&) {
            // With a file still open, the failure becomes an error note in the old file, and the
            // entry follows it there.
            if (!FFile) throw;  // nothing to write to: the logger reports it
            FRetryAfter = aMsg.time + kSwitchRetryDelay;
            const std::string note =
                LogEntryText(TLogLevel::Error, QStringLiteral("无法打开日志文件: ") + FFolder +
                                                   QLatin1Char('/') + FileNameFor(aMsg.time));
            // The note is a new log_msg with the entry's time, the error level and no source
            // location, formatted like any entry.
            WriteLocked(spdlog::details::log_msg(aMsg.time, {}, aMsg.logger_name, spdlog::level::err, note));
        }
        // Archiving runs only after a successful switch: a failed one keeps the old day's bounds,
        // which do not contain aMsg.time. Each failed file gets its own note.
        if (FFile && aMsg.time >= FDayStart && aMsg.time < FDayEnd) {
            for (const QString& failure : ArchiveOldLocked(aMsg.time)) {
                const std::string note =
                    LogEntryText(TLogLevel::Error, QStringLiteral("日志归档失败: ") + failure);
                WriteLocked(
                    spdlog::details::log_msg(aMsg.time, {}, aMsg.logger_name, spdlog::level::err, note));
            }
        }
    }
    WriteLocked(aMsg);
}

// Uses the formatter base_sink keeps in formatter_; requires the mutex held and FFile set.
void TNuvLogFileSink::WriteLocked(const spdlog::details::log_msg& aMsg) {
    spdlog::memory_buf_t formatted;
    formatter_->format(aMsg, formatted);
    FFile->write(formatted);
}

// With no file open there is nothing to flush.
void TNuvLogFileSink::flush_() {
    if (FFile) FFile->flush();
}

}  // namespace nuv
