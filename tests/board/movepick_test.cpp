/*
 * Checks the order in which MoveOrderer hands out moves for the main search, for evasions, for
 * quiescence and for ProbCut. Each test sets a position, writes the history scores it needs,
 * builds an orderer through the fixture and drains it into a list to compare. The position, tables
 * and killers belong to the fixture and must stay unchanged while an orderer is being drained,
 * since it works from them.
 */
#include "board/movepick.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "board/bitboard.h"
#include "board/movegen.h"
#include "board/position.h"
#include "board/psqt.h"
#include "protocol/tables.h"

namespace {

// Collects moves until MoveNone. The limit of 400 ends the loop if an orderer never finishes, so
// that the test fails instead of hanging.
std::vector<Move> drain(MoveOrderer& orderer, bool skipQuiets = false) {
    std::vector<Move> moves;
    for (Move m; (m = orderer.nextMove(skipQuiets)) != MoveNone && moves.size() < 400;)
        moves.push_back(m);
    return moves;
}

template <typename Container> int indexOf(const Container& moves, Move m) {
    auto it = std::find(moves.begin(), moves.end(), m);
    return it == moves.end() ? -1 : int(it - moves.begin());
}

// White: queen d1 wins an undefended pawn on d6; the knight on f3 can only take the pawn on
// e5, which the d6 pawn defends.
const char* const TwoCaptures = "k7/8/3p4/4p3/8/5N2/8/K2Q4 w - - 0 1";

const Move QxD6 = makeMove(SqD1, SqD6), NxE5 = makeMove(SqF3, SqE5);
// Quiet moves for the roles of table move, killers and counter move, so that their place in the
// order cannot be mistaken for that of a capture.
const Move QA4 = makeMove(SqD1, SqA4), NG5 = makeMove(SqF3, SqG5), KB2 = makeMove(SqA1, SqB2),
           QD2 = makeMove(SqD1, SqD2);

class MoveOrdererTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { initTables(); }

    // Runs before every test on a new fixture, so scores written by one test never reach the next.
    // The tables are cleared because the orderer reads them even where a test sets none.
    void SetUp() override {
        history = std::make_unique<HistoryTables>();
        history->clear();
        // Four distinct, empty follow-up tables so that each slot's weight shows.
        for (int slot : {0, 1, 3, 5})
            followUps[slot] = &history->followUpStats[0][0][WhiteKnight][slot];
    }

    void setPosition(const char* fen) { pos.set(fen, false, &state); }

    // The generator must match the check state, as the orderer's own moves do. Copying into Move
    // drops the scores and keeps the order of generation, which the test of ties relies on.
    std::vector<Move> pseudoLegalMoves() const {
        ScoredMove list[MaxMoves];
        ScoredMove* end =
            pos.checkers() ? generate<Evasions>(pos, list) : generate<NonEvasions>(pos, list);
        return std::vector<Move>(list, end);
    }

    MoveOrderer mainOrderer(Move ttMove, Depth depth, Move k0 = MoveNone, Move k1 = MoveNone,
                            Move counter = MoveNone, int ply = 10) {
        // The killers are stored in the fixture so that they outlive this call. Building a second
        // orderer overwrites them, so drain the first one before that. The default ply of 10 keeps
        // the early-ply table out of tests that do not ask for it.
        killers[0] = k0;
        killers[1] = k1;
        return MoveOrderer(pos, ttMove, depth, &history->quietStats, &history->earlyPlyStats,
                           &history->captureStats, followUps, counter, killers, ply);
    }

    MoveOrderer quiescenceOrderer(Move ttMove, Depth depth, Square recapture) {
        return MoveOrderer(pos, ttMove, depth, &history->quietStats, &history->captureStats,
                           followUps, recapture);
    }

    Position pos;
    PositionState state;
    std::unique_ptr<HistoryTables> history;
    // SetUp() fills slots 0, 1, 3 and 5; slots 2 and 4 stay null.
    const PieceToStats* followUps[6] = {};
    Move killers[2] = {};
};

TEST_F(MoveOrdererTest, MainSearchGoesThroughTheStagesInOrder) {
    setPosition(TwoCaptures);
    auto orderer = mainOrderer(QA4, 5, NG5, KB2, QD2);
    std::vector<Move> moves = drain(orderer);

    ASSERT_GE(moves.size(), 6u);
    EXPECT_EQ(moves[0], QA4);
    EXPECT_EQ(moves[1], QxD6) << "winning capture";
    EXPECT_EQ(moves[2], NG5) << "first killer";
    EXPECT_EQ(moves[3], KB2) << "second killer";
    EXPECT_EQ(moves[4], QD2) << "counter move";
    EXPECT_EQ(moves.back(), NxE5) << "the losing capture comes last";
}

