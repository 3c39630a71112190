#pragma once

// Networks for the tests, made from a seed (never the default network's weights), and an
// independent evaluation of them straight from the file-order parameters.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>

#include "nnue/network.h"
#include "nnue/network_image.h"

namespace NnueTest {

using Eval::NNUE::NetworkImage;

// Random parameters: first-layer values up to transformerRange, hidden weights across their
// whole range (so that the overflow lists are exercised) and biases that keep the hidden
// outputs varied.
inline NetworkImage randomNetwork(uint64_t seed, int transformerRange = 40) {
    std::mt19937_64 rng(seed);
    auto uniform = [&](int lo, int hi) { return int(lo + int64_t(rng() % uint64_t(hi - lo + 1))); };
    NetworkImage image;
    for (auto& b : image.transformerBiases) b = int16_t(uniform(-20, 80));
    for (auto& w : image.transformerWeights)
        w = int16_t(uniform(-transformerRange, transformerRange));
    for (auto& b : image.hidden1Biases) b = uniform(-4000, 8000);
    for (auto& w : image.hidden1Weights) w = int8_t(uniform(-128, 127));
    for (auto& b : image.hidden2Biases) b = uniform(-2000, 4000);
    for (auto& w : image.hidden2Weights) w = int8_t(uniform(-128, 127));
    image.outputBias = uniform(-5000, 5000);
    for (auto& w : image.outputWeights) w = int8_t(uniform(-128, 127));
    return image;
}

inline std::string imageBytes(const NetworkImage& image) {
    std::ostringstream out;
    Eval::NNUE::writeNetworkImage(out, image);
    return out.str();
}

inline bool loadImage(const NetworkImage& image, const std::string& name = "test.nnue") {
    std::istringstream in(imageBytes(image));
    return Eval::NNUE::readNetwork(name, in);
}

// The network's output for the two perspectives' first-layer values, computed directly from
// the image with exact 32-bit sums.
inline int32_t referenceOutput(const NetworkImage& image, const int16_t (*values)[256], int stm) {
    using namespace Eval::NNUE;
    int input[InputSize];
    for (int j = 0; j < TransformedSize; ++j) {
        input[j] = std::clamp<int>(values[stm][j], 0, 127);
        input[TransformedSize + j] = std::clamp<int>(values[stm ^ 1][j], 0, 127);
    }
    auto layer = [](const std::vector<int32_t>& biases, const std::vector<int8_t>& weights,
                    const int* in, int inputs, int* out) {
        for (int o = 0; o < HiddenSize; ++o) {
            int64_t z = biases[o];
            for (int j = 0; j < inputs; ++j) z += int64_t(weights[o * inputs + j]) * in[j];
            int64_t floor64 = z >= 0 ? z / 64 : -((-z + 63) / 64);
            out[o] = int(std::clamp<int64_t>(floor64, 0, 127));
        }
    };
    int hidden1[HiddenSize], hidden2[HiddenSize];
    layer(image.hidden1Biases, image.hidden1Weights, input, InputSize, hidden1);
    layer(image.hidden2Biases, image.hidden2Weights, hidden1, HiddenSize, hidden2);
    int64_t z = image.outputBias;
    for (int j = 0; j < HiddenSize; ++j) z += int64_t(image.outputWeights[j]) * hidden2[j];
    return int32_t(z / 16);
}

// A fresh directory under the system's temporary directory, removed with the object.
class TemporaryDirectory {
  public:
    TemporaryDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "nnue-test-XXXXXX");
        path_ = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TemporaryDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

} // namespace NnueTest
