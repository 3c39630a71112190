#pragma once

// Transparent huge pages for the large tables that the search reads at random: one 2 MiB page
// instead of 512 small ones spares most of the address translations' misses.

#include <cstddef>

constexpr size_t HugePageSize = size_t(2) << 20;

// Asks the kernel to back the whole 2 MiB pages inside [begin, begin + size) with huge pages
// when they are first touched; memory already touched keeps its small pages.
void adviseHugePages(void* begin, size_t size);
