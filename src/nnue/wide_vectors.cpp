#include "nnue/wide_vectors.h"

#ifdef USE_AVX2
#include <cpuid.h>

namespace Eval::NNUE {

namespace {

bool detectWideVectors() {
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & bit_OSXSAVE)) return false;
    // Bits 1 and 2 of the saved state: the 128- and 256-bit registers; 5 to 7: the mask
    // registers and the 512-bit ones.
    unsigned xcr0, xcr0High;
    __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
    if ((xcr0 & 0xE6) != 0xE6) return false;
    return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & bit_AVX512F) &&
           (ebx & bit_AVX512BW) && (ecx & bit_AVX512VNNI);
}

} // namespace

const bool ProcessorWideVectors = detectWideVectors();

} // namespace Eval::NNUE

#endif
