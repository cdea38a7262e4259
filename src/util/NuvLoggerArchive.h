// Compression of old log files into gzip archives beside them ("<name>.gz"), so that the log folder does
// not grow without end. Called by the log file with its lock held; the functions themselves keep no state.
#pragma once

#include <QDateTime>
#include <QFileInfo>
#include <QString>
#include <QStringList>

namespace nuv {

// Whether a file in the log folder is old enough to be archived at aNow (local time). Only "*.log" files
// qualify. A file named "<anything>_yyyy-MM-dd.log" holds the entries of that day, so it is old once its
// last possible entry lies more than a day back (two days after its date began); any other log file is old
// when it was last modified more than a day before aNow.
bool IsOldLogFile(const QFileInfo& aFile, const QDateTime& aNow);

// Writes aSource gzip-compressed into aTarget (through a temporary file that replaces aTarget only when
// complete). aSource is left in place. On failure returns false with the reason in aError.
bool GzipFile(const QString& aSource, const QString& aTarget, QString* aError);

// The archive name for aSource: "<name>.gz", or "<name>.1.gz", "<name>.2.gz", ... when an archive of that
// name exists already (an archive is never overwritten). Empty when no free name is found.
QString ArchiveNameFor(const QString& aSource);

// Archives every old log file directly in aFolder except aActiveFile (the one being written) and removes
// each original once its archive is complete. Returns one text per file that could not be archived; those
// files are left untouched.
QStringList ArchiveOldLogFiles(const QString& aFolder, const QDateTime& aNow, const QString& aActiveFile);

}  // namespace nuv
