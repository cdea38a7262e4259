// The full comparison of one base table: headquarters' rows against the shop's, both indexed by key, so
// that one pass over each side finds the shop's surplus rows, the rows to amend and the rows to add, as one
// delta on the shop's field layout. Also the INSERT text of a row. Plain functions; any thread.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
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

// A job-log line of the comparison, and its progress (server rows compared so far / all of them).
using TCompareLogLine = std::function<void(const QString& aLine)>;
using TCompareProgress = std::function<void(std::int64_t aCompared, std::int64_t aTotal)>;

// Compares aServer (headquarters' rows) with aLocal (the shop's rows, taken over) by the key column aKey:
// a shop row whose key headquarters lacks is deleted; a row both have is amended field by field by
// position (T_CLIENT: only F_AUTOID, F_SHOPID and F_NAME); a headquarters row the shop lacks is added.
// Values compare by value, whatever numeric kind each side reads them as. Writes the same job-log lines
// per row as the row-by-row comparison does. Raises ENuvException when the key is missing on either
// side, a headquarters row has more fields than the shop's or a value does not fit the shop's field.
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
