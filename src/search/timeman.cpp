#include "search/timeman.h"

#include <algorithm>
#include <cmath>

TimeManager Time;

void TimeManager::init(SearchLimits& limits, Color us, int ply, const TimeSettings& settings) {
    const int64_t overhead = settings.moveOverhead;
    const int64_t slowMover = settings.slowMover;
    const int64_t npmsec = settings.nodesTime;

    // Nodes as time: the clock is converted into nodes once per game, and the budget then
    // carries over from move to move.
    if (npmsec) {
        if (!availableNodes) availableNodes = npmsec * limits.timeLeft[us];
        limits.timeLeft[us] = availableNodes;
        limits.increment[us] *= npmsec;
        limits.nodesPerMs = npmsec;
    }
    nodesPerMs = limits.nodesPerMs;
    startTime = limits.startTime;

    // Plan as if the next time control were at most 50 moves away.
    const int64_t mtg = limits.movesToGo && limits.movesToGo <= 50 ? limits.movesToGo : 50;
    const int64_t clock = limits.timeLeft[us];

    int64_t timeLeft =
        std::max<int64_t>(1, clock + limits.increment[us] * (mtg - 1) - overhead * (2 + mtg));
    timeLeft = slowMover * timeLeft / 100;

    double optScale, maxScale;
    if (!limits.movesToGo) {
        optScale = std::min(0.0084 + std::pow(ply + 3.0, 0.5) * 0.0042, 0.2 * clock / timeLeft);
        maxScale = std::min(7.0, 4.0 + ply / 12.0);
    } else {
        optScale = std::min((0.8 + ply / 128.0) / mtg, 0.8 * clock / timeLeft);
        maxScale = std::min(6.3, 1.5 + 0.11 * mtg);
    }

    optimumTime = int64_t(optScale * timeLeft);
    maximumTime = int64_t(std::min(0.8 * clock - overhead, maxScale * optimumTime));

    // A pondering engine gets part of its thinking done on the opponent's time.
    if (settings.ponder) optimumTime += optimumTime / 4;
}
