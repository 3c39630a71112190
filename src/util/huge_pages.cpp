/*
 * Rounds a byte range inward to 2 MiB boundaries, then advises the kernel on what remains.
 */
#include "util/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

void adviseHugePages(void* begin, size_t size) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(begin);
    const uintptr_t first = (start + HugePageSize - 1) & ~uintptr_t(HugePageSize - 1);
    const uintptr_t last = (start + size) & ~uintptr_t(HugePageSize - 1);
    // A 1 MiB range starting at 1 MiB gives first = last = 2 MiB, so no call; with last below
    // first the unsigned length would wrap.
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}
