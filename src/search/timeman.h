#pragma once

// Time management: turns the clock of a "go" into a target time for this move, which the
// iterative deepening stretches or shrinks with the stability of the search, and a hard limit
// that the periodic time check enforces. In nodes-as-time mode ("nodestime") every quantity
// is a node count instead, drawn from a budget that lasts the whole game.

#include <cstdint>

#include "board/types.h"
#include "search/limits.h"
#include "search/settings.h"
#include "util/clock.h"

class TimeManager {
  public:
    // Computes the budgets for the side to move at the given game ply. In nodes-as-time mode it
    // rewrites the clock of limits in nodes and sets limits.nodesPerMs.
    void init(SearchLimits& limits, Color us, int ply, const TimeSettings& settings);

    int64_t optimum() const { return optimumTime; }
    int64_t maximum() const { return maximumTime; }

    // Time used so far: milliseconds since "go", or in nodes-as-time mode the nodes searched
    // by all threads (which the caller passes in).
    int64_t elapsed(uint64_t nodesSearched) const {
        return nodesPerMs ? int64_t(nodesSearched) : monotonicMilliseconds() - startTime;
    }

    // Nodes-as-time mode: what is left of the game's node budget; 0 = not yet set. Reset when
    // the search state is cleared, charged with each search's nodes after it ends.
    int64_t availableNodes = 0;

  private:
    int64_t startTime = 0;
    int64_t optimumTime = 0;
    int64_t maximumTime = 0;
    int64_t nodesPerMs = 0;
};

extern TimeManager Time;
