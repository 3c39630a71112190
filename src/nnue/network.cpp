/*
 * Keeps the network's parameters in two heap blocks and fills them from a stream, which may be a
 * file or the image in the program. init() goes through loadNetwork() and readNetwork() to
 * readParameters(), which checks the format as it reads. loadedNetworkName is the one record of
 * success: it is reset before the blocks are replaced and set only after a complete read, and
 * verifyNetwork() compares it with the wanted name. Loading frees the old blocks, so no thread may
 * be evaluating meanwhile; deferInit() postpones the work for that reason.
 */
#include "nnue/network.h"

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <vector>

#include "nnue/layers.h"
#include "nnue/network_image.h"
#include "util/console.h"
#include "util/fatal.h"
#include "util/huge_pages.h"
#include "util/program_paths.h"

extern "C" const char tarrowindEmbeddedNetwork[];
extern "C" const uint64_t tarrowindEmbeddedNetworkSize;

namespace Eval::NNUE {

static_assert(std::endian::native == std::endian::little, "network files are little-endian");

bool nnueEnabled = false;
std::string loadedNetworkName = "None";
// Both pointers only view the blocks owned below. They are null until the first readNetwork() and
// change with each call, so a copy of them must not be kept across a load.
FeatureTransformerParameters* featureTransformer = nullptr;
LayerParameters* layerParameters = nullptr;

namespace {

constexpr const char* InternalDirectory = "<internal>";

// aligned_alloc wants a size that is a multiple of the alignment, so a new value must stay a
// multiple of HugePageSize.
constexpr size_t TransformerBlockSize = size_t(22) << 20;
static_assert(sizeof(FeatureTransformerParameters) <= TransformerBlockSize);

// Memory from aligned_alloc has to go back through free, not delete. No destructor runs for the
// parameters.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
std::unique_ptr<FeatureTransformerParameters, FreeDeleter> transformerBlock;
std::unique_ptr<LayerParameters, FreeDeleter> layerBlock;

// Several requests before the next search collapse into one init().
std::atomic<bool> initDeferred{false};

// Where a copy of the default network is to be had: beside an installed engine, the package's
// data folder (found from the engine's own file, wherever the package was unpacked); in a build
// tree, the sources' nets/.
std::string networkDownloadLocation() {
    std::error_code error;
    std::vector<std::filesystem::path> folders;
    std::filesystem::path engine = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        folders.push_back(
            (engine.parent_path() / TARROWIND_NETWORK_DIR_FROM_ENGINE).lexically_normal());
    folders.push_back(std::filesystem::path(TARROWIND_SOURCE_DIR) / "nets");
    for (const std::filesystem::path& folder : folders)
        if (std::filesystem::exists(folder / DefaultNetworkName, error))
            return folder.string() + "/";
    // No folder holds a copy, so the preferred one is named. The list is never empty, because the
    // source folder is added even when the link cannot be read.
    return folders.front().string() + "/";
}

// The first layer's rows are read at random on every move: back them with huge pages.
FeatureTransformerParameters* allocateTransformer() {
    void* block = std::aligned_alloc(HugePageSize, TransformerBlockSize);
    // Only a hint, so its result is ignored. It comes before readNetwork() clears the block, since
    // that first touch is what brings the pages in.
    if (block) madvise(block, TransformerBlockSize, MADV_HUGEPAGE);
    return static_cast<FeatureTransformerParameters*>(block);
}

LayerParameters* allocateLayers() {
    // Rounded up to a multiple of the alignment: 100 bytes would become 163 / 64 * 64 = 128.
    constexpr size_t size = (sizeof(LayerParameters) + 63) / 64 * 64;
    return static_cast<LayerParameters*>(std::aligned_alloc(64, size));
}

// The file stores each output's weights together; the layer keeps them in its vector layout.
template <int Inputs> bool readHiddenLayer(std::istream& stream, HiddenLayer<Inputs>& layer) {
    int8_t fileOrder[HiddenLayer<Inputs>::WeightCount];
    if (!readArray(stream, layer.biases, HiddenSize) ||
        !readArray(stream, fileOrder, HiddenLayer<Inputs>::WeightCount))
        return false;
    // With 32 inputs, the weight of output 1 and input 6 is number 38 in the file and goes to 128
    // * 1 + 4 * 1 + 2 = 134, where the layers look for it.
    for (int o = 0; o < HiddenSize; ++o)
        for (int j = 0; j < Inputs; ++j)
            layer.weights[layer.layoutIndex(o, j)] = fileOrder[o * Inputs + j];
    // Needs all weights in place: it moves some to the overflow list and leaves zeros behind.
    buildOverflowList(layer);
    return true;
}

bool readParameters(std::istream& stream) {
    uint32_t version = 0, hash = 0, descriptionLength = 0;
    if (!readWord(stream, version) || !readWord(stream, hash) ||
        !readWord(stream, descriptionLength) || version != NetworkVersion)
        return false;
    // The description is not interpreted: skip it without holding a length the file chose.
    stream.ignore(std::streamsize(descriptionLength));
    // Reaching the end inside ignore() does not set the fail state, so only the count reveals a
    // truncated description.
    if (!stream || size_t(stream.gcount()) != descriptionLength || hash != NetworkHash)
        return false;

    FeatureTransformerParameters& transformer = *featureTransformer;
    if (!expectWord(stream, TransformerHash) ||
        !readArray(stream, transformer.biases, TransformedSize) ||
        !readArray(stream, &transformer.weights[0][0], size_t(FeatureCount) * TransformedSize))
        return false;

    LayerParameters& layers = *layerParameters;
    // The && chain fixes the reading order, and the final peek rejects a file with bytes left
    // over.
    return expectWord(stream, LayersHash) && readHiddenLayer(stream, layers.hidden1) &&
           readHiddenLayer(stream, layers.hidden2) && readArray(stream, &layers.outputBias, 1) &&
           readArray(stream, layers.outputWeights, HiddenSize) &&
           stream.peek() == std::char_traits<char>::eof();
}

} // namespace

const char* embeddedNetworkData() { return tarrowindEmbeddedNetwork; }
size_t embeddedNetworkSize() { return size_t(tarrowindEmbeddedNetworkSize); }

bool readNetwork(const std::string& name, std::istream& stream) {
    // The old parameters are overwritten from here on, so they no longer belong to any name.
    loadedNetworkName = "None";

    // Resetting first frees the old block before the new one is requested, so the two never exist
    // together.
    transformerBlock.reset();
    transformerBlock.reset(allocateTransformer());
    layerBlock.reset();
    layerBlock.reset(allocateLayers());
    if (!transformerBlock || !layerBlock)
        fatalExit("Failed to allocate memory for the network parameters.");
    featureTransformer = transformerBlock.get();
    // Fresh memory is indeterminate; after a failed read, whatever was not reached is zero.
    std::memset(static_cast<void*>(featureTransformer), 0, sizeof(FeatureTransformerParameters));

    layerParameters = layerBlock.get();
    std::memset(static_cast<void*>(layerParameters), 0, sizeof(LayerParameters));

    if (!readParameters(stream)) return false;
    loadedNetworkName = name;
    return true;
}

std::vector<std::string> networkDirectories(const std::string& programDirectory) {
    return {InternalDirectory, "", programDirectory};
}

void loadNetwork(const std::string& name, const std::vector<std::string>& directories) {
    for (const std::string& directory : directories) {
        // Tested before each directory, so the first success ends the search.
        if (loadedNetworkName == name) return;
        if (directory != InternalDirectory) {
            // Plain concatenation: a non-empty directory must end in a separator. A file that does
            // not open still passes through readNetwork(), which drops the previous network before
            // failing.
            std::ifstream file(directory + name, std::ios::binary);
            readNetwork(name, file);
        } else if (name == DefaultNetworkName) {
            MemoryBuffer buffer(embeddedNetworkData(), embeddedNetworkSize());
            std::istream image(&buffer);
            readNetwork(name, image);
        }
    }
}

void init(const NetworkSettings& settings) {
    nnueEnabled = settings.useNnue;
    // Parameters already in memory stay, so switching back to the same network needs no reading.
    if (!nnueEnabled) return;
    loadNetwork(settings.evalFile, networkDirectories(programPaths.programDirectory));
}

void deferInit() { initDeferred = true; }

void verifyNetwork(const NetworkSettings& settings) {
    // The exchange clears the request as it reads it, and must precede the name check, which would
    // otherwise judge the old network.
    if (initDeferred.exchange(false)) init(settings);
    const std::string& name = settings.evalFile;
    if (nnueEnabled && loadedNetworkName != name) {
        const std::string messages[] = {
            "If the UCI option \"Use NNUE\" is set to true, network evaluation parameters "
            "compatible with the engine must be available.",
            "The option is set to true, but the network file " + name +
                " was not loaded successfully.",
            "The UCI option EvalFile might need to specify the full path, including the "
            "directory name, to the network file.",
            "The default net can be downloaded from: " + networkDownloadLocation() +
                DefaultNetworkName,
            "The engine will be terminated now."};
        std::string block;
        for (const std::string& message : messages)
            block += (block.empty() ? "" : "\n") + std::string("info string ERROR: ") + message;
        fatalExit(block, FatalChannel::Console);
    }
    writeLine(nnueEnabled ? "info string NNUE evaluation using " + name + " enabled"
                          : "info string classical evaluation enabled");
}

} // namespace Eval::NNUE
