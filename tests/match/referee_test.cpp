/*
 * Plays moves in coordinate notation through a Referee and checks what it makes of them: the
 * result and reason of a game, the moves and positions it refuses, and the algebraic notation it
 * records. Each test builds a Referee from a FEN and a flag that selects Chess960 castling, then
 * calls play once per move. A refused move must leave the game as it was. The tables have to be
 * initialised before the first Referee is built, which the shared fixture does for both suites.
 */
#include <gtest/gtest.h>
#include <sstream>

#include "board/bitboard.h"
#include "board/position.h"
#include "board/psqt.h"
#include "protocol/tables.h"
#include "referee.h"

namespace {

const char* StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// The derived ending suite inherits this set-up. GoogleTest runs it once for each suite, so
// initTables is called twice in a process that runs both and must bear it.
class RefereeTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { initTables(); }
};

struct EndingCase {
    const char* name;
    const char* fen;
    // Separated by spaces; an empty string means the FEN itself is already the final position.
    const char* moves;
    GameResult result;
    Termination why;
};

// Several rows sit just on either side of a limit. The starting position counts as its own first
// occurrence, so four knight moves bring it back a second time and eight a third. A halfmove clock
// of 99 reaches 100 with one quiet move, and mate on that same move must win over the draw.
// Bishops on a1 and c3 share a colour, those on a1 and d3 do not.
const EndingCase Endings[] = {
    {"fools_mate", StartFen, "f2f3 e7e5 g2g4 d8h4", GameResult::BlackWins, Termination::Checkmate},
    {"stalemate", "k7/8/8/1Q6/8/8/8/7K w - - 0 1", "b5b6", GameResult::Draw,
     Termination::Stalemate},
    {"threefold", StartFen, "g1f3 g8f6 f3g1 f6g8 g1f3 g8f6 f3g1 f6g8", GameResult::Draw,
     Termination::Repetition},
    {"twofold_is_not_enough", StartFen, "g1f3 g8f6 f3g1 f6g8", GameResult::Ongoing,
     Termination::None},
    {"fifty_moves", "7k/8/8/8/8/8/8/R3K3 w - - 99 80", "a1a2", GameResult::Draw,
     Termination::FiftyMoves},
    {"mate_beats_fifty_moves", "7k/8/6K1/8/8/8/8/R7 w - - 99 80", "a1a8", GameResult::WhiteWins,
     Termination::Checkmate},
    {"king_and_knight", "8/8/8/8/8/5k2/8/4K2n w - - 0 1", "", GameResult::Draw,
     Termination::InsufficientMaterial},
    {"capture_leaves_bare_kings", "8/8/8/8/8/6k1/8/4Kr2 w - - 0 1", "e1f1", GameResult::Draw,
     Termination::InsufficientMaterial},
    {"bishops_on_one_colour", "8/8/8/8/8/2b2k2/8/B3K3 w - - 0 1", "", GameResult::Draw,
     Termination::InsufficientMaterial},
    {"bishops_on_both_colours", "8/8/8/8/8/3b1k2/8/B3K3 w - - 0 1", "", GameResult::Ongoing,
     Termination::None},
    {"two_knights_can_still_mate", "8/8/8/8/8/2n2k2/8/N3K3 w - - 0 1", "", GameResult::Ongoing,
     Termination::None},
};

class RefereeEndingTest : public RefereeTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(RefereeEndingTest, EndsTheGameByTheRules) {
    const EndingCase& c = GetParam();
    Referee referee(c.fen, false);
    ASSERT_TRUE(referee.valid());
    std::istringstream moves(c.moves);
    for (std::string m; moves >> m;) ASSERT_TRUE(referee.play(m)) << m;
    Termination why;
    // The reason must be written even while the game goes on: the ongoing rows expect None.
    EXPECT_EQ(referee.outcome(why), c.result);
    EXPECT_EQ(why, c.why);
}

