// The command channel of a running shop program: "nuvsync --command NAME" and "--job NAME" started beside
// it hand their work to it instead of running a second engine on the same database. A local socket in the
// program folder, open to the same user only (and root); one request per connection, a JSON line
// {"command": NAME, "argument": TEXT} or {"job": NAME}; the answer is the screen lines written while the
// work ran, {"line": TEXT} each, then {"done": true, "ok": BOOL, "error": TEXT}.
// TCommandChannel lives on the engine thread; HandOverToRunningProgram on any thread.
#pragma once

#include <QObject>
#include <QString>

#include <cstdio>

class QLocalServer;
class QLocalSocket;

namespace nuv {

class TEngine;

class TCommandChannel : public QObject {
    Q_OBJECT
  public:
    explicit TCommandChannel(TEngine& aEngine);
    ~TCommandChannel() override;
    // Listens at aPath (a stale socket file of an earlier run is removed first: the caller holds the
    // folder's instance lock). False, with the reason in Error(), when it cannot.
    bool Listen(const QString& aPath);
    const QString& Error() const { return FError; }

  private:
    void Accept();
    void Serve(QLocalSocket* aSocket);
    void Run(QLocalSocket* aSocket, const QByteArray& aRequest);

    TEngine& FEngine;
    QLocalServer* FServer = nullptr;
    QString FError;
};

// The outcome of handing work to the program that runs on a folder.
enum class THandOver { Done, Failed, NoProgram };

// Sends the request to the program listening at aPath and writes its screen lines to aOut as they come:
// Done when the work ran, Failed when it raised or was refused (the reason written to aErr), NoProgram
// when nobody listens there.
THandOver HandOverToRunningProgram(const QString& aPath, const QByteArray& aRequest, std::FILE* aOut,
                                   std::FILE* aErr);

}  // namespace nuv
