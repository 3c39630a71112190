#pragma once

// The launcher's choice among the engine builds installed beside it: what the processor
// offers, which builds it can run, and where they lie. This code is compiled for plain x86-64,
// so it runs on every processor the portable build runs on.

#include <cstdint>
#include <string>
#include <vector>

// Instruction-set features, one bit each.
enum ProcessorFeature : uint32_t {
    FeatureSsse3 = 1 << 0,
    FeatureSse41 = 1 << 1,
    FeatureSse42 = 1 << 2,
    FeaturePopcnt = 1 << 3,
    FeatureLzcnt = 1 << 4,
    FeatureBmi1 = 1 << 5,
    FeatureBmi2 = 1 << 6,
    FeatureAvx2 = 1 << 7,
    // The operating system saves the 256-bit registers across task switches.
    FeatureOsYmmState = 1 << 8,
    // The byte dot product on 256-bit vectors: AVX-VNNI, or AVX-512 VNNI with AVX-512 VL and
    // the operating system's 512-bit register state.
    FeatureVnni = 1 << 9,
};

struct EngineBuild {
    const char* arch;  // the build's name, as its file name "tarrowind-<arch>" carries it
    uint32_t features; // the features its code uses
};

// The builds, fastest first; the last one runs on any x86-64.
extern const std::vector<EngineBuild> EngineBuilds;

// The features of this processor and operating system, from cpuid and xgetbv.
uint32_t detectProcessorFeatures();

// The builds that a processor with these features runs, fastest first. A forced name (from
// the test-only environment variable) that names a build skips the faster ones; other names
// change nothing.
std::vector<const EngineBuild*> runnableBuilds(uint32_t features, const char* forcedArch);

// Whether the name is one of the builds' names.
bool isEngineBuildName(const char* arch);

// The path of a build's program: the launcher's directory, the engines' directory relative
// to it, and the program's name.
std::string engineProgramPath(const std::string& launcherPath, const std::string& engineDirectory,
                              const EngineBuild& build);
