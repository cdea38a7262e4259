// Interrupting a statement from another thread: while a connection runs a statement for a remote call
// (TCallCancel::Current), a cancel of that call stops it in the database (SQLite: sqlite3_interrupt;
// PostgreSQL: a cancel request). The thread that runs the statement.
#pragma once

#include <QString>

#include <memory>
#include <optional>

#include "util/CallCancelUnt.h"

namespace nuv::db {

class TSqlConnection;

// For the duration of one statement aSql. Throws EDbException "the call was cancelled" when the current
// call is cancelled already, so that nothing more runs for it, except what undoes its work or puts session
// settings back (ROLLBACK, RELEASE, PRAGMA, SET); outside a call it does nothing.
class TStatementInterrupt {
  public:
    TStatementInterrupt(const TSqlConnection& aConnection, const QString& aSql);
    ~TStatementInterrupt();
    TStatementInterrupt(const TStatementInterrupt&) = delete;
    TStatementInterrupt& operator=(const TStatementInterrupt&) = delete;

    // The call's cancel, when one came while the statement ran (its error is then the cancel).
    static bool CurrentCallCancelled();

  private:
    struct TPgCancel;
    std::unique_ptr<TPgCancel> FPg;
    std::optional<TInterruptScope> FScope;
};

}  // namespace nuv::db
