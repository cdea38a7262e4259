// The headquarters server in one object: configuration, sessions, authentication, per-thread database
// connections and the dispatch table, behind the gRPC server host. nuvhq runs one; tests start one
// in-process on 127.0.0.1 with port 0. Start and Stop from the controlling thread; handlers run on the
// server's worker threads.
#pragma once

#include "hq/HqConfigUnt.h"
#include "platform/rpc/RpcDispatcher.h"

#include <QString>

#include <memory>

namespace nuv::hq {

class THqDatabase;
class THqDbSessionStore;
class THqFleetRecorder;
class THqMetrics;
class THqSessions;
struct THqGauges;

class THqServer {
  public:
    // Registers the handlers of the server's own methods (the keep-alive ping and the computer
    // registry look-up); the rule handlers are added through Dispatcher() before Start.
    explicit THqServer(THqConfig aConfig);
    // Stops the server when it runs.
    ~THqServer();
    THqServer(const THqServer&) = delete;
    THqServer& operator=(const THqServer&) = delete;

    // The dispatch table; complete it before Start.
    rpc::TRpcDispatcher& Dispatcher() { return FDispatcher; }
    // Starts listening. Raises ENuvException when the address cannot be bound or TLS files are unreadable.
    void Start();
    // Refuses new calls, lets running ones finish (up to aGraceMs), cancels those still running and
    // forgets the sessions it cached; they stay in the database, where the other instances (and this one
    // once started again) serve them. With aLeaveStuckWorkers (a process that exits next), a worker still
    // held by a cancelled call is not waited for: false is returned and this object must stay alive until
    // exit.
    bool Stop(int aGraceMs = 5000, bool aLeaveStuckWorkers = false);
    bool Running() const;
    // The bound port (the chosen one when the configuration said 0).
    int Port() const;
    QString Host() const;
    // Calls waiting for a worker now.
    int WaitingCalls() const;
    // The gauges of the metrics now: sessions, queues, workers, database connections. Any thread.
    THqGauges Gauges() const;

    const THqConfig& Config() const { return FConfig; }
    THqSessions& Sessions() { return *FSessions; }
    THqDatabase& Database() { return *FDatabase; }
    // What the server counted since it was made (kept across Stop and Start). Any thread.
    THqMetrics& Metrics() { return *FMetrics; }
    // Hands those counts to the fleet's figures in the database while the server runs. Any thread.
    THqFleetRecorder& Fleet() { return *FFleet; }
    // How this instance names itself in the fleet's figures and metrics ([Listen] InstanceName, else the
    // machine's host name and the bound port); empty before the first Start.
    QString InstanceName() const;

  private:
    class TBackend;
    std::unique_ptr<THqSessions> NewSessions();

    THqConfig FConfig;
    rpc::TRpcDispatcher FDispatcher;
    std::unique_ptr<THqDatabase> FDatabase;
    // The sessions in the database, which every instance on it serves; FSessions is this instance's cache
    // in front of them.
    std::unique_ptr<THqDbSessionStore> FSessionStore;
    std::unique_ptr<THqSessions> FSessions;
    std::unique_ptr<THqMetrics> FMetrics;
    std::unique_ptr<THqFleetRecorder> FFleet;
    std::unique_ptr<TBackend> FBackend;
    std::unique_ptr<rpc::TRpcServerHost> FHost;
};

}  // namespace nuv::hq
