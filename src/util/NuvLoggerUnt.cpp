#include "util/NuvLoggerUnt.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "util/NuvClock.h"
#include "util/NuvException.h"
#include "util/NuvLoggerSink.h"

namespace nuv {
namespace {

using TTime = spdlog::log_clock::time_point;

// Time stamp to the millisecond in local time, the writing thread, then the entry text.
constexpr const char* kPattern = "%Y-%m-%d %H:%M:%S.%e %t %v";
constexpr const char* kEol = "\r\n";
constexpr std::size_t kPendingLimit = 1000;
// The same entry again within this time is counted instead of written.
constexpr std::uint32_t kRepeatWindowMs = 10 * 60 * 1000;

struct TPendingEntry {
    TTime Time;
    spdlog::level::level_enum Level;
    std::string Text;
};

// An entry written lately: the same text again within kRepeatWindowMs is only counted, and the count
// written once the window is over (with the next such entry, at a later entry's sweep, or at Flush).
struct TRecent {
    std::uint32_t Since = 0;
    std::int64_t Count = 0;
    spdlog::level::level_enum Level = spdlog::level::info;
    // The entry written for the kind (counting by kind only; otherwise the key is the entry).
    std::string First;
};

struct TLogState {
    // Guards every member below: repeat counts, sink, logger, the entries held while no file is open.
    std::mutex Lock;
    std::unordered_map<std::string, TRecent> Recent;
    std::uint32_t LastSweep = 0;
    // Counting by kind (CountRepeatsByKind): its window; 0 counts the same text within kRepeatWindowMs.
    std::uint32_t KindWindowMs = 0;
    std::shared_ptr<TNuvLogFileSink> Sink;
    std::unique_ptr<spdlog::logger> Logger;
    // Entries written while no file is open, oldest first; Dropped counts those pushed out at the limit.
    std::deque<TPendingEntry> Pending;
    std::size_t Dropped = 0;
    // Class names the automatic exception log leaves out.
    QStringList Ignored{QStringLiteral("ENuvException"), QStringLiteral("EShowNuvException"),
                        QStringLiteral("ERpcError")};
};

// Never destroyed, so that entries written from other objects' destructors at exit find it.
TLogState& State() {
    static TLogState* state = new TLogState;
    return *state;
}

// Entries take their time from the injectable clock, so that the day of the file follows it too.
TTime Now() {
    return TTime(std::chrono::milliseconds(Clock().Now().toMSecsSinceEpoch()));
}

spdlog::level::level_enum SpdLevel(TLogLevel aLevel) {
    switch (aLevel) {
        case TLogLevel::Info:
        case TLogLevel::Enter:
            return spdlog::level::info;
        case TLogLevel::Error:
        case TLogLevel::Exception:
        case TLogLevel::ExceptionOS:
            return spdlog::level::err;
        default:
            return spdlog::level::debug;
    }
}

// The executable's name, which keeps the files of the programs that share a working folder apart.
QString ProgramBaseName() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::string stem = ec ? std::string() : exe.stem().string();
    return stem.empty() ? QStringLiteral("nuvsync") : QString::fromStdString(stem);
}

void Complain(const QString& aText) {
    std::fprintf(stderr, "nuv log: %s\n", aText.toLocal8Bit().constData());
}

// REQUIRES: aState.Lock held.
void CloseLocked(TLogState& aState) {
    if (aState.Logger) aState.Logger->flush();
    aState.Logger.reset();
    aState.Sink.reset();
}

// REQUIRES: aState.Lock held.
void WriteLocked(TLogState& aState, TTime aTime, spdlog::level::level_enum aLevel, std::string aText) {
    if (aState.Logger) {
        aState.Logger->log(aTime, spdlog::source_loc{}, aLevel, aText);
        return;
    }
    if (aState.Pending.size() >= kPendingLimit) {
        aState.Pending.pop_front();
        ++aState.Dropped;
    }
    aState.Pending.push_back({aTime, aLevel, std::move(aText)});
}

// The line that stands for the repeats of aText within a window.
std::string RepeatText(const std::string& aText, std::int64_t aCount) {
    QString text = QString::fromStdString(aText);
    if (text.size() > 200) text = text.left(200) + QStringLiteral("...");
    return QStringLiteral("同一记录在%1分钟内又出现%2次: ")
               .arg(kRepeatWindowMs / 60000)
               .arg(aCount)
               .toStdString() +
           text.toStdString();
}

// The line that stands for the repeats of a kind: its first entry with the count.
std::string KindRepeatText(const std::string& aFirst, std::int64_t aCount, std::uint32_t aWindowMs) {
    const std::uint32_t minutes = std::max<std::uint32_t>(1, aWindowMs / 60000);
    return aFirst +
           QStringLiteral(" (repeated %1 times in the last %2)")
               .arg(aCount)
               .arg(minutes == 1 ? QStringLiteral("minute") : QStringLiteral("%1 minutes").arg(minutes))
               .toStdString();
}

// The kind of an entry: its text with every run of digits as one '#'.
std::string KindOf(const std::string& aText) {
    std::string out;
    out.reserve(aText.size());
    for (const char c : aText) {
        if (c >= '0' && c <= '9') {
            if (out.empty() || out.back() != '#') out += '#';
        } else {
            out += c;
        }
    }
    return out;
}

std::uint32_t WindowOf(const TLogState& aState) {
    return aState.KindWindowMs ? aState.KindWindowMs : kRepeatWindowMs;
}

// REQUIRES: aState.Lock held.
std::string CountLine(const TLogState& aState, const std::string& aKey, const TRecent& aRecent) {
    return aState.KindWindowMs ? KindRepeatText(aRecent.First, aRecent.Count, aState.KindWindowMs)
                               : RepeatText(aKey, aRecent.Count);
}

// Writes the counts of the windows that are over (all with counts when aAll), forgetting those windows.
// REQUIRES: aState.Lock held.
void SweepRepeatsLocked(TLogState& aState, std::uint32_t aNow, TTime aTime, bool aAll) {
    aState.LastSweep = aNow;
    const std::uint32_t window = WindowOf(aState);
    for (auto it = aState.Recent.begin(); it != aState.Recent.end();) {
        const bool over = aNow - it->second.Since >= window;
        if (!over && !(aAll && it->second.Count > 0)) {
            ++it;
            continue;
        }
        if (it->second.Count > 0)
            WriteLocked(aState, aTime, it->second.Level, CountLine(aState, it->first, it->second));
        if (over) {
            it = aState.Recent.erase(it);
        } else {
            it->second.Count = 0;
            ++it;
        }
    }
}

void Write(TLogLevel aLevel, std::string aText) {
    TLogState& st = State();
    std::lock_guard<std::mutex> g(st.Lock);
    // The time is read under the lock so that entries reach the file in time order (the day switch
    // relies on it).
    const TTime time = Now();
    const spdlog::level::level_enum level = SpdLevel(aLevel);
    // A fault that repeats (a missing database, three times a second) is written once a window with a
    // count, not each time: the log stays readable and small.
    const std::uint32_t now = Clock().Ticks();
    if (now - st.LastSweep >= 1000 || st.Recent.size() > 512) SweepRepeatsLocked(st, now, time, false);
    std::string key = st.KindWindowMs ? KindOf(aText) : aText;
    const auto found = st.Recent.find(key);
    if (found != st.Recent.end()) {
        if (now - found->second.Since < WindowOf(st)) {
            ++found->second.Count;
            return;
        }
        if (found->second.Count > 0)
            WriteLocked(st, time, found->second.Level, CountLine(st, key, found->second));
        st.Recent.erase(found);
    }
    st.Recent.emplace(std::move(key), TRecent{now, 0, level, st.KindWindowMs ? aText : std::string()});
    WriteLocked(st, time, level, std::move(aText));
}

}  // namespace

