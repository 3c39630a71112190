#pragma once

// The network's 512-bit path: the accumulator updates, the clipping of the inputs and the
// hidden layers' byte dot products on AVX-512 registers. Its functions are compiled for
// AVX-512 F, BW and VNNI whatever the build's own instruction sets, and are only called where
// the processor runs them; the VNNI build takes them by default there.

#ifdef USE_AVX2

// Compiles a function for the 512-bit path.
#define TARROWIND_WIDE_VECTORS [[gnu::target("avx512f,avx512bw,avx512vnni")]]

namespace Eval::NNUE {

// Whether this processor runs the 512-bit path: the instructions, and an operating system that
// saves the 512-bit registers.
extern const bool ProcessorWideVectors;

} // namespace Eval::NNUE

#endif
