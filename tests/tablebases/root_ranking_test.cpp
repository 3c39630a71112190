/*
 * Tests how root moves are ranked and scored from the tables, and what the ranking tells the
 * search about further probing. The rank helper sets the shared position, collects its legal moves
 * and has them ranked, which sorts the best to the front. The position stays at that root, so the
 * tests can then play a ranked move and probe the result independently. The outcome flags and
 * limits are read from globals in Tablebases, which the next call to rank overwrites.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "board/movegen.h"
#include "tablebase_fixture.h"
#include "tablebases/probe.h"
#include "tablebases/root_ranking.h"

namespace {

namespace fs = std::filesystem;

// The fields of a search's root move that the ranking reads and writes.
struct TestRootMove {
    // The first move of the line is the root move itself; rank() fills in just that one.
    std::vector<Move> pv;
    int32_t tbRank = 0;
    Value tbScore = ValueNone;
};

class RootRankingTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { initBoardOnce(); }
    void SetUp() override {
        // Tests change the settings, so each starts again from the defaults.
        settings = tablebaseSettings();
        loadTablebases(fixture("syzygy"));
    }
    void TearDown() override { loadTablebases("<empty>"); }

    TablebaseSettings settings;

    std::vector<TestRootMove> rank(const std::string& fen) {
        pos.set(fen, false, &st);
        std::vector<TestRootMove> rootMoves;
        for (Move m : MoveList<Legal>(pos)) rootMoves.push_back({{m}});
        rankRootMoves(pos, rootMoves, settings);
        EXPECT_EQ(pos.fen(), fen);
        return rootMoves;
    }
    // The result is from the view of the opponent, who is then to move: WdlLoss means that the
    // move wins. It refers to the root of the latest rank() call.
    WdlScore wdlAfter(Move m) {
        PositionState child;
        pos.doMove(m, child);
        ProbeStatus status;
        WdlScore w = probeWdl(pos, status);
        pos.undoMove(m);
        return w;
    }
    int dtzAfter(Move m) {
        PositionState child;
        pos.doMove(m, child);
        ProbeStatus status;
        int d = probeDtz(pos, status);
        pos.undoMove(m);
        return d;
    }
    // Keeps the first four fields and replaces the counters. Move number 80 is high enough for a
    // clock of up to 98 half-moves.
    static std::string withHalfmoveClock(const std::string& fen, int clock) {
        std::istringstream in(fen);
        std::string board, side, castling, ep;
        in >> board >> side >> castling >> ep;
        return board + " " + side + " " + castling + " " + ep + " " + std::to_string(clock) + " 80";
    }

    PositionState st;
    Position pos;
};

// With the fifty-move counter so high that only the fastest win stays within it, the
// first-ranked move must keep the win and bring the next zeroing move one ply closer.
TEST_F(RootRankingTest, WonRootsPutAProgressingWinFirst) {
    int checked = 0;
    for (const ProbedPosition& p : probedPositions()) {
        // Leaves out wins with DTZ 1, which zero the counter at once, and those too long for a
        // clock of at least 1.
        if (p.wdl != WdlWin || p.dtz < 2 || p.dtz > 99) continue;
        // Makes the win fit exactly: DTZ 30 gets clock 70, so the counter reaches 100 just as the
        // win zeroes it, and a slower move would come too late.
        std::string fen = withHalfmoveClock(p.fen, 100 - p.dtz);
        std::vector<TestRootMove> moves = rank(fen);
        ASSERT_TRUE(Tablebases::rootInTablebases) << fen;
        Move best = moves[0].pv[0];
        EXPECT_EQ(wdlAfter(best), WdlLoss) << fen;
        // After a capture or pawn move the distance counts towards a new goal and says nothing
        // about progress, so only quiet moves are compared.
        bool zeroing = pos.isCapture(best) || typeOf(pos.movedPiece(best)) == Pawn;
        if (!zeroing) {
            EXPECT_EQ(dtzAfter(best), -(p.dtz - 1)) << fen;
        }
        // DTZ plus clock is 100 for each of these roots, and from 100 on that sum is taken off the
        // full rank of 1000.
        EXPECT_EQ(moves[0].tbRank, 1000 - 100) << fen;
        EXPECT_EQ(Tablebases::probeLimit, 0) << "with DTZ the search does not probe";
        ++checked;
    }
    EXPECT_GT(checked, 100);
}

TEST_F(RootRankingTest, DrawnRootsNeverPutALosingMoveFirst) {
    int checked = 0;
    for (const ProbedPosition& p : probedPositions()) {
        if (p.wdl != WdlDraw) continue;
        std::vector<TestRootMove> moves = rank(p.fen);
        // A stalemate is a draw as well, but has no move to rank.
        if (moves.empty()) continue;
        ASSERT_TRUE(Tablebases::rootInTablebases) << p.fen;
        EXPECT_EQ(moves[0].tbRank, 0) << p.fen;
        EXPECT_EQ(moves[0].tbScore, 0) << p.fen;
        EXPECT_EQ(wdlAfter(moves[0].pv[0]), WdlDraw) << p.fen;
        // A drawn root has no winning move, so no rank may be positive.
        for (const TestRootMove& m : moves) EXPECT_LE(m.tbRank, 0) << p.fen;
        ++checked;
    }
    EXPECT_GT(checked, 200);
}

TEST_F(RootRankingTest, ScoresFollowTheFiftyMoveCounter) {
    // A win whose best move (never a zeroing one) has dtz 3: the counter decides its rank.
    struct Case {
        int clock;
        bool rule50;
        int32_t rank;
        // With DTZ 3, clock 96 gives 99 and full rank, 97 gives 100 and rank 900, and 98 gives 101
        // and rank 899. Only that last win is lost under the rule, so its score drops to 102; with
        // the rule off it keeps the full score.
        Value score;
    } cases[] = {
        {0, true, 1000, 31753}, {96, true, 1000, 31753}, {97, true, 900, 31753},
        {98, true, 899, 102},   {98, false, 899, 31753},
    };
    for (const Case& c : cases) {
        settings = tablebaseSettings(7, 1, c.rule50);
        for (const ProbedPosition& p : probedPositions()) {
            if (p.wdl != WdlWin || p.dtz != 3) continue;
            std::vector<TestRootMove> moves = rank(withHalfmoveClock(p.fen, c.clock));
            EXPECT_EQ(moves[0].tbRank, c.rank) << p.fen << " clock " << c.clock;
            EXPECT_EQ(moves[0].tbScore, c.score) << p.fen << " clock " << c.clock;
            // One matching position per case is enough, as rank and score depend only on DTZ,
            // clock and rule.
            break;
        }
    }
}

TEST_F(RootRankingTest, ProbeLimitsFollowTablesAndRoot) {
    settings = tablebaseSettings(7, 5);
    rank("8/8/8/3k4/8/8/8/R3K3 w - - 0 1");
    EXPECT_TRUE(Tablebases::rootInTablebases);
    EXPECT_EQ(Tablebases::probeLimit, 0) << "DTZ ranking ends probing in the search";

    std::vector<TestRootMove> moves = rank("8/8/8/8/8/8/2PPPK2/k7 w - - 0 1");
    EXPECT_FALSE(Tablebases::rootInTablebases) << "five pieces";
    EXPECT_EQ(Tablebases::probeLimit, 4) << "capped by the largest table";
    // The requested limit of 7 was cut to 4, and with that the depth condition of 5 falls away. In
    // the last part below, limit 3 needs no cut and the depth stays 5.
    EXPECT_EQ(Tablebases::probeDepth, 0);
    for (const TestRootMove& m : moves) EXPECT_EQ(m.tbRank, 0);

    moves = rank("4k3/8/8/8/8/8/8/R3K3 w Q - 0 1");
    EXPECT_FALSE(Tablebases::rootInTablebases) << "a castling right remains";
    for (const TestRootMove& m : moves) EXPECT_EQ(m.tbRank, 0);

    settings = tablebaseSettings(3, 5);
    // The four pieces fit the loaded tables but exceed the limit of 3, so the setting alone rules
    // out ranking.
    rank("8/8/8/3k4/8/8/3P4/R3K3 w - - 0 1");
    EXPECT_FALSE(Tablebases::rootInTablebases);
    EXPECT_EQ(Tablebases::probeLimit, 3);
    EXPECT_EQ(Tablebases::probeDepth, 5);
}

TEST_F(RootRankingTest, WdlOnlyTablesRankByOutcome) {
    char pattern[] = "/tmp/tarrowind-tb-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string dir = pattern;
    // Links only the WDL files, so DTZ probes fail and the ranking has to fall back on outcomes.
    for (const auto& entry : fs::directory_iterator(fixture("syzygy")))
        if (entry.path().extension() == ".rtbw")
            fs::create_symlink(entry.path(), dir + "/" + entry.path().filename().string());
    loadTablebases(dir);

    std::vector<TestRootMove> moves = rank("8/8/8/3k4/R7/8/8/4K3 w - - 0 1");
    ASSERT_TRUE(Tablebases::rootInTablebases);
    EXPECT_EQ(moves[0].tbRank, 1000);
    // Without distances a win gets the full rank and score whatever the clock says.
    EXPECT_EQ(moves[0].tbScore, 31753);
    EXPECT_EQ(moves.back().tbRank, 0) << "a rook that can be taken draws";
    EXPECT_EQ(Tablebases::probeLimit, 4) << "a won root keeps probing in the search";

    rank("8/8/8/3k4/8/8/8/N3K3 w - - 0 1");
    ASSERT_TRUE(Tablebases::rootInTablebases);
    EXPECT_EQ(Tablebases::probeLimit, 0) << "a drawn root does not";

    // Unloads before the links are deleted; TearDown does not know this directory.
    loadTablebases("<empty>");
    fs::remove_all(dir);
}

} // namespace
