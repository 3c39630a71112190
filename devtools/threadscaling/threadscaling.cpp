// Measures how the search speed grows with the number of threads.
//   threadscaling [milliseconds per search] [hash MB] [thread counts ...]
// Defaults: 10000 ms, 256 MB, 1 2 4 8 threads. Every count searches the start position from an
// empty table for the given time; the search output goes to standard output, the table of
// speeds to standard error.

#include <cstdio>
#include <string>
#include <vector>

#include "board/position.h"
#include "protocol/engine_options.h"
#include "protocol/subsystems.h"
#include "protocol/tables.h"
#include "search/thread.h"
#include "util/clock.h"
#include "util/options.h"

int main(int argc, char* argv[]) {
    const int64_t milliseconds = argc > 1 ? std::stoll(argv[1]) : 10000;
    const std::string hash = argc > 2 ? argv[2] : "256";
    std::vector<int> counts;
    for (int i = 3; i < argc; ++i) counts.push_back(std::stoi(argv[i]));
    if (counts.empty()) counts = {1, 2, 4, 8};

    registerEngineOptions(Options, subsystemOptionHandlers());
    initTables();
    sizeThreadPool(1);
    loadNetwork();
    Options["Hash"].assign(hash);

    double singleThreadSpeed = 0;
    std::fprintf(stderr, "threads  nodes/s      per thread vs 1\n");
    for (int threads : counts) {
        Options["Threads"].assign(std::to_string(threads));
        clearSearchState();

        StateListPtr states(new StateList(1));
        Position pos;
        pos.set("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false, &states->back(),
                mainSearchThread());
        SearchLimits limits;
        limits.moveTime = milliseconds;
        limits.startTime = monotonicMilliseconds();
        startSearch(pos, states, limits, false);
        waitForSearchFinished();

        const double seconds = double(monotonicMilliseconds() - limits.startTime) / 1000;
        const double speed = double(Threads.nodesSearched()) / seconds;
        if (threads == 1 || singleThreadSpeed == 0) singleThreadSpeed = speed / threads;
        std::fprintf(stderr, "%7d  %11.0f  %.2f\n", threads, speed,
                     speed / (singleThreadSpeed * threads));
    }
    sizeThreadPool(0);
    return 0;
}
