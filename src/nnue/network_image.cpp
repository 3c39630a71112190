/*
 * Writes a network held as plain vectors to a stream and reads it back, in the same field order
 * that readParameters in network.cpp expects. Apart from the description, no lengths are stored:
 * the sizes of the image's vectors decide how many elements are read. Hidden weights pass through
 * in file order, without the vector layout or overflow list of the engine's own layers.
 */
#include "nnue/network_image.h"

namespace Eval::NNUE {

namespace {

// Copies the elements' bytes as they lie in memory, so the byte order is the machine's own.
template <typename T> void writeArray(std::ostream& out, const T* data, size_t count) {
    out.write(reinterpret_cast<const char*>(data), std::streamsize(sizeof(T) * count));
}

template <typename T> void writeVector(std::ostream& out, const std::vector<T>& values) {
    writeArray(out, values.data(), values.size());
}

void writeWord(std::ostream& out, uint32_t word) { writeArray(out, &word, 1); }

// The caller must have sized the vector beforehand; an empty one takes nothing from the stream.
template <typename T> bool readVector(std::istream& in, std::vector<T>& values) {
    return readArray(in, values.data(), values.size());
}

// A description longer than this is not a network of ours.
constexpr uint32_t MaxDescriptionLength = 1 << 16;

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

// On failure the image may already be partly overwritten.
bool readNetworkImage(std::istream& in, NetworkImage& image) {
    uint32_t length = 0;
    if (!expectWord(in, NetworkVersion) || !expectWord(in, NetworkHash) || !readWord(in, length) ||
        length > MaxDescriptionLength)
        return false;
    // The limit was checked first, so a corrupt length cannot request more than 65536 bytes here.
    image.description.resize(length);
    if (!readArray(in, image.description.data(), length) || !expectWord(in, TransformerHash) ||
        !readVector(in, image.transformerBiases) || !readVector(in, image.transformerWeights) ||
        !expectWord(in, LayersHash) || !readVector(in, image.hidden1Biases) ||
        !readVector(in, image.hidden1Weights) || !readVector(in, image.hidden2Biases) ||
        !readVector(in, image.hidden2Weights))
        return false;
    return readArray(in, &image.outputBias, 1) && readVector(in, image.outputWeights) &&
           in.peek() == std::istream::traits_type::eof();
}

} // namespace Eval::NNUE
