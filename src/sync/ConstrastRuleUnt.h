// Base of the synchronization job rules: the per-day job log files in "LocalData/" with an optional
// on-screen echo, and the choice of a dataset's key column. Used on the engine thread, one job at a time.
#pragma once

#include <QString>

#include <functional>

namespace nuv::dataset {
class TMemDataSet;
}

namespace nuv {

// A screen-log callback: takes one line of text.
using TFuncViewLog = std::function<void(const QString& Msg)>;

class TConstrastRule {
  public:
    TConstrastRule() = default;
    virtual ~TConstrastRule() = default;
    TConstrastRule(const TConstrastRule&) = delete;
    TConstrastRule& operator=(const TConstrastRule&) = delete;

    // Appends "HH:mm:ss:" + aStr to the day's file of kind aType (0 "BaseUpdate ", 1 "CheckOutUpdate ",
    // anything else "DefaultUpdate ") and echoes the same line to FFuncViewLog when set.
    // Raises ENuvException when the folder or the file cannot be opened or written. Always true.
    bool WriteLog(const QString& aStr, int aType);

    // The job log folder: the program folder + "LocalData/", created when missing.
    static QString CreateLogDirectory();

    // The first of F_ID, F_AUTOID, F_USERNAME, F_TABLENAME, F_NAME that aCds has; empty when none.
    static QString GetKeyName(const dataset::TMemDataSet& aCds);

    // The owner assigns it directly; empty after construction.
    TFuncViewLog FFuncViewLog;
};

}  // namespace nuv
