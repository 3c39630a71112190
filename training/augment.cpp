// Makes more training positions out of the recorded ones (see training/neighbours.h).
//
//   tarrowind-augment --data round1.bin[,round2.bin] --output children.bin --children 2
//       [--threads 8] [--seed 1]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "eval/thread_context.h"
#include "protocol/tables.h"
#include "training/arguments.h"
#include "training/neighbours.h"
#include "training/training_data.h"
#include "util/fatal.h"

using namespace Training;

namespace {

// An empty data or output means the argument was not given, and main then stops with a usage
// error; the other fields have working defaults.
struct Settings {
    std::vector<std::string> data;
    std::string output;
    int children = 2;
    int threads = 1;
    uint64_t seed = 1;
};

constexpr const char* Usage =
    "Quiet neighbours of recorded positions, labelled by the classical evaluation.\n"
    "  tarrowind-augment --data round1.bin[,round2.bin] --output children.bin --children 2\n"
    "      [--threads 8] [--seed 1]\n"
    "training/README.md describes the pipeline.\n";

} // namespace

int main(int argc, char** argv) {
    Settings settings;
    readArguments(argc, argv, Usage, [&](const std::string& key, const std::string& value) {
        if (key == "--data")
            settings.data = splitList(value);
        else if (key == "--output")
            settings.output = value;
        else if (key == "--children")
            settings.children = int(integerArgument(key, value, 1, 64));
        else if (key == "--threads")
            settings.threads = int(integerArgument(key, value, 1, 1024));
        else if (key == "--seed")
            settings.seed = uint64_t(integerArgument(key, value, 0, INT64_MAX));
        else
            return false;
        return true;
    });
    if (settings.data.empty() || settings.output.empty())
        usageError("usage: tarrowind-augment --data FILES --output FILE [--children N]");
    initTables();

    auto start = std::chrono::steady_clock::now();
    // The records held out for validation stay unseen: no children of them.
    DataSet set;
    PositionSet seen;
    addToDataSet(set, seen, settings.data, true);
    // The workers read these records by reference without a lock, so set must stay unchanged until
    // they are joined.
    const std::vector<TrainingRecord>& records = set.train;

    const size_t workers = size_t(settings.threads);
    // One list per worker, all created before the threads start, so each thread appends to its own
    // without a lock.
    std::vector<std::vector<TrainingRecord>> grown(workers);
    std::vector<std::thread> pool;
    // The lambda copies w, because the loop goes on changing it while the threads run.
    for (size_t w = 0; w < workers; ++w)
        pool.emplace_back([&, w] {
            // Each worker has its own random sequence: with seed 1, workers 0 and 1 are seeded
            // with 1000003 and 1000004. A different --threads moves records to other workers and
            // so changes their draws, even with the same --seed.
            std::mt19937_64 rng(settings.seed * 1000003 + w);
            auto thread = std::make_unique<ThreadContext>();
            // Each share begins where the one before ends, so no record is skipped or taken twice:
            // 10 records and 3 workers give 0-3, 3-6 and 6-10, the end excluded. With fewer
            // records than workers some shares are empty.
            const size_t begin = records.size() * w / workers;
            const size_t end = records.size() * (w + 1) / workers;
            for (size_t i = begin; i < end; ++i)
                addNeighbours(records[i], settings.children, rng, thread.get(), grown[w]);
        });
    for (std::thread& t : pool) t.join();

    size_t total = 0;
    // appendRecords adds to the end of a file, so an earlier output has to go first; that there
    // may be none to remove does not matter.
    std::remove(settings.output.c_str());
    // Writing the lists in worker order keeps the output in the order of the input records,
    // whichever thread ended first.
    for (const std::vector<TrainingRecord>& part : grown) {
        if (!appendRecords(settings.output, part)) fatalExit("Cannot write " + settings.output);
        total += part.size();
    }
    // The clock started before the data was loaded, so the time and the rate include reading and
    // writing.
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "%zu records, %zu new positions in %.1f s (%.0f positions/s)\n",
                 records.size(), total, seconds, double(total) / seconds);
    return 0;
}
