#include "launcher/engine_builds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#if defined(USE_AVX2)
#include "nnue/layers.h"
#endif

namespace {

const uint32_t AllFeatures = FeatureSsse3 | FeatureSse41 | FeatureSse42 | FeaturePopcnt |
                             FeatureLzcnt | FeatureBmi1 | FeatureBmi2 | FeatureAvx2 |
                             FeatureOsYmmState;

std::vector<std::string> names(const std::vector<const EngineBuild*>& builds) {
    std::vector<std::string> result;
    for (const EngineBuild* build : builds) result.push_back(build->arch);
    return result;
}

struct ChoiceCase {
    const char* name;
    uint32_t features;
    const char* forced;
    std::vector<std::string> expected;
};

TEST(Launcher, ChoosesTheFastestBuildTheProcessorRuns) {
    const std::vector<std::string> all = {"x86-64-bmi2-avx2-vnni", "x86-64-bmi2-avx2", "x86-64"};
    const std::vector<std::string> both = {"x86-64-bmi2-avx2", "x86-64"};
    const std::vector<std::string> portable = {"x86-64"};
    const ChoiceCase cases[] = {
        {"every feature", AllFeatures | FeatureVnni, nullptr, all},
        {"no VNNI", AllFeatures, nullptr, both},
        // The dot product alone is no use without the rest of the fast build.
        {"VNNI without AVX2", (AllFeatures | FeatureVnni) & ~FeatureAvx2, nullptr, portable},
        {"forced fast build with VNNI", AllFeatures | FeatureVnni, "x86-64-bmi2-avx2", both},
        {"plain x86-64", 0, nullptr, portable},
        // An operating system that does not save the upper register halves would corrupt them.
        {"no AVX state saved", AllFeatures & ~FeatureOsYmmState, nullptr, portable},
        {"no AVX2", AllFeatures & ~FeatureAvx2, nullptr, portable},
        {"no BMI2", AllFeatures & ~FeatureBmi2, nullptr, portable},
        {"no BMI1", AllFeatures & ~FeatureBmi1, nullptr, portable},
        {"no POPCNT", AllFeatures & ~FeaturePopcnt, nullptr, portable},
        {"no LZCNT", AllFeatures & ~FeatureLzcnt, nullptr, portable},
        {"no SSE4.1", AllFeatures & ~FeatureSse41, nullptr, portable},
        {"forced portable", AllFeatures, "x86-64", portable},
        {"forced fast build", AllFeatures, "x86-64-bmi2-avx2", both},
        // Forcing never starts a build the processor cannot run.
        {"forced fast build without AVX2", AllFeatures & ~FeatureAvx2, "x86-64-bmi2-avx2",
         portable},
        {"forced unknown name", AllFeatures, "../../bin/sh", both},
        {"forced empty name", AllFeatures, "", both},
    };
    for (const ChoiceCase& c : cases)
        EXPECT_EQ(names(runnableBuilds(c.features, c.forced)), c.expected) << c.name;
}

TEST(Launcher, BuildNamesAreOnlyTheKnownOnes) {
    EXPECT_TRUE(isEngineBuildName("x86-64"));
    EXPECT_TRUE(isEngineBuildName("x86-64-bmi2-avx2"));
    EXPECT_TRUE(isEngineBuildName("x86-64-bmi2-avx2-vnni"));
    EXPECT_FALSE(isEngineBuildName("x86-64/../../evil"));
    EXPECT_FALSE(isEngineBuildName("X86-64"));
    EXPECT_FALSE(isEngineBuildName(nullptr));
}

TEST(Launcher, EnginePathIsBesideTheLauncher) {
    const EngineBuild& portable = EngineBuilds.back();
    EXPECT_EQ(engineProgramPath("/usr/games/tarrowind", "../libexec/tarrowind", portable),
              "/usr/games/../libexec/tarrowind/tarrowind-x86-64");
    EXPECT_EQ(engineProgramPath("/opt/t/tarrowind", ".", portable), "/opt/t/./tarrowind-x86-64");
}

// The launcher's detection agrees with what this build of the tests itself needs: the test
// programs of the default build run only where the fast build runs.
TEST(Launcher, DetectsTheFeaturesThisBuildUses) {
    const uint32_t features = detectProcessorFeatures();
#if defined(USE_AVX2)
    const EngineBuild& fast = EngineBuilds[EngineBuilds.size() - 2];
    EXPECT_EQ(features & fast.features, fast.features);
    // The launcher and the network's layers read the same processor.
    EXPECT_EQ(bool(features & FeatureVnni),
              Eval::NNUE::ProcessorVnni != Eval::NNUE::VnniEncoding::None);
#endif
    EXPECT_EQ(runnableBuilds(features, nullptr).back(), &EngineBuilds.back());
}

} // namespace
