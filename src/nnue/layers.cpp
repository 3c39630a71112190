#include "nnue/layers.h"

#include <algorithm>

#ifdef USE_AVX2
#include <immintrin.h>
#endif

namespace Eval::NNUE {

namespace {

// A lane of the vector sums collects 8 products of inputs up to 127; it stays exact while
// each sign's weights in the group add up to at most this.
constexpr int LaneWeightLimit = 258;

int clampActivation(int32_t sum) { return std::clamp(sum >> 6, 0, ActivationMax); }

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
            input[h * TransformedSize + j] = uint8_t(std::clamp<int>(halves[h][j], 0, 127));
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
    return sum / 16;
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

template <int Inputs>
void hiddenAvx2(const HiddenLayer<Inputs>& layer, const uint8_t* input, uint8_t* output) {
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i* weights = reinterpret_cast<const __m256i*>(layer.weights);
    __m256i sums[4];
    for (int v = 0; v < 4; ++v)
        sums[v] = _mm256_load_si256(reinterpret_cast<const __m256i*>(layer.biases) + v);

    // Four blocks of four inputs are summed in 16-bit lanes (exact thanks to the overflow
    // list), then pairs of lanes are widened to 32 bits.
    for (int group = 0; group < Inputs / 16; ++group) {
        // Many inputs are clipped to zero; a group of zeros adds nothing.
        const __m128i sixteen = _mm_load_si128(reinterpret_cast<const __m128i*>(input) + group);
        if (_mm_testz_si128(sixteen, sixteen)) continue;
        __m256i lanes[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                            _mm256_setzero_si256()};
        for (int b = 0; b < 4; ++b) {
            int block = 4 * group + b;
            int32_t four;
            std::copy(input + 4 * block, input + 4 * block + 4, reinterpret_cast<uint8_t*>(&four));
            const __m256i x = _mm256_set1_epi32(four);
            for (int v = 0; v < 4; ++v)
                lanes[v] = _mm256_add_epi16(
                    lanes[v], _mm256_maddubs_epi16(x, _mm256_load_si256(weights + 4 * block + v)));
        }
        for (int v = 0; v < 4; ++v)
            sums[v] = _mm256_add_epi32(sums[v], _mm256_madd_epi16(lanes[v], ones));
    }

    alignas(32) int32_t z[HiddenSize];
    for (int v = 0; v < 4; ++v) _mm256_store_si256(reinterpret_cast<__m256i*>(z) + v, sums[v]);
    if (layer.overflowCount) {
        addOverflow(layer, input, z);
        for (int v = 0; v < 4; ++v)
            sums[v] = _mm256_load_si256(reinterpret_cast<const __m256i*>(z) + v);
    }

    const __m256i zero = _mm256_setzero_si256();
    const __m256i top = _mm256_set1_epi32(ActivationMax);
    for (int v = 0; v < 4; ++v)
        sums[v] = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(sums[v], 6), zero), top);
    __m256i bytes = _mm256_packs_epi16(_mm256_packs_epi32(sums[0], sums[1]),
                                       _mm256_packs_epi32(sums[2], sums[3]));
    bytes = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(output), bytes);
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
};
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
    return outputLayer(layers, hidden2);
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
#endif

} // namespace Eval::NNUE
