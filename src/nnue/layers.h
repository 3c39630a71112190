#pragma once

// The network's integer layers: the two accumulators clipped to 8-bit inputs (side to move
// first), two clipped hidden layers of 32 and the output, all exact to the bit. The vector
// path and the plain path compute the same values; each build evaluates with its own.

#include <cstdint>

#include "board/types.h"
#include "nnue/architecture.h"
#include "nnue/wide_vectors.h"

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

// The two encodings of the byte dot product on 256-bit vectors: the AVX-VNNI one and the
// AVX-512 VNNI one (which also needs AVX-512 VL and the operating system's 512-bit state).
enum class VnniEncoding { None, Vex, Evex };
// The encoding this processor runs, Vex where it runs both; None without either.
extern const VnniEncoding ProcessorVnni;
// The same values as the other paths, with the hidden layers' sums formed by the byte dot
// product in the given encoding (not None), which the processor must run.
int32_t propagateVnni(const LayerParameters& layers, const int16_t (*values)[TransformedSize],
                      Color stm, VnniEncoding encoding);
// The same values on 512-bit registers, which the processor must run (ProcessorWideVectors).
int32_t propagateWide(const LayerParameters& layers, const int16_t (*values)[TransformedSize],
                      Color stm);
#endif

inline int32_t propagate(const LayerParameters& layers, const int16_t (*values)[TransformedSize],
                         Color stm) {
#if defined(USE_VNNI)
    // A VNNI build started on a processor without the instructions still evaluates.
    if (ProcessorWideVectors) return propagateWide(layers, values, stm);
    return ProcessorVnni != VnniEncoding::None ? propagateVnni(layers, values, stm, ProcessorVnni)
                                               : propagateAvx2(layers, values, stm);
#elif defined(USE_AVX2)
    return propagateAvx2(layers, values, stm);
#else
    return propagateScalar(layers, values, stm);
#endif
}

} // namespace Eval::NNUE
