#pragma once

// The first layer's output kept in each ply's record: brought up to date from the nearest
// computed earlier record by the rows of the features that changed, or from scratch when
// that would cost more (or the side's own king moved).
//
// The board holds an Accumulator in every record and marks it stale when it makes a move, so
// this header asks for nothing above the board's own types.

#include <cstdint>
#include <vector>

#include "board/types.h"
#include "nnue/architecture.h"

class Position;

namespace Eval::NNUE {

// Where one perspective's values stand. A move leaves them NotComputed (derivable from an
// earlier record); a set-up leaves them FromScratch, which also ends the walk back.
enum class AccumulatorStatus : int32_t { NotComputed, Computed, FromScratch };

struct alignas(64) Accumulator {
    int16_t values[ColorNb][TransformedSize];
    AccumulatorStatus status[ColorNb];

    void markAll(AccumulatorStatus s) { status[White] = status[Black] = s; }
};

// Makes the accumulator of the position's current record computed for the perspective.
void updateAccumulator(const Position& pos, Color perspective);

// Computes the perspective's values from scratch into out, leaving the records alone.
void refreshValues(const Position& pos, Color perspective, int16_t* out);

// out = base - the removed features' rows + the added ones' (30 at most in all), in wrapping
// 16-bit lanes: with the 512-bit path if wide (the processor must run it), else with the
// build's own, whichever the engine takes. For checking that the two agree.
void applyFeatureRows(const int16_t* base, int16_t* out, const std::vector<int>& removed,
                      const std::vector<int>& added, bool wide);

} // namespace Eval::NNUE
