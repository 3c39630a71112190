// The thread pool in the engine's own process: the best-thread vote, the reset of the search
// state and the root move list of a search start.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/position.h"
#include "protocol/engine_options.h"
#include "protocol/subsystems.h"
#include "protocol/tables.h"
#include "search/search.h"
#include "search/thread.h"
#include "search/transposition.h"
#include "util/options.h"

namespace {

// A pool of three threads over tables and options as at start-up.
class Pool : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static bool ready = false;
        if (!ready) {
            registerEngineOptions(Options, OptionHandlers{});
            initTables();
            ready = true;
        }
        Threads.set(3, 1);
    }
    static void TearDownTestSuite() { Threads.set(0, 0); }

    // Gives thread i a finished search with the move, score and depth.
    static void result(size_t i, Move m, Value score, Depth depth) {
        Thread* th = Threads[i];
        th->rootMoves.assign(1, RootMove(m));
        th->rootMoves[0].score = score;
        th->completedDepth = depth;
    }
};

constexpr Move E2E4 = makeMove(SqE2, SqE4);
constexpr Move D2D4 = makeMove(SqD2, SqD4);
constexpr Move G1F3 = makeMove(SqG1, SqF3);

TEST_F(Pool, BestThreadVoteWeighsScoreAndDepth) {
    struct Case {
        const char* name;
        Move moves[3];
        Value scores[3];
        Depth depths[3];
        size_t expected;
    };
    const Case cases[] = {
        // Every move gets (0 + 14) x 10 votes: the tie keeps the main thread.
        {"tie keeps the main thread", {E2E4, D2D4, G1F3}, {20, 20, 20}, {10, 10, 10}, 0},
        // Two helpers agree on d2d4 and outvote the main thread once the second has voted.
        {"agreement wins", {E2E4, D2D4, D2D4}, {20, 20, 20}, {10, 10, 10}, 2},
        // A deeper search counts for more.
        {"depth counts", {E2E4, D2D4, G1F3}, {20, 20, 20}, {10, 10, 14}, 2},
        // A mate score wins whatever the votes.
        {"mate wins", {E2E4, E2E4, D2D4}, {20, 20, ValueMate - 5}, {10, 10, 3}, 2},
        // Between mates the shortest one is chosen.
        {"shortest mate",
         {E2E4, D2D4, G1F3},
         {ValueMate - 7, ValueMate - 3, ValueMate - 5},
         {10, 10, 10},
         1},
        // When every thread is mated the longest defence is chosen.
        {"longest defence",
         {E2E4, D2D4, G1F3},
         {-ValueMate + 4, -ValueMate + 8, -ValueMate + 6},
         {10, 10, 10},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t i = 0; i < 3; ++i) result(i, c.moves[i], c.scores[i], c.depths[i]);
        EXPECT_EQ(Threads.bestThread(), Threads[c.expected]);
    }
}

TEST_F(Pool, ClearSearchStateForgetsEverything) {
    Thread* th = Threads[1];
    th->quietStats[White][100].update(500);
    th->counterMoves[WhiteKnight][SqF3] = E2E4;
    Threads.main()->bestPreviousScore = 77;
    bool found = false;
    TT.probe(0x1234567890ULL, found)->save(0x1234567890ULL, 10, false, BoundExact, 5, E2E4, 3);
    TT.probe(0x1234567890ULL, found);
    ASSERT_TRUE(found);

    Threads.clearSearchState("<empty>");

    EXPECT_EQ(int(th->quietStats[White][100]), 0);
    EXPECT_EQ(th->counterMoves[WhiteKnight][SqF3], MoveNone);
    EXPECT_EQ(int(th->followUpStats[1][0][NoPiece][SqA1][WhitePawn][SqA1]), -1);
    EXPECT_EQ(Threads.main()->bestPreviousScore, ValueInfinite);
    TT.probe(0x1234567890ULL, found);
    EXPECT_FALSE(found);
}

TEST_F(Pool, SearchMovesKeepGenerationOrder) {
    StateListPtr states(new StateList(1));
    Position pos;
    pos.set("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false, &states->back(),
            Threads.main());
    SearchLimits limits;
    limits.depth = 2;
    limits.searchMoves = {E2E4, D2D4};
    Threads.startThinking(pos, states, limits, searchSettings(), false);
    Threads.waitForSearchFinished();
    for (Thread* th : Threads) {
        ASSERT_EQ(th->rootMoves.size(), 2u);
        for (const RootMove& rm : th->rootMoves) EXPECT_TRUE(rm.pv[0] == E2E4 || rm.pv[0] == D2D4);
    }
    EXPECT_EQ(Threads.main()->completedDepth, 2);
}

TEST(SearchFormulas, BonusAndReductionTables) {
    EXPECT_EQ(statBonus(1), 31);
    EXPECT_EQ(statBonus(14), 4204);
    EXPECT_EQ(statBonus(15), 66);

    // With one thread the reduction table holds 16 at 2 and 50 at 10.
    initReductions(1);
    EXPECT_EQ(reduction(true, 2, 2), (16 * 16 + 503) / 1024);
    EXPECT_EQ(reduction(true, 10, 10), (50 * 50 + 503) / 1024);
    // Not improving adds one ply once the product passes 915.
    EXPECT_EQ(reduction(false, 10, 10), reduction(true, 10, 10) + 1);
    EXPECT_EQ(reduction(false, 2, 2), reduction(true, 2, 2));
    initReductions(8);
    EXPECT_EQ(reduction(true, 10, 10), (60 * 60 + 503) / 1024);
}

} // namespace
