#include "nnue/layers.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#ifdef USE_AVX2
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace Eval::NNUE {

namespace {

// A lane of the vector sums collects 8 products of inputs up to 127; it stays exact while
// each sign's weights in the group add up to at most this.
constexpr int LaneWeightLimit = 258;

int clampActivation(int32_t sum) { return std::clamp(sum >> WeightShift, 0, ActivationMax); }

// Takes the largest weight of one sign out of the group while that sign's sum is too large.
template <int Inputs>
void limitGroup(HiddenLayer<Inputs>& layer, int output, const int (&inputs)[8], int sign) {
    int sum = 0;
    for (int j : inputs) {
        int w = layer.weights[layer.layoutIndex(output, j)] * sign;
        if (w > 0) sum += w;
    }
    while (sum > LaneWeightLimit) {
        int best = inputs[0];
        for (int j : inputs)
            if (layer.weights[layer.layoutIndex(output, j)] * sign >
                layer.weights[layer.layoutIndex(output, best)] * sign)
                best = j;
        int8_t& w = layer.weights[layer.layoutIndex(output, best)];
        layer.overflow[layer.overflowCount++] = {uint16_t(output), uint16_t(best), w};
        sum -= w * sign;
        w = 0;
    }
}

template <int Inputs>
void addOverflow(const HiddenLayer<Inputs>& layer, const uint8_t* input, int32_t* sums) {
    for (uint32_t i = 0; i < layer.overflowCount; ++i) {
        const OverflowEntry& e = layer.overflow[i];
        sums[e.output] += int32_t(e.weight) * input[e.input];
    }
}

void transformScalar(const int16_t (*values)[TransformedSize], Color stm, uint8_t* input) {
    const int16_t* halves[2] = {values[stm], values[~stm]};
    for (int h = 0; h < 2; ++h)
        for (int j = 0; j < TransformedSize; ++j)
            input[h * TransformedSize + j] =
                uint8_t(std::clamp<int>(halves[h][j], 0, ActivationMax));
}

template <int Inputs>
void hiddenScalar(const HiddenLayer<Inputs>& layer, const uint8_t* input, uint8_t* output) {
    int32_t sums[HiddenSize];
    std::copy(layer.biases, layer.biases + HiddenSize, sums);
    for (int block = 0; block < Inputs / 4; ++block) {
        const int8_t* w = layer.weights + 128 * block;
        const uint8_t* x = input + 4 * block;
        if ((x[0] | x[1] | x[2] | x[3]) == 0) continue;
        for (int o = 0; o < HiddenSize; ++o)
            sums[o] +=
                w[4 * o] * x[0] + w[4 * o + 1] * x[1] + w[4 * o + 2] * x[2] + w[4 * o + 3] * x[3];
    }
    addOverflow(layer, input, sums);
    for (int o = 0; o < HiddenSize; ++o) output[o] = uint8_t(clampActivation(sums[o]));
}

int32_t outputLayer(const LayerParameters& layers, const uint8_t* input) {
    int32_t sum = layers.outputBias;
    for (int j = 0; j < HiddenSize; ++j) sum += layers.outputWeights[j] * input[j];
    return sum / OutputDivisor;
}

#ifdef USE_AVX2

void transformAvx2(const int16_t (*values)[TransformedSize], Color stm, uint8_t* input) {
    const __m256i zero = _mm256_setzero_si256();
    const int16_t* halves[2] = {values[stm], values[~stm]};
    for (int h = 0; h < 2; ++h) {
        const __m256i* in = reinterpret_cast<const __m256i*>(halves[h]);
        __m256i* out = reinterpret_cast<__m256i*>(input + h * TransformedSize);
        for (int i = 0; i < TransformedSize / 32; ++i) {
            // Saturating to signed bytes and taking the maximum with 0 clips to 0..127.
            __m256i packed = _mm256_packs_epi16(_mm256_load_si256(in + 2 * i),
                                                _mm256_load_si256(in + 2 * i + 1));
            packed = _mm256_permute4x64_epi64(_mm256_max_epi8(packed, zero), 0xD8);
            _mm256_store_si256(out + i, packed);
        }
    }
}

// The four inputs of one block, repeated across the vector.
__m256i broadcastBlock(const uint8_t* input, int block) {
    int32_t four;
    std::memcpy(&four, input + 4 * block, sizeof four);
    return _mm256_set1_epi32(four);
}

// The overflow list's products, then the clipped activations of the 32 sums (outputs 8v to
// 8v + 7 in sums[v]) as bytes.
template <int Inputs>
[[gnu::always_inline]] inline void finishHiddenAvx2(const HiddenLayer<Inputs>& layer,
                                                    const uint8_t* input, __m256i (&sums)[4],
                                                    uint8_t* output) {
    if (layer.overflowCount) {
        alignas(32) int32_t z[HiddenSize];
        __m256i* zv = reinterpret_cast<__m256i*>(z);
        for (int v = 0; v < 4; ++v) _mm256_store_si256(zv + v, sums[v]);
        addOverflow(layer, input, z);
        for (int v = 0; v < 4; ++v) sums[v] = _mm256_load_si256(zv + v);
    }

    const __m256i zero = _mm256_setzero_si256();
    const __m256i top = _mm256_set1_epi32(ActivationMax);
    const auto activate = [&](__m256i sum) {
        return _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(sum, WeightShift), zero), top);
    };
    __m256i bytes = _mm256_packs_epi16(_mm256_packs_epi32(activate(sums[0]), activate(sums[1])),
                                       _mm256_packs_epi32(activate(sums[2]), activate(sums[3])));
    bytes = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    _mm256_store_si256(reinterpret_cast<__m256i*>(output), bytes);
}