QString LogClientText(const QString& aText, int aMax) {
    const qsizetype max = std::max(aMax, 0);
    QString text = aText.size() > max ? aText.left(max) + QStringLiteral("...") : aText;
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0) || u == 0x2028 || u == 0x2029)
            c = QLatin1Char('?');
    }
    return text;
}

bool TNuvLogger::InitSynLog() {
    TLogState& st = State();
    std::lock_guard<std::mutex> g(st.Lock);
    SweepRepeatsLocked(st, Clock().Ticks(), Now(), true);
    st.Recent.clear();
    CloseLocked(st);

    const QString folder = QDir::current().absoluteFilePath(QStringLiteral("log"));
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir()) {
        Complain(QStringLiteral("cannot create the log folder %1").arg(folder));
        return false;
    }
    auto sink = std::make_shared<TNuvLogFileSink>(folder, ProgramBaseName());
    const TTime now = Now();
    try {
        sink->OpenFor(now);
    } catch (const spdlog::spdlog_ex& e) {
        Complain(QString::fromLocal8Bit(e.what()));
        return false;
    }
    auto logger = std::make_unique<spdlog::logger>("nuv", sink);
    logger->set_formatter(
        std::make_unique<spdlog::pattern_formatter>(kPattern, spdlog::pattern_time_type::local, kEol));
    logger->set_level(spdlog::level::trace);
    // Every entry goes to the file at once: a crash must not take the last entries with it.
    logger->flush_on(spdlog::level::trace);
    st.Sink = sink;
    st.Logger = std::move(logger);

    if (st.Dropped > 0) {
        const TTime first = st.Pending.empty() ? now : st.Pending.front().Time;
        WriteLocked(st, first, spdlog::level::err,
                    LogEntryText(TLogLevel::Error,
                                 QStringLiteral("日志文件打开前有%1条记录因超出缓存而丢失").arg(st.Dropped)));
        st.Dropped = 0;
    }
    std::deque<TPendingEntry> pending;
    pending.swap(st.Pending);
    for (TPendingEntry& entry : pending) WriteLocked(st, entry.Time, entry.Level, std::move(entry.Text));

    for (const QString& failure : sink->ArchiveOld(now))
        WriteLocked(st, now, spdlog::level::err,
                    LogEntryText(TLogLevel::Error, QStringLiteral("日志归档失败: ") + failure));
    return true;
}

