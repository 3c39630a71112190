/*
 * Checks how playing strength is reduced: settings become a level, and the level decides which of
 * the leading candidate moves is played. The tests set the level directly when they examine the
 * choice. As the choice is partly random, they repeat it and look at the moves collected.
 */
#include "search/skill.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

struct Candidate {
    Value score;
    std::vector<Move> pv;
};

const Move MoveA = makeMove(SqE2, SqE4), MoveB = makeMove(SqD2, SqD4), MoveC = makeMove(SqG1, SqF3),
           MoveD = makeMove(SqC2, SqC4);

TEST(SkillTest, LevelComesFromSkillLevelOrFromTheRating) {
    struct Case {
        StrengthSettings settings;
        // The requested level may be fractional, while the level used is a whole number on either
        // side of it: 6.564 becomes 6 or 7.
        double requested;
        int lowest, highest;
    };
    const Case cases[] = {
        {{20, false, 1350}, 20.0, 20, 20}, {{0, false, 2850}, 0.0, 0, 0},
        {{7, false, 1350}, 7.0, 7, 7},     {{20, true, 1350}, 0.0096, 0, 1},
        {{20, true, 2000}, 6.564, 6, 7},   {{20, true, 2850}, 18.457, 18, 19},
        {{6.5, false, 1350}, 6.5, 6, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.settings.skillLevel) + " " +
                     std::to_string(c.settings.limitStrength) + " " +
                     std::to_string(c.settings.elo));
        EXPECT_NEAR(Skill::requestedLevel(c.settings), c.requested, 0.001);
        Skill skill;
        skill.computeLevel(c.settings);
        EXPECT_GE(skill.level, c.lowest);
        EXPECT_LE(skill.level, c.highest);
        // Level 20 is full strength, so only the cases that cannot reach it count as weakened.
        EXPECT_EQ(skill.enabled(), c.highest < 20);
        EXPECT_TRUE(skill.timeToPick(skill.level + 1));
    }
}

TEST(SkillTest, EqualScoresGoToTheLastCandidate) {
    std::vector<Candidate> moves = {{40, {MoveA}}, {40, {MoveB}}, {40, {MoveC}}, {40, {MoveD}}};
    Skill skill;
    skill.level = 0;
    // The second argument limits the choice to the first three moves, so the fourth is not picked
    // although its score is equal.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(skill.pickBest(moves, 3), MoveC);
    EXPECT_EQ(skill.chosen, MoveC);
    EXPECT_EQ(skill.pickBest(moves, 1), MoveA) << "a single line is played as it is";
    EXPECT_EQ(skill.pickBest(moves, 9), MoveD) << "never beyond the list";
}

TEST(SkillTest, WeakerLevelsPlayWorseMovesSometimes) {
    // A move a queen behind is never chosen at level 19, and a slightly worse one is chosen
    // now and then at level 0.
    std::vector<Candidate> clear = {{0, {MoveA}}, {-1000, {MoveB}}};
    std::vector<Candidate> close = {{0, {MoveA}}, {-100, {MoveB}}};
    Skill strong, weak;
    strong.level = 19;
    weak.level = 0;
    std::set<Move> strongPicks, weakPicks;
    // With 300 draws, a weak level that never strays from the best move would be noticed.
    for (int i = 0; i < 300; ++i) {
        strongPicks.insert(strong.pickBest(clear, 2));
        weakPicks.insert(weak.pickBest(close, 2));
    }
    EXPECT_EQ(strongPicks, std::set<Move>{MoveA});
    EXPECT_EQ(weakPicks, (std::set<Move>{MoveA, MoveB}));
}

} // namespace
