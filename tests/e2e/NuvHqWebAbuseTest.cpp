// The fleet page's listener of the real nuvhq under abuse on loopback: hundreds of idle sockets, and
// clients that send requests without a login and never read the answers. The operator must still be
// served, and nuvhq's memory (its resident size from /proc) must stay bounded during and after.
#include "ProgramRun.h"
#include "TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

namespace nuv::test {
namespace {

using namespace std::chrono_literals;
using TSteady = std::chrono::steady_clock;

constexpr char kInstallationId[] = "PC-E2E-WEB-01";
// What nuvhq may grow by under the abuse: far above what the bounded listener needs (a few MB), far
// below what an unbounded one takes (gigabytes).
constexpr long kGrowthBoundKb = 96 * 1024;

long ResidentKb(qint64 aPid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(aPid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// A plain socket from a given loopback address, connecting without waiting. -1 when none could be made.
int OpenFrom(const char* aFrom, int aPort) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, aFrom, &local.sin_addr);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(aPort));
    inet_pton(AF_INET, "127.0.0.1", &peer.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0 && errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct TSockets {
    std::vector<int> Fds;
    ~TSockets() { Close(); }
    void Close() {
        for (const int fd : Fds) ::close(fd);
        Fds.clear();
    }
};

// The operator's request: GET /metrics with its login, answered within the time.
int OperatorStatus(int aPort) {
    const int fd = OpenFrom("127.0.0.1", aPort);
    if (fd < 0) return -1;
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    const QByteArray request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
                               QByteArray("boss:pw-boss").toBase64() + "\r\nConnection: close\r\n\r\n";
    QByteArray answer;
    if (::send(fd, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL) ==
        request.size()) {
        char buffer[16384];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
    }
    ::close(fd);
    return answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0;
}

TEST(NuvHqWebAbuse, IdleSocketsAndUnreadAnswersNeitherShutOutTheOperatorNorGrowMemory) {
    TempDir dir;
    const QString hqDb = dir.File(QStringLiteral("hq.db"));
    const QString config = dir.File(QStringLiteral("nuvhq.ini"));
    const QProcessEnvironment environment = ProgramEnvironment(QString::fromLatin1(kInstallationId));
    TProgramRun r = RunProgram(QStringLiteral(NUVCTL_PATH),
                               {"schema", "init", "--role", "hq", "--driver", "sqlite", "--database", hqDb},
                               dir.Path(), environment, 60000);
    ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    WriteFileBytes(config, "[Database]\r\nDriver=SQLITE\r\nDatabase=" + hqDb.toUtf8() +
                               "\r\n[Listen]\r\nHost=127.0.0.1\r\nPort=0\r\n[Auth]\r\nChainUsers=boss\r\n"
                               "[Web]\r\nPort=0\r\n");
    r = RunProgram(QStringLiteral(NUVCTL_PATH),
                   {"hq", "adduser", "--config", config, "--user", "boss", "--password", "pw-boss"},
                   dir.Path(), environment, 60000);
    ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();

    QProcess server;
    server.setProcessEnvironment(environment);
    server.setWorkingDirectory(dir.Path());
    server.start(QStringLiteral(NUVHQ_PATH), {QStringLiteral("--config"), config});
    ASSERT_TRUE(server.waitForStarted(10000));
    QString banner;
    while (banner.count(QLatin1Char('\n')) < 2 && server.waitForReadyRead(30000))
        banner += QString::fromUtf8(server.readAllStandardOutput());
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("fleet page on http://127\\.0\\.0\\.1:(\\d+)/\\n")).match(banner);
    ASSERT_TRUE(match.hasMatch()) << banner.toStdString();
    const int port = match.captured(1).toInt();
    const qint64 pid = server.processId();

    // Idle sockets from one address take no more than that address's share: an operator who never
    // logged in before gets in beside them.
    {
        TSockets idle;
        for (int i = 0; i < 300; ++i) {
            const int fd = OpenFrom("127.0.0.5", port);
            ASSERT_GE(fd, 0) << i;
            idle.Fds.push_back(fd);
        }
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(OperatorStatus(port), 200) << "the operator is shut out by one address's idle sockets";
    }
    // From here on the operator has looked at the page before the abuse starts.
    ASSERT_EQ(OperatorStatus(port), 200);
    const long before = ResidentKb(pid);
    ASSERT_GT(before, 0);
    long peak = before;
    const auto sample = [&] { peak = std::max(peak, ResidentKb(pid)); };

    // 500 sockets that send nothing: half from one address, half from 25 others.
    {
        TSockets idle;
        for (int i = 0; i < 500; ++i) {
            const QByteArray from =
                i < 250 ? QByteArray("127.0.0.2") : "127.0.1." + QByteArray::number(i % 25 + 1);
            const int fd = OpenFrom(from.constData(), port);
            ASSERT_GE(fd, 0) << i;
            idle.Fds.push_back(fd);
        }
        std::this_thread::sleep_for(500ms);
        sample();
        EXPECT_EQ(OperatorStatus(port), 200) << "the operator is shut out by 500 idle sockets";
        sample();
    }

    // 60 clients, 15 from each of four addresses, that send requests without a login as fast as they
    // can and never read an answer.
    {
        TSockets greedy;
        for (int i = 0; i < 60; ++i) {
            const QByteArray from = "127.0.2." + QByteArray::number(i % 4 + 1);
            const int fd = OpenFrom(from.constData(), port);
            ASSERT_GE(fd, 0) << i;
            greedy.Fds.push_back(fd);
        }
        const QByteArray requests =
            QByteArray("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").repeated(400);
        long long sent = 0;
        std::thread operatorView;
        int operatorStatus = -1;
        const auto start = TSteady::now();
        while (TSteady::now() - start < 8s && peak - before < kGrowthBoundKb) {
            for (const int fd : greedy.Fds) {
                const ssize_t n =
                    ::send(fd, requests.constData(), static_cast<size_t>(requests.size()), MSG_NOSIGNAL);
                if (n > 0) sent += n;
            }
            sample();
            if (!operatorView.joinable() && TSteady::now() - start > 3s)
                operatorView = std::thread([&] { operatorStatus = OperatorStatus(port); });
            std::this_thread::sleep_for(5ms);
        }
        if (operatorView.joinable()) operatorView.join();
        EXPECT_EQ(operatorStatus, 200) << "the operator is not served while answers go unread";
        std::printf("[ figures ] requests sent without reading: %lld bytes\n", sent);
    }
    // The memory comes back to what the listener keeps once the clients are gone.
    std::this_thread::sleep_for(2s);
    const long after = ResidentKb(pid);
    std::printf("[ figures ] nuvhq resident: before %ld KB, peak %ld KB, after %ld KB\n", before, peak,
                after);
    EXPECT_LT(peak - before, kGrowthBoundKb);
    EXPECT_LT(after - before, kGrowthBoundKb);
    EXPECT_EQ(OperatorStatus(port), 200);

    ::kill(static_cast<pid_t>(pid), SIGTERM);
    ASSERT_TRUE(server.waitForFinished(30000));
    EXPECT_EQ(server.exitCode(), 0);
}

}  // namespace
}  // namespace nuv::test
