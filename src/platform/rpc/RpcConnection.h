// The client side of a connection to the headquarters server: a gRPC channel plus a session opened
// with the connection parameters. Used by one thread at a time (the remote pool hands it out).
#pragma once

#include "RpcParams.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace nuv::rpc {

// TLS of the client side. Off by default: plain TCP stays available for loopback and tests.
struct TRpcClientTls {
    bool Enabled = false;
    // PEM file of the certificates that may sign the server's certificate; empty: the system's roots.
    QString RootCertificatesFile;
    // PEM files of this client's certificate and key, for servers that require client certificates.
    QString CertificateFile;
    QString KeyFile;
    // The name to check the server's certificate against when it differs from HostName.
    QString TargetName;
};

// How long opening a session may take.
inline constexpr int kDefaultConnectTimeoutMs = 10000;
// How long one remote call may take: long enough for a large table to arrive over a slow line.
inline constexpr int kDefaultCallTimeoutMs = 40000;

struct TRpcClientOptions {
    // How long Open waits for the server (connect and session), milliseconds; 0 or less: the default.
    int ConnectTimeoutMs = kDefaultConnectTimeoutMs;
    // How long one call may take, milliseconds; 0 or less: the default. Every call has a deadline: a link
    // that goes silent must not hold a call (and the connection's borrower) for ever.
    int CallTimeoutMs = kDefaultCallTimeoutMs;
    // Transport keep-alive: after this long without anything from the server the channel pings it, and
    // drops the connection, failing the calls on it, when no answer comes within KeepAliveTimeoutMs.
    // Headquarters accepts pings from every KeepAliveMinIntervalMs on.
    int KeepAliveTimeMs = 10000;
    int KeepAliveTimeoutMs = 10000;
    // Largest reply accepted, bytes; -1: no limit (whole tables travel as one packet).
    int MaxReceiveBytes = -1;
    TRpcClientTls Tls;
};

// The shortest interval between keep-alive pings that the server side accepts from a client.
inline constexpr int kKeepAliveMinIntervalMs = 1000;

// The connection parameter names; Params() holds "Name=Value" entries.
namespace param {
inline constexpr char Port[] = "Port";
inline constexpr char HostName[] = "HostName";
inline constexpr char UserName[] = "User_Name";
inline constexpr char Password[] = "Password";
inline constexpr char ShopID[] = "ShopID";
inline constexpr char AppType[] = "AppType";
inline constexpr char CommunicationProtocol[] = "CommunicationProtocol";
inline constexpr char DatasnapContext[] = "DatasnapContext";
inline constexpr char MiddleWaresKey[] = "MiddleWaresKey";
inline constexpr char Version[] = "Version";
}  // namespace param

class TRpcConnection {
  public:
    TRpcConnection();
    ~TRpcConnection();
    TRpcConnection(const TRpcConnection&) = delete;
    TRpcConnection& operator=(const TRpcConnection&) = delete;

    // The named connection parameters ("Name=Value"); read at Open.
    QStringList& Params() { return FParams; }
    const QStringList& Params() const { return FParams; }
    void SetParams(const QStringList& aParams) { FParams = aParams; }
    // The value of one parameter, empty when absent; whether it is present.
    QString ParamValue(const QString& aName) const;
    bool HasParam(const QString& aName) const;

    const TRpcClientOptions& Options() const { return FOptions; }
    void SetOptions(const TRpcClientOptions& aOptions) { FOptions = aOptions; }

    // Opens a fresh channel to HostName:Port and a session with the parameters, within aTimeoutMs (0:
    // ConnectTimeoutMs). Closes any previous session first. Raises ERpcError (Unavailable,
    // AuthenticationFailed, Timeout...) on failure; the connection is then closed.
    void Open(int aTimeoutMs = 0);
    // Ends the session at the server (best effort, short timeout) and drops the channel. Never raises.
    void Close();
    bool Connected() const { return !FSession.isEmpty(); }
    // Whether the channel holds a working link right now; only looks, starts no connection.
    bool LinkReady() const;
    QString ServerVersion() const { return FServerVersion; }

    // Runs the call of aParams (its inputs are sent; "ReturnParameter" and the out-parameters are
    // stored into it) within aTimeoutMs (0: CallTimeoutMs). A call that the server turned away unrun
    // (busy) or that could not be sent yet (no link) is tried again after a short wait within that
    // time. Raises ERpcError with the server's message on any failure; a transport failure, a call
    // past its deadline or a lost session also closes the connection, so that the next use connects
    // again.
    void Execute(TRpcParams& aParams, int aTimeoutMs = 0);

    // "host:port" from the parameters (for messages).
    QString Target() const;

  private:
    struct TChannel;
    // Forgets the session and the channel without telling the server (the link is not to be trusted).
    void Drop();

    QStringList FParams;
    TRpcClientOptions FOptions;
    std::unique_ptr<TChannel> FChannel;
    QString FSession;
    QString FServerVersion;
};

}  // namespace nuv::rpc
