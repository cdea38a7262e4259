// The fleet page and metrics listener of the headquarters server: libmicrohttpd on a thread of its own
// serving "/" (the fleet page, built into the program), "/api/fleet" (the page's figures as JSON) and
// "/metrics" (Prometheus text), to users of [Users] named by [Web] Users with HTTP basic authentication;
// over TLS with the server's certificate, or plain on loopback only. Connections are bounded in all and
// per address, with room kept for addresses the operator logged in from; request heads, idle
// connections and the memory of each are bounded too. Start and Stop from the controlling thread,
// while the headquarters server runs.
#pragma once

#include "hq/HqConfigUnt.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace nuv::hq {

class THqServer;

class THqWebServer {
  public:
    // REQUIRES: aServer outlives this object and is stopped only after it.
    THqWebServer(THqServer& aServer, THqWebOptions aOptions);
    // Stops when running.
    ~THqWebServer();
    THqWebServer(const THqWebServer&) = delete;
    THqWebServer& operator=(const THqWebServer&) = delete;

    // Starts listening. Raises ENuvException when the address is not loopback and TLS is not set, the
    // address cannot be bound, or the TLS files cannot be read or used.
    void Start();
    void Stop();
    bool Running() const;
    // The bound port (the chosen one when the options said 0).
    int Port() const;
    QString Host() const;
    bool Tls() const;
    // "http://127.0.0.1:8080/" and the like.
    QString Url() const;

    // The figures of the fleet page as JSON (reads the shop list from the database on the calling
    // thread, at most once every few seconds).
    QByteArray FleetJson();

  private:
    struct TImpl;
    std::unique_ptr<TImpl> F;
};

// Whether a listening host is a loopback address ("127.x.x.x", "::1", "localhost").
bool IsLoopbackHost(const QString& aHost);

}  // namespace nuv::hq
