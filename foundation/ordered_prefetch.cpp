/*
 * Fixes glibc's mmap and trim thresholds once per process, however many callers.
 */
#include "foundation/ordered_prefetch.h"

#include <malloc.h>

#include <mutex>

void KeepAllocatorMemoryForWorkers() {
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
    });
}
