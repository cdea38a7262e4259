/*
 * A thread-local pointer names the call that each worker thread is running. TCallCancelScope sets
 * and restores it, and TInterruptScope registers an interrupt with it under a numbered key. Cancel
 * sets the flag and runs every registered interrupt while holding FLock.
 */
#include "util/CallCancelUnt.h"

#include "util/NuvLoggerUnt.h"

namespace nuv {
namespace {
// Thread-local, so each worker sees only its own call.
thread_local TCallCancel* GCurrentCall = nullptr;
}  // namespace

void TCallCancel::Cancel() {
    std::lock_guard<std::mutex> guard(FLock);
    FCancelled = true;
    for (auto& [key, interrupt] : FInterrupts) {
        try {
            interrupt();
        } catch (...) {
            // An interrupt that cannot be delivered leaves the statement to its own time limit.
            TNuvLogger::LogUnhandled(std::current_exception());
        }
    }
}

TCallCancel* TCallCancel::Current() {
    return GCurrentCall;
}

std::uint64_t TCallCancel::Add(TInterrupt aInterrupt) {
    std::lock_guard<std::mutex> guard(FLock);
    // Keys start at 1, so an FKey of 0 in TInterruptScope means nothing was registered.
    const std::uint64_t key = FNextKey++;
    FInterrupts.emplace(key, std::move(aInterrupt));
    return key;
}

void TCallCancel::Remove(std::uint64_t aKey) {
    std::lock_guard<std::mutex> guard(FLock);
    FInterrupts.erase(aKey);
}

// Keeping the previous pointer lets scopes nest and restore the outer call on exit.
TCallCancelScope::TCallCancelScope(TCallCancel& aCall) : FPrevious(GCurrentCall) {
    GCurrentCall = &aCall;
}

TCallCancelScope::~TCallCancelScope() {
    GCurrentCall = FPrevious;
}

TInterruptScope::TInterruptScope(TCallCancel::TInterrupt aInterrupt) : FCall(GCurrentCall) {
    if (FCall && aInterrupt) FKey = FCall->Add(std::move(aInterrupt));
}

TInterruptScope::~TInterruptScope() {
    if (FCall && FKey) FCall->Remove(FKey);
}

}  // namespace nuv
