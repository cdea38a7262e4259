// The keep-alive ping of pooled connections, the one server method the remote-call platform serves
// itself; every other method is declared next to its rule.
#pragma once

#include "RpcMethod.h"

#include <cstdint>

namespace nuv::rpc {

// The 32-bit sum, wrapping; the caller only checks that the call answers.
std::int32_t CheckSum(std::int32_t a, std::int32_t b);

inline const TRemoteMethod kCheckSum{"TConnectAliveRule.CheckSum", &CheckSum, {"a", "b"}};

}  // namespace nuv::rpc
