// The access map of headquarters: for every headquarters table and view, what one shop's session may do
// with it (read, add, change, delete; its own rows, also the chain-wide rows, or every row). Tables that are
// not listed (the computer registry, the modify log's counters) are out of every shop's reach. Sessions of
// headquarters' own tools are not confined. Constant data; any thread.
#pragma once

#include <QString>
#include <QStringList>

#include "platform/db/RowScope.h"

namespace nuv::db {
class TSqlConnection;
}

namespace nuv::schema {

// The reach of a shop's session in a headquarters table or view (name in any case); nullptr: no reach.
// aShared: the table is a base table that headquarters shares among all shops (F_ISFILTERSHOPID 0 in
// T_SYN_BASETABLE): then every row may be read, and the member tables' rows changed by any shop's checkout.
const db::TTableReach* ShopReach(const QString& aTable, bool aShared = false);

// The tables and views the map lists, in catalogue order.
QStringList ShopReachTables();

// PostgreSQL enforces the same map underneath, for the role a shop's transaction takes (db::kShopRowRole)
// with its shop named in db::kShopRowSetting.// The statements that make the role (once per cluster; nuvhq's
// own login becomes a member), enable row-level security on every headquarters table with a policy per verb
// as the map says, grant the role what the map gives, and make the views read with the reader's rights.
// Repeatable on a database that has them already.
QStringList RowSecurityStatements();
// Runs them in one transaction. REQUIRES: a PostgreSQL headquarters database.
void ApplyRowSecurity(db::TSqlConnection& aConn);
// Whether the database has the policies (and so a shop's transaction may take the role).
bool HasRowSecurity(db::TSqlConnection& aConn);

}  // namespace nuv::schema
