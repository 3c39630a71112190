/*
 * Finds out which engine builds this machine can run and where they lie. The detected feature bits
 * are matched against the needs of each build in table order, and the resulting pointers refer to
 * entries of that table. engineProgramPath then turns an entry into a file path.
 */
#include "launcher/engine_builds.h"

#include <cpuid.h>

#include <cstring>

namespace {

constexpr uint32_t FastFeatures = FeatureSsse3 | FeatureSse41 | FeatureSse42 | FeaturePopcnt |
                                  FeatureLzcnt | FeatureBmi1 | FeatureBmi2 | FeatureAvx2 |
                                  FeatureOsYmmState;

} // namespace

// Order matters, since runnableBuilds keeps it; the last entry needs no features and so always
// matches.
const std::vector<EngineBuild> EngineBuilds = {
    {TARROWIND_VNNI_ARCH, FastFeatures | FeatureVnni},
    {TARROWIND_FAST_ARCH, FastFeatures},
    {TARROWIND_PORTABLE_ARCH, 0},
};

uint32_t detectProcessorFeatures() {
    unsigned eax, ebx, ecx, edx;
    uint32_t features = 0;
    // Stays zero unless xgetbv runs, which makes the AVX-512 test below fail.
    unsigned xcr0 = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        if (ecx & bit_SSSE3) features |= FeatureSsse3;
        if (ecx & bit_SSE4_1) features |= FeatureSse41;
        if (ecx & bit_SSE4_2) features |= FeatureSse42;
        if (ecx & bit_POPCNT) features |= FeaturePopcnt;
        // xgetbv exists only where the operating system has enabled it; XCR0 bits 1 and 2
        // say that it saves the SSE and the upper AVX register halves.
        if ((ecx & bit_OSXSAVE) && (ecx & bit_AVX)) {
            unsigned xcr0High;
            __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
            if ((xcr0 & 0x6) == 0x6) features |= FeatureOsYmmState;
        }
    }
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
        if (ebx & bit_BMI) features |= FeatureBmi1;
        if (ebx & bit_BMI2) features |= FeatureBmi2;
        if (ebx & bit_AVX2) features |= FeatureAvx2;
        // XCR0 bits 5 to 7: the mask registers and both halves of the 512-bit registers.
        if ((ecx & bit_AVX512VNNI) && (ebx & bit_AVX512F) && (ebx & bit_AVX512VL) &&
            (xcr0 & 0xE0) == 0xE0)
            features |= FeatureVnni;
    }
    // AVX-VNNI needs no 512-bit state; the 256-bit state is a separate bit that the build also
    // requires.
    if (__get_cpuid_count(7, 1, &eax, &ebx, &ecx, &edx) && (eax & bit_AVXVNNI))
        features |= FeatureVnni;
    if (__get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) && (ecx & bit_LZCNT))
        features |= FeatureLzcnt;
    return features;
}

bool isEngineBuildName(const char* arch) {
    for (const EngineBuild& build : EngineBuilds)
        if (arch && std::strcmp(arch, build.arch) == 0) return true;
    return false;
}

std::vector<const EngineBuild*> runnableBuilds(uint32_t features, const char* forcedArch) {
    std::vector<const EngineBuild*> builds;
    // A null or unknown name starts as reached, so the strcmp below never sees null.
    bool reached = !isEngineBuildName(forcedArch);
    for (const EngineBuild& build : EngineBuilds) {
        reached = reached || std::strcmp(forcedArch, build.arch) == 0;
        // Each feature the build needs must be present. Forcing the middle build drops the VNNI
        // one but keeps the portable one as a fallback.
        if (reached && (build.features & features) == build.features) builds.push_back(&build);
    }
    return builds;
}

std::string engineProgramPath(const std::string& launcherPath, const std::string& engineDirectory,
                              const EngineBuild& build) {
    // Keeps the trailing slash. Without any slash, npos + 1 wraps to 0 and the directory is empty.
    const std::string launcherDirectory = launcherPath.substr(0, launcherPath.rfind('/') + 1);
    return launcherDirectory + engineDirectory + "/tarrowind-" + build.arch;
}
