// A query text that a caller sends to headquarters, run confined on the database of the local pool: for a
// shop's session (a row scope is in force) one plain SELECT of one table (the shapes the shop's jobs send:
// columns or count, conditions of columns and literals; no function, sub-query, join or WITH), for
// headquarters' own tools one SELECT (or WITH ... SELECT) without statement words or functions whose effect
// outlives it; read-only (PostgreSQL: a READ ONLY transaction that is
// rolled back, with a statement timeout; SQLite: a read-only connection of its own with a deadline), within
// a row and a byte budget. Under a row scope (a shop's call) only the rows in reach are read. Thread of the
// local pool's connections.
#pragma once

#include <QString>

#include <cstddef>

#include "platform/dataset/DataPacket.h"
#include "platform/db/ConnectParams.h"

namespace nuv {

constexpr int kCallerQueryRowLimit = 100000;
constexpr int kCallerQueryTimeLimitMs = 30000;
// The most memory one answer may take at headquarters.
constexpr std::size_t kCallerQueryByteLimit = std::size_t(64) << 20;

// The statement that runs for the caller's text (SQL Server text, rendered per connection as usual): the
// text in a derived table that asks for one row more than aRowLimit; for SQL Server the text alone (the
// session's ROWCOUNT limits it there).
QString CallerQueryText(const QString& aSql, int aRowLimit, db::TDriverKind aKind);

// The query's rows. Raises EBadInput before anything runs for a text that is not accepted, and for an
// answer of more than aRowLimit rows or aByteLimit bytes (nothing is returned then); the database's error
// when the statement tries to write or runs past aTimeLimitMs.
dataset::TDataPacket CallerQueryPacket(const QString& aSql, int aRowLimit = kCallerQueryRowLimit,
                                       int aTimeLimitMs = kCallerQueryTimeLimitMs,
                                       std::size_t aByteLimit = kCallerQueryByteLimit);

}  // namespace nuv
