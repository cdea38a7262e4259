// Query results as data packets: field types, sizes, required and key flags and the canonical column names
// from the table's catalogue, values normalised per dialect. Thread of the connection.
#pragma once

#include <QSqlQuery>
#include <QString>

#include <functional>
#include <memory>

#include "platform/dataset/DataPacket.h"
#include "platform/db/SqlParams.h"
#include "platform/db/TableMeta.h"

namespace nuv::db {

class TSqlConnection;

// Runs aSql (SQL Server text, rendered for the connection) and returns every row. A result column that
// belongs to a table (the driver says which, or the statement reads one table: "select ... from T_X where
// ...") takes that column's type, size, NOT NULL (as Required, unless the database fills a default) and
// primary key (as Key). An empty result still carries its fields. Throws EDbException.
dataset::TDataPacket SelectPacket(TSqlConnection& aConn, const QString& aSql, const TSqlParams& aParams = {});

// The rows of aSql one at a time, read and typed as SelectPacket reads them, for a caller that need not hold
// them all: aOnFields (may be empty) gets the result's fields before the first row, also when there is
// none; aOnRow gets each row, laid out as those fields. Returns the fields as the read ended (a text longer
// than its field's size widens that field). Throws as SelectPacket does, and whatever the callbacks throw.
using TFieldsSink = std::function<void(const dataset::TFieldDefs&)>;
using TRowSink = std::function<void(dataset::TRowValues&&)>;
dataset::TFieldDefs SelectRows(TSqlConnection& aConn, const QString& aSql, const TSqlParams& aParams,
                               const TFieldsSink& aOnFields, const TRowSink& aOnRow);

// As SelectPacket, for an answer that must stay within bounds: EBadInput as soon as it passes aMaxRows rows
// or aMaxBytes bytes (values as held in memory), before more is read.
dataset::TDataPacket SelectPacketWithin(TSqlConnection& aConn, const QString& aSql, const TSqlParams& aParams,
                                        std::size_t aMaxRows, std::size_t aMaxBytes);

// What SelectPacket gives for "select * from aTable where <a condition no row meets>": the table's fields
// and no row. The fields are read once per table (by running such a statement) and kept with the table's
// metadata, so a read that is known to find nothing costs no statement. aTable: a name of the catalogue
// (EBadInput otherwise).
dataset::TDataPacket SelectNoRows(TSqlConnection& aConn, const QString& aTable);

// For query texts that arrive from outside (a shop asks headquarters to run "SELECT ..."): accepts exactly
// one SELECT (or WITH ... SELECT) statement (no second statement, no SELECT ... INTO, no statement words such
// as DELETE or EXEC anywhere outside literals) and runs it read-only where the database can enforce that
// (PostgreSQL: a READ ONLY transaction on aConn, rolled back; SQLite: on a connection of its own,
// OpenReadOnlyConnection, so that aConn is never changed). Throws EBadInput for any other text,
// EDbException when the statement tries to write; a statement that passes the check and fails otherwise
// fails exactly as in SelectPacket (same exception class and message). REQUIRES: no transaction open on the
// connection.
dataset::TDataPacket SelectPacketReadOnly(TSqlConnection& aConn, const QString& aSql);
// A new connection to the SQLite file of aConn, opened read-only on the calling thread (the ReadOnly
// parameter: QSQLITE_OPEN_READONLY and query_only), with aConn's error event, fault seam and row scope. What
// runs on it can neither write nor leave a changed setting on aConn. Throws EDbException as SelectPacket
// would for a closed aConn, and for an in-memory database (private to aConn) or a file that cannot be opened.
// REQUIRES: aConn is a SQLite connection.
std::unique_ptr<TSqlConnection> OpenReadOnlyConnection(const TSqlConnection& aConn);
// The text check of SelectPacketReadOnly: empty when acceptable, else the reason.
QString SingleSelectProblem(const QString& aSql);
// The stricter check of a query a shop sends: one table, plain columns (or count), and conditions of
// columns, literals and comparison words only ("select * from T_X where F_ID in ('a', 'b')"); no function
// but count, no sub-query, join, union or WITH. Empty when acceptable, else the reason.
QString PlainSelectProblem(const QString& aSql);

// Reads the rest of an executed query into a packet. aTable: the table the statement reads, or empty.
dataset::TDataPacket ReadPacket(TSqlConnection& aConn, QSqlQuery& aQuery, const QString& aTable = {});

// The one table a plain "select ... from TABLE [alias] [where ...]" reads; empty for joins, several
// tables, sub-queries in FROM or anything else.
QString SingleSourceTable(const QString& aSql);

// The packet field type of a column kind (Unknown gives String).
dataset::TFieldType FieldTypeOfKind(TColumnKind aKind);

// A value read from the driver as a packet value of that field type (SQLite date-time text, money kept as
// REAL, PostgreSQL numeric text...). Throws EDbException when the value cannot be such a value.
dataset::TValue ValueFromDb(const QVariant& aRaw, dataset::TFieldType aType);

// A packet value as this connection's driver binds it into a column of kind aKind (date-times as text
// outside SQL Server, flags as 0/1, money exact). The value is converted to the column's kind first;
// EDataSetError when it cannot be. aKind decides the type of a null.
QVariant ValueToDb(const TSqlConnection& aConn, const dataset::TValue& aValue, TColumnKind aKind);

}  // namespace nuv::db
