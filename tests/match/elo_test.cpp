#include <cmath>
#include <gtest/gtest.h>

#include "elo.h"

namespace {

TEST(EloFromScore, MatchesTheLogisticCurve) {
    EXPECT_DOUBLE_EQ(eloFromScore(0.5), 0.0);
    // 3:1 odds are 400 * log10(3) = 190.85 Elo.
    EXPECT_NEAR(eloFromScore(0.75), 190.848, 1e-3);
    EXPECT_NEAR(eloFromScore(0.25), -190.848, 1e-3);
    EXPECT_TRUE(std::isinf(eloFromScore(1.0)));
    EXPECT_TRUE(std::isinf(eloFromScore(0.0)));
}

struct EloCase {
    const char* name;
    MatchTally tally;
    double elo, margin;
};

// Hand-computed: the margin is half the Elo width of mean +/- 1.96 standard errors of the
// per-pair score (0, 0.25, ..., 1).
const EloCase Cases[] = {
    // 10 pairs, every pair drawn 1-1: score 0.5, no variance, no margin.
    {"all pairs even", {5, 10, 5, {0, 0, 10, 0, 0}}, 0.0, 0.0},
    // 4 pairs: two won 2-0, two even 1-1 (W4 D4 L0 over 8 games): score 0.75.
    // pair scores 1, 1, .5, .5: mean .75, variance .0625, se = .125, 1.96 se = .24499;
    // high .99500 -> 400 log10(.99500/.00500) = 919.38; low .50500 -> 3.48;
    // margin (919.38 - 3.48) / 2 = 457.95.
    {"two wins two even", {4, 4, 0, {0, 0, 2, 0, 2}}, 190.848, 457.95},
    // 8 pairs: 3 of 1.5 points, 2 of 1, 3 of 0.5 (W6 D4 L6 over 16 games): score 0.5.
    // pair scores .75 x3, .5 x2, .25 x3: variance 3*(.0625)*2/8 = .046875, se = .07655,
    // 1.96 se = .15003: elo(.65003) = 107.56 = -elo(.34997); margin 107.56.
    {"symmetric spread", {6, 4, 6, {0, 3, 2, 3, 0}}, 0.0, 107.56},
};

class EloEstimateTest : public ::testing::TestWithParam<EloCase> {};

TEST_P(EloEstimateTest, GivesTheHandComputedFigures) {
    const EloCase& c = GetParam();
    EloEstimate e = estimateElo(c.tally);
    EXPECT_NEAR(e.elo, c.elo, 0.01);
    EXPECT_NEAR(e.margin, c.margin, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Cases, EloEstimateTest, ::testing::ValuesIn(Cases), [](const auto& p) {
    std::string n = p.param.name;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

TEST(EloEstimate, HasNoBoundWithFewerThanTwoPairs) {
    MatchTally t{1, 1, 0, {0, 0, 0, 1, 0}};
    EXPECT_TRUE(std::isinf(estimateElo(t).margin));
}

} // namespace
