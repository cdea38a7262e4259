// The transport settings of the link to headquarters, optional keys of "dsDataBase.Connection" beside
// HostName and Port: how long a connect and a call may take, and TLS. Read with the connection parameters
// by the remote pool. Any thread.
#pragma once

#include "config/NameValueFileUnt.h"
#include "platform/rpc/RpcConnection.h"

#include <QString>

namespace nuv {

inline constexpr int kDefaultConnectTimeoutMs = rpc::kDefaultConnectTimeoutMs;
inline constexpr int kDefaultCallTimeoutMs = rpc::kDefaultCallTimeoutMs;
// A larger value is taken for a typing error: a day.
inline constexpr int kMaxTimeoutMs = 24 * 3600 * 1000;
inline constexpr int kDefaultReconnectDelayMs = 1000;
inline constexpr int kDefaultReconnectMaxDelayMs = 30000;

struct TRemoteLinkSettings {
    // "ConnectTimeout", milliseconds.
    int ConnectTimeoutMs = kDefaultConnectTimeoutMs;
    // "CallTimeout", milliseconds.
    int CallTimeoutMs = kDefaultCallTimeoutMs;
    // "ReconnectDelay" and "ReconnectMaxDelay", milliseconds: after two connects in a row failed, the next
    // waits about ReconnectDelay, each further failure doubling the wait up to ReconnectMaxDelay (see
    // TDSConnectionPool::ConnectAllowed). 0 for ReconnectDelay: no waiting.
    int ReconnectDelayMs = kDefaultReconnectDelayMs;
    int ReconnectMaxDelayMs = kDefaultReconnectMaxDelayMs;
    // "TLS" (1/true/yes/on), "TLSRootCA", "TLSCertificate", "TLSKey", "TLSTargetName".
    bool Tls = false;
    QString TlsRootCA;
    QString TlsCertificate;
    QString TlsKey;
    QString TlsTargetName;
};

// The settings of aFile; a missing, empty, non-numeric, zero, negative or over-large timeout gives its
// default, so that no setting can take the time limit away.
TRemoteLinkSettings ReadRemoteLinkSettings(const TNameValueList& aFile);
// A millisecond value as above: aDefault unless aText is a whole number in 1..kMaxTimeoutMs.
int TimeoutSettingMs(const QString& aText, int aDefault);

}  // namespace nuv
