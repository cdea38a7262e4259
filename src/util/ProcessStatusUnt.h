// This process's own figures from /proc/self/status (memory, threads), for the figures that benchmarks,
// the fleet simulator and memory-bound tests print. Any thread.
#pragma once

namespace nuv {

// The value of a /proc/self/status line: in kB for the memory lines (VmRSS, VmHWM), a count for Threads;
// -1 when the line cannot be read.
long ProcessStatusValue(const char* aKey);

}  // namespace nuv
