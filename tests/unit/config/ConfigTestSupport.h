// Helpers of the settings tests: a scripted prompt, a small web server on 127.0.0.1, the application
// object that networking needs. Test thread only.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTcpServer>

#include <deque>
#include <memory>
#include <ostream>

#include "ScriptedPrompt.h"
#include "util/UserPrompt.h"

namespace nuv::test {

// Makes sure a QCoreApplication exists (networking and event loops need one).
void EnsureApplication();

// An HTTP/1.0 server on 127.0.0.1 with a port of its own. Answers are served per path (without the
// query); unknown paths get 404. Requests are handled while the caller runs an event loop (the client
// under test does).
class TFakeWebServer {
  public:
    TFakeWebServer();
    ~TFakeWebServer();
    QString BaseUrl() const;  // "http://127.0.0.1:PORT"
    void Answer(const QString& aPath, const QByteArray& aBody, int aStatus = 200);
    // Accept requests on this path but never answer them.
    void Hang(const QString& aPath) { FHanging << aPath; }

    QStringList Targets;                          // request targets as sent ("/get.asp?ClientID=...")
    QList<QMap<QByteArray, QByteArray>> Headers;  // lower-case header names

  private:
    void Serve(class QTcpSocket* aSocket);
    std::unique_ptr<QTcpServer> FServer;
    QMap<QString, QPair<int, QByteArray>> FAnswers;
    QStringList FHanging;
};

}  // namespace nuv::test

// Readable texts in gtest's failure messages.
inline void PrintTo(const QString& aText, std::ostream* aOut) {
    *aOut << '"' << aText.toStdString() << '"';
}
inline void PrintTo(const QStringList& aList, std::ostream* aOut) {
    *aOut << '{' << aList.join(QStringLiteral(" | ")).toStdString() << '}';
}
