/*
 * Makes and checks salted PBKDF2-HMAC-SHA256 password strings of four dollar-separated fields.
 * HashPassword checks the iteration count, draws a random salt, derives a 32-byte hash and writes
 * scheme, count, salt and hash. VerifyPassword splits a stored string the same way and rejects any
 * field out of bounds. It then derives again with the stored salt, count and hash length and
 * compares in constant time. Both share Derive and the iteration bounds.
 */
#include "hq/HqPasswordUnt.h"

#include "util/NuvException.h"

#include <QByteArray>
#include <QStringList>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace nuv::hq {

namespace {
const QString kScheme = QStringLiteral("pbkdf2-sha256");
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;
// Bounds on what a stored hash may ask for, so a damaged file cannot stall a connect.
constexpr int kMinIterations = 1000;
constexpr int kMaxIterations = 10000000;

// Throws instead of handing back the zero-filled buffer whenever OpenSSL does not report success.
QByteArray Derive(const QByteArray& aPassword, const QByteArray& aSalt, int aIterations, int aLength) {
    QByteArray out(aLength, '\0');
    if (PKCS5_PBKDF2_HMAC(aPassword.constData(), static_cast<int>(aPassword.size()),
                          reinterpret_cast<const unsigned char*>(aSalt.constData()),
                          static_cast<int>(aSalt.size()), aIterations, EVP_sha256(), aLength,
                          reinterpret_cast<unsigned char*>(out.data())) != 1)
        throw ENuvException(QStringLiteral("password hashing failed"));
    return out;
}
}  // namespace

QString HashPassword(const QString& aPassword, int aIterations) {
    // The same bounds VerifyPassword applies, so a string made here is never rejected for its
    // count.
    if (aIterations < kMinIterations || aIterations > kMaxIterations)
        throw ENuvException(QStringLiteral("password hash iterations out of range: %1").arg(aIterations));
    QByteArray salt(kSaltBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), kSaltBytes) != 1)
        throw ENuvException(QStringLiteral("the system's random source failed"));
    const QByteArray hash = Derive(aPassword.toUtf8(), salt, aIterations, kHashBytes);
    return QStringLiteral("%1$%2$%3$%4")
        .arg(kScheme)
        .arg(aIterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(hash.toBase64()));
}

bool VerifyPassword(const QString& aPassword, const QString& aStoredHash) {
    // Trimmed so a trailing line end from a file does not spoil the last field; an extra '$'
    // yields more than four parts and fails.
    const QStringList parts = aStoredHash.trimmed().split(QLatin1Char('$'));
    if (parts.size() != 4 || parts.at(0) != kScheme) return false;
    bool ok = false;
    const int iterations = parts.at(1).toInt(&ok);
    if (!ok || iterations < kMinIterations || iterations > kMaxIterations) return false;
    const auto saltResult =
        QByteArray::fromBase64Encoding(parts.at(2).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const auto hashResult =
        QByteArray::fromBase64Encoding(parts.at(3).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!saltResult || !hashResult) return false;
    const QByteArray& salt = saltResult.decoded;
    const QByteArray& hash = hashResult.decoded;
    // The derived length follows the stored hash, from 16 to 64 bytes, so hashes of other lengths
    // than this file's 32 can still be checked.
    if (salt.isEmpty() || hash.size() < 16 || hash.size() > 64) return false;
    const QByteArray derived = Derive(aPassword.toUtf8(), salt, iterations, static_cast<int>(hash.size()));
    return CRYPTO_memcmp(derived.constData(), hash.constData(), static_cast<size_t>(hash.size())) == 0;
}

}  // namespace nuv::hq
