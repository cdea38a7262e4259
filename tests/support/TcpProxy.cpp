/*
 * Forwards TCP between clients accepted on loopback and fresh connections to the target port, on
 * one thread that polls the listening socket, a wake pipe and both sockets of each pair. Cue
 * methods on other threads change atomics or pair state under FLock and write a byte to the wake
 * pipe so the poll returns early. A closed pair is marked by Client = -1 and removed only by the
 * proxy thread before it polls again, so pair indexes taken from one poll stay valid while it
 * holds FLock.
 */
#include "TcpProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace nuv::test {

namespace {
sockaddr_in Loopback(int aPort) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the kernel pick a free port, read back later with getsockname.
    address.sin_port = htons(static_cast<std::uint16_t>(aPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Writes all of aData; false when the peer is gone.
bool SendAll(int aSocket, const char* aData, ssize_t aSize) {
    while (aSize > 0) {
        // MSG_NOSIGNAL makes a vanished peer give EPIPE instead of a SIGPIPE that would end the
        // test process.
        const ssize_t sent = ::send(aSocket, aData, static_cast<size_t>(aSize), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        // A send of zero bytes also counts as the peer being gone.
        if (sent <= 0) return false;
        aData += sent;
        aSize -= sent;
    }
    return true;
}
}  // namespace

TTcpProxy::TTcpProxy(int aTargetPort) : FTargetPort(aTargetPort) {
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof(address);
    if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(FListen, 16) != 0 ||
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(FWake, O_CLOEXEC) != 0)
        throw std::runtime_error("the test proxy cannot listen");
    FPort = ntohs(address.sin_port);
    // The thread starts last, once FPort and the wake pipe are set.
    FThread = std::thread([this] { Run(); });
}

TTcpProxy::~TTcpProxy() {
    // Wake makes the poll return at once instead of after its 100 ms timeout, so the join is
    // quick.
    FStop = true;
    Wake();
    FThread.join();
    // After the join no other thread touches FPairs, so no lock is taken.
    for (TPair& pair : FPairs) ClosePair(pair, false);
    ::close(FListen);
    ::close(FWake[0]);
    ::close(FWake[1]);
}

void TTcpProxy::SilenceOpenConnections() {
    std::lock_guard<std::mutex> guard(FLock);
    // A silent pair is still read, so its bytes are drained and dropped rather than piling up.
    for (TPair& pair : FPairs) pair.Silent = true;
}

int TTcpProxy::CutOpenConnections() {
    return CloseAll(false);
}

int TTcpProxy::ResetOpenConnections() {
    return CloseAll(true);
}

int TTcpProxy::CloseAll(bool aReset) {
    int closed = 0;
    {
        // The proxy thread skips closed pairs and drops them before its next poll.
        std::lock_guard<std::mutex> guard(FLock);
        for (TPair& pair : FPairs) {
            // Pairs already closed are skipped, so the count covers only connections open now.
            if (pair.Client < 0) continue;
            ClosePair(pair, aReset);
            ++closed;
        }
    }
    // Wakes the thread so it drops the closed pairs before its next poll.
    Wake();
    return closed;
}

void TTcpProxy::Stall() {
    // The flags take effect on the thread's next poll round; Wake starts that round at once.
    FStallRequests = true;
    FStallReplies = true;
    Wake();
}

void TTcpProxy::StallReplies() {
    FStallReplies = true;
    Wake();
}

void TTcpProxy::Resume() {
    FStallRequests = false;
    FStallReplies = false;
    Wake();
}

int TTcpProxy::OpenConnections() const {
    std::lock_guard<std::mutex> guard(FLock);
    // Pairs closed but not yet removed by the thread are not counted.
    return static_cast<int>(
        std::count_if(FPairs.begin(), FPairs.end(), [](const TPair& p) { return p.Client >= 0; }));
}

void TTcpProxy::Wake() {
    const char byte = 0;
    (void)!::write(FWake[1], &byte, 1);
}

void TTcpProxy::ClosePair(TPair& aPair, bool aReset) {
    if (aReset) {
        // A zero linger time makes close() abort the connection: the peer reads ECONNRESET.
        const linger abort{1, 0};
        // Both sockets get the zero linger before either is closed.
        for (const int socket : {aPair.Client, aPair.Server})
            if (socket >= 0) ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    }
    if (aPair.Client >= 0) ::close(aPair.Client);
    if (aPair.Server >= 0) ::close(aPair.Server);
    // -1 marks the pair closed for CloseAll's skip and Run's removal.
    aPair.Client = aPair.Server = -1;
}

void TTcpProxy::Run() {
    // At most 64 KiB per recv; a larger burst is forwarded over several rounds.
    char buffer[64 * 1024];
    while (!FStop) {
        // Slots 0 and 1 are fixed; pair k's client sits at 2+2k and its server at 3+2k.
        std::vector<pollfd> fds{{FListen, POLLIN, 0}, {FWake[0], POLLIN, 0}};
        {
            // A stalled link reads nothing: the senders' bytes pile up in the kernel buffers.
            std::lock_guard<std::mutex> guard(FLock);
            std::erase_if(FPairs, [](const TPair& p) { return p.Client < 0; });
            const bool requests = !FStallRequests, replies = !FStallReplies;
            for (const TPair& pair : FPairs) {
                // poll ignores a negative descriptor, so a stalled side is not read but keeps its
                // slot and the index arithmetic holds.
                fds.push_back({requests ? pair.Client : -1, POLLIN, 0});
                fds.push_back({replies ? pair.Server : -1, POLLIN, 0});
            }
        }
        // On timeout or error the loop goes round again, which rechecks FStop.
        if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
        // One read drains many wake bytes, so several cues cost one wakeup.
        if (fds[1].revents) (void)!::read(FWake[0], buffer, sizeof(buffer));
        std::lock_guard<std::mutex> guard(FLock);
        // A stall begun while this thread polled holds back what arrived meanwhile as well.
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            // For example i = 5 gives pair (5-2)/2 = 1, and (5-2)%2 = 1 means the server side.
            TPair& pair = FPairs[(i - 2) / 2];
            // A cue may have closed the pair after the poll returned.
            if (pair.Client < 0) continue;
            const bool fromClient = (i - 2) % 2 == 0;
            if (fromClient ? FStallRequests.load() : FStallReplies.load()) continue;
            const int from = fromClient ? pair.Client : pair.Server;
            const int to = fromClient ? pair.Server : pair.Client;
            const ssize_t got = ::recv(from, buffer, sizeof(buffer), 0);
            // 0 from recv is an orderly end and a negative value an error; either, or a failed
            // send, closes both sides.
            if (got <= 0 || (!pair.Silent && !SendAll(to, buffer, got))) ClosePair(pair, false);
            // A silent pair reads and drops: the sender sees its bytes leave and nothing come back.
        }
        std::erase_if(FPairs, [](const TPair& p) { return p.Client < 0; });
        // Accepting after the forwarding loop appends the new pair at the end, so it gets fds on
        // the next round without shifting the indexes in use.
        if (fds[0].revents & POLLIN) {
            const int client = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // The target port is read per accept, so SetTargetPort affects only later connections.
            const sockaddr_in target = Loopback(FTargetPort.load());
            if (server < 0 ||
                ::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) != 0) {
                ::close(client);
                if (server >= 0) ::close(server);
                continue;
            }
            // TCP_NODELAY sends small writes at once instead of holding them back.
            const int on = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
            ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
            FPairs.push_back({client, server, false});
            // Only connections that reached the target are counted.
            ++FAccepted;
        }
    }
}

}  // namespace nuv::test
