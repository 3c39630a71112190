#pragma once

// The network's parameters in memory: reading a network file (or the image carried in the
// program), choosing where the file is looked for, and the check before each search that the
// network the options ask for really is loaded.

#include <cstddef>
#include <istream>
#include <streambuf>
#include <string>
#include <vector>

#include "nnue/architecture.h"

namespace Eval::NNUE {

// What the options ask of the evaluation: the network or the classical terms, and which file.
struct NetworkSettings {
    bool useNnue = false;
    std::string evalFile;
};

// A copy of the settings' useNnue, taken by each init().
extern bool nnueEnabled;
// The "EvalFile" name of the parameters in memory; "None" when they belong to no network.
extern std::string loadedNetworkName;

extern FeatureTransformerParameters* featureTransformer;
extern LayerParameters* layerParameters;

// A read-only stream buffer over bytes in memory, so that an image is read like a file.
class MemoryBuffer : public std::streambuf {
  public:
    MemoryBuffer(const char* data, size_t size) {
        char* begin = const_cast<char*>(data);
        setg(begin, begin, begin + size);
    }
};

// The default network assembled into the program.
const char* embeddedNetworkData();
size_t embeddedNetworkSize();

// Replaces the parameters by the network read from the stream. On success the name is
// recorded as loaded; on failure the parameters are partly overwritten and no name is
// recorded.
bool readNetwork(const std::string& name, std::istream& stream);

// The places a network file is looked for, in order: "<internal>" (the image in the program,
// default name only), the working directory (""), then the given program directory.
std::vector<std::string> networkDirectories(const std::string& programDirectory);

// Reads the named network from the first of the directories that has it, unless it is loaded.
void loadNetwork(const std::string& name, const std::vector<std::string>& directories);

// Loads the network as the settings say.
void init(const NetworkSettings& settings);

// The same, for a change made while a search reads the parameters: done by the next
// verifyNetwork(), which runs before any thread of the next search starts, with that search's
// settings.
void deferInit();

// Writes which evaluation the search will use; ends the program with the error lines when
// the network is required but the one the settings name is not loaded.
void verifyNetwork(const NetworkSettings& settings);

} // namespace Eval::NNUE
