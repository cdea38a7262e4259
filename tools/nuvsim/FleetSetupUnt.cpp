/*
 * Seeds a simulated fleet into a headquarters database and into each shop database. Both sides get
 * the same goods, base-table list and shop list. Each shop gets its last-run parameter row, and
 * headquarters also gets each shop's members, state and registry row. Every insert is preceded by
 * an existence check, so running it again adds only what is missing. Shop IDs, installation IDs
 * and computer keys derive from the shop index and the fleet secret alone, so any side can
 * recompute the same values from the index.
 */
#include "FleetSetupUnt.h"

#include <QCryptographicHash>
#include "hq/HqRegistryUnt.h"

#include "SimCashierUnt.h"
#include "platform/db/SqlConnection.h"

#include <QCryptographicHash>

namespace nuv::sim {
namespace {

// Timed goes into F_ISTIME; the table uses 1 for timed services and 0 for plain goods.
struct TFleetGoods {
    const char* ID;
    const char* Name;
    const char* Price;
    int Timed;
};
// The cashier's price list (SimCashierUnt.cpp), as headquarters keeps it.
const TFleetGoods kGoods[] = {
    {"G001", "足疗60分钟", "128.0000", 1}, {"G002", "全身推拿90分钟", "198.0000", 1},
    {"G003", "中式修脚", "68.0000", 1},    {"G004", "精油SPA", "288.0000", 1},
    {"G005", "洗浴门票", "58.0000", 0},    {"G006", "采耳", "38.0000", 1},
    {"G007", "拔罐", "48.0000", 1},        {"G008", "果盘", "35.0000", 0},
    {"G009", "啤酒", "15.0000", 0},        {"G010", "面部护理", "168.0000", 1},
};

// The base tables every shop keeps (none filtered by shop), in the order they are compared.
const struct {
    const char* Table;
    int Priority;
} kBaseTables[] = {{"T_GOODS", 10}, {"T_SHOP", 20}};

// Treats a valid first value as "a row exists" and an invalid QVariant as none.
bool Exists(db::TSqlConnection& aConn, const QString& aSql, const db::TSqlParams& aParams) {
    return aConn.SelectOne(aSql, aParams).isValid();
}

// The lists both sides hold alike: goods, the base-table list and the shop list of a fleet of aShops.
void WriteLists(db::TSqlConnection& aConn, int aShops) {
    // Goods already present are skipped and never updated, so a changed name or price here does
    // not reach an existing database.
    for (const TFleetGoods& goods : kGoods) {
        if (Exists(aConn, QStringLiteral("select F_ID from T_GOODS where F_ID = :id"),
                   {{QStringLiteral("id"), QString::fromUtf8(goods.ID)}}))
            continue;
        aConn.Exec(QStringLiteral("insert into T_GOODS (F_ID, F_NAME, F_PRICE, F_ISTIME) values (:id, :name, "
                                  ":price, :timed)"),
                   {{QStringLiteral("id"), QString::fromUtf8(goods.ID)},
                    {QStringLiteral("name"), QString::fromUtf8(goods.Name)},
                    {QStringLiteral("price"), QString::fromUtf8(goods.Price)},
                    {QStringLiteral("timed"), goods.Timed}});
    }
    for (const auto& base : kBaseTables) {
        if (Exists(aConn, QStringLiteral("select F_TABLENAME from T_SYN_BASETABLE where F_TABLENAME = :t"),
                   {{QStringLiteral("t"), QString::fromUtf8(base.Table)}}))
            continue;
        aConn.Exec(
            QStringLiteral("insert into T_SYN_BASETABLE (F_TABLENAME, F_ISFILTERSHOPID, F_PRIORITY) "
                           "values (:t, 0, :p)"),
            {{QStringLiteral("t"), QString::fromUtf8(base.Table)}, {QStringLiteral("p"), base.Priority}});
    }
    // For aShops = 3 this writes S0001, S0002 and S0003, each named "门店" followed by its ID.
    for (int i = 1; i <= aShops; ++i) {
        const QString shop = FleetShopID(i);
        if (Exists(aConn, QStringLiteral("select F_ID from T_SHOP where F_ID = :id"),
                   {{QStringLiteral("id"), shop}}))
            continue;
        aConn.Exec(QStringLiteral("insert into T_SHOP (F_ID, F_NAME) values (:id, :name)"),
                   {{QStringLiteral("id"), shop}, {QStringLiteral("name"), QStringLiteral("门店") + shop}});
    }
}

// The shop's parameter row where each business run leaves its time (the fleet page reads it).
void WriteLastRunRow(db::TSqlConnection& aConn, const QString& aShop) {
    // Created with a NULL F_VALUE; existing rows are left alone, so a recorded run time survives a
    // rerun.
    if (Exists(aConn,
               QStringLiteral("select F_ID from T_WORKERQUEUEPARAMETER where F_ID = 'LastSynDateTime' and "
                              "F_SHOPID = :shop"),
               {{QStringLiteral("shop"), aShop}}))
        return;
    aConn.Exec(QStringLiteral("insert into T_WORKERQUEUEPARAMETER (F_ID, F_SHOPID, F_VALUE) values "
                              "('LastSynDateTime', :shop, NULL)"),
               {{QStringLiteral("shop"), aShop}});
}

}  // namespace

QString FleetShopID(int aIndex) {
    // Pads to at least four digits: 7 gives "S0007", and 12345 gives "S12345" because the width is
    // a minimum.
    return QStringLiteral("S%1").arg(aIndex, 4, 10, QLatin1Char('0'));
}

QString FleetInstallationID(int aIndex) {
    // Uses the same padding as FleetShopID: 7 gives "FLEET-PC-0007".
    return QStringLiteral("FLEET-PC-%1").arg(aIndex, 4, 10, QLatin1Char('0'));
}

QString FleetComputerKey(int aIndex, const QString& aFleetSecret) {
    // The key is the SHA-256 of the UTF-8 text "secret, newline, installation ID", written as 64
    // lowercase hex characters. The same secret and index always give the same key.
    return QString::fromLatin1(
        QCryptographicHash::hash((aFleetSecret + u'\n' + FleetInstallationID(aIndex)).toUtf8(),
                                 QCryptographicHash::Sha256)
            .toHex());
}

// Returns the number of shops registered or re-registered by this call. A shop whose registry row
// already matches is skipped and not counted.
int PrepareFleetHq(db::TSqlConnection& aHq, int aShops, int aMembers, const QString& aFleetSecret) {
    {
        // The shared lists are committed in their own transaction before the per-shop loop, so a
        // failure later keeps them.
        db::TTransaction tx(aHq);
        WriteLists(aHq, aShops);
        tx.Commit();
    }
    int added = 0;
    for (int i = 1; i <= aShops; ++i) {
        const QString shop = FleetShopID(i);
        const QString computer = FleetInstallationID(i);
        const QString keyHash = hq::ComputerKeyHash(FleetComputerKey(i, aFleetSecret));
        // A shop is skipped only when installation ID, shop and key hash all match. A different
        // secret or shop falls through and rewrites the row.
        if (Exists(aHq,
                   QStringLiteral("select F_SHOPID from T_COMPUTERLIST where F_INSTALLATIONID = :pc and "
                                  "F_SHOPID = :shop and F_KEYHASH = :key"),
                   {{QStringLiteral("pc"), computer},
                    {QStringLiteral("shop"), shop},
                    {QStringLiteral("key"), keyHash}}))
            continue;
        // The computer is registered last: a shop counts as added only with its members and state.
        TSimOptions options;
        options.ShopID = shop;
        options.Members = aMembers;
        // Members and shop state are written outside the transaction below. If either throws, the
        // registry row is never written, and a rerun retries the shop.
        TSimCashier::WriteMembers(aHq, options);
        TSimCashier::WriteShopState(aHq, options);
        db::TTransaction tx(aHq);
        WriteLastRunRow(aHq, shop);
        const db::TSqlParams params{{QStringLiteral("pc"), computer},
                                    {QStringLiteral("shop"), shop},
                                    {QStringLiteral("key"), keyHash}};
        // Updates first, so a row for this installation ID that names another shop or key is moved
        // over. Inserts only when no row was updated.
        const int moved = aHq.Exec(
            QStringLiteral(
                "update T_COMPUTERLIST set F_SHOPID = :shop, F_KEYHASH = :key where F_INSTALLATIONID = "
                ":pc"),
            params);
        if (moved <= 0)
            aHq.Exec(QStringLiteral(
                         "insert into T_COMPUTERLIST (F_INSTALLATIONID, F_SHOPID, F_KEYHASH) values (:pc, "
                         ":shop, :key)"),
                     params);
        // The last-run row and the registry row commit together, so a shop is either registered
        // with its row or not at all.
        tx.Commit();
        ++added;
    }
    return added;
}

// Each shop database receives the whole shop list, not only its own entry, plus its own last-run
// row, all in one transaction.
void PrepareFleetShop(db::TSqlConnection& aShop, int aIndex, int aShops) {
    db::TTransaction tx(aShop);
    WriteLists(aShop, aShops);
    WriteLastRunRow(aShop, FleetShopID(aIndex));
    tx.Commit();
}

}  // namespace nuv::sim