template <int Inputs>
void hiddenAvx2(const HiddenLayer<Inputs>& layer, const uint8_t* input, uint8_t* output) {
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i* weights = reinterpret_cast<const __m256i*>(layer.weights);
    const __m256i* biases = reinterpret_cast<const __m256i*>(layer.biases);
    __m256i sum0 = _mm256_load_si256(biases), sum1 = _mm256_load_si256(biases + 1),
            sum2 = _mm256_load_si256(biases + 2), sum3 = _mm256_load_si256(biases + 3);

    // Four blocks of four inputs are summed in 16-bit lanes (exact thanks to the overflow
    // list), then pairs of lanes are widened to 32 bits. Each vector of eight outputs is summed
    // on its own, so that the sums, the inputs and the lanes all stay in registers. A group of
    // sixteen inputs is hardly ever all zero, so no group is tested for it.
    const auto addGroup = [&](int group) {
        const __m256i x0 = broadcastBlock(input, 4 * group);
        const __m256i x1 = broadcastBlock(input, 4 * group + 1);
        const __m256i x2 = broadcastBlock(input, 4 * group + 2);
        const __m256i x3 = broadcastBlock(input, 4 * group + 3);
        const __m256i* w = weights + 16 * group;
        const auto dot = [&](int v) {
            const __m256i low = _mm256_add_epi16(_mm256_maddubs_epi16(x0, w[v]),
                                                 _mm256_maddubs_epi16(x1, w[4 + v]));
            const __m256i high = _mm256_add_epi16(_mm256_maddubs_epi16(x2, w[8 + v]),
                                                  _mm256_maddubs_epi16(x3, w[12 + v]));
            return _mm256_madd_epi16(_mm256_add_epi16(low, high), ones);
        };
        sum0 = _mm256_add_epi32(sum0, dot(0));
        sum1 = _mm256_add_epi32(sum1, dot(1));
        sum2 = _mm256_add_epi32(sum2, dot(2));
        sum3 = _mm256_add_epi32(sum3, dot(3));
    };
    static_assert(Inputs % 32 == 0);
    for (int group = 0; group < Inputs / 16; group += 2) {
        addGroup(group);
        addGroup(group + 1);
    }

    __m256i sums[4] = {sum0, sum1, sum2, sum3};
    finishHiddenAvx2(layer, input, sums, output);
}

