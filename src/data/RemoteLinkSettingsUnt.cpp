/*
 * Turns the name-value lines of the connection file into a TRemoteLinkSettings: each timeout goes
 * through TimeoutSettingMs so a bad value falls back to its default, the reconnect ceiling is
 * raised to at least the reconnect delay, and the TLS values are copied as written.
 */
#include "data/RemoteLinkSettingsUnt.h"

#include <algorithm>

namespace nuv {

namespace {
// The text is trimmed and lowercased first, so " Yes " counts as on; any other text, an empty one
// included, is off.
bool IsOn(const QString& aValue) {
    const QString v = aValue.trimmed().toLower();
    return v == QLatin1String("1") || v == QLatin1String("true") || v == QLatin1String("yes") ||
           v == QLatin1String("on");
}
}  // namespace

int TimeoutSettingMs(const QString& aText, int aDefault) {
    bool ok = false;
    // Read as a 64-bit number so an over-large entry is rejected by the range check rather than
    // wrapped: "30000" gives 30000, while "0", "-5", "abc" or 86400001 give aDefault.
    const qlonglong ms = aText.trimmed().toLongLong(&ok);
    return ok && ms > 0 && ms <= kMaxTimeoutMs ? static_cast<int>(ms) : aDefault;
}

TRemoteLinkSettings ReadRemoteLinkSettings(const TNameValueList& aFile) {
    TRemoteLinkSettings s;
    s.ConnectTimeoutMs =
        TimeoutSettingMs(aFile.Value(QStringLiteral("ConnectTimeout")), kDefaultConnectTimeoutMs);
    s.CallTimeoutMs = TimeoutSettingMs(aFile.Value(QStringLiteral("CallTimeout")), kDefaultCallTimeoutMs);
    const QString delay = aFile.Value(QStringLiteral("ReconnectDelay")).trimmed();
    // Only an exact "0" means no waiting, because TimeoutSettingMs turns 0 into the default; "00"
    // therefore gives 1000.
    s.ReconnectDelayMs = delay == QLatin1String("0") ? 0 : TimeoutSettingMs(delay, kDefaultReconnectDelayMs);
    // ReconnectDelay=5000 with ReconnectMaxDelay=2000 gives a ceiling of 5000, so the doubling
    // never starts above its limit.
    s.ReconnectMaxDelayMs = std::max(
        s.ReconnectDelayMs,
        TimeoutSettingMs(aFile.Value(QStringLiteral("ReconnectMaxDelay")), kDefaultReconnectMaxDelayMs));
    s.Tls = IsOn(aFile.Value(QStringLiteral("TLS")));
    s.TlsRootCA = aFile.Value(QStringLiteral("TLSRootCA"));
    s.TlsCertificate = aFile.Value(QStringLiteral("TLSCertificate"));
    s.TlsKey = aFile.Value(QStringLiteral("TLSKey"));
    s.TlsTargetName = aFile.Value(QStringLiteral("TLSTargetName"));
    return s;
}

}  // namespace nuv
