#pragma once

// The monotonic clock in milliseconds, for search limits and benchmark timing.

#include <chrono>
#include <cstdint>

inline int64_t monotonicMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