// Each pair of the output layer's products lies within 127 * 256, so the pairwise 16-bit sums
// are exact without an overflow list.
int32_t outputAvx2(const LayerParameters& layers, const uint8_t* input) {
    const __m256i pairs = _mm256_maddubs_epi16(
        _mm256_load_si256(reinterpret_cast<const __m256i*>(input)),
        _mm256_load_si256(reinterpret_cast<const __m256i*>(layers.outputWeights)));
    const __m256i quads = _mm256_madd_epi16(pairs, _mm256_set1_epi16(1));
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(quads), _mm256_extracti128_si256(quads, 1));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
    return (layers.outputBias + _mm_cvtsi128_si32(sum)) / OutputDivisor;
}

// sum += the dot products of four unsigned input bytes with four signed weight bytes, lane by
// lane, in exact 32-bit sums. Written out because the two encodings need different processor
// features, and the one this processor has is chosen at run time.
template <bool Evex> __m256i dotBytes(__m256i sum, __m256i inputs, const __m256i& weights) {
    if constexpr (Evex)
        asm("vpdpbusd %2, %1, %0" : "+x"(sum) : "x"(inputs), "m"(weights));
    else
        asm("%{vex%} vpdpbusd %2, %1, %0" : "+x"(sum) : "x"(inputs), "m"(weights));
    return sum;
}

// The same sums as hiddenAvx2, each block of four inputs straight into 32-bit lanes. Two sets
// of sums, for even and odd blocks, keep the chains of dependent instructions short.
template <bool Evex, int Inputs>
void hiddenVnni(const HiddenLayer<Inputs>& layer, const uint8_t* input, uint8_t* output) {
    const __m256i* weights = reinterpret_cast<const __m256i*>(layer.weights);
    const __m256i* biases = reinterpret_cast<const __m256i*>(layer.biases);
    __m256i even[4], odd[4];
    for (int v = 0; v < 4; ++v) {
        even[v] = _mm256_load_si256(biases + v);
        odd[v] = _mm256_setzero_si256();
    }
    static_assert(Inputs % 8 == 0);
    for (int block = 0; block < Inputs / 4; block += 2) {
        const __m256i x0 = broadcastBlock(input, block);
        const __m256i x1 = broadcastBlock(input, block + 1);
        const __m256i* w = weights + 4 * block;
        for (int v = 0; v < 4; ++v) {
            even[v] = dotBytes<Evex>(even[v], x0, w[v]);
            odd[v] = dotBytes<Evex>(odd[v], x1, w[4 + v]);
        }
    }
    __m256i sums[4];
    for (int v = 0; v < 4; ++v) sums[v] = _mm256_add_epi32(even[v], odd[v]);
    finishHiddenAvx2(layer, input, sums, output);
}

// The masked forms with every lane set, where the plain ones warn about their undefined
// merge operand in this compiler's headers.
constexpr __mmask8 AllLanes = 0xFF;

// The 512-bit path. Sixteen 32-bit sums fill a register, so the 32 outputs of a block of four
// inputs take two byte dot products, and four sets of sums (by block) keep the chains short.
TARROWIND_WIDE_VECTORS void transformWide(const int16_t (*values)[TransformedSize], Color stm,
                                          uint8_t* input) {
    const __m512i zero = _mm512_setzero_si512();
    // The packing works within 128-bit lanes: this puts the eight-byte pieces back in order.
    const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
    const int16_t* halves[2] = {values[stm], values[~stm]};
    for (int h = 0; h < 2; ++h) {
        const __m512i* in = reinterpret_cast<const __m512i*>(halves[h]);
        __m512i* out = reinterpret_cast<__m512i*>(input + h * TransformedSize);
        for (int i = 0; i < TransformedSize / 64; ++i) {
            __m512i packed = _mm512_packs_epi16(_mm512_load_si512(in + 2 * i),
                                                _mm512_load_si512(in + 2 * i + 1));
            packed = _mm512_maskz_permutexvar_epi64(AllLanes, order, _mm512_max_epi8(packed, zero));
            _mm512_store_si512(out + i, packed);
        }
    }
}

