// The process-wide log file: daily files "<program>_yyyy-MM-dd.log" in the folder "log" under the working
// directory, local time stamps, CR LF line ends, old files gzip-archived. Any thread; usable before
// InitSynLog and before the window exists (entries are then held in memory until a file is open).
#pragma once

#include <QString>

#include <cstdint>
#include <exception>

namespace nuv {

// Levels of an entry. Only Info, Error, Enter, Exception and ExceptionOS are written to the file;
// Custom1 is the database helper's chatty level and is never written.
enum class TLogLevel {
    Info,
    Debug,
    Trace,
    Warning,
    Error,
    Enter,
    Leave,
    LastError,
    Exception,
    ExceptionOS,
    Custom1
};

class TNuvLogger {
  public:
    // Creates "log" (with missing parents) under the current folder, opens today's file there and archives
    // log files older than a day; then writes the entries held in memory so far. Calling it again (also
    // after Shutdown) closes the open file first and starts over in the then current folder.
    // Returns false, with the reason on stderr, when the folder or file cannot be made; entries stay held
    // in memory and a later call may succeed.
    static bool InitSynLog();
    // Whether entries at this level reach the file.
    static bool IsWritten(TLogLevel aLevel);
    static void Log(TLogLevel aLevel, const QString& aText);
    // An entry that carries an exception: its class and message are added to the text.
    static void Log(TLogLevel aLevel, const QString& aText, const std::exception& aError);
    // Writes everything buffered to the file (tests, exit).
    static void Flush();
    // Closes the file (exit, tests); InitSynLog may be called again afterwards. Entries written while no
    // file is open are held in memory (the latest 1000) for the next InitSynLog.
    static void Shutdown();
    // The file being written; empty while none is open.
    static QString FilePath();

    // The automatic exception log, for the places that catch what nobody else handled (the shell's
    // message loop, thread bodies). Left out are exactly the classes ENuvException, EShowNuvException and
    // ERpcError (failed remote calls, broken connections and socket errors included) and those added with
    // IgnoreExceptionClass; their handlers log them explicitly where they should. Classes are matched by
    // ExceptionClassName, so a derived class with a name of its own (the database and dataset errors) is
    // still written.
    static bool IsIgnoredException(const std::exception& aError);
    // Writes an Exception entry with the class and message, unless the class is ignored.
    static void LogUnhandled(const std::exception& aError);
    // The same for whatever a catch (...) caught; an exception that is no std::exception is always written.
    static void LogUnhandled(const std::exception_ptr& aError);
    // Adds a class, named as ExceptionClassName gives it, to the ignored ones.
    static void IgnoreExceptionClass(const QString& aClassName);
    // From now on an exception that ends the process (std::terminate) leaves its entry in the file first.
    static void LogOnTerminate();
    // Repeats are counted by kind from now on: entries that differ only in their numbers (a caller's
    // address and port, a shop's number, a count) are one kind; the first of a kind is written, the others
    // within aWindowMs only counted, and the count written once the window is over (with a later entry, or
    // at Flush) as the first entry followed by "(repeated N times in the last minute)". For a server, whose
    // lines name the caller: an outage that fails every caller's calls writes a few lines a minute, not
    // thousands. Without it the same text again within ten minutes is counted.
    static void CountRepeatsByKind(std::uint32_t aWindowMs);
};

// A text that came from outside (a command name, a user name, a peer address) as a log line may show it:
// at most aMax characters (the rest cut with "..."), NUL and control characters shown as '?'.
QString LogClientText(const QString& aText, int aMax = 200);

inline void LogInfo(const QString& aText) {
    TNuvLogger::Log(TLogLevel::Info, aText);
}
inline void LogError(const QString& aText) {
    TNuvLogger::Log(TLogLevel::Error, aText);
}
inline void LogError(const QString& aText, const std::exception& aError) {
    TNuvLogger::Log(TLogLevel::Error, aText, aError);
}
inline void LogInfo(const QString& aText, const std::exception& aError) {
    TNuvLogger::Log(TLogLevel::Info, aText, aError);
}
inline void LogCustom1(const QString& aText) {
    TNuvLogger::Log(TLogLevel::Custom1, aText);
}

}  // namespace nuv
