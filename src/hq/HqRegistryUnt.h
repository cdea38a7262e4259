// The headquarters' registry of computers: which shop each installation id belongs to, and the hash of the
// key that computer authenticates with. Used by the connect check, by "TSystemRule.GetShopIDFromComputerList"
// and by "nuvctl hq register". Any thread, on a connection of that thread.
#pragma once

#include <QString>

#include <optional>

namespace nuv::db {
class TSqlConnection;
}

namespace nuv::hq {

struct TRegisteredComputer {
    QString ShopID;
    // Empty for a computer registered before computers had keys.
    QString KeyHash;
};

// The registry's row of the installation id; nothing when the computer is not listed.
std::optional<TRegisteredComputer> FindComputer(db::TSqlConnection& aConn, const QString& aInstallationID);
// The shop registered for the installation id; empty when the computer is not listed.
QString RegisteredShop(db::TSqlConnection& aConn, const QString& aInstallationID);
// Registers (or moves) a computer to a shop and gives it a key: aKey, or a new random one when empty. Returns
// the key, which headquarters keeps only as a hash: it cannot be shown again. Raises ENuvException for an
// empty id or shop, a key shorter than kMinKeyLength, or a shop that is not in T_SHOP unless
// aAllowUnknownShop.
QString RegisterComputer(db::TSqlConnection& aConn, const QString& aInstallationID, const QString& aShopID,
                         bool aAllowUnknownShop = false, const QString& aKey = {});
inline constexpr int kMinKeyLength = 8;
// Removes a computer; false when it was not listed.
bool UnregisterComputer(db::TSqlConnection& aConn, const QString& aInstallationID);

// A new random key (256 bits, hexadecimal).
QString NewComputerKey();
// The stored form of a key; and whether a presented key matches a stored form (in constant time).
QString ComputerKeyHash(const QString& aKey);
bool ComputerKeyMatches(const QString& aKey, const QString& aStoredHash);

// Adds the key column to a registry made before computers had keys. Harmless when it is there.
void UpgradeRegistry(db::TSqlConnection& aConn);

}  // namespace nuv::hq
