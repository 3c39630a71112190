#pragma once

// The network's integer layers: the two accumulators clipped to 8-bit inputs (side to move
// first), two clipped hidden layers of 32 and the output, all exact to the bit. The vector
// path and the plain path compute the same values; each build evaluates with its own.

#include <cstdint>

#include "board/types.h"
#include "nnue/architecture.h"

namespace Eval::NNUE {

// Moves out of a freshly read hidden layer the weights that could overflow a 16-bit lane of
// the vector sums, into the layer's overflow list (sorted by input, then output).
template <int Inputs> void buildOverflowList(HiddenLayer<Inputs>& layer);

// The output sum of the network divided by 16, truncated toward zero. values[c] are the
// accumulated values of perspective c; stm is the side to move.
int32_t propagateScalar(const LayerParameters& layers, const int16_t (*values)[TransformedSize],
                        Color stm);
#ifdef USE_AVX2
int32_t propagateAvx2(const LayerParameters& layers, const int16_t (*values)[TransformedSize],
                      Color stm);
#endif

inline int32_t propagate(const LayerParameters& layers, const int16_t (*values)[TransformedSize],
                         Color stm) {
#ifdef USE_AVX2
    return propagateAvx2(layers, values, stm);
#else
    return propagateScalar(layers, values, stm);
#endif
}

} // namespace Eval::NNUE
