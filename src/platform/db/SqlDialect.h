// Renders the system's SQL Server SQL for SQLite and PostgreSQL, quotes identifiers and literals and
// splits scripts. Stateless; any thread.
#pragma once

#include <QString>
#include <QStringList>

#include "platform/db/ConnectParams.h"

namespace nuv::db {

// The one quoting of SQL string literals: 'text' with every single quote doubled. For the few texts that
// cannot be bound as parameters (DDL and trigger bodies, ID lists sent to peers as text).
QString SqlQuoted(const QString& aText);
// The same as a Unicode literal of the system's SQL Server text (N'text'), for a text compared with a
// Unicode column (a shop ID may be Chinese): SQL Server reads a plain literal in the database's code page.
// Render gives the plain literal for SQLite and PostgreSQL.
QString SqlUnicodeQuoted(const QString& aText);

class TSqlDialect {
  public:
    explicit TSqlDialect(TDriverKind aKind) : FKind(aKind) {}
    TDriverKind Kind() const { return FKind; }

    // The SQL Server text as this dialect needs it; verbatim for SQL Server. Handles what the system's own
    // statements use: "top N" (also "top (N)") to LIMIT, GetDate() and CURRENT_TIMESTAMP to the local time,
    // DateDiff(part, a, b) for second, minute, hour and day, [bracket] identifiers to "double quotes".
    // String literals and comments pass through untouched. Not a general translator.
    QString Render(const QString& aSqlServerText) const;

    // A quoted identifier: [name] for SQL Server, "name" otherwise. REQUIRES: a name checked against the
    // database's catalogue (an embedded quote character is doubled all the same).
    QString QuoteIdentifier(const QString& aName) const;
    // A string literal: SqlQuoted(text); N'text' for SQL Server (Unicode columns).
    QString QuoteString(const QString& aText) const;
    // The expression for the current local date-time in this dialect.
    QString CurrentDateTime() const;

    // Splits a script into statements: at ";" outside literals, comments, dollar quotes (PostgreSQL) and
    // trigger bodies (SQLite BEGIN ... END); for SQL Server at lines that hold only "GO" (batches).
    // Empty statements are dropped; the text of each statement is kept as written.
    QStringList SplitScript(const QString& aScript) const;

  private:
    TDriverKind FKind;
};

}  // namespace nuv::db
