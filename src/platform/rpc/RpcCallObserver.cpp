/*
 * Keeps the observer in one atomic pointer; the release store and acquire load make a set
 * observer's state visible to calling threads.
 */
#include "RpcCallObserver.h"

#include <atomic>

namespace nuv::rpc {
namespace {
std::atomic<TRpcCallObserver*> GObserver{nullptr};
}  // namespace

void SetRpcCallObserver(TRpcCallObserver* aObserver) {
    GObserver.store(aObserver, std::memory_order_release);
}

TRpcCallObserver* RpcCallObserver() {
    return GObserver.load(std::memory_order_acquire);
}

}  // namespace nuv::rpc
