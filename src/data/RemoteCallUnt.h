// How a rule method calls its server method at headquarters: the choice between the remote and the local
// form, one call over a connection of the remote pool with the standard or the quiet error path, and the
// data packets carried in data parameters. Thread of the calling rule (the engine thread).
#pragma once

#include <QString>

#include <functional>

#include "data/DBHelperUnt.h"
#include "data/GlobalsUnt.h"

namespace nuv::rpc {
class TRpcCommand;
class TRpcParam;
}  // namespace nuv::rpc

namespace nuv {

class TBaseRule;

// A remote-capable method runs its remote form while RemoteMode is on.
inline bool UseRemoteForm() {
    return RemoteMode;
}
// The methods of the local group call headquarters only when RemoteMode is on and IsLocalHost off.
inline bool UseRemoteFormOfLocalGroup() {
    return RemoteMode && !IsLocalHost;
}

enum class TRemoteErrorPath {
    // Disconnect, log, raise EShowNuvException "远程错误:" + message.
    Standard,
    // Disconnect only; the method supplies its own fallback result.
    Quiet
};

// Sets the inputs on the prepared command, by name, with the accessor of each one's kind.
using TRemoteInputs = std::function<void(rpc::TRpcCommand& aCommand)>;
// Reads "ReturnParameter" and the out-parameters from the executed command. Runs inside the error guard,
// so a reply that cannot be read fails the call like any other error; assign the rule method's result and
// out-arguments only once everything has been read, so that a failed call leaves them as they were.
using TRemoteResults = std::function<void(rpc::TRpcCommand& aCommand)>;

// One remote call of aCommand ("Class.Method") for aRule: takes a connection (InitDsConnection), sets the
// command type and text, prepares, sets the inputs, executes, reads the results, and gives the connection
// back (ReleaseDsConnection) on every path. Returns true when the call ran. On an error the standard path
// raises EShowNuvException (an error without a message is given one naming the method, so it is raised
// too); the quiet path returns false.
bool RemoteCall(TBaseRule& aRule, const QString& aCommand, const TRemoteInputs& aSetInputs,
                const TRemoteResults& aReadResults, TRemoteErrorPath aPath = TRemoteErrorPath::Standard);

// A data parameter as the rules hold it: std::nullopt for an empty (null) value. Decoding errors raise
// EPacketError.
TPacketVariant GetAsData(const rpc::TRpcParam& aParam);
void SetAsData(rpc::TRpcParam& aParam, const TPacketVariant& aData);

// A parameter of the prepared command by name; "ReturnParameter" of an executed one.
rpc::TRpcParam& Param(rpc::TRpcCommand& aCommand, const char* aName);
rpc::TRpcParam& ReturnParam(rpc::TRpcCommand& aCommand);

}  // namespace nuv
