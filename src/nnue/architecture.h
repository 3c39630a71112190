#pragma once

// The shape of the network: HalfKP features from each side's own king, 41024 inputs to 256
// values per side, both sides concatenated (512), then 512 -> 32 -> 32 -> 1 integer layers.
// The parameter blocks are laid out as the evaluation reads them.

#include <cstddef>
#include <cstdint>

namespace Eval::NNUE {

constexpr uint32_t NetworkVersion = 0x7AF32F16;
constexpr uint32_t TransformerHash = 0x5D69D7B8;
constexpr uint32_t LayersHash = 0x63337156;
constexpr uint32_t NetworkHash = TransformerHash ^ LayersHash;
static_assert(NetworkHash == 0x3E5AA6EE);

// The file name of the network carried in the program, as the build gives it.
constexpr const char* DefaultNetworkName = TARROWIND_DEFAULT_NETWORK_NAME;
constexpr const char* NetworkDescription =
    "Features=HalfKP(Friend)[41024->256x2],Network=AffineTransform[1<-32](ClippedReLU[32]("
    "AffineTransform[32<-32](ClippedReLU[32](AffineTransform[32<-512](InputSlice[512(0:512)]))"
    ")))";

// Per own-king square: one unused slot + 10 piece kinds x 64 squares.
constexpr int FeaturesPerKingSquare = 641;
constexpr int FeatureCount = 64 * FeaturesPerKingSquare;
constexpr int TransformedSize = 256;
constexpr int InputSize = 2 * TransformedSize;
constexpr int HiddenSize = 32;

// The largest value an input or a hidden activation can take: 1.0 in the integer network.
constexpr int ActivationMax = 127;
// A hidden layer's sums are shifted right by this to give its activations (weight 1.0 = 64).
constexpr int WeightShift = 6;
// The output layer's sum is divided by this to give engine units.
constexpr int OutputDivisor = 16;

struct FeatureTransformerParameters {
    alignas(64) int16_t biases[TransformedSize];
    alignas(64) int16_t weights[FeatureCount][TransformedSize];
};
constexpr size_t TransformerParameterBytes =
    2 * (TransformedSize + size_t(FeatureCount) * TransformedSize);
static_assert(sizeof(FeatureTransformerParameters) == TransformerParameterBytes);

// A weight taken out of a hidden layer's vector sums and added exactly afterwards, so that no
// 16-bit lane of the vector sums can overflow.
struct OverflowEntry {
    uint16_t output;
    uint16_t input;
    int8_t weight;
};

template <int Inputs> struct HiddenLayer {
    static constexpr int InputCount = Inputs;
    static constexpr int WeightCount = Inputs * HiddenSize;

    alignas(64) int32_t biases[HiddenSize];
    // Weight of output o and input j at (j % 4) + 4 * o + 128 * (j / 4): one block of four
    // inputs meets the 128 weights of all outputs in a row.
    alignas(64) int8_t weights[WeightCount];
    uint32_t overflowCount;
    OverflowEntry overflow[WeightCount * 3 / 4];

    static constexpr int layoutIndex(int output, int input) {
        return input % 4 + 4 * output + 128 * (input / 4);
    }
};

struct LayerParameters {
    HiddenLayer<InputSize> hidden1;
    HiddenLayer<HiddenSize> hidden2;
    int32_t outputBias;
    alignas(32) int8_t outputWeights[HiddenSize];
};

} // namespace Eval::NNUE
