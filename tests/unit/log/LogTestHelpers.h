// Helpers for the log file tests: reading entries back, unpacking archives, dating files. Test thread only.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace nuv::test {

// The lines of a log file split at CR LF; fails the test when a bare CR or LF occurs anywhere or the
// file does not end in CR LF.
QStringList ReadCrLfLines(const QString& aPath);
// The lines that start a new entry (they begin with a time stamp).
QStringList EntryLines(const QStringList& aLines);
// The uncompressed contents of a gzip file.
QByteArray Gunzip(const QString& aPath);
// Sets the modification time of an existing file.
void SetModified(const QString& aPath, const QDateTime& aTime);

}  // namespace nuv::test
