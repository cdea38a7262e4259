// Reads the remaining rows of an executed QSQLITE query straight from SQLite into packet values (no QVariant
// per cell), with the same values and errors as reading them through QtSql. Thread of the connection.
#pragma once

#include <QSqlQuery>

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/dataset/DataValue.h"
#include "platform/dataset/FieldDef.h"
#include "platform/dataset/RowValues.h"

namespace nuv::db {

class TSqlConnection;

// Whether the rows of aQuery can be read with ReadSqliteRows: a forward-only, active query of the QSQLITE
// driver, positioned on a row, whose SQLite library could be reached, with one column per field.
bool CanReadSqliteRows(const QSqlQuery& aQuery, std::size_t aFieldCount);

// Gives the rows after the current one to aRow, one at a time, each value converted as ValueFromDb converts
// what QtSql reads, widening a String field whose value is longer than its size. Then ends the query (its
// next() gives no row). A failed step raises through aConn.RaiseError with the error QtSql would report.
// REQUIRES: CanReadSqliteRows(aQuery, aFields.size()).
void ReadSqliteRows(TSqlConnection& aConn, QSqlQuery& aQuery, dataset::TFieldDefs& aFields,
                    const std::function<void(dataset::TRowValues&&)>& aRow);

// Tests only: false makes every read go through QtSql, to compare the two. Process-wide; true by default.
void SetSqliteRowsEnabled(bool aEnabled);
// Tests only: the rows read by ReadSqliteRows so far in this process.
std::uint64_t SqliteRowsRead();

}  // namespace nuv::db
