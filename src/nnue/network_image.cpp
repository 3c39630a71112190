#include "nnue/network_image.h"

namespace Eval::NNUE {

namespace {

template <typename T> void writeArray(std::ostream& out, const T* data, size_t count) {
    out.write(reinterpret_cast<const char*>(data), std::streamsize(sizeof(T) * count));
}

template <typename T> void writeVector(std::ostream& out, const std::vector<T>& values) {
    writeArray(out, values.data(), values.size());
}

void writeWord(std::ostream& out, uint32_t word) { writeArray(out, &word, 1); }

} // namespace

void writeNetworkImage(std::ostream& out, const NetworkImage& image) {
    writeWord(out, NetworkVersion);
    writeWord(out, NetworkHash);
    writeWord(out, uint32_t(image.description.size()));
    out.write(image.description.data(), std::streamsize(image.description.size()));
    writeWord(out, TransformerHash);
    writeVector(out, image.transformerBiases);
    writeVector(out, image.transformerWeights);
    writeWord(out, LayersHash);
    writeVector(out, image.hidden1Biases);
    writeVector(out, image.hidden1Weights);
    writeVector(out, image.hidden2Biases);
    writeVector(out, image.hidden2Weights);
    writeArray(out, &image.outputBias, 1);
    writeVector(out, image.outputWeights);
}

} // namespace Eval::NNUE
