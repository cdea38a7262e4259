// How the reasons of a failed call map onto gRPC status codes, both ways. Internal; any thread.
#pragma once

#include "RpcError.h"

#include <grpcpp/support/status.h>

namespace nuv::rpc {

grpc::StatusCode ToStatusCode(TRpcErrorCode aCode);
TRpcErrorCode FromStatusCode(grpc::StatusCode aCode);
// The message of a status as text (gRPC carries it as UTF-8 bytes).
QString StatusMessage(const grpc::Status& aStatus);

}  // namespace nuv::rpc
