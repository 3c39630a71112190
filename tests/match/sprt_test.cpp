// The sequential test's arithmetic: its bounds, the log-likelihood ratio of given pair counts,
// and its error rates on simulated matches.

#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <iostream>
#include <random>

#include "elo.h"
#include "sprt.h"

namespace {

using Pairs = std::array<int64_t, 5>;

// The ratio computed from its definition by a different route than the runner's: for each
// hypothesis, the most likely pair distribution with that expected score has the
// log-likelihood (relative to the observed frequencies p) -max over lambda of
// sum p_k log(1 + lambda (k/4 - s)), found here by golden-section search on that concave
// function. Empty classes hold 0.001 of a pair, as in the runner.
double referenceLlr(const Pairs& pairs, double elo0, double elo1) {
    std::array<double, 5> p{};
    double n = 0;
    for (int k = 0; k < 5; ++k) n += p[k] = pairs[k] ? double(pairs[k]) : 1e-3;
    for (double& x : p) x /= n;
    auto best = [&](double s) {
        auto f = [&](double lambda) {
            double sum = 0;
            for (int k = 0; k < 5; ++k) sum += p[k] * std::log(1 + lambda * (k / 4.0 - s));
            return sum;
        };
        double lo = -(1 - 1e-12) / (1 - s), hi = (1 - 1e-12) / s;
        const double r = (std::sqrt(5.0) - 1) / 2;
        for (int i = 0; i < 200; ++i) {
            double a = hi - r * (hi - lo), b = lo + r * (hi - lo);
            (f(a) < f(b) ? lo : hi) = f(a) < f(b) ? a : b;
        }
        return f((lo + hi) / 2);
    };
    return n * (best(scoreFromElo(elo0)) - best(scoreFromElo(elo1)));
}

TEST(SprtBounds, FollowTheErrorRates) {
    SprtConfig c;
    EXPECT_NEAR(c.lowerBound(), std::log(0.05 / 0.95), 1e-12); // -2.944
    EXPECT_NEAR(c.upperBound(), std::log(0.95 / 0.05), 1e-12);
    c.alpha = 0.1;
    c.beta = 0.02;
    EXPECT_NEAR(c.lowerBound(), std::log(0.02 / 0.9), 1e-12);
    EXPECT_NEAR(c.upperBound(), std::log(0.98 / 0.1), 1e-12);
    EXPECT_EQ(sprtDecide(c.upperBound(), c), SprtDecision::AcceptH1);
    EXPECT_EQ(sprtDecide(c.upperBound() - 1e-9, c), SprtDecision::None);
    EXPECT_EQ(sprtDecide(c.lowerBound(), c), SprtDecision::AcceptH0);
    EXPECT_EQ(sprtDecide(c.lowerBound() + 1e-9, c), SprtDecision::None);
}

struct LlrCase {
    const char* name;
    Pairs pairs; // pairs scoring 0, 0.5, 1, 1.5 and 2 points for the first engine
    double elo0, elo1;
    double llr; // computed offline from the same definition, to 6 decimals
};

const LlrCase LlrCases[] = {
    // The mean is exactly H0's score: the ratio leans to H0, by little.
    {"symmetric_at_h0", {10, 20, 40, 20, 10}, 0, 5, -0.034507},
    {"leaning_to_h1", {5, 20, 40, 25, 10}, 0, 5, 0.374955},
    {"small_sample", {1, 2, 3, 4, 5}, 0, 5, 0.141340},
    // Every pair won: both hypotheses need almost half their mass on lost pairs, so the
    // ratio grows by only about log(s1 / s0) per pair.
    {"only_wins", {0, 0, 0, 0, 20}, 0, 5, 0.285781},
    {"many_pairs", {3, 150, 600, 180, 7}, -5, 5, 5.564589},
    {"negative_hypotheses", {40, 200, 420, 160, 30}, -10, 0, -2.720298},
    {"gaps", {2, 0, 7, 0, 1}, 0, 20, -0.240211},
};

class SprtLlrTest : public ::testing::TestWithParam<LlrCase> {};

TEST_P(SprtLlrTest, MatchesTheValueComputedFromTheDefinition) {
    const LlrCase& c = GetParam();
    EXPECT_NEAR(referenceLlr(c.pairs, c.elo0, c.elo1), c.llr, 1e-6);
    EXPECT_NEAR(sprtLlr(c.pairs, c.elo0, c.elo1), c.llr, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Cases, SprtLlrTest, ::testing::ValuesIn(LlrCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(SprtLlr, IsZeroWithoutPairsAndMirrorsWithTheColours) {
    EXPECT_EQ(sprtLlr({0, 0, 0, 0, 0}, 0, 5), 0.0);
    // Seen from the second engine the counts reverse and the hypotheses negate, H0 and H1
    // changing places: the ratio changes sign.
    std::mt19937_64 rng(3);
    for (int i = 0; i < 20; ++i) {
        Pairs p, q;
        for (int k = 0; k < 5; ++k) p[k] = int64_t(rng() % 300);
        for (int k = 0; k < 5; ++k) q[k] = p[4 - k];
        EXPECT_NEAR(sprtLlr(p, -3, 7), -sprtLlr(q, -7, 3), 1e-6);
        EXPECT_NEAR(sprtLlr(p, -3, 7), referenceLlr(p, -3, 7), 1e-6);
    }
}

// Pair distributions of a given expected score: a typical shape (many even pairs) tilted
// exponentially until its mean per game is `score`.
std::array<double, 5> pairDistribution(double score) {
    const std::array<double, 5> shape = {0.04, 0.2, 0.52, 0.2, 0.04};
    std::array<double, 5> q{};
    double lo = -50, hi = 50;
    for (int i = 0; i < 200; ++i) {
        double t = (lo + hi) / 2, sum = 0, mean = 0;
        for (int k = 0; k < 5; ++k) sum += q[k] = shape[k] * std::exp(t * k / 4.0);
        for (int k = 0; k < 5; ++k) mean += q[k] / sum * k / 4.0;
        (mean < score ? lo : hi) = t;
    }
    double sum = 0;
    for (double x : q) sum += x;
    for (double& x : q) x /= sum;
    return q;
}

// Runs `runs` tests on pairs drawn for a true difference of `trueElo`, each until it decides;
// returns the fraction that accepted H1.
double acceptedH1(const SprtConfig& config, double trueElo, int runs, uint64_t seed) {
    const std::array<double, 5> q = pairDistribution(scoreFromElo(trueElo));
    std::discrete_distribution<int> draw(q.begin(), q.end());
    std::mt19937_64 rng(seed);
    int h1 = 0;
    for (int run = 0; run < runs; ++run) {
        Pairs pairs{};
        SprtDecision decision = SprtDecision::None;
        while (decision == SprtDecision::None) {
            ++pairs[size_t(draw(rng))];
            decision = sprtDecide(sprtLlr(pairs, config.elo0, config.elo1), config);
        }
        h1 += decision == SprtDecision::AcceptH1;
    }
    return double(h1) / runs;
}

// At the hypotheses themselves the wrong answer comes at most about as often as promised, and
// not far less often: a ratio scaled too small would make the test slow and timid, one scaled
// too large would err more. Unequal rates show that the bounds are not swapped.
TEST(SprtSimulation, ErrsAtTheRatesItPromises) {
    SprtConfig config;
    config.elo0 = 0;
    config.elo1 = 20;
    config.alpha = 0.1;
    config.beta = 0.03;
    const int runs = 1000;
    const double falseH1 = acceptedH1(config, config.elo0, runs, 11);
    const double falseH0 = 1 - acceptedH1(config, config.elo1, runs, 12);
    EXPECT_LT(falseH1, config.alpha + 3 * std::sqrt(config.alpha * (1 - config.alpha) / runs));
    EXPECT_GT(falseH1, config.alpha / 3);
    EXPECT_LT(falseH0, config.beta + 3 * std::sqrt(config.beta * (1 - config.beta) / runs));
    EXPECT_GT(falseH0, config.beta / 3);
    std::cout << "false H1 " << falseH1 << ", false H0 " << falseH0 << "\n";
}

} // namespace
