// The headquarters' registry of computers: which shop each installation id belongs to. Used by the
// connect check (a computer's installation id as its middleware key), by
// "TSystemRule.GetShopIDFromComputerList" and by "nuvctl hq register". Any thread, on a connection
// of that thread.
#pragma once

#include <QString>

namespace nuv::db {
class TSqlConnection;
}

namespace nuv::hq {

// The shop registered for the installation id; empty when the computer is not listed.
QString RegisteredShop(db::TSqlConnection& aConn, const QString& aInstallationID);
// Registers (or moves) a computer to a shop. Raises ENuvException for an empty id or shop, or a shop
// that is not in T_SHOP unless aAllowUnknownShop.
void RegisterComputer(db::TSqlConnection& aConn, const QString& aInstallationID, const QString& aShopID,
                      bool aAllowUnknownShop = false);
// Removes a computer; false when it was not listed.
bool UnregisterComputer(db::TSqlConnection& aConn, const QString& aInstallationID);

}  // namespace nuv::hq
