// Measures tablebase probe speed on one thread.
//   tbbench <tablebase directory> <positions file> [rounds]
// The positions file holds one FEN per line, optionally followed by ';' and anything else.
// Every table is mapped and its header read before timing, so only the probes are measured.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "board/bitboard.h"
#include "board/position.h"
#include "board/psqt.h"
#include "protocol/tables.h"
#include "tablebases/probe.h"
#include "tablebases/registry.h"

namespace {

template <typename Probe>
double probesPerSecond(std::vector<Position>& positions, int rounds, Probe probe) {
    auto start = std::chrono::steady_clock::now();
    long checksum = 0;
    for (int r = 0; r < rounds; ++r)
        for (Position& pos : positions) checksum += probe(pos);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Keeps the probes from being optimised away.
    if (checksum == 42) std::puts("");
    return double(positions.size()) * rounds / seconds;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: tbbench <tablebase directory> <positions file> [rounds]\n");
        return 1;
    }
    int rounds = argc > 3 ? std::stoi(argv[3]) : 20;

    initTables();
    initTablebases(argv[1]);

    std::vector<std::string> fens;
    std::ifstream in(argv[2]);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) fens.push_back(line.substr(0, line.find(';')));
    std::vector<PositionState> states(fens.size());
    std::vector<Position> positions(fens.size());
    for (size_t i = 0; i < fens.size(); ++i) positions[i].set(fens[i], false, &states[i]);

    ProbeStatus status;
    int failed = 0;
    for (Position& pos : positions) {
        probeWdl(pos, status);
        failed += status == ProbeFail;
        probeDtz(pos, status);
        failed += status == ProbeFail;
    }

    double wdl = probesPerSecond(positions, rounds,
                                 [&](Position& pos) { return int(probeWdl(pos, status)); });
    double dtz =
        probesPerSecond(positions, rounds, [&](Position& pos) { return probeDtz(pos, status); });
    std::printf("positions %zu, rounds %d, failed probes %d\n", positions.size(), rounds, failed);
    std::printf("WDL probes per second: %.0f\n", wdl);
    std::printf("DTZ probes per second: %.0f\n", dtz);
    return 0;
}
