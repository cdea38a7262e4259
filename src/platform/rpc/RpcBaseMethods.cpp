/*
 * Sums through unsigned arithmetic so overflow wraps instead of being undefined.
 */
#include "RpcBaseMethods.h"

namespace nuv::rpc {

std::int32_t CheckSum(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

}  // namespace nuv::rpc
