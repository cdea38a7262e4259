/*
 * Serves the command channel on the engine thread. Listen opens the local server, Accept checks
 * each peer's user, Serve gathers bytes up to the first newline, and Run parses the JSON request,
 * validates it and posts the work to the engine. While the work runs, the engine's screen lines
 * are forwarded to the socket, until Finish writes the closing answer and disconnects.
 * HandOverToRunningProgram is the client side: it sends one line and reads answers until the done
 * line.
 */
#include "shell/CommandChannelUnt.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <sys/socket.h>
#include <unistd.h>
#include <memory>

#include "shell/CommandTableUnt.h"
#include "shell/EngineUnt.h"
#include "util/NuvException.h"
#include "util/NuvLoggerUnt.h"

namespace nuv {
namespace {

// A request is one short line; anything longer is not ours.
constexpr qint64 kMaxRequestBytes = 8192;

// A null pointer, which is what a QPointer gives once the socket is gone, writes nothing. Each
// object is one compact JSON line ending in a newline, which the client reads with readLine.
void WriteJson(QLocalSocket* aSocket, const QJsonObject& aObject) {
    if (!aSocket) return;
    aSocket->write(QJsonDocument(aObject).toJson(QJsonDocument::Compact) + '\n');
    aSocket->flush();
}

void Finish(QLocalSocket* aSocket, bool aOk, const QString& aError) {
    if (!aSocket) return;
    WriteJson(
        aSocket,
        {{QStringLiteral("done"), true}, {QStringLiteral("ok"), aOk}, {QStringLiteral("error"), aError}});
    aSocket->disconnectFromServer();
}

// The peer runs as this program's user, or as root.
bool PeerAllowed(QLocalSocket& aSocket) {
    ucred peer{};
    socklen_t size = sizeof peer;
    const int fd = static_cast<int>(aSocket.socketDescriptor());
    // SO_PEERCRED gives the uid of the process at the other end of the Unix socket; a missing
    // descriptor or a failed query counts as refused.
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
    return peer.uid == ::geteuid() || peer.uid == 0;
}

}  // namespace

TCommandChannel::TCommandChannel(TEngine& aEngine) : FEngine(aEngine) {}

TCommandChannel::~TCommandChannel() = default;

bool TCommandChannel::Listen(const QString& aPath) {
    FServer = new QLocalServer(this);
    // UserAccessOption limits the socket file to this user; removeServer deletes a leftover file,
    // on which listen would otherwise fail.
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(aPath);
    if (!FServer->listen(aPath)) {
        FError = FServer->errorString();
        return false;
    }
    connect(FServer, &QLocalServer::newConnection, this, &TCommandChannel::Accept);
    return true;
}

void TCommandChannel::Accept() {
    while (QLocalSocket* socket = FServer->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!PeerAllowed(*socket)) {
            LogError(QStringLiteral("命令通道拒绝了其他用户的连接"));
            Finish(socket, false, QStringLiteral("not allowed"));
            continue;
        }
        Serve(socket);
    }
}

void TCommandChannel::Serve(QLocalSocket* aSocket) {
    auto buffer = std::make_shared<QByteArray>();
    connect(aSocket, &QLocalSocket::readyRead, this, [this, aSocket, buffer] {
        buffer->append(aSocket->readAll());
        const qsizetype end = buffer->indexOf('\n');
        // Reading goes on only while no newline has arrived and the buffer is within the limit;
        // either a full line or an overlong one ends it.
        if (end < 0 && buffer->size() <= kMaxRequestBytes) return;
        disconnect(aSocket, &QLocalSocket::readyRead, this, nullptr);
        if (end < 0) {
            Finish(aSocket, false, QStringLiteral("request too long"));
            return;
        }
        Run(aSocket, buffer->left(end));
    });
}

