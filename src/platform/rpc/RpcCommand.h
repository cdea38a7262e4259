// The command object of one server-method call on an open connection: command type and text, the
// parameter list obtained by Prepare from the method catalogue, typed parameter accessors, execute.
// Owned by its caller, used on one thread, and freed before its connection goes back to the pool.
#pragma once

#include "RpcConnection.h"
#include "RpcParams.h"

#include <QString>

namespace nuv::rpc {

// The only command type: a server method named "Class.Method".
inline constexpr char kServerMethodCommandType[] = "DataSnap.ServerMethod";

class TRpcCommand {
  public:
    // REQUIRES: aConnection outlives the command.
    explicit TRpcCommand(TRpcConnection& aConnection);

    const QString& CommandType() const { return FCommandType; }
    void SetCommandType(const QString& aType);
    const QString& Text() const { return FText; }
    // Changing the text unprepares the command.
    void SetText(const QString& aText);

    // Obtains the method's parameter list. Raises ERpcError naming the method when the command type
    // is not the server-method type or the method is not in the catalogue.
    void Prepare();
    bool Prepared() const { return FPrepared; }

    TRpcParams& Params() { return FParams; }
    // Raises ERpcError naming the parameter and method when the method has no such parameter.
    TRpcParam& ParamByName(const QString& aName);

    // How long ExecuteUpdate may take, milliseconds; 0 (the default): the connection's call timeout.
    int TimeoutMs() const { return FTimeoutMs; }
    void SetTimeoutMs(int aMs) { FTimeoutMs = aMs; }

    // Prepares when needed, sends the inputs and stores "ReturnParameter" and the out-parameters.
    // Raises ERpcError on failure (the server's message for a server-side failure).
    void ExecuteUpdate();
    // Forgets the prepared state and every value.
    void Close();

  private:
    TRpcConnection& FConnection;
    QString FCommandType;
    QString FText;
    bool FPrepared = false;
    int FTimeoutMs = 0;
    TRpcParams FParams;
};

}  // namespace nuv::rpc
