#include "util/HeapTuningUnt.h"

#include <cstdlib>  // defines __GLIBC__ with glibc
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace nuv {

void TuneHeapForServer() {
#if defined(__GLIBC__)
    // Setting the trim threshold turns off glibc's own adjustment of both thresholds, so the mapping
    // threshold is set with it: blocks from 1 MB up get their own mapping, smaller ones come from the heap.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 4 << 20);
#endif
}

}  // namespace nuv
