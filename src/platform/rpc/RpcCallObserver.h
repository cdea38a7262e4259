// What a load tool learns of every remote call this process makes (connects and method calls): how long
// it took, how it ended, how often the server's admission turned it away first. Process-wide; the
// observer is called on the calling thread, so it must be thread-safe and quick.
#pragma once

#include <chrono>

namespace nuv::rpc {

struct TRpcCallEvent {
    // A session opened (Connect) rather than a method call.
    bool Connect = false;
    // The call (or connect) succeeded.
    bool Ok = false;
    // The server's admission turned it away this many times before the end (each retried after a pause);
    // a call that ends refused counts them too.
    int Refusals = 0;
    // The call ended with the server's "busy" refusal.
    bool Busy = false;
    // From the first try to the end, retries and waits for the link included.
    std::chrono::nanoseconds Elapsed{0};
};

class TRpcCallObserver {
  public:
    virtual ~TRpcCallObserver() = default;
    virtual void OnCall(const TRpcCallEvent& aEvent) = 0;
};

// REQUIRES: aObserver outlives every call made while it is set; nullptr: none (the default).
void SetRpcCallObserver(TRpcCallObserver* aObserver);
TRpcCallObserver* RpcCallObserver();

}  // namespace nuv::rpc
