/*
 * Checks how the clock is turned into an optimum and a maximum time for one move, and how time
 * used is measured. Each test fills in the limits and settings, calls init() and then reads the
 * results from the global Time object. In the mode that counts nodes as time, init() also rewrites
 * the limits and keeps a budget that lasts from move to move.
 */
#include "search/timeman.h"

#include <gtest/gtest.h>

namespace {

class TimeManagerTest : public ::testing::Test {
  protected:
    // Time is shared by all tests, and a node budget left by one would be taken for that of a game
    // in progress.
    void SetUp() override { Time.availableNodes = 0; }

    // The settings at the options' defaults.
    TimeSettings settings{10, 100, 0, false};
};

TEST_F(TimeManagerTest, BudgetsFollowTheClock) {
    struct Case {
        const char* name;
        int64_t time, increment;
        int movesToGo, ply;
        int64_t slowMover;
        bool ponder;
        int64_t optimum, maximum;
    };
    // The limit of 7990 fits 0.8 x 10000 - 10, with the overhead of 10 from the settings. The same
    // sum explains the negative maximum: 0.8 x 5 - 10 = -6. Pondering raises 932 by a quarter to
    // 1165.
    const Case cases[] = {
        {"sudden death at the start", 60000, 0, 0, 0, 100, false, 932, 3728},
        {"pondering stretches only the optimum", 60000, 0, 0, 0, 100, true, 1165, 3728},
        {"increment later in the game", 30000, 500, 0, 40, 100, false, 1940, 13580},
        {"last move before the control", 10000, 0, 1, 0, 100, false, 7976, 7990},
        {"fifty moves to go", 10000, 0, 50, 30, 100, false, 196, 1234},
        {"more than fifty counts as fifty", 10000, 0, 80, 30, 100, false, 196, 1234},
        {"slow mover halves the time", 60000, 0, 0, 0, 50, false, 466, 1864},
        {"clock below the overheads", 5, 0, 0, 0, 100, false, 0, -6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.slowMover = c.slowMover;
        settings.ponder = c.ponder;
        for (Color us : {White, Black}) {
            SearchLimits limits;
            limits.timeLeft[us] = c.time;
            limits.increment[us] = c.increment;
            // The opponent gets a very different clock, so reading the wrong side would change the
            // results.
            limits.timeLeft[~us] = 999999;
            limits.movesToGo = c.movesToGo;
            Time.init(limits, us, c.ply, settings);
            EXPECT_EQ(Time.optimum(), c.optimum);
            EXPECT_EQ(Time.maximum(), c.maximum);
        }
    }
}

TEST_F(TimeManagerTest, NodesAsTimeKeepsABudgetForTheGame) {
    settings.nodesTime = 1000;
    SearchLimits limits;
    limits.timeLeft[White] = 60000;
    limits.increment[White] = 20;
    limits.startTime = monotonicMilliseconds() - 5000;
    Time.init(limits, White, 0, settings);
    // At 1000 nodes per millisecond, 60000 ms become 60000000 nodes and the increment of 20
    // becomes 20000.
    EXPECT_EQ(Time.availableNodes, 60000000);
    EXPECT_EQ(limits.timeLeft[White], 60000000);
    EXPECT_EQ(limits.increment[White], 20000);
    EXPECT_EQ(limits.nodesPerMs, 1000);
    // The node count passed in comes back unchanged, although the search started 5000 ms ago.
    EXPECT_EQ(Time.elapsed(12345), 12345);

    // The next move plans with what is left of the budget, not with the clock.
    Time.availableNodes -= 2000000;
    SearchLimits next;
    next.timeLeft[White] = 59000;
    Time.init(next, White, 2, settings);
    // The clock alone would give 59000000, so this value shows that the stored budget is used.
    EXPECT_EQ(next.timeLeft[White], 58000000);
    EXPECT_EQ(Time.availableNodes, 58000000);
}

TEST_F(TimeManagerTest, ElapsedCountsMillisecondsSinceGo) {
    SearchLimits limits;
    limits.timeLeft[White] = 1000;
    limits.startTime = monotonicMilliseconds() - 250;
    Time.init(limits, White, 0, settings);
    // Without nodes as time the argument is ignored. The upper bound is wide because a busy
    // machine may delay the call.
    EXPECT_GE(Time.elapsed(777), 250);
    EXPECT_LT(Time.elapsed(777), 250 + 60000);
}

} // namespace
