// SQLite's own part in confining a shop's session: an authorizer on the connection that, while a row scope
// is in force, refuses reading tables the scope does not reach, writing where it may not write, pragmas,
// attached databases, schema changes and the functions that reach outside or allocate without need; and the
// length limit of one value. Internal to the database layer; thread of the connection.
#pragma once

namespace nuv::db {

class TSqlConnection;

// Installs the authorizer on an open SQLite connection and applies its Params().MaxValueBytes; does
// nothing when the SQLite library's functions cannot be reached.
void InstallSqliteGuard(TSqlConnection& aConn);

}  // namespace nuv::db
