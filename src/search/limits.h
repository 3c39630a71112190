#pragma once

// The parameters of one "go": filled by the front end, read by the search and time management.

#include <cstdint>
#include <vector>

#include "board/types.h"

struct SearchLimits {
    std::vector<Move> searchMoves; // root moves the search is restricted to; empty = all
    int64_t timeLeft[ColorNb] = {0, 0};
    int64_t increment[ColorNb] = {0, 0};
    int64_t nodesPerMs = 0; // set by time management when "nodestime" is used
    int64_t moveTime = 0;
    int64_t startTime = 0; // monotonic milliseconds, taken on entry to "go"
    int32_t movesToGo = 0;
    int32_t depth = 0;
    int32_t mate = 0;
    int32_t perft = 0;
    int32_t infinite = 0;
    int64_t nodes = 0;

    bool useTimeManagement() const { return timeLeft[White] || timeLeft[Black]; }
};
