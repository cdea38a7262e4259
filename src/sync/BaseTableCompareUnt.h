// The full comparison of one base table: headquarters' rows against the shop's, both indexed by key, so
// that one pass over each side finds the shop's surplus rows, the rows to amend and the rows to add, as one
// delta on the shop's field layout. Also the INSERT text of a row. Plain functions; any thread.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/dataset/DataPacket.h"

namespace nuv::dataset {
class TMemDataSet;
}

namespace nuv {

// The outcome of comparing one table.
struct TTableDiff {
    // Deletions first, then amendments, then additions, so that a key freed by a deletion can be taken.
    dataset::TDataPacket Delta;
    int Deleted = 0;
    int Amended = 0;
    int Inserted = 0;
};

// A job-log line of the comparison, and its progress (rows compared so far / headquarters' rows).
using TCompareLogLine = std::function<void(const QString& aLine)>;
using TCompareProgress = std::function<void(std::int64_t aCompared, std::int64_t aTotal)>;

// The full comparison of one table, fed the shop's rows one at a time as its table is read: a shop row whose
// key headquarters lacks is deleted; a row both have is amended field by field by position (T_CLIENT: only
// F_AUTOID, F_SHOPID and F_NAME); a headquarters row the shop lacks is added. Values compare by value,
// whatever numeric kind each side reads them as. Each shop row is compared as it comes, and only the rows
// that the delta needs are kept: a large table is not held twice. Finish writes the same job-log lines per
// row, in the same order, as the row-by-row comparison does. One thread at a time.
class TTableComparer {
  public:
    // aServer: headquarters' rows; it must outlive the comparer. aProgress, for tables of more than 5000
    // headquarters rows: rows compared so far / headquarters' rows, every tenth of that count and at least
    // every 5000, up to all of them: the shop's rows as they come, then headquarters' rows on from there
    // (those the shop lacks are added then).
    TTableComparer(const QString& aTable, const dataset::TDataPacket& aServer,
                   TCompareProgress aProgress = {});
    ~TTableComparer();
    TTableComparer(const TTableComparer&) = delete;
    TTableComparer& operator=(const TTableComparer&) = delete;

    // The shop's fields, before its first row, and the key column aKey to compare by. Nothing is raised
    // here: what cannot be compared is raised by Finish.
    void Start(const QString& aKey, const dataset::TFieldDefs& aLocalFields);
    // The shop's next row, laid out as the fields given to Start.
    void Add(dataset::TRowValues&& aRow);
    // The shop's rows given so far.
    std::int64_t LocalRows() const { return FLocalRows; }

    // Writes the job-log lines and gives the delta on aLocalFields (the shop's fields as its read ended: a
    // text longer than its declared size widens its field). Raises ENuvException when the key is missing on
    // either side, a headquarters row has more fields than the shop's or a value does not fit the shop's
    // field.
    // Called once: the comparer holds nothing of headquarters' rows afterwards, and takes no more rows.
    TTableDiff Finish(const dataset::TFieldDefs& aLocalFields, const TCompareLogLine& aLog);

  private:
    struct TState;
    // Raises ENuvException once Finish has run.
    TState& State();
    std::unique_ptr<TState> F;
    std::int64_t FLocalRows = 0;
    TCompareProgress FProgress;
    std::int64_t FReported = 0;  // the last count given to FProgress
};

// The same comparison of aServer (headquarters' rows) with aLocal (the shop's rows, taken over) by the key
// column aKey.
TTableDiff CompareTable(const QString& aTable, const QString& aKey, const dataset::TDataPacket& aServer,
                        dataset::TDataPacket aLocal, const TCompareLogLine& aLog,
                        const TCompareProgress& aProgress = {});

// Row aRow of aServer as the shop inserts it, laid out as aLocalFields (matched by name; a field
// headquarters lacks is null, which leaves it to the database default): T_CLIENT carries only its
// member columns (the name falls back to F_ID, an empty shop becomes null), and a null start time of
// T_GOODSTIMEMODELDETAIL becomes 00:00:00.
std::vector<dataset::TValue> InsertRowFor(const QString& aTable, const dataset::TDataPacket& aServer,
                                          int aRow, const dataset::TFieldDefs& aLocalFields);

// Number of added rows reported per job-log line ("数据新增" + running total + "条"): 1000; 500 for
// T_WORKER; 1 for T_SYSTEM and T_MONTHFINANCIAL.
int InsertBatchSize(const QString& aTable);

// One INSERT statement for the current row of aRow, ending with ";" (SQL Server text): every field for
// every table except T_CLIENT, whose fixed member column list is used. Numbers bare, Booleans 1 or 0,
// nulls null, everything else a quoted literal (backslashes doubled for T_SYSTEM on MySQL).
QString BuildInsertSql(const QString& aTableName, const dataset::TMemDataSet& aRow, bool isMySQL);

}  // namespace nuv