TEST_F(MoveOrdererTest, EveryMoveComesExactlyOnce) {
    struct Case {
        const char* name;
        const char* fen;
        Move ttMove, killer0, killer1, counter;
    };
    // The cases give one move several roles at once, where it could come twice or be lost. The
    // collision case names moves that the position does not have: h7, b5 and e2 are empty and the
    // king cannot go from a1 to a3. They stand for entries left by another position and must be
    // dropped.
    const Case cases[] = {
        {"plain", TwoCaptures, MoveNone, MoveNone, MoveNone, MoveNone},
        {"killer is the table move", TwoCaptures, NG5, NG5, KB2, MoveNone},
        {"counter equals a killer", TwoCaptures, QA4, NG5, KB2, KB2},
        {"capturing killer, losing table move", TwoCaptures, NxE5, QxD6, QD2, QD2},
        {"collision table move and killers", TwoCaptures, makeMove(SqH7, SqH8),
         makeMove(SqB5, SqB6), makeMove(SqE2, SqE4), makeMove(SqA1, SqA3)},
        {"start position", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
         makeMove(SqE2, SqE4), makeMove(SqG1, SqF3), makeMove(SqE2, SqE4), MoveNone},
        {"in check", "k7/8/8/8/8/8/1q6/K2N4 w - - 0 1", makeMove(SqD1, SqB2), MoveNone, MoveNone,
         MoveNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setPosition(c.fen);
        auto orderer = mainOrderer(c.ttMove, 6, c.killer0, c.killer1, c.counter);
        std::vector<Move> moves = drain(orderer);
        std::vector<Move> expected = pseudoLegalMoves();
        // Sorting takes the order out of the comparison but keeps duplicates, so a move returned
        // twice fails just as a missing one does.
        std::sort(moves.begin(), moves.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(moves, expected);
    }
}

TEST_F(MoveOrdererTest, TableMoveThatIsNotPseudoLegalIsSkipped) {
    setPosition(TwoCaptures);
    const Move collision = makeMove(SqH7, SqH8);
    auto orderer = mainOrderer(collision, 5);
    // The table move is rejected when the orderer is built, which therefore starts at the
    // captures.
    EXPECT_EQ(orderer.currentStage(), CaptureInit);
    EXPECT_EQ(indexOf(drain(orderer), collision), -1);
}

TEST_F(MoveOrdererTest, SkippingQuietsGoesFromRefutationsToLosingCaptures) {
    setPosition(TwoCaptures);
    auto orderer = mainOrderer(MoveNone, 5, NG5, MoveNone, QD2);
    // Killers and the counter move still come although they are quiet; only the generated quiets
    // are left out.
    EXPECT_EQ(drain(orderer, true), (std::vector<Move>{QxD6, NG5, QD2, NxE5}));
}

TEST_F(MoveOrdererTest, QuietsFollowTheirHistoryWithDepthDependentLimit) {
    setPosition(TwoCaptures);
    const Color us = White;
    const Move byQuiet = makeMove(SqD1, SqD4), byFollowUp0 = makeMove(SqD1, SqB3),
               byFollowUp3 = makeMove(SqF3, SqH4), byEarlyPly = makeMove(SqA1, SqA2),
               belowLimit = makeMove(SqD1, SqE1);
    // The scores that decide the order are 2 × 2600 = 5200 for slot 0, then 5000, 4500 and 4000.
    // The move at -9001 must come after all those left at zero.
    history->quietStats[us][fromTo(byQuiet)] = 5000;
    history->quietStats[us][fromTo(belowLimit)] = -9001;
    // Two follow-up points outweigh one of the quiet table.
    history->followUpStats[0][0][WhiteKnight][0][WhiteQueen][SqB3] = 2600;
    history->followUpStats[0][0][WhiteKnight][3][WhiteKnight][SqH4] = 4000;
    // At depth 3 the early-ply counter counts once.
    history->earlyPlyStats[1][fromTo(byEarlyPly)] = 4500;

    auto orderer = mainOrderer(MoveNone, 3, MoveNone, MoveNone, MoveNone, 1);
    std::vector<Move> moves = drain(orderer);
    std::vector<Move> quiets;
    for (Move m : moves)
        if (!pos.isCapture(m)) quiets.push_back(m);

    ASSERT_GE(quiets.size(), 5u);
    EXPECT_EQ(std::vector<Move>(quiets.begin(), quiets.begin() + 4),
              (std::vector<Move>{byFollowUp0, byQuiet, byEarlyPly, byFollowUp3}));
    EXPECT_EQ(quiets.back(), belowLimit);

    // Ties keep the order of generation.
    std::vector<Move> generated = pseudoLegalMoves(), zeroScored;
    // An index of 4 or more passes over the four moves scored above, and the last condition drops
    // the one below the limit. What remains scored zero.
    for (Move m : generated)
        if (!pos.isCapture(m) && indexOf(quiets, m) >= 4 && m != belowLimit)
            zeroScored.push_back(m);
    EXPECT_EQ(std::vector<Move>(quiets.begin() + 4, quiets.end() - 1), zeroScored);
}

TEST_F(MoveOrdererTest, WinningCaptureThresholdGrowsWithCaptureHistory) {
    // Bishop takes a pawn that a pawn defends: it loses 699, and counts as winning only when
    // its history lowers the threshold to -69 * (756 + h) / 1024 or below.
    setPosition("k7/8/8/3p4/4p3/8/6B1/K7 w - - 0 1");
    const Move bxe4 = makeMove(SqG2, SqE4);
    struct Case {
        int history;
        bool winning;
    };
    // With a history of 9500 the threshold is -69 × 10256 / 1024, about -691, and a loss of 699
    // falls short of it. With 10000 it is about -724, so the same capture counts as winning.
    for (Case c : {Case{0, false}, Case{9500, false}, Case{10000, true}}) {
        SCOPED_TRACE(c.history);
        history->captureStats[WhiteBishop][SqE4][Pawn] = c.history;
        auto orderer = mainOrderer(MoveNone, 5);
        std::vector<Move> moves = drain(orderer);
        // A winning capture comes first and a losing one last, after every quiet move.
        EXPECT_EQ(indexOf(moves, bxe4), c.winning ? 0 : int(moves.size()) - 1);
    }
}

TEST_F(MoveOrdererTest, EvasionsTryCapturesFirst) {
    // The queen on b2 checks; taking it with the knight risks less than with the king.
    setPosition("k7/8/8/8/8/8/1q6/K2N4 w - - 0 1");
    auto orderer = mainOrderer(MoveNone, 5);
    EXPECT_EQ(orderer.currentStage(), EvasionInit);
    std::vector<Move> moves = drain(orderer);
    ASSERT_GE(moves.size(), 3u);
    EXPECT_EQ(moves[0], makeMove(SqD1, SqB2));
    EXPECT_EQ(moves[1], makeMove(SqA1, SqB2));
    for (size_t i = 2; i < moves.size(); ++i) EXPECT_FALSE(pos.isCapture(moves[i]));
}

TEST_F(MoveOrdererTest, QuiescenceLimitsCapturesAndChecksByDepth) {
    setPosition(TwoCaptures);
    struct Case {
        const char* name;
        Depth depth;
        Move ttMove;
        bool ttReturned;
        std::vector<Move> captures;
        bool checks;
    };
    // At the recapture depth only captures on e5 remain, so even the table move on d6 is refused.
    // One ply earlier both captures return. A quiet table move such as Qa4 is still handed out
    // where checks are no longer generated.
    const Case cases[] = {
        {"recaptures only", DepthQsRecaptures, QxD6, false, {NxE5}, false},
        {"all captures one ply earlier",
         DepthQsRecaptures + 1,
         MoveNone,
         false,
         {QxD6, NxE5},
         false},
        {"checks at the first ply", DepthQsChecks, NxE5, true, {QxD6}, true},
        {"no checks below it", DepthQsNoChecks, QA4, true, {QxD6, NxE5}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto orderer = quiescenceOrderer(c.ttMove, c.depth, SqE5);
        std::vector<Move> moves = drain(orderer);
        // The index runs through three stretches in turn: the table move if expected, then the
        // captures, then whatever is left, which must be checks.
        size_t i = 0;
        if (c.ttReturned) {
            ASSERT_FALSE(moves.empty());
            EXPECT_EQ(moves[i++], c.ttMove);
        }
        std::vector<Move> captures;
        for (; i < moves.size() && pos.isCapture(moves[i]); ++i) captures.push_back(moves[i]);
        std::sort(captures.begin(), captures.end());
        std::vector<Move> expected = c.captures;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(captures, expected);
        EXPECT_EQ(i < moves.size(), c.checks);
        for (; i < moves.size(); ++i) {
            EXPECT_TRUE(pos.givesCheck(moves[i]));
            // The table move came first and must not return among the checks.
            EXPECT_NE(moves[i], c.ttMove);
        }
    }
}

TEST_F(MoveOrdererTest, ProbCutReturnsCapturesThatReachTheThreshold) {
    setPosition(TwoCaptures);
    // Taking on e5 gives a knight for a pawn, so it fails the threshold of 100, both as table move
    // and as generated capture. The pawn on d6 is worth 126 and passes.
    auto loose = MoveOrderer(pos, NxE5, Value(100), &history->captureStats);
    EXPECT_EQ(loose.currentStage(), ProbCutInit) << "the table move loses material";
    EXPECT_EQ(drain(loose), std::vector<Move>{QxD6});

    // A threshold of 127 is one more than the pawn, so even the table move is refused. At 126 it
    // passes, and comes only once although the generator finds it too.
    auto strict = MoveOrderer(pos, QxD6, Value(127), &history->captureStats);
    EXPECT_EQ(drain(strict), std::vector<Move>{});

    auto withTable = MoveOrderer(pos, QxD6, Value(126), &history->captureStats);
    EXPECT_EQ(drain(withTable), std::vector<Move>{QxD6});
}

} // namespace
