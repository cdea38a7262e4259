// A TCP proxy on 127.0.0.1 between a client and a server, run on its own thread: it forwards bytes both
// ways until told to go silent, and then keeps the sockets open and drops every byte, as a link that loses
// its packets does (nothing is closed, nothing arrives). Tests only.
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
    // The connections open now stop forwarding; connections made later forward as usual.
    void SilenceOpenConnections();
    // Connections accepted so far.
    int Accepted() const { return FAccepted.load(); }

  private:
    struct TPair {
        int Client = -1;
        int Server = -1;
        bool Silent = false;
    };
    void Run();
    void Wake();
    static void ClosePair(TPair& aPair);

    int FTargetPort;
    int FPort = 0;
    int FListen = -1;
    int FWake[2] = {-1, -1};
    std::atomic<bool> FStop{false};
    std::atomic<int> FAccepted{0};
    std::mutex FLock;
    std::vector<TPair> FPairs;
    std::thread FThread;
};

}  // namespace nuv::test
