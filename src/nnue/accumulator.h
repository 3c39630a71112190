#pragma once

// The first layer's output kept in each ply's record: brought up to date from the nearest
// computed earlier record by the rows of the features that changed, or from scratch when
// that would cost more (or the side's own king moved).

#include <cstdint>

#include "board/position.h"
#include "nnue/architecture.h"

namespace Eval::NNUE {

// Makes the accumulator of the position's current record computed for the perspective.
void updateAccumulator(const Position& pos, Color perspective);

// Computes the perspective's values from scratch into out, leaving the records alone.
void refreshValues(const Position& pos, Color perspective, int16_t* out);

} // namespace Eval::NNUE
