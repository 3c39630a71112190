#include <gtest/gtest.h>

#include <random>

#include "nnue/layers.h"
#include "nnue/network.h"
#include "test_network.h"

using namespace Eval::NNUE;
using NnueTest::NetworkImage;

namespace {

struct alignas(64) Values {
    int16_t v[2][TransformedSize];
};

// Accumulated values on both sides of the clipping range, some far outside it, and runs of
// 16 that all clip to zero.
Values randomValues(std::mt19937_64& rng) {
    Values values;
    for (auto& side : values.v)
        for (int group = 0; group < TransformedSize; group += 16) {
            const bool clipped = rng() % 3 == 0;
            for (int j = group; j < group + 16; ++j) {
                uint64_t r = rng();
                side[j] = clipped      ? int16_t(-int(r % 500))
                          : r % 8 == 0 ? int16_t(r >> 8)
                                       : int16_t(int(r >> 8 & 255) - 64);
            }
        }
    return values;
}

// One path through the network: input 0 of the side to move, passed through both hidden
// layers unchanged (weight 64 and a shift by 6) and out with weight 16 (then divided by 16).
NetworkImage passThroughNetwork() {
    NetworkImage image;
    image.hidden1Weights[0] = 64;
    image.hidden2Weights[0] = 64;
    image.outputWeights[0] = 16;
    return image;
}

int32_t evaluateValue(int16_t firstValue) {
    Values values{};
    values.v[White][0] = firstValue;
    return propagate(*layerParameters, values.v, White);
}

} // namespace

TEST(NetworkLayers, ClipsInputsHiddenSumsAndTruncatesTheOutput) {
    ASSERT_TRUE(NnueTest::loadImage(passThroughNetwork()));
    struct Case {
        int16_t value;
        int32_t expected;
    } inputs[] = {{-5, 0}, {300, 127}, {64, 64}, {127, 127}, {-32768, 0}, {32767, 127}};
    for (const Case& c : inputs) EXPECT_EQ(evaluateValue(c.value), c.expected) << c.value;

    // A hidden sum given by the bias alone: floor(z / 64) clipped to 0..127.
    struct HiddenCase {
        int32_t z;
        int32_t expected;
    } sums[] = {{-1, 0}, {8191, 127}, {8127, 126}, {63, 0}, {64, 1}, {-100000, 0}, {1 << 30, 127}};
    for (const HiddenCase& c : sums) {
        NetworkImage image;
        image.hidden1Biases[3] = c.z;
        image.hidden2Weights[3] = 64;
        image.outputWeights[0] = 16;
        ASSERT_TRUE(NnueTest::loadImage(image));
        EXPECT_EQ(evaluateValue(0), c.expected) << c.z;
    }

    // The output sum divided by 16 toward zero, not shifted.
    for (int32_t bias : {-31, 31, -17, 17, -16, 15}) {
        NetworkImage image;
        image.outputBias = bias;
        ASSERT_TRUE(NnueTest::loadImage(image));
        EXPECT_EQ(evaluateValue(0), bias / 16) << bias;
    }
}

TEST(NetworkLayers, SideToMoveHalfComesFirst) {
    NetworkImage image;
    image.hidden1Weights[0] = 64;                   // input 0: side to move, value 0
    image.hidden1Weights[TransformedSize + 1] = 64; // input 257: other side, value 1
    image.hidden2Weights[0] = 64;
    image.outputWeights[0] = 16;
    ASSERT_TRUE(NnueTest::loadImage(image));
    Values values{};
    values.v[White][0] = 10;
    values.v[White][1] = 20;
    values.v[Black][0] = 30;
    values.v[Black][1] = 40;
    EXPECT_EQ(propagate(*layerParameters, values.v, White), 10 + 40);
    EXPECT_EQ(propagate(*layerParameters, values.v, Black), 30 + 20);
}

// The overflow lists keep the 16-bit vector sums exact: both paths agree with exact 32-bit
// sums over the weights in file order, for networks whose weights span the whole range.
TEST(NetworkLayers, EveryPathMatchesExactSumsOnRandomNetworks) {
    const int networks = std::getenv("TARROWIND_SANITIZED") ? 2 : 4;
    for (int n = 0; n < networks; ++n) {
        NetworkImage image = NnueTest::randomNetwork(1000 + n);
        ASSERT_TRUE(NnueTest::loadImage(image));
        EXPECT_GT(layerParameters->hidden1.overflowCount, 0u);
        EXPECT_GT(layerParameters->hidden2.overflowCount, 0u);

        std::mt19937_64 rng(77 + n);
        for (int i = 0; i < 300; ++i) {
            Values values = randomValues(rng);
            for (Color stm : {White, Black}) {
                const int32_t scalar = propagateScalar(*layerParameters, values.v, stm);
                ASSERT_EQ(scalar, NnueTest::referenceOutput(image, values.v, stm));
#ifdef USE_AVX2
                ASSERT_EQ(propagateAvx2(*layerParameters, values.v, stm), scalar);
#endif
            }
        }
    }
}

