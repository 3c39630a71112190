/*
 * Checks that feature sums carried from one position record to the next equal sums computed
 * afresh, and that updateAccumulator picks the expected one of these two ways. A test sets a
 * position up in states[0], plays moves into later records, updates the top record and compares it
 * with refreshed(). Equal values alone do not tell which way was taken, so markAsComputedBase
 * plants a base that is off by one and builtOnMark looks for that offset after the move.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "board/bitboard.h"
#include "board/movegen.h"
#include "board/position.h"
#include "board/psqt.h"
#include "nnue/accumulator.h"
#include "nnue/evaluate.h"
#include "nnue/features.h"
#include "nnue/layers.h"
#include "nnue/network.h"
#include "protocol/tables.h"
#include "test_network.h"

using namespace Eval::NNUE;

namespace {

struct alignas(64) Values {
    int16_t v[TransformedSize];
};

// Computes into a buffer of its own, so the values held in the position's record stay as they are
// for the comparison.
Values refreshed(const Position& pos, Color c) {
    Values out;
    refreshValues(pos, c, out.v);
    return out;
}

// Looks at the top record only, so updateAccumulator must have run for this colour first.
bool equalsRefresh(const Position& pos, Color c) {
    Values fresh = refreshed(pos, c);
    return std::memcmp(fresh.v, pos.state()->accumulator.values[c], sizeof(fresh.v)) == 0;
}

// AllPieces as `promotion` accepts a move of whatever kind. The four promotions of a pawn share
// both squares, so a test that needs a certain one must name the piece.
Move findMove(const Position& pos, Square from, Square to, PieceType promotion = AllPieces) {
    for (const ScoredMove& m : MoveList<Legal>(pos))
        if (fromSquare(m) == from && toSquare(m) == to &&
            (promotion == AllPieces || (moveKind(m) == Promotion && promotionType(m) == promotion)))
            return m;
    ADD_FAILURE() << "no move " << squareText(from) << squareText(to);
    return MoveNone;
}

// Marks a computed record's values so that an update built on them shows it: every lane of an
// incremental result is then one above the refresh, while a refresh ignores the mark.
void markAsComputedBase(PositionState* st, Color c, const Values& truth) {
    // The sum is formed as int and then narrowed, so 32767 becomes -32768. builtOnMark narrows the
    // same way, which keeps the two in step where values wrap.
    for (int j = 0; j < TransformedSize; ++j)
        st->accumulator.values[c][j] = int16_t(truth.v[j] + 1);
    st->accumulator.status[c] = AccumulatorStatus::Computed;
}

// An incremental update adds and subtracts the same rows whatever its base, so the offset
// survives: a true 100 marked as 101 and changed by 7 gives 108, against 107 from a refresh.
bool builtOnMark(const Position& pos, Color c) {
    Values fresh = refreshed(pos, c);
    for (int j = 0; j < TransformedSize; ++j)
        if (pos.state()->accumulator.values[c][j] != int16_t(fresh.v[j] + 1)) return false;
    return true;
}

class Accumulators : public ::testing::Test {
  protected:
    // Runs once for the whole suite. The seed and weight range given to randomNetwork are repeated
    // in NetworkValueComesFromTheSideToMovesView, so the two places must change together.
    static void SetUpTestSuite() {
        initTables();
        // First-layer weights across the whole 16-bit range, so that sums wrap.
        ASSERT_TRUE(NnueTest::loadImage(NnueTest::randomNetwork(4242, 32767)));
        nnueEnabled = true;
    }

    // Sized once and not grown, because the position keeps working with the records handed to set
    // and doMove, and a reallocation would move them.
    std::vector<PositionState> states = std::vector<PositionState>(4096);
};

} // namespace

TEST_F(Accumulators, FeatureIndicesTurnTheBoardForBlack) {
    // The same chess situation with colours exchanged gives the same indices.
    EXPECT_EQ(featureIndex(White, SqE1, WhiteKnight, SqF3),
              featureIndex(Black, SqD8, BlackKnight, SqC6));
    // Black's view turns the board by 180 degrees, files included: with A1 as 0, square s becomes
    // 63 - s, so G1 (6) pairs with B8 (57) and H7 (55) with A2 (8).
    EXPECT_EQ(featureIndex(White, SqG1, BlackPawn, SqH7),
              featureIndex(Black, SqB8, WhitePawn, SqA2));
    EXPECT_EQ(featureIndex(White, SqA1, WhitePawn, SqA2), 1 + 8);
    EXPECT_EQ(featureIndex(White, SqA1, BlackQueen, SqA2), 577 + 8);
}

// Every position reached by random play (captures, promotions, castling, en passant, null
// moves and take-backs, evaluated at some plies only) has exactly the values of a refresh.
TEST_F(Accumulators, IncrementalValuesEqualARefreshAlongRandomGames) {
    struct Start {
        const char* fen;
        bool chess960;
    } starts[] = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false},
        {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", false},
        {"r2q1rk1/pP1p2pp/Q4n2/bbp1p3/Np6/1B3NBn/pPPP1PPP/R3K2R b KQ - 0 1", false},
        {"n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1", false},
        {"rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3", false},
        {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", false},
        {"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", true},
    };
    const int steps = std::getenv("TARROWIND_SANITIZED") ? 300 : 1500;
    std::mt19937_64 rng(99);
    int checked = 0;
    for (const Start& start : starts) {
        Position pos;
        pos.set(start.fen, start.chess960, &states[0]);
        std::vector<Move> line;
        for (int step = 0; step < steps; ++step) {
            MoveList<Legal> moves(pos);
            uint64_t r = rng() % 100;
            // A take-back needs a move to undo, and is forced when no legal move exists or the
            // records run out. Playing on only while line.size() + 2 is below 4096 keeps the index
            // line.size() + 1 inside the vector.
            if ((r < 12 || moves.size() == 0 || line.size() + 2 >= states.size()) &&
                !line.empty()) {
                Move m = line.back();
                line.pop_back();
                m == MoveNull ? pos.undoNullMove() : pos.undoMove(m);
            } else if (r < 18 && !pos.checkers()) {
                // Records are used again after take-backs and by the next start, so values left
                // from an earlier line must not pass as those of the new position.
                pos.doNullMove(states[line.size() + 1]);
                line.push_back(MoveNull);
            } else if (moves.size() > 0) {
                // Captures and promotions more often than chance would play them.
                Move m = moves.begin()[rng() % moves.size()];
                // Each capture or promotion replaces the choice with a chance of one in three, and
                // the last to do so is played. With three candidates, one of them wins in at least
                // 19 of 27 cases.
                for (const ScoredMove& candidate : moves)
                    if (pos.isCaptureOrPromotion(candidate) && rng() % 3 == 0) m = candidate;
                pos.doMove(m, states[line.size() + 1]);
                line.push_back(m);
            }
            // Updating at about a third of the steps leaves gaps, so later updates meet runs of
            // records without computed values.
            if (rng() % 3 == 0) {
                for (Color c : {White, Black}) {
                    updateAccumulator(pos, c);
                    ASSERT_EQ(pos.state()->accumulator.status[c], AccumulatorStatus::Computed);
                    ASSERT_TRUE(equalsRefresh(pos, c))
                        << pos.fen() << " perspective " << int(c) << " after " << step;
                }
                ++checked;
            }
        }
    }
    // Guards against a run that compares almost nothing: 7 starts of 1500 steps give about 3500
    // checks, and more than 2625 are required.
    EXPECT_GT(checked, steps * int(std::size(starts)) / 4);
}

TEST_F(Accumulators, ChoosesBetweenIncrementalUpdateAndRefresh) {
    Position pos;
    // The set-up record is refreshed.
    pos.set("4k3/8/8/8/8/8/8/R3K1N1 w Q - 0 1", false, &states[0]);
    updateAccumulator(pos, White);
    EXPECT_TRUE(equalsRefresh(pos, White));

    // Four pieces, budget 2: one quiet move (cost 2) from a computed record is incremental.
    markAsComputedBase(pos.state(), White, refreshed(pos, White));
    markAsComputedBase(pos.state(), Black, refreshed(pos, Black));
    pos.doMove(findMove(pos, SqG1, SqF3), states[1]);
    updateAccumulator(pos, White);
    EXPECT_TRUE(builtOnMark(pos, White));

    // Two quiet moves since the computed record (a king move of the other side among them)
    // cost 4: refreshed.
    pos.doMove(findMove(pos, SqE8, SqD7), states[2]);
    pos.doMove(findMove(pos, SqF3, SqG5), states[3]);
    updateAccumulator(pos, White);
    // states[1] still carries the offset of the mark, so equality with a refresh shows that it was
    // not used as the base.
    EXPECT_TRUE(equalsRefresh(pos, White));

    // A null move costs 1 and changes nothing.
    markAsComputedBase(pos.state(), Black, refreshed(pos, Black));
    pos.doNullMove(states[4]);
    updateAccumulator(pos, Black);
    EXPECT_TRUE(builtOnMark(pos, Black));
}

TEST_F(Accumulators, CastlingRefreshesOnlyTheCastlingSide) {
    Position pos;
    pos.set("r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R w KQkq - 0 1", false, &states[0]);
    markAsComputedBase(pos.state(), White, refreshed(pos, White));
    markAsComputedBase(pos.state(), Black, refreshed(pos, Black));
    // Castling is written as the king moving to its own rook's square. White's indices depend on
    // White's king square, so they all change, while Black's king has stayed put.
    pos.doMove(findMove(pos, SqE1, SqH1), states[1]);
    for (Color c : {White, Black}) updateAccumulator(pos, c);
    EXPECT_TRUE(equalsRefresh(pos, White));
    EXPECT_TRUE(builtOnMark(pos, Black));
}

TEST_F(Accumulators, CaptureLeavingThreePiecesIsRefreshed) {
    Position pos;
    pos.set("4k3/8/8/3r4/8/8/8/3RK3 w - - 0 1", false, &states[0]);
    markAsComputedBase(pos.state(), White, refreshed(pos, White));
    markAsComputedBase(pos.state(), Black, refreshed(pos, Black));
    // Three rows change (the rook leaves d1, the captured rook leaves d5, the capturing one
    // arrives there), while a refresh needs just the one remaining rook.
    pos.doMove(findMove(pos, SqD1, SqD5), states[1]);
    for (Color c : {White, Black}) {
        updateAccumulator(pos, c);
        EXPECT_TRUE(equalsRefresh(pos, c));
    }
}

TEST_F(Accumulators, PromotionWithCaptureSwapsThreeFeatures) {
    Position pos;
    // The other pieces matter: six are left after the capture, enough for a change of three rows
    // to stay incremental, unlike in the three-piece case above.
    pos.set("1r2k3/P6p/8/8/8/8/7P/4K2R w - - 0 1", false, &states[0]);
    markAsComputedBase(pos.state(), White, refreshed(pos, White));
    markAsComputedBase(pos.state(), Black, refreshed(pos, Black));
    pos.doMove(findMove(pos, SqA7, SqB8, Queen), states[1]);
    for (Color c : {White, Black}) {
        updateAccumulator(pos, c);
        EXPECT_TRUE(builtOnMark(pos, c)) << int(c);
    }
}

TEST_F(Accumulators, NetworkValueComesFromTheSideToMovesView) {
    Position pos;
    pos.set("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3", false, &states[0]);
    // Must come first, since both comparisons below read the accumulator values that this call
    // leaves in the record.
    Value v = evaluateNetwork(pos);
    EXPECT_EQ(v, propagateScalar(*layerParameters, pos.state()->accumulator.values, White));
    EXPECT_EQ(v, NnueTest::referenceOutput(NnueTest::randomNetwork(4242, 32767),
                                           pos.state()->accumulator.values, White));
}

#ifdef USE_AVX2
// The 512-bit updates give the build's own values lane by lane, with sums that wrap: from
// scratch, for moves and for the longest lists, with rows taken away that were never added.
TEST_F(Accumulators, WideUpdatesMatchTheBuildsOwn) {
    if (!ProcessorWideVectors) GTEST_SKIP() << "this processor lacks AVX-512 F, BW or VNNI";
    std::mt19937_64 rng(5150);
    // Rows are drawn independently, so one may occur twice or in both lists. Both widths must
    // still agree, as wrapping sums do not depend on the order of the rows.
    const auto randomRows = [&](int count) {
        std::vector<int> rows;
        for (int i = 0; i < count; ++i) rows.push_back(int(rng() % FeatureCount));
        return rows;
    };
    struct Case {
        const char* name;
        int removed, added;
    } cases[] = {{"from scratch", 0, 30}, {"quiet move", 1, 1},    {"capture", 2, 1},
                 {"castling", 2, 2},      {"only removed", 30, 0}, {"two records", 15, 15}};
    for (const Case& c : cases)
        for (int trial = 0; trial < 20; ++trial) {
            Values base, wide, narrow;
            // Both updates start from the same random base over the full 16-bit range, so a lane
            // that saturated instead of wrapping would show.
            for (int16_t& v : base.v) v = int16_t(rng());
            const std::vector<int> removed = randomRows(c.removed), added = randomRows(c.added);
            applyFeatureRows(base.v, narrow.v, removed, added, false);
            applyFeatureRows(base.v, wide.v, removed, added, true);
            ASSERT_EQ(std::memcmp(wide.v, narrow.v, sizeof wide.v), 0) << c.name << " " << trial;
        }
}
#endif
