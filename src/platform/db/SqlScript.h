// Runs an SQL script (several statements; "GO" batches for SQL Server) on one connection and reports which
// statement failed. Thread of the connection.
#pragma once

#include <QList>
#include <QString>

#include "platform/db/DbError.h"

namespace nuv::db {

class TSqlConnection;

struct TScriptError {
    int Statement = 0;  // 1-based
    QString Sql;
    QString Message;
};

struct TScriptResult {
    int Statements = 0;  // statements in the script
    int Executed = 0;    // statements that ran without error
    QList<TScriptError> Errors;
    bool Ok() const { return Errors.isEmpty(); }
};

// The first failing statement of a script run with StopOnError.
class EScriptError : public EDbException {
  public:
    EScriptError(const TScriptError& aError, bool aConnectionLost, const QString& aNativeCode);
    const TScriptError& Error() const { return FError; }
    const char* ClassName() const override { return "EScriptError"; }

  private:
    TScriptError FError;
};

enum class TScriptMode {
    StopOnError,  // raise EScriptError at the first failing statement
    Continue      // run every statement and list the failures
};

class TSqlScriptRunner {
  public:
    explicit TSqlScriptRunner(TSqlConnection& aConn) : FConn(aConn) {}
    // Splits the script with the connection's dialect and runs each statement in order. aRender: the script
    // is SQL Server text to render per statement (off for scripts written in the connection's own dialect).
    // Runs inside the caller's transaction if there is one; opens none itself.
    TScriptResult Run(const QString& aScript, TScriptMode aMode = TScriptMode::StopOnError,
                      bool aRender = true);

  private:
    TSqlConnection& FConn;
};

}  // namespace nuv::db
