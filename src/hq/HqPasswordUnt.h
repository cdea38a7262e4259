// Salted password hashes for the users of the headquarters server (PBKDF2-HMAC-SHA256 from OpenSSL).
// Any thread.
#pragma once

#include <QString>

namespace nuv::hq {

// "pbkdf2-sha256$<iterations>$<salt, base64>$<hash, base64>" with a fresh random 16-byte salt.
// Raises ENuvException when the system's random source fails.
QString HashPassword(const QString& aPassword, int aIterations = 120000);
// Whether aPassword matches a stored hash (compared in constant time). False for a malformed hash.
bool VerifyPassword(const QString& aPassword, const QString& aStoredHash);

}  // namespace nuv::hq
