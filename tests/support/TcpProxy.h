// A TCP proxy on 127.0.0.1 between a client and a server, run on its own thread: it forwards bytes both
// ways and, on cue, breaks the link as networks do: goes silent (sockets stay open, every byte is dropped),
// cuts (both sides closed), resets (both sides aborted with RST) or stalls (nothing forwarded until resumed,
// the bytes waiting in the kernel buffers), in both directions or for the server's answers only. The target
// can be moved to another port (a restarted server). Tests only; the cue methods may be called from any
// thread.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace nuv::test {

class TTcpProxy {
  public:
    // Listens on a free port of 127.0.0.1 and forwards each connection to 127.0.0.1:aTargetPort.
    explicit TTcpProxy(int aTargetPort);
    // Stops the thread and closes every socket.
    ~TTcpProxy();
    TTcpProxy(const TTcpProxy&) = delete;
    TTcpProxy& operator=(const TTcpProxy&) = delete;

    int Port() const { return FPort; }
    // Connections accepted from now on go to this port; open ones keep theirs.
    void SetTargetPort(int aPort) { FTargetPort = aPort; }
    // The connections open now stop forwarding; connections made later forward as usual.
    void SilenceOpenConnections();
    // Closes both sides of every open connection (each peer sees an orderly end); returns how many.
    int CutOpenConnections();
    // Aborts both sides of every open connection: each peer gets a RST; returns how many.
    int ResetOpenConnections();
    // Stops forwarding on every connection, open or made while stalled (new ones are accepted and wait),
    // until Resume(); a cut or reset during the stall ends it for the connections it closes.
    void Stall();
    // The same for the server's bytes only: requests still reach the server, its answers wait.
    void StallReplies();
    void Resume();
    // Connections accepted so far.
    int Accepted() const { return FAccepted.load(); }
    // Connections open now.
    int OpenConnections() const;

  private:
    struct TPair {
        int Client = -1;
        int Server = -1;
        bool Silent = false;
    };
    void Run();
    void Wake();
    static void ClosePair(TPair& aPair, bool aReset);
    int CloseAll(bool aReset);

    std::atomic<int> FTargetPort;
    int FPort = 0;
    int FListen = -1;
    int FWake[2] = {-1, -1};
    std::atomic<bool> FStop{false};
    std::atomic<bool> FStallRequests{false};
    std::atomic<bool> FStallReplies{false};
    std::atomic<int> FAccepted{0};
    mutable std::mutex FLock;
    std::vector<TPair> FPairs;
    std::thread FThread;
};

}  // namespace nuv::test
