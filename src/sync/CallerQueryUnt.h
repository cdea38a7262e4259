// A query text that a caller sends to headquarters, run confined on the database of the local pool: one
// SELECT (or WITH ... SELECT) without statement words or functions whose effect outlives the statement,
// read-only (PostgreSQL: a READ ONLY transaction that is rolled back, with a statement timeout; SQLite:
// query_only and a deadline for the duration), at most a row limit. Thread of the local pool's connections.
#pragma once

#include <QString>

#include "platform/dataset/DataPacket.h"
#include "platform/db/ConnectParams.h"

namespace nuv {

constexpr int kCallerQueryRowLimit = 100000;
constexpr int kCallerQueryTimeLimitMs = 30000;

// The statement that runs for the caller's text (SQL Server text, rendered per connection as usual): the
// text in a derived table that asks for one row more than aRowLimit; for SQL Server the text alone (the
// session's ROWCOUNT limits it there).
QString CallerQueryText(const QString& aSql, int aRowLimit, db::TDriverKind aKind);

// The query's rows. Raises EBadInput before anything runs for a text that is not accepted, and for an
// answer of more than aRowLimit rows (nothing is returned then); the database's error when the statement
// tries to write or runs past aTimeLimitMs.
dataset::TDataPacket CallerQueryPacket(const QString& aSql, int aRowLimit = kCallerQueryRowLimit,
                                       int aTimeLimitMs = kCallerQueryTimeLimitMs);

}  // namespace nuv
