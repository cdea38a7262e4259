/*
 * Translates the platform's call-failure codes into gRPC status codes and back, and reads a
 * status's message as text. For every named code the two switches are inverses, so a code sent by
 * one side is read back as the same code by the other. A gRPC status without a case of its own,
 * such as CANCELLED or RESOURCE_EXHAUSTED, comes back as Other.
 */
#include "RpcStatus.h"

namespace nuv::rpc {

grpc::StatusCode ToStatusCode(TRpcErrorCode aCode) {
    switch (aCode) {
        case TRpcErrorCode::Unavailable:
            return grpc::StatusCode::UNAVAILABLE;
        case TRpcErrorCode::AuthenticationFailed:
            return grpc::StatusCode::UNAUTHENTICATED;
        case TRpcErrorCode::NoSession:
            return grpc::StatusCode::FAILED_PRECONDITION;
        case TRpcErrorCode::InvalidCall:
            return grpc::StatusCode::INVALID_ARGUMENT;
        case TRpcErrorCode::NotImplemented:
            return grpc::StatusCode::UNIMPLEMENTED;
        case TRpcErrorCode::ServerError:
            return grpc::StatusCode::UNKNOWN;
        case TRpcErrorCode::Timeout:
            return grpc::StatusCode::DEADLINE_EXCEEDED;
        case TRpcErrorCode::Other:
            return grpc::StatusCode::INTERNAL;
    }
    // Reached only for a value outside the enumerators, for example one cast from an integer. The
    // switch lists every enumerator and has no default, so a code newly added to the enum stays
    // unmapped here until a case is written.
    return grpc::StatusCode::INTERNAL;
}

TRpcErrorCode FromStatusCode(grpc::StatusCode aCode) {
    switch (aCode) {
        case grpc::StatusCode::UNAVAILABLE:
            return TRpcErrorCode::Unavailable;
        case grpc::StatusCode::UNAUTHENTICATED:
            return TRpcErrorCode::AuthenticationFailed;
        case grpc::StatusCode::FAILED_PRECONDITION:
            return TRpcErrorCode::NoSession;
        case grpc::StatusCode::INVALID_ARGUMENT:
            return TRpcErrorCode::InvalidCall;
        case grpc::StatusCode::UNIMPLEMENTED:
            return TRpcErrorCode::NotImplemented;
        case grpc::StatusCode::UNKNOWN:
            return TRpcErrorCode::ServerError;
        case grpc::StatusCode::DEADLINE_EXCEEDED:
            return TRpcErrorCode::Timeout;
        // INTERNAL, the status that Other is sent as, also comes back through this default as
        // Other.
        default:
            return TRpcErrorCode::Other;
    }
}

QString StatusMessage(const grpc::Status& aStatus) {
    return QString::fromStdString(aStatus.error_message());
}

}  // namespace nuv::rpc
