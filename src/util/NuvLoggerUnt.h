// The process-wide log file (folder "log" under the working directory, daily files, CR LF, local time).
// Thread-safe; usable before InitSynLog (entries before it are dropped) and before the window exists.
#pragma once

#include <QString>

#include <exception>

namespace nuv {

// Levels of an entry. Only Info, Error, Enter, Exception and ExceptionOS are written to the file;
// Custom1 is the database helper's chatty level and is never written.
enum class TLogLevel { Info, Debug, Trace, Warning, Error, Enter, Leave, LastError, Exception, ExceptionOS, Custom1 };

class TNuvLogger {
public:
    // Creates ".\log" under the current folder and opens the log file there; archives files older than a day.
    static void InitSynLog();
    // Whether entries at this level reach the file.
    static bool IsWritten(TLogLevel aLevel);
    static void Log(TLogLevel aLevel, const QString& aText);
    // An entry that carries an exception: its class and message are added to the text.
    static void Log(TLogLevel aLevel, const QString& aText, const std::exception& aError);
    // Writes everything buffered to the file (tests, exit).
    static void Flush();
    // Closes the file (exit, tests); InitSynLog may be called again afterwards.
    static void Shutdown();
};

inline void LogInfo(const QString& aText) { TNuvLogger::Log(TLogLevel::Info, aText); }
inline void LogError(const QString& aText) { TNuvLogger::Log(TLogLevel::Error, aText); }
inline void LogError(const QString& aText, const std::exception& aError) {
    TNuvLogger::Log(TLogLevel::Error, aText, aError);
}
inline void LogInfo(const QString& aText, const std::exception& aError) {
    TNuvLogger::Log(TLogLevel::Info, aText, aError);
}
inline void LogCustom1(const QString& aText) { TNuvLogger::Log(TLogLevel::Custom1, aText); }

}  // namespace nuv
