// The base data of a simulated fleet, on both sides: headquarters with N shops registered (shop rows,
// computer registry, goods, the base-table list, each shop's members and state, its last-run row), and a
// shop database installed with the same lists, as a shop computer is set up. Any thread, on a connection
// of that thread.
#pragma once

#include <QString>

namespace nuv::db {
class TSqlConnection;
}

namespace nuv::sim {

// Shop aIndex (1-based) of the fleet: "S0001".., and the installation id of its computer "FLEET-PC-0001"..
QString FleetShopID(int aIndex);
QString FleetInstallationID(int aIndex);
// The key of that computer: made from the fleet's secret, so that fleet-setup (which registers it) and fleet
// (which writes it into the shop's settings) agree without storing it anywhere.
QString FleetComputerKey(int aIndex, const QString& aFleetSecret);
inline constexpr char kDefaultFleetSecret[] = "nuv-fleet";

// Headquarters for shops 1..aShops: what is missing is written (a second run adds shops only), each
// shop's seed in its own transaction. Returns the shops added.
int PrepareFleetHq(db::TSqlConnection& aHq, int aShops, int aMembers = 40,
                   const QString& aFleetSecret = QString::fromLatin1(kDefaultFleetSecret));

// A shop database as installed for shop aIndex of a fleet of aShops: the base-table list, the shop list,
// the goods and the shop's parameter row, where missing. The shop tables must exist.
void PrepareFleetShop(db::TSqlConnection& aShop, int aIndex, int aShops);

}  // namespace nuv::sim
