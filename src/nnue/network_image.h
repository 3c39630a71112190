#pragma once

// A network as the file stores it, for the tools that make networks: every parameter in file
// order, and the writer and reader of the file format the engine reads. The engine's own loader
// shares the reading of the file's words and arrays.

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "nnue/architecture.h"

namespace Eval::NNUE {

struct NetworkImage {
    std::string description = NetworkDescription;
    std::vector<int16_t> transformerBiases = std::vector<int16_t>(TransformedSize);
    // Row f holds the 256 weights of feature f.
    std::vector<int16_t> transformerWeights =
        std::vector<int16_t>(size_t(FeatureCount) * TransformedSize);
    std::vector<int32_t> hidden1Biases = std::vector<int32_t>(HiddenSize);
    // Output o's weights are hidden1Weights[o * 512 .. o * 512 + 511].
    std::vector<int8_t> hidden1Weights = std::vector<int8_t>(HiddenSize * InputSize);
    std::vector<int32_t> hidden2Biases = std::vector<int32_t>(HiddenSize);
    std::vector<int8_t> hidden2Weights = std::vector<int8_t>(HiddenSize * HiddenSize);
    int32_t outputBias = 0;
    std::vector<int8_t> outputWeights = std::vector<int8_t>(HiddenSize);

    int16_t& transformerWeight(int feature, int j) {
        return transformerWeights[size_t(feature) * TransformedSize + j];
    }
};

// The file's little pieces, for every reader of the format.
template <typename T> bool readArray(std::istream& in, T* data, size_t count) {
    in.read(reinterpret_cast<char*>(data), std::streamsize(sizeof(T) * count));
    return bool(in);
}
inline bool readWord(std::istream& in, uint32_t& word) { return readArray(in, &word, 1); }
inline bool expectWord(std::istream& in, uint32_t expected) {
    uint32_t word = 0;
    return readWord(in, word) && word == expected;
}

void writeNetworkImage(std::ostream& out, const NetworkImage& image);
// Reads a whole file of the format, checking its version and hashes; false if it is not one.
bool readNetworkImage(std::istream& in, NetworkImage& image);

} // namespace Eval::NNUE
