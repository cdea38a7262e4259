// The C library heap's settings for the long-running programs (nuvhq, nuvsync, and the benchmarks that
// stand in for them): called once at the start of main, before other threads run.
#pragma once

namespace nuv {

// Lets each heap arena keep a few megabytes it freed instead of handing them back to the system at once.
// SQLite allocates and frees about a hundred kilobytes for every "IN (...)" list it evaluates; with the
// default threshold (128 kB) the worker threads' arenas then shrink and grow again around each statement
// (an madvise with a flush of every core's address cache, then page faults), which cost about a tenth of
// a checkout upload's time. Without glibc: nothing.
void TuneHeapForServer();

}  // namespace nuv
