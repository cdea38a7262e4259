// The dispatch table of a server: one handler per command text of the method catalogue. Handlers are
// registered before the server starts; calls are dispatched from the server's worker threads, several
// at once, so a handler must keep no unguarded shared state.
#pragma once

#include "RpcCatalogue.h"
#include "RpcParams.h"
#include "RpcSession.h"

#include <QString>

#include <functional>
#include <map>

namespace nuv::db {
class TSqlConnection;
}

namespace nuv::rpc {

// One call as a handler sees it: the caller's session and the parameters, whose inputs are filled and
// checked against the catalogue; the handler sets "ReturnParameter" and the out-parameters.
class TRpcCallContext {
  public:
    virtual ~TRpcCallContext() = default;
    virtual const TRpcSession& Session() const = 0;
    virtual TRpcParams& Params() = 0;
    // The server's database connection of the calling worker thread, opened on first use.
    virtual db::TSqlConnection& Database() = 0;

    const TRpcParam& Input(const QString& aName) { return Params().ParamByName(aName); }
    TRpcParam& Result() { return Params().ParamByName(QString::fromLatin1(kReturnParameter)); }
    TRpcParam& Output(const QString& aName) { return Params().ParamByName(aName); }
};

// A handler runs the headquarters behaviour of one method. A failure is raised as an exception; its
// message goes back to the caller as the server's message.
using TRpcHandler = std::function<void(TRpcCallContext& aCall)>;

class TRpcDispatcher {
  public:
    // Raises ENuvException when the command is not in the catalogue or already has a handler.
    void Register(const QString& aCommand, TRpcHandler aHandler);
    // Replaces or adds without the duplicate check (tests, reconfiguration before start).
    void Replace(const QString& aCommand, TRpcHandler aHandler);
    // The handler of the command, or nullptr.
    const TRpcHandler* Find(const QString& aCommand) const;
    QStringList Commands() const;
    // Raises ENuvException naming every method of the catalogue that has no handler.
    void CheckServesCatalogue() const;

  private:
    std::map<QString, TRpcHandler> FHandlers;
};

}  // namespace nuv::rpc
