// The transport keys of "dsDataBase.Connection": timeouts in milliseconds that always keep a limit, and
// the TLS keys.
#include "config/NameValueFileUnt.h"
#include "data/RemoteLinkSettingsUnt.h"

#include <gtest/gtest.h>

namespace nuv {
namespace {

// A timeout is taken only as a whole number from 1 to 86400000 (one day) after trimming. An
// absent, empty, zero, negative, suffixed, fractional or out-of-range value takes the default
// instead.
TEST(RemoteLinkSettings, TimeoutsAreMillisecondsAndNoValueTakesTheLimitAway) {
    const struct {
        const char* Text;  // nullptr: no such line
        int CallTimeoutMs;
    } cases[] = {
        {nullptr, kDefaultCallTimeoutMs},
        {"", kDefaultCallTimeoutMs},
        {"1500", 1500},
        {" 90000 ", 90000},
        {"0", kDefaultCallTimeoutMs},  // would mean no limit: a silent link would hang the call
        {"-5", kDefaultCallTimeoutMs},
        {"45s", kDefaultCallTimeoutMs},
        {"1.5", kDefaultCallTimeoutMs},
        {"86400000", 86400000},
        {"86400001", kDefaultCallTimeoutMs},
        {"99999999999999999999", kDefaultCallTimeoutMs},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh settings list with only HostName set.
        TNameValueList file;
        file.SetValue(QStringLiteral("HostName"), QStringLiteral("hq.example"));
        if (c.Text) {
            file.SetValue(QStringLiteral("CallTimeout"), QString::fromLatin1(c.Text));
            file.SetValue(QStringLiteral("ConnectTimeout"), QString::fromLatin1(c.Text));
        }
        const TRemoteLinkSettings s = ReadRemoteLinkSettings(file);
        EXPECT_EQ(s.CallTimeoutMs, c.CallTimeoutMs) << (c.Text ? c.Text : "(none)");
        // ConnectTimeout is given the same text, so it takes the same value when that value is
        // valid, and its own default otherwise.
        EXPECT_EQ(s.ConnectTimeoutMs,
                  c.CallTimeoutMs == kDefaultCallTimeoutMs ? kDefaultConnectTimeoutMs : c.CallTimeoutMs);
    }
}

TEST(RemoteLinkSettings, TlsKeys) {
    TNameValueList file;
    // With no TLS key present, TLS is off.
    EXPECT_FALSE(ReadRemoteLinkSettings(file).Tls);
    file.SetValue(QStringLiteral("tls"), QStringLiteral("Yes"));  // names compare case-insensitively
    file.SetValue(QStringLiteral("TLSRootCA"), QStringLiteral("/etc/nuv/ca.pem"));
    file.SetValue(QStringLiteral("TLSTargetName"), QStringLiteral("hq"));
    const TRemoteLinkSettings s = ReadRemoteLinkSettings(file);
    EXPECT_TRUE(s.Tls);
    EXPECT_EQ(s.TlsRootCA, QStringLiteral("/etc/nuv/ca.pem"));
    EXPECT_EQ(s.TlsTargetName, QStringLiteral("hq"));
    // A key that is not given stays empty.
    EXPECT_TRUE(s.TlsCertificate.isEmpty());
}

}  // namespace
}  // namespace nuv
