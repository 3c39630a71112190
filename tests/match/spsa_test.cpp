// The SPSA arithmetic on a simulated match whose strength is a known function of the
// parameters, and the state file: its round trip, and the refusal of damaged or foreign text.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "spsa.h"

namespace {

namespace fs = std::filesystem;

SpsaSettings twoParameters(int iterations, double start0, double start1) {
    SpsaSettings s;
    s.engine = "/usr/games/tarrowind";
    s.options = {{"Hash", "16"}, {"Move Overhead", "20"}};
    s.limit = "tc 5+0.05";
    s.openings = "/tmp/balanced.epd";
    s.pairs = 8;
    s.iterations = iterations;
    s.stabilityA = 0.1 * iterations;
    s.seed = 42;
    // A learning rate five times the usual one, so that a short run gets far.
    s.params = {{"FutilityMarginPerDepth", 100, 400, start0, 15, 0.01},
                {"Skill Level", 0, 100, start1, 5, 0.01}};
    return s;
}

// A match between the two sides whose expected score follows their distance from the optimum
// (an Elo loss quadratic in the distance), played game by game with a seeded generator.
double playPairs(const SpsaPerturbation& p, const std::vector<double>& optimum,
                 const std::vector<double>& eloPerUnitSquared, int pairs, std::mt19937_64& rng) {
    auto elo = [&](const std::vector<double>& x) {
        double e = 0;
        for (size_t i = 0; i < x.size(); ++i)
            e -= eloPerUnitSquared[i] * (x[i] - optimum[i]) * (x[i] - optimum[i]);
        return e;
    };
    const double expected = 1 / (1 + std::pow(10.0, -(elo(p.plus) - elo(p.minus)) / 400));
    // Half the games drawn, the rest decided with the expected score's odds.
    std::uniform_real_distribution<double> u(0, 1);
    double difference = 0;
    for (int g = 0; g < 2 * pairs; ++g) {
        if (u(rng) < 0.5) continue;
        difference += u(rng) < expected ? 1 : -1;
    }
    return difference;
}

TEST(Spsa, GainsEndAtTheirEndValues) {
    const SpsaParam p{"x", 0, 100, 50, 4, 0.002};
    for (int n : {100, 5000}) {
        const double stabilityA = 0.1 * n;
        const SpsaGains g = spsaGains(p, n, stabilityA);
        EXPECT_NEAR(spsaPerturbation(g, n), p.cEnd, 1e-9);
        EXPECT_NEAR(spsaStepSize(g, stabilityA, n) / spsaPerturbation(g, n), p.rEnd * p.cEnd,
                    1e-12);
        // Earlier iterations perturb and step more.
        EXPECT_GT(spsaPerturbation(g, 1), spsaPerturbation(g, n));
        EXPECT_GT(spsaStepSize(g, stabilityA, 1), spsaStepSize(g, stabilityA, n));
    }
}

TEST(Spsa, PerturbationIsSymmetricAndClampedToTheRange) {
    SpsaState state = SpsaState::start(twoParameters(50, 100, 60));
    int positive = 0;
    for (int i = 0; i < 40; ++i) {
        const SpsaPerturbation p = spsaPerturb(state);
        EXPECT_EQ(p.k, i + 1);
        positive += p.delta[0] > 0;
        // At its minimum the first parameter is perturbed upward only.
        EXPECT_DOUBLE_EQ(std::min(p.plus[0], p.minus[0]), 100);
        EXPECT_NEAR(std::abs(p.plus[1] - p.minus[1]) / 2,
                    spsaPerturbation(spsaGains(state.settings.params[1], 50, 5), p.k), 1e-9);
        EXPECT_NEAR(p.plus[1] + p.minus[1], 2 * state.theta[1], 1e-9);
        spsaUpdate(state, p, 0);
    }
    EXPECT_GT(positive, 5);
    EXPECT_LT(positive, 35);
    EXPECT_EQ(state.k, 40);
}

TEST(Spsa, OptionValuesAreRoundedIntoTheRange) {
    const SpsaParam p{"x", 10, 20, 15, 1, 0.002};
    EXPECT_EQ(optionValue(p, 12.5), 13);
    EXPECT_EQ(optionValue(p, 12.49), 12);
    EXPECT_EQ(optionValue(p, 9.2), 10);
    EXPECT_EQ(optionValue(p, 25), 20);
}

struct NoisyCase {
    const char* name;
    double start0, start1;
    double optimum0, optimum1;
    // Where the run must end: within this of the optimum (or of the bound that stops it).
    double target0, target1, tolerance;
};

class SpsaNoisy : public ::testing::TestWithParam<NoisyCase> {};

TEST_P(SpsaNoisy, MovesTowardTheOptimum) {
    const NoisyCase& c = GetParam();
    const int iterations = 600;
    SpsaState state = SpsaState::start(twoParameters(iterations, c.start0, c.start1));
    // About 4 Elo lost 15 units (one cEnd) away from the first optimum, 5 units from the second.
    const std::vector<double> optimum = {c.optimum0, c.optimum1};
    const std::vector<double> weight = {4.0 / 225, 4.0 / 25};
    std::mt19937_64 games(7);
    while (!state.finished()) {
        const SpsaPerturbation p = spsaPerturb(state);
        spsaUpdate(state, p, playPairs(p, optimum, weight, state.settings.pairs, games));
        for (size_t i = 0; i < 2; ++i) {
            ASSERT_GE(state.theta[i], state.settings.params[i].minValue);
            ASSERT_LE(state.theta[i], state.settings.params[i].maxValue);
        }
    }
    EXPECT_NEAR(state.theta[0], c.target0, c.tolerance * 15);
    EXPECT_NEAR(state.theta[1], c.target1, c.tolerance * 5);
    EXPECT_LT(std::abs(state.theta[0] - c.target0), std::abs(c.start0 - c.target0) / 2);
}

INSTANTIATE_TEST_SUITE_P(
    Functions, SpsaNoisy,
    ::testing::Values(NoisyCase{"InsideTheRange", 150, 20, 260, 70, 260, 70, 2.5},
                      NoisyCase{"BeyondTheMaximum", 300, 80, 480, 140, 400, 100, 1.5}),
    [](const ::testing::TestParamInfo<NoisyCase>& c) { return std::string(c.param.name); });

// A state some way into a run, with values that need every digit.
SpsaState midRun() {
    SpsaState state = SpsaState::start(twoParameters(100, 234, 37.25));
    for (int i = 0; i < 7; ++i) spsaUpdate(state, spsaPerturb(state), i % 3 - 1.0 / 3);
    state.wins = 20;
    state.draws = 70;
    state.losses = 22;
    state.pairs = {1, 12, 30, 11, 2};
    return state;
}

TEST(SpsaState, RoundTripResumesExactly) {
    const SpsaState original = midRun();
    const std::string text = spsaStateText(original);
    SpsaState read;
    std::string error;
    ASSERT_TRUE(parseSpsaState(text, read, error)) << error;
    EXPECT_EQ(spsaStateText(read), text);
    EXPECT_EQ(read.settings.options[1].first, "Move Overhead");
    EXPECT_EQ(read.settings.params[1].name, "Skill Level");
    EXPECT_EQ(read.theta, original.theta);
    // The resumed run draws the same signs as the one that went on.
    SpsaState goOn = original;
    for (int i = 0; i < 5; ++i) {
        const SpsaPerturbation a = spsaPerturb(goOn), b = spsaPerturb(read);
        EXPECT_EQ(a.delta, b.delta);
        spsaUpdate(goOn, a, 3);
        spsaUpdate(read, b, 3);
    }
    EXPECT_EQ(read.theta, goOn.theta);
}

// The text with its checksum line made right again, to reach the checks behind it.
std::string resealed(const std::string& text) {
    return spsaSealed(text.substr(0, text.rfind("checksum ")));
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(SpsaState, DamagedTextIsRefused) {
    const std::string good = spsaStateText(midRun());
    const size_t theta = good.find("theta "), lastTheta = good.rfind("theta ");
    struct Case {
        const char* name;
        std::string text;
        const char* reason;
    };
    const Case cases[] = {
        {"Empty", "", "not a tarrowind-tune state file"},
        {"OtherFormat", replaced(good, "state 1", "state 9"), "not a tarrowind-tune state file"},
        {"CutInTheMiddle", good.substr(0, theta + 10), "truncated"},
        {"CutInTheChecksum", good.substr(0, good.size() - 5), "truncated"},
        {"LastLineUnended", good.substr(0, good.size() - 1), "truncated"},
        {"DigitChanged", replaced(good, "games 20 70 22", "games 20 70 23"), "damaged"},
        {"ChecksumChanged", replaced(good, "checksum ", "checksum 0"), "damaged"},
        {"ThetaMissing",
         resealed(replaced(good, good.substr(lastTheta, good.find('\n', lastTheta) + 1 - lastTheta),
                           "")),
         "incomplete"},
        {"ThetaOfAnotherParameter",
         resealed(replaced(good, " FutilityMarginPerDepth\nt", " Tempo\nt")), "unreadable"},
        {"UnknownLine", resealed(replaced(good, "k 7\n", "k 7\nbogus 1\n")), "unreadable"},
        {"BadNumber", resealed(replaced(good, "pairs 8\n", "pairs eight\n")), "unreadable"},
    };
    for (const Case& c : cases) {
        SpsaState s;
        std::string error;
        EXPECT_FALSE(parseSpsaState(c.text, s, error)) << c.name;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    }
}

TEST(SpsaState, SaveReplacesTheFileWhole) {
    std::string pattern = (fs::temp_directory_path() / "tarrowind-spsa-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(pattern.data()));
    const fs::path path = fs::path(pattern) / "run.state";
    SpsaState state = midRun();
    std::string error;
    ASSERT_TRUE(saveSpsaState(path.string(), state, error)) << error;
    state.k += 1;
    ASSERT_TRUE(saveSpsaState(path.string(), state, error)) << error;
    SpsaState read;
    ASSERT_TRUE(loadSpsaState(path.string(), read, error)) << error;
    EXPECT_EQ(read.k, state.k);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(pattern), fs::directory_iterator()), 1);
    // A folder that cannot be written keeps the old file.
    fs::permissions(pattern, fs::perms::owner_read | fs::perms::owner_exec);
    if (::access(pattern.c_str(), W_OK) != 0) {
        state.k += 1;
        EXPECT_FALSE(saveSpsaState(path.string(), state, error));
        ASSERT_TRUE(loadSpsaState(path.string(), read, error)) << error;
        EXPECT_EQ(read.k, state.k - 1);
    }
    fs::permissions(pattern, fs::perms::owner_all);
    fs::remove_all(pattern);
}

} // namespace
