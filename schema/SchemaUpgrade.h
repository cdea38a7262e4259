// Brings an existing database up to the catalogue where that can be done in place: the unique keys that
// a database made by an earlier version lacks (the automatic-ID counters' key, whose duplicates are merged
// first). Run by nuvhq at start and by "nuvctl schema upgrade". The connection's thread.
#pragma once

#include <QStringList>

#include "schema/SchemaCatalog.h"

namespace nuv::db {
class TSqlConnection;
}

namespace nuv::schema {

// Creates every unique index of the role's tables that the database lacks, in one transaction that keeps
// other writers of those tables out meanwhile (several servers starting at once upgrade one after the
// other; the later ones find nothing to do). Counters of T_AUTOID listed more than once are merged into
// one row first, keeping the highest value (so that no number either row handed out is handed out again)
// with the type, format and remark of the row that held it. Returns one line per thing done, for the log;
// empty when the database was up to date. Raises EDbException when a step fails, as when rows of another
// table break its new key (nothing is changed then).
QStringList UpgradeSchema(db::TSqlConnection& aConn, TRole aRole);

}  // namespace nuv::schema
