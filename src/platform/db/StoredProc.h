// Stored procedures: SQL Server procedures through ODBC, PostgreSQL functions with named arguments; SQLite
// has none. Thread of the connection.
#pragma once

#include <QString>
#include <QVariant>

#include "platform/db/SqlParams.h"

namespace nuv::db {

class TSqlConnection;

// Runs the procedure with its arguments by name ("F_ID" binds the procedure's @F_ID) and returns its
// result: SQL Server's return value ("@Result"), the PostgreSQL function's value. The procedure name and the
// argument names are checked against the database's catalogue. Throws EDbException (on SQLite always,
// "stored procedures are not supported by SQLite").
QVariant ExecProc(TSqlConnection& aConn, const QString& aProcName, const TSqlParams& aParams);

}  // namespace nuv::db
