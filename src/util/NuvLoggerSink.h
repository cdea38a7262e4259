// The spdlog sink behind the log file: one file per local day in one folder, switched when an entry of
// another day arrives, old files archived at each switch. Any thread (the sink has its own mutex).
#pragma once

#include <QString>
#include <QStringList>

#include <spdlog/details/file_helper.h>
#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>

#include "util/NuvLoggerUnt.h"

namespace nuv {

// The text of an entry as written after the time stamp and thread: level tag, text, and for an entry
// with an exception its class and message. Line breaks inside become CR LF plus an indent, so that every
// line of the file ends in CR LF and continuation lines are told apart from new entries.
std::string LogEntryText(TLogLevel aLevel, const QString& aText);
std::string LogEntryText(TLogLevel aLevel, const QString& aText, const std::exception& aError);

// The sink's mutex (spdlog's) guards the open file and its day: entries come from any thread.
class TNuvLogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    // aFolder: absolute folder of the files; aBaseName: the part of the file name before "_yyyy-MM-dd.log".
    TNuvLogFileSink(QString aFolder, QString aBaseName);

    // Opens (appending) the file of aTime's local day. Throws spdlog::spdlog_ex when it cannot.
    void OpenFor(spdlog::log_clock::time_point aTime);
    // Archives the old files of the folder as of aTime, never the open one; returns what failed.
    QStringList ArchiveOld(spdlog::log_clock::time_point aTime);
    // The open file; empty before OpenFor.
    QString CurrentPath();
    // The file name used for the local day of aTime.
    QString FileNameFor(spdlog::log_clock::time_point aTime) const;

  protected:
    void sink_it_(const spdlog::details::log_msg& aMsg) override;
    void flush_() override;

  private:
    void OpenLocked(spdlog::log_clock::time_point aTime);
    QStringList ArchiveOldLocked(spdlog::log_clock::time_point aTime);
    void WriteLocked(const spdlog::details::log_msg& aMsg);

    QString FFolder;
    QString FBaseName;
    QString FPath;
    std::unique_ptr<spdlog::details::file_helper> FFile;
    // The local day of the open file as [FDayStart, FDayEnd).
    spdlog::log_clock::time_point FDayStart;
    spdlog::log_clock::time_point FDayEnd;
    // After a failed switch to a new day's file, entries go on into the old file until this time.
    spdlog::log_clock::time_point FRetryAfter;
};

}  // namespace nuv
