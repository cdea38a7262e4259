// What the server knows about an authenticated session. Plain data; any thread.
#pragma once

#include <QString>

namespace nuv::rpc {

struct TRpcSession {
    QString Id;
    QString UserName;
    // The caller's installation id as it authenticated (deciphered from "ShopID"; empty when that
    // did not decipher).
    QString InstallationID;
    // The shop of the caller's registered computer (from the computer registry at connect); empty when
    // the computer is not registered. Calls are confined to it.
    QString ShopID;
    // Headquarters' own tools ([Auth] ChainUsers): not confined to one shop.
    bool ChainWide = false;
    QString AppType;
    QString Version;
    // "ipv4:127.0.0.1:5123" and the like.
    QString Peer;
};

// The parameters a client sends to open a session.
struct TConnectInfo {
    QString UserName;
    QString Password;
    QString ShopID;
    QString AppType;
    QString CommunicationProtocol;
    QString Context;
    bool HasMiddleWaresKey = false;
    QString MiddleWaresKey;
    bool HasVersion = false;
    QString Version;
    QString Peer;
};

}  // namespace nuv::rpc
