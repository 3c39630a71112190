#include "search/transposition.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "util/console.h"
#include "util/fatal.h"
#include "util/huge_pages.h"

TranspositionTable TT;

namespace {

// Reserves size bytes (a multiple of 2 MiB) aligned to 2 MiB and asks the kernel to back them
// with transparent huge pages. Anonymous mappings give the memory back to the system when the
// table shrinks, and over-mapping by one huge page lets us trim to the alignment.
void* allocateHugeAligned(size_t size) {
    if (size == 0 || size > SIZE_MAX - HugePageSize) return nullptr;
    size_t span = size + HugePageSize;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    uintptr_t aligned = (start + HugePageSize - 1) & ~uintptr_t(HugePageSize - 1);
    if (aligned > start) munmap(raw, aligned - start);
    uintptr_t end = start + span;
    if (end > aligned + size)
        munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    void* block = reinterpret_cast<void*>(aligned);
    madvise(block, size, MADV_HUGEPAGE);
    return block;
}

std::string allocationFailure(size_t megabytes) {
    return "Failed to allocate " + std::to_string(megabytes) + "MB for transposition table.";
}

} // namespace

TranspositionTable::~TranspositionTable() { release(); }

void TranspositionTable::release() {
    if (table) munmap(table, allocatedSize);
    table = nullptr;
    clusterCount = 0;
    allocatedSize = 0;
    tableMegabytes = 0;
}

bool TranspositionTable::allocate(size_t megabytes) {
    // Sizes whose byte count does not even fit a machine word fail like any other.
    if (megabytes == 0 || megabytes > (SIZE_MAX - HugePageSize) >> 20) return false;
    size_t bytes = megabytes << 20;
    size_t rounded = (bytes + HugePageSize - 1) & ~(HugePageSize - 1);
    void* block = allocateHugeAligned(rounded);
    if (!block) return false;

    release();
    table = static_cast<TableCluster*>(block);
    clusterCount = bytes / sizeof(TableCluster);
    allocatedSize = rounded;
    tableMegabytes = megabytes;
    return true;
}

void TranspositionTable::resize(size_t megabytes) {
    // The new block is asked for while the old one is still held, so that a size the machine
    // cannot give leaves a table to search with; failing that, perhaps it fits without the old.
    size_t previous = tableMegabytes;
    bool allocated = allocate(megabytes);
    if (!allocated && table) {
        release();
        allocated = allocate(megabytes);
    }
    // Otherwise the largest that fits of the old size (or half the request) and its halves.
    size_t fallback = previous && previous < megabytes ? previous : megabytes / 2;
    for (; !allocated && fallback > 0; fallback /= 2) allocated = allocate(fallback);
    if (!allocated) fatalExit(allocationFailure(megabytes));
    if (tableMegabytes != megabytes)
        writeLine("info string " + allocationFailure(megabytes) + " Using " +
                  std::to_string(tableMegabytes) + "MB.");
    clear();
}

void TranspositionTable::clear() {
    if (!table) return;
    const size_t workers = std::max<size_t>(1, clearWorkers);
    uint64_t stride = clusterCount / workers;
    std::vector<std::thread> pool;
    pool.reserve(workers);

    for (size_t i = 0; i < workers; ++i)
        pool.emplace_back([this, i, workers, stride] {
            uint64_t start = i * stride;
            uint64_t length = i + 1 == workers ? clusterCount - start : stride;
            std::memset(static_cast<void*>(table + start), 0, length * sizeof(TableCluster));
        });

    for (std::thread& worker : pool) worker.join();
}

int TranspositionTable::hashfull() const {
    uint64_t sample = std::min<uint64_t>(1000, clusterCount);
    int count = 0;
    for (uint64_t i = 0; i < sample; ++i)
        for (const TableEntry& e : table[i].entry)
            count += e.depthByte && (e.ageBound & 0xF8) == generation8;
    return sample ? int(count * 1000 / (sample * ClusterSize)) : 0;
}
