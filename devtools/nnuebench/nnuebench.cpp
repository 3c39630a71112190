// The cost of one network evaluation with the default network: after a quiet move (the
// accumulator updated from the previous ply), after a refresh (computed from scratch), and
// the layers alone (accumulator already computed).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <vector>

#include "board/bitboard.h"
#include "board/movegen.h"
#include "board/position.h"
#include "board/psqt.h"
#include "nnue/evaluate.h"
#include "nnue/network.h"
#include "protocol/tables.h"

using namespace Eval::NNUE;

namespace {

const char* const Fens[] = {
    "r1bq1rk1/pp2bppp/2n1pn2/2pp4/3P4/2PBPN2/PP1N1PPP/R1BQ1RK1 w - - 0 8",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "2r2rk1/1b2qppp/p3pn2/1p6/3N4/P1B1P3/1P2BPPP/2RQ1RK1 b - - 0 17",
    "8/5pk1/6p1/3R4/5P2/4r1P1/6K1/8 w - - 0 40",
};

// Each position with one quiet move made on top of it, both records kept alive.
struct Sample {
    Position pos;
    PositionState root, afterMove;
};

std::vector<Sample>& samples() {
    static std::vector<Sample> all = [] {
        initTables();
        loadNetwork(DefaultNetworkName, {"<internal>"});
        if (loadedNetworkName != DefaultNetworkName) {
            std::cerr << "nnuebench: the default network did not load\n";
            std::exit(1);
        }
        nnueEnabled = true;
        std::vector<Sample> made(std::size(Fens));
        for (size_t i = 0; i < made.size(); ++i) {
            Sample& s = made[i];
            s.pos.set(Fens[i], false, &s.root);
            evaluateNetwork(s.pos);
            for (const ScoredMove& m : MoveList<Legal>(s.pos))
                if (!s.pos.isCaptureOrPromotion(m) && typeOf(s.pos.movedPiece(m)) != King) {
                    s.pos.doMove(m, s.afterMove);
                    break;
                }
        }
        return made;
    }();
    return all;
}

// Marks the current record's accumulators as the given status before each evaluation.
void evaluateWithStatus(benchmark::State& state, AccumulatorStatus status) {
    std::vector<Sample>& all = samples();
    size_t i = 0;
    for (auto _ : state) {
        Sample& s = all[i++ % all.size()];
        s.pos.state()->accumulator.markAll(status);
        benchmark::DoNotOptimize(evaluateNetwork(s.pos));
    }
}

void EvaluateAfterQuietMove(benchmark::State& state) {
    evaluateWithStatus(state, AccumulatorStatus::NotComputed);
}
void EvaluateAfterRefresh(benchmark::State& state) {
    evaluateWithStatus(state, AccumulatorStatus::FromScratch);
}
void EvaluateLayersOnly(benchmark::State& state) {
    evaluateWithStatus(state, AccumulatorStatus::Computed);
}

} // namespace

BENCHMARK(EvaluateAfterQuietMove);
BENCHMARK(EvaluateAfterRefresh);
BENCHMARK(EvaluateLayersOnly);
BENCHMARK_MAIN();