bool TNuvLogger::IsWritten(TLogLevel aLevel) {
    return aLevel == TLogLevel::Info || aLevel == TLogLevel::Error || aLevel == TLogLevel::Enter ||
           aLevel == TLogLevel::Exception || aLevel == TLogLevel::ExceptionOS;
}

void TNuvLogger::Log(TLogLevel aLevel, const QString& aText) {
    if (!IsWritten(aLevel)) return;
    Write(aLevel, LogEntryText(aLevel, aText));
}

void TNuvLogger::Log(TLogLevel aLevel, const QString& aText, const std::exception& aError) {
    if (!IsWritten(aLevel)) return;
    Write(aLevel, LogEntryText(aLevel, aText, aError));
}

void TNuvLogger::Flush() {
    TLogState& st = State();
    std::lock_guard<std::mutex> g(st.Lock);
    SweepRepeatsLocked(st, Clock().Ticks(), Now(), true);
    if (st.Logger) st.Logger->flush();
}

void TNuvLogger::Shutdown() {
    TLogState& st = State();
    std::lock_guard<std::mutex> g(st.Lock);
    SweepRepeatsLocked(st, Clock().Ticks(), Now(), true);
    st.Recent.clear();
    CloseLocked(st);
}

QString TNuvLogger::FilePath() {
    TLogState& st = State();
    std::lock_guard<std::mutex> g(st.Lock);
    return st.Sink ? st.Sink->CurrentPath() : QString();
}

bool TNuvLogger::IsIgnoredException(const std::exception& aError) {
    const QString name = ExceptionClassName(aError);
    TLogState& st = State();
    std::lock_guard<std::mutex> g(st.Lock);
    return st.Ignored.contains(name);
}

void TNuvLogger::LogUnhandled(const std::exception& aError) {
    if (IsIgnoredException(aError)) return;
    Log(TLogLevel::Exception, QString(), aError);
}

void TNuvLogger::LogUnhandled(const std::exception_ptr& aError) {
    if (!aError) return;
    try {
        std::rethrow_exception(aError);
    } catch (const std::exception& e) {
        LogUnhandled(e);
    } catch (...) {
        Log(TLogLevel::Exception, QStringLiteral("unknown exception (not derived from std::exception)"));
    }
}

void TNuvLogger::LogOnTerminate() {
    static std::terminate_handler previous = std::set_terminate([] {
        Log(TLogLevel::Exception, QStringLiteral("未处理的异常,程序终止"));
        if (std::exception_ptr current = std::current_exception()) {
            try {
                std::rethrow_exception(current);
            } catch (const std::exception& e) {
                // Written whatever its class: nobody else will log it.
                Log(TLogLevel::Exception, QString(), e);
            } catch (...) {
                Log(TLogLevel::Exception,
                    QStringLiteral("unknown exception (not derived from std::exception)"));
            }
        }
        Flush();
        if (previous) previous();
        std::abort();
    });
}

void TNuvLogger::CountRepeatsByKind(std::uint32_t aWindowMs) {
    TLogState& st = State();
    std::lock_guard<std::mutex> g(st.Lock);
    // The counts so far belong to the other way of counting.
    SweepRepeatsLocked(st, Clock().Ticks(), Now(), true);
    st.Recent.clear();
    st.KindWindowMs = aWindowMs;
}

void TNuvLogger::IgnoreExceptionClass(const QString& aClassName) {
    TLogState& st = State();
    std::lock_guard<std::mutex> g(st.Lock);
    if (!aClassName.isEmpty() && !st.Ignored.contains(aClassName)) st.Ignored << aClassName;
}

}  // namespace nuv
