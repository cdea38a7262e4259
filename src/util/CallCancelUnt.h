// The cancellation of one remote call that a server worker runs: a stop at the end of its grace, or the
// call's deadline, cancels it from another thread and interrupts the database statement it is waiting on.
// The worker makes the call current on its thread (TCallCancelScope); a statement registers how to
// interrupt it (TInterruptScope) while it runs. Any thread for Cancel and Cancelled.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace nuv {

class TCallCancel {
  public:
    using TInterrupt = std::function<void()>;

    TCallCancel() = default;
    TCallCancel(const TCallCancel&) = delete;
    TCallCancel& operator=(const TCallCancel&) = delete;

    // Marks the call cancelled and interrupts what it is running now. Idempotent.
    void Cancel();
    bool Cancelled() const { return FCancelled.load(); }

    // The call that the calling thread runs; nullptr outside one.
    static TCallCancel* Current();

  private:
    friend class TCallCancelScope;
    friend class TInterruptScope;
    std::uint64_t Add(TInterrupt aInterrupt);
    // Once it returns, the interrupt is never run again (one running now has ended).
    void Remove(std::uint64_t aKey);

    std::atomic<bool> FCancelled{false};
    // Guards FNextKey and FInterrupts; held while Cancel runs them, so a Remove waits for a running one.
    std::mutex FLock;
    std::uint64_t FNextKey = 1;
    std::map<std::uint64_t, TInterrupt> FInterrupts;
};

// Makes aCall the calling thread's current call for the scope.
class TCallCancelScope {
  public:
    explicit TCallCancelScope(TCallCancel& aCall);
    ~TCallCancelScope();
    TCallCancelScope(const TCallCancelScope&) = delete;
    TCallCancelScope& operator=(const TCallCancelScope&) = delete;

  private:
    TCallCancel* FPrevious;
};

// Registers aInterrupt with the calling thread's current call, if there is one, for the scope: a Cancel
// meanwhile runs it (on the cancelling thread). Nothing happens outside a call.
class TInterruptScope {
  public:
    explicit TInterruptScope(TCallCancel::TInterrupt aInterrupt);
    ~TInterruptScope();
    TInterruptScope(const TInterruptScope&) = delete;
    TInterruptScope& operator=(const TInterruptScope&) = delete;

  private:
    TCallCancel* FCall = nullptr;
    std::uint64_t FKey = 0;
};

}  // namespace nuv