#ifdef USE_AVX2
// Calls check(values, stm, network number) on random values for random networks and then for
// the default one; the check stops the test at its first failure.
template <typename Check> void checkOnNetworks(uint64_t seed, Check check) {
    const int networks = std::getenv("TARROWIND_SANITIZED") ? 2 : 4;
    for (int n = 0; n <= networks; ++n) {
        if (n < networks) {
            ASSERT_TRUE(NnueTest::loadImage(NnueTest::randomNetwork(seed + n)));
        } else {
            MemoryBuffer buffer(embeddedNetworkData(), embeddedNetworkSize());
            std::istream stream(&buffer);
            ASSERT_TRUE(readNetwork(DefaultNetworkName, stream));
        }
        std::mt19937_64 rng(seed + 91 + n);
        for (int i = 0; i < 300; ++i) {
            Values values = randomValues(rng);
            for (Color stm : {White, Black}) {
                check(values, stm, n);
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

// The byte dot product sums without the 16-bit lanes, so the weights the overflow lists took
// out must still come back exactly: every encoding the processor runs agrees with the scalar
// path, on random networks and on the default one.
TEST(NetworkLayers, VnniPathsMatchTheScalarPath) {
    std::vector<VnniEncoding> encodings;
    if (ProcessorVnni == VnniEncoding::None)
        GTEST_SKIP() << "this processor has neither AVX-VNNI nor AVX-512 VNNI with VL";
    encodings.push_back(ProcessorVnni);
    // A processor with both runs the longer encoding too.
    if (ProcessorVnni == VnniEncoding::Vex && __builtin_cpu_supports("avx512vnni") &&
        __builtin_cpu_supports("avx512vl"))
        encodings.push_back(VnniEncoding::Evex);

    checkOnNetworks(2000, [&](const Values& values, Color stm, int n) {
        const int32_t scalar = propagateScalar(*layerParameters, values.v, stm);
        for (VnniEncoding encoding : encodings)
            ASSERT_EQ(propagateVnni(*layerParameters, values.v, stm, encoding), scalar)
                << "network " << n << ", encoding " << int(encoding);
    });
}

// The 512-bit path, with its own clipping, sums and order of additions, agrees too.
TEST(NetworkLayers, WidePathMatchesTheScalarPath) {
    if (!ProcessorWideVectors) GTEST_SKIP() << "this processor lacks AVX-512 F, BW or VNNI";
    checkOnNetworks(3000, [](const Values& values, Color stm, int n) {
        ASSERT_EQ(propagateWide(*layerParameters, values.v, stm),
                  propagateScalar(*layerParameters, values.v, stm))
            << "network " << n;
    });
}
#endif

TEST(NetworkLayers, OverflowListHoldsTheLargestWeightsOfAFullGroup) {
    // Output 0, inputs 0,1,4,5,8,9,12,13 (one lane's group) all -100: two of them are enough
    // to stay within the lane (-200), so six are moved out, the first ones on ties.
    NetworkImage image;
    for (int j : {0, 1, 4, 5, 8, 9, 12, 13}) image.hidden1Weights[j] = -100;
    // Output 1 shares nothing with that group and stays in the vector sums.
    image.hidden1Weights[InputSize + 2] = 127;
    ASSERT_TRUE(NnueTest::loadImage(image));
    const auto& layer = layerParameters->hidden1;
    ASSERT_EQ(layer.overflowCount, 6u);
    const int expectedInputs[] = {0, 1, 4, 5, 8, 9};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(layer.overflow[i].input, expectedInputs[i]);
        EXPECT_EQ(layer.overflow[i].output, 0);
        EXPECT_EQ(layer.overflow[i].weight, -100);
        EXPECT_EQ(layer.weights[layer.layoutIndex(0, expectedInputs[i])], 0);
    }
    EXPECT_EQ(layer.weights[layer.layoutIndex(0, 12)], -100);
    EXPECT_EQ(layer.weights[layer.layoutIndex(1, 2)], 127);
}