INSTANTIATE_TEST_SUITE_P(Endings, RefereeEndingTest, ::testing::ValuesIn(Endings),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(RefereeTest, RefusesIllegalMovesAndKeepsTheGame) {
    Referee referee(StartFen, false);
    // In turn: a pawn going three squares, castling through its own pieces, the other side's pawn,
    // a null move, no text, a promotion letter on an ordinary move, and text that is no move.
    for (const char* bad : {"e2e5", "e1g1", "e7e5", "0000", "", "e2e4q", "zz"})
        EXPECT_FALSE(referee.play(bad)) << bad;
    EXPECT_EQ(referee.plies(), 0);
    EXPECT_TRUE(referee.play("e2e4"));
    // The command lists only e2e4, so none of the refused moves got into the history.
    EXPECT_EQ(referee.positionCommand(), std::string("position fen ") + StartFen + " moves e2e4");
}

TEST_F(RefereeTest, RefusesPositionsItCannotPlay) {
    // In turn: no text, no kings, two white kings, Black in check from the a1 rook with White to
    // move, a pawn on the last rank, an unknown side to move, and a rank of nine squares.
    for (const char* fen : {"", "8/8/8/8/8/8/8/8 w - - 0 1", "k7/8/8/8/8/8/8/K6K w - - 0 1",
                            "k7/8/8/8/8/8/8/RK6 w - - 0 1", "kP6/8/8/8/8/8/8/K7 w - - 0 1",
                            "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR x KQkq - 0 1",
                            "rnbqkbnr/pppppppp/9/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"})
        EXPECT_FALSE(Referee(fen, false).valid()) << fen;
}

// The knight and rook rows cover how a move is told apart: by file first, by rank if the file is
// shared, by both if neither is enough. For c5d3 the knight on e5 shares the rank and the one on
// c1 the file, hence Nc5d3.
TEST_F(RefereeTest, WritesStandardAlgebraicNotation) {
    struct {
        const char* fen;
        const char* move;
        const char* san;
    } cases[] = {
        {StartFen, "g1f3", "Nf3"},
        {StartFen, "e2e4", "e4"},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1g1", "O-O"},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1c1", "O-O-O"},
        {"4k3/8/8/8/8/8/4K3/R6R w - - 0 1", "a1d1", "Rad1"},
        {"4k3/8/8/8/8/R7/8/R3K3 w - - 0 1", "a1a2", "R1a2"},
        {"4k3/8/8/8/8/2N1N3/8/2N1K3 w - - 0 1", "c3d5", "Ncd5"},
        {"4k3/8/8/2N5/8/8/8/2N1K3 w - - 0 1", "c1d3", "N1d3"},
        {"4k3/8/8/8/8/2N1N3/8/2N1K3 w - - 0 1", "e3d5", "Ned5"},
        {"4k3/8/8/2N1N3/8/8/8/2N1K3 w - - 0 1", "c5d3", "Nc5d3"},
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2", "e5d6", "exd6"},
        {"1n2k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7b8q", "axb8=Q+"},
        {"4k3/8/8/8/8/8/8/R3K3 w - - 0 1", "a1a8", "Ra8+"},
        {"7k/8/6K1/8/8/8/8/R7 w - - 0 1", "a1a8", "Ra8#"},
    };
    for (const auto& c : cases) {
        Referee referee(c.fen, false);
        // A refused move must stop the test here, since the list would be empty and have no last
        // element.
        ASSERT_TRUE(referee.play(c.move)) << c.fen << " " << c.move;
        EXPECT_EQ(referee.sanMoves().back(), c.san) << c.fen << " " << c.move;
    }
}

TEST_F(RefereeTest, TakesChess960CastlingAsKingTakesRook) {
    const char* fen = "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1";
    Referee chess960(fen, true);
    EXPECT_FALSE(chess960.play("e1g1"));
    ASSERT_TRUE(chess960.play("e1h1"));
    EXPECT_EQ(chess960.sanMoves().back(), "O-O");
    // Without the Chess960 flag the same move is just a king stepping onto its own rook, and is
    // refused.
    EXPECT_FALSE(Referee(fen, false).play("e1h1"));
}

} // namespace
