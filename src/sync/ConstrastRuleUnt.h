// Base of the synchronization job rules: the per-day job log files in "LocalData/" with an optional
// on-screen echo, and the choice of a dataset's key column. Used on the engine thread, one job at a time.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/dataset/FieldDef.h"

namespace nuv::dataset {
class TDataPacket;
class TMemDataSet;
}  // namespace nuv::dataset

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
    static QString GetKeyName(const dataset::TDataPacket& aRows);
    static QString GetKeyName(const dataset::TFieldDefs& aFields);

    // While a batch is open (TJobLogBatch), WriteLog keeps its lines (time-stamped when written, echoed
    // at once) and appends them to their files in one go every BatchLines lines and when the batch ends:
    // a comparison that writes a line per row must not open the file a million times.
    static constexpr int BatchLines = 4096;
    // Appends the kept lines to their files. Raises as WriteLog does; the lines are dropped either way.
    void FlushLog();

    // The owner assigns it directly; empty after construction.
    TFuncViewLog FFuncViewLog;

  private:
    friend class TJobLogBatch;
    // Consecutive kept lines of one file, as the file receives them (UTF-8, each ending in CR LF).
    struct TKeptLines {
        QString File;
        QByteArray Text;
    };
    std::vector<TKeptLines> FKeptLines;
    // The memory of a written batch's text, for the next one: a comparison writes a batch every
    // BatchLines lines, and new memory for each costs more than the writing.
    QByteArray FSpareText;
    int FKeptCount = 0;
    int FBatchDepth = 0;
    // The batch's folder, the day's file of each kind and the time text of the clock's current second.
    QString FBatchFolder;
    QString FBatchFiles[3];
    QString FBatchTime;
    std::uint32_t FBatchTick = 0;
    std::uint32_t FBatchSecondLeft = 0;
};

// Keeps the job-log lines of a rule for a scope (nests). Close() writes them and raises on a file error;
// the destructor writes what is left and only logs such an error, since it may run while another error
// leaves the scope.
class TJobLogBatch {
  public:
    explicit TJobLogBatch(TConstrastRule& aRule);
    ~TJobLogBatch();
    TJobLogBatch(const TJobLogBatch&) = delete;
    TJobLogBatch& operator=(const TJobLogBatch&) = delete;
    void Close();

  private:
    TConstrastRule& FRule;
    bool FOpen = true;
};

}  // namespace nuv
