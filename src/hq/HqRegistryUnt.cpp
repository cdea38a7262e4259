/*
 * Keeps the T_COMPUTERLIST registry: it looks up an installation id's shop and key hash, and
 * registers or moves a computer with a hash of its key. It also removes computers and adds the key
 * column to old tables. Keys are 32 random bytes written as hex, and only the prefixed SHA-256
 * form is stored. Matching rehashes the presented key and compares it with the stored text in
 * constant time. Each call works on the connection it is given.
 */
#include "hq/HqRegistryUnt.h"

#include "platform/db/SqlConnection.h"
#include "util/NuvException.h"

#include <QCryptographicHash>

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace nuv::hq {

namespace {
const QString kSelect = QStringLiteral(
    "select F_SHOPID, F_KEYHASH from T_COMPUTERLIST where F_INSTALLATIONID = :F_INSTALLATIONID");
// A key is random with full entropy: one round of SHA-256 is enough to keep it out of the database.
const QString kHashPrefix = QStringLiteral("sha256:");
}  // namespace

std::optional<TRegisteredComputer> FindComputer(db::TSqlConnection& aConn, const QString& aInstallationID) {
    // An empty id is never queried, so it never matches a row.
    if (aInstallationID.isEmpty()) return std::nullopt;
    const db::TSqlConnection::TQueryLease q =
        aConn.QueryKept(kSelect, {{QStringLiteral("F_INSTALLATIONID"), aInstallationID}});
    if (!q->next()) return std::nullopt;
    TRegisteredComputer c;
    // A fixed-width shop column pads with blanks; the registry and the shop list use the bare id.
    c.ShopID = q->value(0).toString().trimmed();
    // A null key hash reads as empty, the same as a blank one after trimming.
    c.KeyHash = q->value(1).isNull() ? QString() : q->value(1).toString().trimmed();
    return c;
}

QString RegisteredShop(db::TSqlConnection& aConn, const QString& aInstallationID) {
    const std::optional<TRegisteredComputer> c = FindComputer(aConn, aInstallationID);
    return c ? c->ShopID : QString();
}

QString NewComputerKey() {
    QByteArray raw(32, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size())) != 1)
        throw ENuvException(QStringLiteral("the system's random source failed"));
    // 32 bytes give 64 hexadecimal characters, well above kMinKeyLength.
    return QString::fromLatin1(raw.toHex());
}

QString ComputerKeyHash(const QString& aKey) {
    return kHashPrefix +
           QString::fromLatin1(QCryptographicHash::hash(aKey.toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool ComputerKeyMatches(const QString& aKey, const QString& aStoredHash) {
    // A stored form without the prefix, an empty one included, never matches, and neither does an
    // empty key.
    if (aKey.isEmpty() || !aStoredHash.startsWith(kHashPrefix)) return false;
    const QByteArray a = ComputerKeyHash(aKey).toLatin1();
    const QByteArray b = aStoredHash.toLatin1();
    // Sizes are compared first because CRYPTO_memcmp needs equal lengths; a well-made stored form
    // is the prefix plus 64 hex digits, like the fresh one.
    return a.size() == b.size() &&
           CRYPTO_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

QString RegisterComputer(db::TSqlConnection& aConn, const QString& aInstallationID, const QString& aShopID,
                         bool aAllowUnknownShop, const QString& aKey) {
    const QString id = aInstallationID.trimmed();
    const QString shop = aShopID.trimmed();
    if (id.isEmpty()) throw ENuvException(QStringLiteral("the installation id is empty"));
    if (shop.isEmpty()) throw ENuvException(QStringLiteral("the shop id is empty"));
    // Only a supplied key is checked for length; an empty one is replaced by a new random key
    // below.
    if (!aKey.isEmpty() && aKey.size() < kMinKeyLength)
        throw ENuvException(
            QStringLiteral("a computer's key must have at least %1 characters").arg(kMinKeyLength));
    if (!aAllowUnknownShop) {
        const QVariant count =
            aConn.SelectOne(QStringLiteral("select count(*) from T_SHOP where F_ID = :F_ID"),
                            {{QStringLiteral("F_ID"), shop}});
        if (count.toInt() == 0) throw ENuvException(QStringLiteral("shop \"%1\" is not in T_SHOP").arg(shop));
    }
    const QString key = aKey.isEmpty() ? NewComputerKey() : aKey;
    db::TTransaction transaction(aConn);
    const db::TSqlParams params{{QStringLiteral("F_INSTALLATIONID"), id},
                                {QStringLiteral("F_SHOPID"), shop},
                                {QStringLiteral("F_KEYHASH"), ComputerKeyHash(key)}};
    const int updated =
        aConn.Exec(QStringLiteral("update T_COMPUTERLIST set F_SHOPID = :F_SHOPID, F_KEYHASH = "
                                  ":F_KEYHASH where F_INSTALLATIONID = :F_INSTALLATIONID"),
                   params);
    // Update first, then insert when no row had the id (a result of zero or less). Both run in one
    // transaction, so registering again replaces the shop and key of the existing row.
    if (updated <= 0)
        aConn.Exec(QStringLiteral("insert into T_COMPUTERLIST (F_INSTALLATIONID, F_SHOPID, F_KEYHASH) values "
                                  "(:F_INSTALLATIONID, :F_SHOPID, :F_KEYHASH)"),
                   params);
    transaction.Commit();
    return key;
}

bool UnregisterComputer(db::TSqlConnection& aConn, const QString& aInstallationID) {
    return aConn.Exec(QStringLiteral("delete from T_COMPUTERLIST where F_INSTALLATIONID = :F_INSTALLATIONID"),
                      {{QStringLiteral("F_INSTALLATIONID"), aInstallationID.trimmed()}}) > 0;
}

void UpgradeRegistry(db::TSqlConnection& aConn) {
    const db::TTableMeta* table = aConn.FindTable(QStringLiteral("T_COMPUTERLIST"));
    // Returns when the table is missing or already has the column, so repeating the call changes
    // nothing.
    if (!table || table->Column(QStringLiteral("F_KEYHASH"))) return;
    aConn.Exec(QStringLiteral("alter table T_COMPUTERLIST add F_KEYHASH varchar(100)"));
    // The cached table metadata would otherwise still describe the table without F_KEYHASH.
    aConn.ClearMetaCache();
}

}  // namespace nuv::hq
