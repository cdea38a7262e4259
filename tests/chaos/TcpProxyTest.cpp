// The test proxy's faults do what the chaos run counts on: a stall holds the bytes back until it ends (both
// ways, or the answers only), a reset reaches both peers as ECONNRESET, a cut as an orderly end, and a moved
// target takes new connections.
#include "TcpProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>

namespace nuv::test {
namespace {

sockaddr_in Loopback(int aPort) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(aPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A socket closed with the object.
struct TSocket {
    int Fd = -1;
    explicit TSocket(int aFd) : Fd(aFd) {}
    ~TSocket() {
        if (Fd >= 0) ::close(Fd);
    }
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;
};

// A listening socket on a free port of 127.0.0.1.
struct TServer {
    TSocket Listen{::socket(AF_INET, SOCK_STREAM, 0)};
    int Port = 0;
    TServer() {
        sockaddr_in address = Loopback(0);
        socklen_t length = sizeof(address);
        EXPECT_EQ(::bind(Listen.Fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(::listen(Listen.Fd, 4), 0);
        EXPECT_EQ(::getsockname(Listen.Fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
        Port = ntohs(address.sin_port);
    }
    int Accept() const { return ::accept(Listen.Fd, nullptr, nullptr); }
};

int Connect(int aPort) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = Loopback(aPort);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    return fd;
}

bool Readable(int aFd, int aMs) {
    pollfd p{aFd, POLLIN, 0};
    return ::poll(&p, 1, aMs) == 1;
}

// What one read gives: the byte, 0 for an orderly end, or -errno.
int ReadOne(int aFd) {
    if (!Readable(aFd, 5000)) return -ETIMEDOUT;
    char byte = 0;
    const ssize_t got = ::recv(aFd, &byte, 1, 0);
    if (got < 0) return -errno;
    return got == 0 ? 0 : byte;
}

void SendOne(int aFd, char aByte) {
    ASSERT_EQ(::send(aFd, &aByte, 1, MSG_NOSIGNAL), 1);
}

TEST(TcpProxy, StallResetCutAndMovedTarget) {
    TServer server;
    TTcpProxy proxy(server.Port);
    TSocket client(Connect(proxy.Port()));
    TSocket peer(server.Accept());
    SendOne(client.Fd, 'a');
    EXPECT_EQ(ReadOne(peer.Fd), 'a');

    // Stalled: the byte waits; it arrives once the link resumes, and the answer goes back.
    proxy.Stall();
    SendOne(client.Fd, 'b');
    EXPECT_FALSE(Readable(peer.Fd, 400));
    proxy.Resume();
    EXPECT_EQ(ReadOne(peer.Fd), 'b');
    SendOne(peer.Fd, 'c');
    EXPECT_EQ(ReadOne(client.Fd), 'c');

    // Answers held: the request goes through, the answer waits for the end of the stall.
    proxy.StallReplies();
    SendOne(client.Fd, 'x');
    EXPECT_EQ(ReadOne(peer.Fd), 'x');
    SendOne(peer.Fd, 'y');
    EXPECT_FALSE(Readable(client.Fd, 400));
    proxy.Resume();
    EXPECT_EQ(ReadOne(client.Fd), 'y');

    EXPECT_EQ(proxy.ResetOpenConnections(), 1);
    EXPECT_EQ(ReadOne(client.Fd), -ECONNRESET);
    EXPECT_EQ(ReadOne(peer.Fd), -ECONNRESET);

    TSocket client2(Connect(proxy.Port()));
    TSocket peer2(server.Accept());
    SendOne(client2.Fd, 'd');
    EXPECT_EQ(ReadOne(peer2.Fd), 'd');
    EXPECT_EQ(proxy.CutOpenConnections(), 1);
    EXPECT_EQ(ReadOne(client2.Fd), 0);
    EXPECT_EQ(ReadOne(peer2.Fd), 0);

    // A restarted server on another port: new connections go there.
    TServer moved;
    proxy.SetTargetPort(moved.Port);
    TSocket client3(Connect(proxy.Port()));
    TSocket peer3(moved.Accept());
    SendOne(client3.Fd, 'e');
    EXPECT_EQ(ReadOne(peer3.Fd), 'e');
    EXPECT_EQ(proxy.Accepted(), 3);
}

}  // namespace
}  // namespace nuv::test