void TCommandChannel::Run(QLocalSocket* aSocket, const QByteArray& aRequest) {
    // Malformed JSON gives an empty object, so every value is empty and the request is refused as
    // "no command named " with an empty name.
    const QJsonObject request = QJsonDocument::fromJson(aRequest).object();
    const QString jobName = request.value(QStringLiteral("job")).toString();
    const QString commandName = request.value(QStringLiteral("command")).toString();
    const QString argument = request.value(QStringLiteral("argument")).toString();
    TJob job{};
    const TShellCommand* command = nullptr;
    // A job name takes precedence: when present, command stays null and the work runs through the
    // engine's RunJobNow.
    if (!jobName.isEmpty()) {
        if (!JobByName(jobName, job))
            return Finish(aSocket, false, QStringLiteral("no job named ") + jobName);
    } else {
        command = FindShellCommand(commandName);
        if (!command) return Finish(aSocket, false, QStringLiteral("no command named ") + commandName);
        const QString wrong = CheckCommandArguments(
            *command, request.contains(QStringLiteral("argument")) ? QStringList{argument} : QStringList{});
        if (!wrong.isEmpty()) return Finish(aSocket, false, wrong);
    }
    LogInfo(QStringLiteral("命令通道:执行 ") + LogClientText(jobName.isEmpty() ? commandName : jobName));
    // Only the Exit entry has no Run function, so it is answered at once and the engine exits
    // without posting any work.
    if (command && !command->Run) {
        // The exit: answered first, then the program's own exit runs.
        Finish(aSocket, true, QString());
        FEngine.RequestExit();
        return;
    }

    // The screen lines written while the work runs go to the caller too.
    QPointer<QLocalSocket> socket(aSocket);
    const auto forward = [socket](const char* aPane) {
        return [socket, aPane](const QString& aLine) {
            WriteJson(socket, {{QStringLiteral("line"), QLatin1String(aPane) + aLine}});
        };
    };
    // The connections are shared with the posted work, which removes them when it ends; tying them
    // to aSocket also drops them if the socket dies first.
    auto links = std::make_shared<QList<QMetaObject::Connection>>();
    *links << connect(&FEngine, &TEngine::InfoLine, aSocket, forward("[mmoInfo] "))
           << connect(&FEngine, &TEngine::AccountsLine, aSocket, forward("[mmoAccounts] "));
    TEngine* engine = &FEngine;
    FEngine.Post([socket, links, engine, job, command, argument](TShellJobs& aJobs) {
        const auto done = [&](bool aOk, const QString& aError) {
            for (const QMetaObject::Connection& link : *links) QObject::disconnect(link);
            Finish(socket, aOk, aError);
        };
        try {
            if (command) {
                command->Run(aJobs, argument);
                done(true, QString());
            } else {
                const bool ok = engine->RunJobNow(job);
                done(ok, ok ? QString() : QStringLiteral("the job raised an error (see the screen lines)"));
            }
        } catch (const std::exception& e) {
            // The answer goes out before the rethrow, so the caller learns of the failure; the
            // engine's RunCommand then catches the exception.
            done(false, ExceptionMessage(e));
            // The program's own handler shows and logs it, as for the window's command.
            throw;
        }
    });
}

THandOver HandOverToRunningProgram(const QString& aPath, const QByteArray& aRequest, std::FILE* aOut,
                                   std::FILE* aErr) {
    QLocalSocket socket;
    socket.connectToServer(aPath);
    if (!socket.waitForConnected(3000)) return THandOver::NoProgram;
    socket.write(aRequest + '\n');
    socket.waitForBytesWritten(3000);
    for (;;) {
        while (!socket.canReadLine()) {
            // The channel counts as closed only when the socket is disconnected and nothing
            // buffered is left, so lines sent just before closing are still read.
            if (socket.state() != QLocalSocket::ConnectedState && socket.bytesAvailable() == 0) {
                std::fprintf(aErr,
                             "nuvsync: the running program closed the channel before the work was done\n");
                return THandOver::Failed;
            }
            socket.waitForReadyRead(1000);
        }
        const QJsonObject answer = QJsonDocument::fromJson(socket.readLine()).object();
        if (answer.contains(QStringLiteral("line"))) {
            std::fprintf(aOut, "%s\n", answer.value(QStringLiteral("line")).toString().toUtf8().constData());
            std::fflush(aOut);
            continue;
        }
        // A line that is neither a screen line nor a done answer, an unparsable one included, is
        // skipped.
        if (!answer.value(QStringLiteral("done")).toBool()) continue;
        if (answer.value(QStringLiteral("ok")).toBool()) return THandOver::Done;
        std::fprintf(aErr, "nuvsync: %s\n",
                     answer.value(QStringLiteral("error")).toString().toUtf8().constData());
        return THandOver::Failed;
    }
}

}  // namespace nuv
