/*
 * EnsureApplication creates a process-wide QCoreApplication once. TFakeWebServer listens on
 * loopback on a port picked by the system. It gathers each connection's bytes until the header
 * block is complete, records the request target and headers, and replies with the registered
 * answer for the path, or 404, before closing. Sockets are only served while an event loop runs.
 */
#include "ConfigTestSupport.h"

#include <QCoreApplication>
#include <QTcpSocket>

namespace nuv::test {

void EnsureApplication() {
    if (QCoreApplication::instance()) return;
    // These are static because QCoreApplication keeps references to argc and argv for its whole
    // life, and the application itself lives until the process exits.
    static int argc = 1;
    static char name[] = "test_config";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

TFakeWebServer::TFakeWebServer() : FServer(std::make_unique<QTcpServer>()) {
    EnsureApplication();
    // Port 0 lets the system choose a free port, which BaseUrl then reads back.
    FServer->listen(QHostAddress::LocalHost, 0);
    QObject::connect(FServer.get(), &QTcpServer::newConnection, [this] {
        // The loop drains every connection queued since the last signal, not just one.
        while (QTcpSocket* socket = FServer->nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] { Serve(socket); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

TFakeWebServer::~TFakeWebServer() {
    FServer->close();
}

QString TFakeWebServer::BaseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(FServer->serverPort());
}

void TFakeWebServer::Answer(const QString& aPath, const QByteArray& aBody, int aStatus) {
    FAnswers[aPath] = {aStatus, aBody};
}

void TFakeWebServer::Serve(QTcpSocket* aSocket) {
    // A request may arrive in several reads. The bytes so far are kept in a property on the socket
    // itself, so each connection keeps its own buffer.
    QByteArray request = aSocket->property("request").toByteArray() + aSocket->readAll();
    aSocket->setProperty("request", request);
    // Parsing waits for the blank line that ends the headers. Any body is never looked at.
    if (!request.contains("\r\n\r\n")) return;
    const QList<QByteArray> lines = request.left(request.indexOf("\r\n\r\n")).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    const QString target = QString::fromLatin1(first.value(1));
    QMap<QByteArray, QByteArray> headers;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0) headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
    }
    Targets << target;
    Headers << headers;
    // The query is dropped only for looking up the answer. Targets keeps it as it was sent.
    const QString path = target.section(QLatin1Char('?'), 0, 0);
    // The request is recorded, but no reply is sent and the connection stays open.
    if (FHanging.contains(path)) return;
    const auto answer = FAnswers.value(path, {404, QByteArray("<html><body>not found</body></html>")});
    // This is an HTTP/1.0 reply with a Content-Length, followed by a disconnect, so the client
    // knows where the body ends.
    QByteArray response =
        "HTTP/1.0 " + QByteArray::number(answer.first) + " X\r\nContent-Type: text/html\r\n" +
        "Content-Length: " + QByteArray::number(answer.second.size()) + "\r\n\r\n" + answer.second;
    aSocket->write(response);
    aSocket->disconnectFromHost();
}

}  // namespace nuv::test
