// SQL pieces of the rules' local forms: table and column names that arrive in remote calls, checked against
// the catalogue of the database that the local pool connects to and quoted for its dialect; ID lists parsed
// into bound parameters; shop filtering; selects that report their failure instead of an empty result.
// Thread of the local pool's connections.
#pragma once

#include <QString>

#include "data/DBHelperUnt.h"
#include "platform/db/ChangeStamp.h"
#include "platform/db/SelectPacket.h"

namespace nuv {

class TDBPool;
class TDBConnection;

// The quoted canonical name of a table or view of the database. Raises EBadInput naming aTable when the
// catalogue has none of that name, or when it is a table that no remote call may read or write (the
// computer registry, whose installation ids admit computers).
QString CheckedTableName(const QString& aTable);
// The quoted canonical name of a column of that table; EBadInput naming both otherwise.
QString CheckedColumnName(const QString& aTable, const QString& aColumn);

// The inside of "in (...)" for an ID list text ("'A1','A2'"), each ID bound as a parameter named
// aPrefix + index whose name and value are appended to aNames and aValues. An empty list gives "NULL" (no
// row matches). Raises EBadInput naming the position of anything that is not a quoted ID.
QString IdListParams(const QString& aIds, const QString& aPrefix, TDynamicVariantArray& aNames,
                     TDynamicVariantArray& aValues);

// Shop filtering: "F_SHOPID = :F_SHOPID" with the value appended, or "F_SHOPID is null" for an empty shop.
QString ShopFilter(const QString& aShopID, TDynamicVariantArray& aNames, TDynamicVariantArray& aValues);

// "select * from" the checked table aTable: every row, or with a shop aShopID only the rows of that shop
// (its value appended to aNames and aValues). An empty shop selects every row.
QString TableRowsSql(const QString& aTable, const QString& aShopID, TDynamicVariantArray& aNames,
                     TDynamicVariantArray& aValues);

// The whole result as a data packet (with its columns when there is no row). Unlike the helper's Select,
// a failure raises the database's error: a reply to a shop must never pass a failed read off as "no rows".
dataset::TDataPacket SelectPacket(const QString& aSql, const TDynamicVariantArray& aNames = {},
                                  const TDynamicVariantArray& aValues = {});

// The same read a row at a time (db::SelectRows): for a large table that the caller need not hold whole.
dataset::TFieldDefs SelectRows(const QString& aSql, const TDynamicVariantArray& aNames,
                               const TDynamicVariantArray& aValues, const db::TFieldsSink& aOnFields,
                               const db::TRowSink& aOnRow);

// Rows of one of the rules' own tables (aTable and aColumn are the rule's names, never a caller's): those
// whose column equals aValue; the same with an empty value selecting nothing (the result keeps the
// table's columns); those whose column is in the ID list aIds (an empty list selects nothing).
// The fields of "select * from aTable" and no row, without running a statement once they are known
// (db::SelectNoRows), on a connection of the pool.
dataset::TDataPacket SelectNoRows(const QString& aTable);
dataset::TDataPacket SelectByKey(const QString& aTable, const QString& aColumn, const QString& aValue);
dataset::TDataPacket SelectByKeyOrNothing(const QString& aTable, const QString& aColumn,
                                          const QString& aValue);
dataset::TDataPacket SelectByIdList(const QString& aTable, const QString& aColumn, const QString& aIds);

// While it lasts, the reads above (and the checked names) of this thread run on one connection of the pool,
// in one read transaction: one snapshot of the database and one loan for a whole answer instead of one per
// statement. Nested scopes share the outer one. Nothing is written through it; the end rolls the
// transaction back (a failed read on PostgreSQL has ended it already) and gives the connection back.
// Raises ENuvException when the pool has no connection to give, EDbException when the transaction does
// not start.
class TRuleReadScope {
  public:
    TRuleReadScope();
    ~TRuleReadScope();
    TRuleReadScope(const TRuleReadScope&) = delete;
    TRuleReadScope& operator=(const TRuleReadScope&) = delete;

  private:
    TDBPool* FPool = nullptr;
    TDBConnection* FModule = nullptr;
};

// A write transaction on one connection of the pool that keeps other writers of aLockTables out until it
// ends, so that what it reads stays as read until it commits: SQLite takes the database's write lock,
// PostgreSQL locks the tables in SHARE ROW EXCLUSIVE mode (readers go on, writers wait), SQL Server holds
// shared table locks to the end. While it lasts the reads above of this thread run in it. It waits at most
// aLockWaitMs for the locks (SQLite: the connection's busy timeout), then raises; on PostgreSQL that is
// shorter than the server's deadlock check, so that in a deadlock with a cashier's transaction this one
// gives way. The end without Commit rolls back.
// REQUIRES: no read or write scope open on this thread.
class TRuleWriteScope {
  public:
    TRuleWriteScope(const QStringList& aLockTables, int aLockWaitMs);
    ~TRuleWriteScope();
    TRuleWriteScope(const TRuleWriteScope&) = delete;
    TRuleWriteScope& operator=(const TRuleWriteScope&) = delete;

    // Runs a statement in the transaction: the rows it changed.
    int Exec(const QString& aSql, const TDynamicVariantArray& aNames, const TDynamicVariantArray& aValues);
    void Commit();

  private:
    void Restore();
    TDBPool* FPool = nullptr;
    TDBConnection* FModule = nullptr;
    bool FSessionChanged = false;
};

// The change stamp (db::TChangeStamp) of the connection of this thread's open read or write scope, as of
// now in its transaction; empty without a scope or where the database gives none.
db::TChangeStamp ScopeChangeStamp();

// The current local date and time in the system's text form "yyyy-MM-dd HH:mm:ss".
QString NowText();

}  // namespace nuv
