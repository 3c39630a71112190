/*
 * Updates White's then Black's accumulator before running the layers, which read both whichever
 * side is to move.
 */
#include "nnue/evaluate.h"

#include "nnue/accumulator.h"
#include "nnue/layers.h"
#include "nnue/network.h"

namespace Eval::NNUE {

Value evaluateNetwork(const Position& pos) {
    updateAccumulator(pos, White);
    updateAccumulator(pos, Black);
    return Value(propagate(*layerParameters, pos.state()->accumulator.values, pos.sideToMove()));
}

} // namespace Eval::NNUE
