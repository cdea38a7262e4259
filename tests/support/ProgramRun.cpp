/*
 * Runs the shop's and headquarters' executables from tests and prepares what they need:
 * environment, working copies, settings files, certificates and ports. Problems are reported
 * through ADD_FAILURE or an empty or false result rather than exceptions, so a test carries on and
 * inspects what it got. WaitForLine polls a program's output file while optionally watching the
 * child's QProcess, and TChild ties a child's life to the test's scope.
 */
#include "ProgramRun.h"

#include "config/NuvDesUnt.h"

#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace nuv::test {

QProcessEnvironment ProgramEnvironment(const QString& aInstallationId) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NUVSYNC_INSTALLATION_ID"), aInstallationId);
    // Qt's offscreen platform lets GUI-linked programs start without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // A NUVSYNC_HOME set in the test process, as THqFixture sets it, does not reach the child.
    env.remove(QStringLiteral("NUVSYNC_HOME"));
    return env;
}

TProgramRun RunProgram(const QString& aProgram, const QStringList& aArgs, const QString& aFolder,
                       const QProcessEnvironment& aEnv, int aTimeoutMs) {
    QProcess p;
    p.setProcessEnvironment(aEnv);
    p.setWorkingDirectory(aFolder);
    p.start(aProgram, aArgs);
    TProgramRun run;
    // On timeout the child is killed and waited for, so its exit status becomes a crash and
    // ExitCode becomes -1.
    if (!p.waitForFinished(aTimeoutMs)) {
        p.kill();
        p.waitForFinished();
        ADD_FAILURE() << aProgram.toStdString() << " did not finish";
    }
    run.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    // Output is read only after the end; QProcess buffers everything the child wrote until then.
    run.Out = QString::fromUtf8(p.readAllStandardOutput());
    run.Err = QString::fromUtf8(p.readAllStandardError());
    return run;
}

bool MakeTestCertificate(const QString& aFolder, const QString& aName) {
    // The first element doubles as argv[0], and posix_spawnp finds "openssl" through PATH.
    const QStringList args = {
        QStringLiteral("openssl"),  QStringLiteral("req"),
        QStringLiteral("-x509"),    QStringLiteral("-newkey"),
        QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
        QStringLiteral("-keyout"),  aFolder + QLatin1Char('/') + aName + QStringLiteral("-key.pem"),
        QStringLiteral("-out"),     aFolder + QLatin1Char('/') + aName + QStringLiteral(".pem"),
        QStringLiteral("-days"),    QStringLiteral("2"),
        QStringLiteral("-subj"),    QStringLiteral("/CN=") + aName,
        QStringLiteral("-addext"),  QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost")};
    // texts owns the bytes, so the char pointers in argv stay valid through the spawn; argv ends
    // with the null that exec requires.
    std::vector<QByteArray> texts;
    for (const QString& arg : args) texts.push_back(arg.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Its chatter goes nowhere; the exit code says whether it worked.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns an error number rather than setting errno; any non-zero value means no
    // child started.
    if (started != 0) return false;
    int status = 0;
    // The wait is retried when a signal interrupts it, so the child's status is not lost; any
    // other error gives false.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    // A child killed by a signal also gives false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

QString InstallProgramCopy(const QString& aProgram, const QString& aFolder) {
    QDir().mkpath(aFolder);
    const QString copy = aFolder + QLatin1Char('/') + QFileInfo(aProgram).fileName();
    // QFile::copy does not overwrite, so a second install into the same folder fails and is
    // reported.
    if (!QFile::copy(aProgram, copy)) ADD_FAILURE() << "cannot copy " << aProgram.toStdString();
    // Makes sure the owner may execute the copy.
    QFile::setPermissions(copy, QFile::permissions(copy) | QFileDevice::ExeOwner);
    return copy;
}

void WriteShopSettings(const QString& aShopFolder, const QString& aShopDb, int aPort, const QByteArray& aUser,
                       const QByteArray& aPassword, const QByteArray& aExtraLink, const QString& aKey) {
    // An empty aKey leaves Key= empty, as in THqFixture::WriteSystemIni.
    const QByteArray key = aKey.isEmpty() ? QByteArray() : VardEncryText(aKey, SettingsKey()).toUtf8();
    // aExtraLink is appended verbatim, so it must bring its own "\r\n" line ends.
    WriteFileBytes(aShopFolder + QStringLiteral("/dsDataBase.Connection"),
                   "HostName=127.0.0.1\r\nPort=" + QByteArray::number(aPort) + "\r\n" + aExtraLink);
    WriteFileBytes(aShopFolder + QStringLiteral("/unDataBase.Connection"), "DriverName=SQLITE\r\n");
    WriteFileBytes(aShopFolder + QStringLiteral("/System.ini"),
                   "[DataBase]\r\nFile=" + aShopDb.toUtf8() + "\r\n[DataSnap]\r\nUserName=" + aUser +
                       "\r\nPassword=" + aPassword + "\r\n[MiddleWare]\r\nKey=" + key +
                       "\r\n[Synchronization]\r\nSetMachineClock=0\r\n");
}

QString RegisteredKey(const TProgramRun& aRegister) {
    // With multiline matching, ^ and $ hold at each line. The key is one run of non-space
    // characters ending its line: "key (shown this once): abc123" gives "abc123".
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^key \\(shown this once\\): (\\S+)$"),
                           QRegularExpression::MultilineOption)
            .match(aRegister.Out);
    return m.hasMatch() ? m.captured(1) : QString();
}

QRegularExpressionMatch WaitForLine(const QString& aFile, const QRegularExpression& aPattern, int aTimeoutMs,
                                    QProcess* aProcess, qint64 aFromOffset) {
    // The deadline is fixed once. Each pass reopens the file, so a file created late or text
    // appended since is seen, and everything from aFromOffset is scanned again.
    const QDeadlineTimer deadline(aTimeoutMs);
    for (;;) {
        QFile file(aFile);
        if (file.open(QIODevice::ReadOnly) && file.seek(aFromOffset)) {
            const QString text = QString::fromUtf8(file.readAll());
            for (const QString& line : text.split(QLatin1Char('\n'))) {
                QRegularExpressionMatch match = aPattern.match(line);
                if (match.hasMatch()) return match;
            }
        }
        // The process object learns of an exit only when asked.
        if (aProcess && aProcess->state() != QProcess::NotRunning) aProcess->waitForFinished(0);
        if (deadline.hasExpired() || (aProcess && aProcess->state() == QProcess::NotRunning)) return {};
        // Polling every 100 ms can overrun aTimeoutMs by about one interval.
        QThread::msleep(100);
    }
}

void TChild::Stop() {
    // Returns at once for a stopped child, so the destructor after an explicit Stop does nothing.
    if (Process.state() == QProcess::NotRunning) return;
    // On Unix, terminate sends SIGTERM and kill sends SIGKILL.
    Process.terminate();
    if (!Process.waitForFinished(30000)) {
        Process.kill();
        Process.waitForFinished(5000);
    }
}

int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Binding port 0 on loopback lets the kernel choose; getsockname reads the choice back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

}  // namespace nuv::test
