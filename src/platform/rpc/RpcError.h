// The error of a failed remote call: the server's (or the transport's) message and a reason code.
// Any thread.
#pragma once

#include "util/NuvException.h"

namespace nuv::rpc {

enum class TRpcErrorCode {
    // The server could not be reached or the connection broke.
    Unavailable,
    // User, password, middleware key or application type refused at connect.
    AuthenticationFailed,
    // A call without a valid session (never connected, expired, or the server restarted).
    NoSession,
    // Unknown method, unknown or missing parameter, wrong kind.
    InvalidCall,
    // A method of the catalogue that the server does not serve.
    NotImplemented,
    // The server method ran and failed; the message is the server's.
    ServerError,
    // The call took longer than the allowed time.
    Timeout,
    // A reply that does not match the catalogue, or any other failure.
    Other
};

class ERpcError : public ENuvException {
  public:
    ERpcError(TRpcErrorCode aCode, const QString& aMessage) : ENuvException(aMessage), FCode(aCode) {}
    TRpcErrorCode Code() const { return FCode; }
    const char* ClassName() const override { return "ERpcError"; }

  private:
    TRpcErrorCode FCode;
};

}  // namespace nuv::rpc
