// Measures the time to zero the transposition table with 1, 8 (or given) clearing threads.
// Usage: ttbench [megabytes [threads...]]   (defaults: 4096 MB, 1 and 8 threads)
// The first clear after an allocation also pays for faulting the pages in, so it is shown
// apart from the repeated clears of an already resident table.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "search/transposition.h"
#include "util/options.h"

namespace {

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

} // namespace

int main(int argc, char* argv[]) {
    const size_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 4096;
    std::vector<int> threadCounts;
    for (int i = 2; i < argc; ++i) threadCounts.push_back(std::atoi(argv[i]));
    if (threadCounts.empty()) threadCounts = {1, 8};

    if (!Options.contains("Threads")) Options.add("Threads", EngineOption(1, 1, 512));

    constexpr int Repetitions = 5;
    for (int threads : threadCounts) {
        Options["Threads"].assign(std::to_string(threads));

        auto start = std::chrono::steady_clock::now();
        TT.resize(megabytes);
        double firstTouch = millisecondsSince(start);

        double best = 1e300, total = 0;
        for (int r = 0; r < Repetitions; ++r) {
            start = std::chrono::steady_clock::now();
            TT.clear();
            double ms = millisecondsSince(start);
            best = ms < best ? ms : best;
            total += ms;
        }
        std::printf("%zu MB, %3d threads: resize with first clear %8.1f ms, clear best %8.1f ms, "
                    "mean %8.1f ms (%d runs)\n",
                    megabytes, threads, firstTouch, best, total / Repetitions, Repetitions);
    }
    return 0;
}