template <int Inputs>
TARROWIND_WIDE_VECTORS void hiddenWide(const HiddenLayer<Inputs>& layer, const uint8_t* input,
                                       uint8_t* output) {
    constexpr int Chains = 4;
    static_assert(Inputs % (4 * Chains) == 0);
    const __m512i* weights = reinterpret_cast<const __m512i*>(layer.weights);
    const __m512i* biases = reinterpret_cast<const __m512i*>(layer.biases);
    __m512i low[Chains], high[Chains];
    for (int c = 0; c < Chains; ++c) low[c] = high[c] = _mm512_setzero_si512();
    low[0] = _mm512_load_si512(biases);
    high[0] = _mm512_load_si512(biases + 1);
    for (int block = 0; block < Inputs / 4; block += Chains)
        for (int c = 0; c < Chains; ++c) {
            int32_t four;
            std::memcpy(&four, input + 4 * (block + c), sizeof four);
            const __m512i x = _mm512_set1_epi32(four);
            low[c] = _mm512_dpbusd_epi32(low[c], x, weights[2 * (block + c)]);
            high[c] = _mm512_dpbusd_epi32(high[c], x, weights[2 * (block + c) + 1]);
        }
    for (int c = 1; c < Chains; ++c) {
        low[0] = _mm512_add_epi32(low[0], low[c]);
        high[0] = _mm512_add_epi32(high[0], high[c]);
    }
    __m256i sums[4] = {_mm512_maskz_extracti64x4_epi64(AllLanes, low[0], 0),
                       _mm512_maskz_extracti64x4_epi64(AllLanes, low[0], 1),
                       _mm512_maskz_extracti64x4_epi64(AllLanes, high[0], 0),
                       _mm512_maskz_extracti64x4_epi64(AllLanes, high[0], 1)};
    finishHiddenAvx2(layer, input, sums, output);
}

#endif

struct ScalarPath {
    static void transform(const int16_t (*values)[TransformedSize], Color stm, uint8_t* input) {
        transformScalar(values, stm, input);
    }
    template <int Inputs>
    static void hidden(const HiddenLayer<Inputs>& layer, const uint8_t* input, uint8_t* output) {
        hiddenScalar(layer, input, output);
    }
    static int32_t output(const LayerParameters& layers, const uint8_t* input) {
        return outputLayer(layers, input);
    }
};

#ifdef USE_AVX2
struct Avx2Path {
    static void transform(const int16_t (*values)[TransformedSize], Color stm, uint8_t* input) {
        transformAvx2(values, stm, input);
    }
    template <int Inputs>
    static void hidden(const HiddenLayer<Inputs>& layer, const uint8_t* input, uint8_t* output) {
        hiddenAvx2(layer, input, output);
    }
    static int32_t output(const LayerParameters& layers, const uint8_t* input) {
        return outputAvx2(layers, input);
    }
};

template <bool Evex> struct VnniPath : Avx2Path {
    template <int Inputs>
    static void hidden(const HiddenLayer<Inputs>& layer, const uint8_t* input, uint8_t* output) {
        hiddenVnni<Evex>(layer, input, output);
    }
};

// Which register states the operating system saves (XCR0), or 0 where it saves none for us:
// bits 1 and 2 are the 128- and 256-bit registers, 5 to 7 the mask and the 512-bit ones.
unsigned savedRegisterStates() {
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & bit_OSXSAVE)) return 0;
    unsigned xcr0, xcr0High;
    __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
    return xcr0;
}

