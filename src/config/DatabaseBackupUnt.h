// A backup copy of a SQLite database file that never replaces a good copy with a bad one: a consistent
// copy (VACUUM INTO, which reads through the write-ahead log and sees one snapshot) is written to a
// temporary file beside the target, checked, flushed to disk, and only then renamed over the target.
// Any thread (each call opens connections of its own).
#pragma once

#include <QString>

#include <functional>

namespace nuv {

// Whether aPath starts with SQLite's file header ("SQLite format 3"); false for a missing or short file.
bool IsSqliteDatabaseFile(const QString& aPath);

// Copies the SQLite database aSource to aTarget as above. True on success; otherwise false with the cause
// in oError, aTarget as it was and no temporary file left behind.
bool BackupSqliteDatabase(const QString& aSource, const QString& aTarget, QString& oError);

// Tests: called with the temporary copy after it was written and before it is checked; a non-empty result
// fails the copy with that cause (as a full disk or a failing device would). Empty: none.
using TBackupCopyFault = std::function<QString(const QString& aTemporary)>;
void SetBackupCopyFault(TBackupCopyFault aFault);

}  // namespace nuv
