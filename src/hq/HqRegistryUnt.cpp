#include "hq/HqRegistryUnt.h"

#include "platform/db/SqlConnection.h"
#include "util/NuvClock.h"
#include "util/NuvException.h"

namespace nuv::hq {

namespace {
const QString kSelect =
    QStringLiteral("select F_SHOPID from T_COMPUTERLIST where F_INSTALLATIONID = :F_INSTALLATIONID");
}  // namespace

QString RegisteredShop(db::TSqlConnection& aConn, const QString& aInstallationID) {
    if (aInstallationID.isEmpty()) return QString();
    const QVariant shop = aConn.SelectOne(kSelect, {{QStringLiteral("F_INSTALLATIONID"), aInstallationID}});
    return shop.isValid() && !shop.isNull() ? shop.toString().trimmed() : QString();
}

void RegisterComputer(db::TSqlConnection& aConn, const QString& aInstallationID, const QString& aShopID,
                      bool aAllowUnknownShop) {
    const QString id = aInstallationID.trimmed();
    const QString shop = aShopID.trimmed();
    if (id.isEmpty()) throw ENuvException(QStringLiteral("the installation id is empty"));
    if (shop.isEmpty()) throw ENuvException(QStringLiteral("the shop id is empty"));
    if (!aAllowUnknownShop) {
        const QVariant count =
            aConn.SelectOne(QStringLiteral("select count(*) from T_SHOP where F_ID = :F_ID"),
                            {{QStringLiteral("F_ID"), shop}});
        if (count.toInt() == 0) throw ENuvException(QStringLiteral("shop \"%1\" is not in T_SHOP").arg(shop));
    }
    db::TTransaction transaction(aConn);
    const db::TSqlParams params{{QStringLiteral("F_INSTALLATIONID"), id}, {QStringLiteral("F_SHOPID"), shop}};
    const int updated = aConn.Exec(
        QStringLiteral(
            "update T_COMPUTERLIST set F_SHOPID = :F_SHOPID where F_INSTALLATIONID = :F_INSTALLATIONID"),
        params);
    if (updated <= 0)
        aConn.Exec(QStringLiteral("insert into T_COMPUTERLIST (F_INSTALLATIONID, F_SHOPID) values "
                                  "(:F_INSTALLATIONID, :F_SHOPID)"),
                   params);
    transaction.Commit();
}

bool UnregisterComputer(db::TSqlConnection& aConn, const QString& aInstallationID) {
    return aConn.Exec(QStringLiteral("delete from T_COMPUTERLIST where F_INSTALLATIONID = :F_INSTALLATIONID"),
                      {{QStringLiteral("F_INSTALLATIONID"), aInstallationID.trimmed()}}) > 0;
}

}  // namespace nuv::hq
