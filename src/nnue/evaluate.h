#pragma once

// The network's evaluation of a position, from the side to move's point of view.

#include "board/position.h"
#include "board/types.h"

namespace Eval::NNUE {

// Brings both accumulators of the current record up to date (White first) and runs the
// layers on them. Needs a loaded network.
Value evaluateNetwork(const Position& pos);

} // namespace Eval::NNUE