VnniEncoding detectVnni() {
    const unsigned xcr0 = savedRegisterStates();
    if ((xcr0 & 0x6) != 0x6) return VnniEncoding::None;
    unsigned eax, ebx, ecx, edx;
    if (__get_cpuid_count(7, 1, &eax, &ebx, &ecx, &edx) && (eax & bit_AVXVNNI))
        return VnniEncoding::Vex;
    // The longer encoding needs the 512-bit register states as well.
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ecx & bit_AVX512VNNI) &&
        (ebx & bit_AVX512F) && (ebx & bit_AVX512VL) && (xcr0 & 0xE0) == 0xE0)
        return VnniEncoding::Evex;
    return VnniEncoding::None;
}

bool detectWideVectors() {
    if ((savedRegisterStates() & 0xE6) != 0xE6) return false;
    unsigned eax, ebx, ecx, edx;
    return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & bit_AVX512F) &&
           (ebx & bit_AVX512BW) && (ecx & bit_AVX512VNNI);
}
#endif

// Every intermediate vector lives on the stack, aligned for vector loads.
template <typename Path>
int32_t propagateWith(const LayerParameters& layers, const int16_t (*values)[TransformedSize],
                      Color stm) {
    alignas(64) uint8_t input[InputSize];
    alignas(64) uint8_t hidden1[HiddenSize];
    alignas(64) uint8_t hidden2[HiddenSize];
    Path::transform(values, stm, input);
    Path::hidden(layers.hidden1, input, hidden1);
    Path::hidden(layers.hidden2, hidden1, hidden2);
    return Path::output(layers, hidden2);
}

} // namespace

template <int Inputs> void buildOverflowList(HiddenLayer<Inputs>& layer) {
    layer.overflowCount = 0;
    for (int o = 0; o < HiddenSize; ++o)
        for (int start = 0; start < Inputs; start += 16)
            for (int b = 0; b < 4; b += 2) {
                int inputs[8];
                for (int m = 0; m < 4; ++m)
                    for (int e = 0; e < 2; ++e) inputs[2 * m + e] = start + b + 4 * m + e;
                limitGroup(layer, o, inputs, -1);
                limitGroup(layer, o, inputs, 1);
            }
    std::sort(layer.overflow, layer.overflow + layer.overflowCount,
              [](const OverflowEntry& a, const OverflowEntry& b) {
                  return a.input != b.input ? a.input < b.input : a.output < b.output;
              });
}

template void buildOverflowList(HiddenLayer<InputSize>&);
template void buildOverflowList(HiddenLayer<HiddenSize>&);

int32_t propagateScalar(const LayerParameters& layers, const int16_t (*values)[TransformedSize],
                        Color stm) {
    return propagateWith<ScalarPath>(layers, values, stm);
}

#ifdef USE_AVX2
int32_t propagateAvx2(const LayerParameters& layers, const int16_t (*values)[TransformedSize],
                      Color stm) {
    return propagateWith<Avx2Path>(layers, values, stm);
}

const VnniEncoding ProcessorVnni = detectVnni();
const bool ProcessorWideVectors = detectWideVectors();

TARROWIND_WIDE_VECTORS int32_t propagateWide(const LayerParameters& layers,
                                             const int16_t (*values)[TransformedSize], Color stm) {
    assert(ProcessorWideVectors);
    alignas(64) uint8_t input[InputSize];
    alignas(64) uint8_t hidden1[HiddenSize];
    alignas(64) uint8_t hidden2[HiddenSize];
    transformWide(values, stm, input);
    hiddenWide(layers.hidden1, input, hidden1);
    hiddenWide(layers.hidden2, hidden1, hidden2);
    return outputAvx2(layers, hidden2);
}

int32_t propagateVnni(const LayerParameters& layers, const int16_t (*values)[TransformedSize],
                      Color stm, VnniEncoding encoding) {
    assert(encoding != VnniEncoding::None);
    return encoding == VnniEncoding::Evex ? propagateWith<VnniPath<true>>(layers, values, stm)
                                          : propagateWith<VnniPath<false>>(layers, values, stm);
}
#endif

} // namespace Eval::NNUE
