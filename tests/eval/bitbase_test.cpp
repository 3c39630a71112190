/*
 * Checks the verdicts of probeKpk, which tells whether White wins with king and pawn against king,
 * for a white pawn on files a to d. Hand-written positions come first, then impossible placements
 * that must not be wins, then a set of stored probe results, and last a sweep of the legal
 * positions against probeWdl. The first three share a fixture that fills the start-up tables once.
 * The sweep stands outside that fixture, so it has to call initTables itself before it loads the
 * tablebases.
 */
#include "eval/bitbase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "board/bitboard.h"
#include "board/position.h"
#include "board/psqt.h"
#include "fixtures.h"
#include "protocol/tables.h"
#include "tablebases/probe.h"
#include "tablebases/registry.h"

namespace {

class KpkBitbaseTest : public ::testing::Test {
  protected:
    // The framework calls this once before the first test of the suite, so the tables are ready
    // before a probe or a distance is read.
    static void SetUpTestSuite() { initTables(); }
};

// Expects a lower-case file letter and a rank digit and checks neither: "d6" gives file 3 and rank
// 5, counted from zero, while other text would give a square off the board.
Square sq(const char* name) { return makeSquare(File(name[0] - 'a'), Rank(name[1] - '1')); }

struct KpkCase {
    const char* name;
    // Square names for sq; the pawn has to be on files a to d because nothing mirrors it before
    // the probe.
    const char *whiteKing, *whitePawn, *blackKing;
    Color sideToMove;
    // True when White wins, whoever is to move; it is not relative to sideToMove.
    bool win;
};

// Positions whose outcome every endgame manual gives (pawn already on files a-d).
const KpkCase HandKnownCases[] = {
    {"king on the sixth in front of the pawn, White to move", "d6", "d5", "d8", White, true},
    {"king on the sixth in front of the pawn, Black to move", "d6", "d5", "d8", Black, true},
    {"defender blockades the pawn on the sixth, White to move", "d5", "d6", "d7", White, false},
    {"defender blockades the pawn on the sixth, Black to move", "d5", "d6", "d7", Black, false},
    {"rook pawn with the defender in the corner, White to move", "b3", "a4", "a8", White, false},
    {"rook pawn with the defender in the corner, Black to move", "b3", "a4", "a8", Black, false},
    {"pawn outruns the king, White to move", "h1", "b6", "e8", White, true},
    {"king enters the square of the pawn, Black to move", "h1", "b6", "e8", Black, false},
    {"defender stalemated in the corner, Black to move", "b6", "a7", "a8", Black, false},
    {"every move stalemates the defender, White to move", "b6", "a7", "a8", White, false},
    {"promotion square guarded by the king", "c7", "d7", "e7", White, true},
    {"undefended pawn taken, Black to move", "h1", "d4", "d5", Black, false},
    {"double push runs out of the square, White to move", "h1", "b2", "h5", White, true},
};

TEST_F(KpkBitbaseTest, HandKnownPositions) {
    for (const KpkCase& c : HandKnownCases)
        EXPECT_EQ(probeKpk(sq(c.whiteKing), sq(c.whitePawn), sq(c.blackKing), c.sideToMove), c.win)
            << c.name;
}

// Adjacent kings, a king on the pawn's square and a black king in check with White to move
// cannot occur in a game; none of them may be marked as won.
TEST_F(KpkBitbaseTest, ImpossiblePositionsAreNeverWins) {
    // Covers 24 pawn squares with 64 by 64 king placements each; ranks one and eight are left out
    // because a pawn cannot stand there.
    for (File f = FileA; f <= FileD; ++f)
        for (Rank r = Rank2; r <= Rank7; ++r) {
            const Square pawn = makeSquare(f, r);
            for (Square wk = SqA1; wk <= SqH8; ++wk)
                for (Square bk = SqA1; bk <= SqH8; ++bk) {
                    const bool kingOnPawn = wk == pawn || bk == pawn;
                    // Two kings on the same square have distance 0, so this also catches that
                    // overlap.
                    const bool touching = distance(wk, bk) <= 1;
                    if (kingOnPawn || touching) {
                        EXPECT_FALSE(probeKpk(wk, pawn, bk, White));
                        EXPECT_FALSE(probeKpk(wk, pawn, bk, Black));
                    } else if (pawnAttacksBB(White, pawn) & bk) {
                        // Only White to move is tested here: with Black to move the same placement
                        // is an ordinary check and may well be a win.
                        EXPECT_FALSE(probeKpk(wk, pawn, bk, White));
                    }
                }
        }
}

// The probe set holds king-and-pawn positions with their values as an independent
// prober reports them; the bitbase must agree on each (White always has the pawn there).
TEST_F(KpkBitbaseTest, AgreesWithReferenceProbes) {
    // Counts the positions that pass the filter, so that a probe set without usable entries cannot
    // let the test succeed without comparing anything.
    int checked = 0;
    for (const auto& [fen, wdl, dtz] : probedPositions()) {
        std::istringstream fields(fen);
        std::string placement, side;
        // Only the first two FEN fields are read; castling, en passant and the counters play no
        // part in the probe.
        fields >> placement >> side;

        Square wk = SquareNone, bk = SquareNone, pawn = SquareNone;
        bool onlyKpk = true;
        // A FEN starts at a8, so the scan begins on the top rank and each slash steps one rank
        // down and back to the a-file.
        int file = 0, rank = 7;
        for (char ch : placement) {
            if (ch == '/') {
                --rank;
                file = 0;
            } else if (ch >= '1' && ch <= '8')
                file += ch - '0';
            else {
                // The file advances after a piece is placed: in "4k3" the digit moves it to 4, the
                // king lands on the e-file and the 3 completes the rank. A second white pawn or
                // another kind of piece clears onlyKpk.
                const Square s = makeSquare(File(file++), Rank(rank));
                if (ch == 'K')
                    wk = s;
                else if (ch == 'k')
                    bk = s;
                else if (ch == 'P' && pawn == SquareNone)
                    pawn = s;
                else
                    onlyKpk = false;
            }
        }
        if (!onlyKpk || pawn == SquareNone) continue;

        // The bitbase stores files a to d only. All three men are mirrored together, which keeps
        // the outcome: a pawn on e5 with a king on g7 becomes d5 and b7.
        if (fileOf(pawn) >= FileE) {
            wk = flipFile(wk);
            bk = flipFile(bk);
            pawn = flipFile(pawn);
        }
        const Color stm = side == "w" ? White : Black;
        // The stored value is seen from the side to move, so with Black to move a white win shows
        // as a negative number.
        const bool whiteWins = stm == White ? wdl > 0 : wdl < 0;
        EXPECT_EQ(probeKpk(wk, pawn, bk, stm), whiteWins) << fen;
        ++checked;
    }
    EXPECT_GE(checked, 20);
}

// The FEN text of a king-and-pawn position (a white pawn).
std::string kpkFen(Square whiteKing, Square pawn, Square blackKing, Color sideToMove) {
    // Indexed by square, rank * 8 + file from a1. The three squares must differ, or a later piece
    // would overwrite an earlier one.
    char board[SquareNb];
    std::fill(board, board + SquareNb, ' ');
    board[whiteKing] = 'K';
    board[pawn] = 'P';
    board[blackKing] = 'k';

    std::string fen;
    for (int rank = Rank8; rank >= Rank1; --rank) {
        int empty = 0;
        for (int file = FileA; file <= FileH; ++file) {
            const char piece = board[rank * 8 + file];
            if (piece == ' ') {
                ++empty;
                continue;
            }
            // The run of empty squares is written before the piece that ends it, and a run that
            // reaches the h-file is written after the loop: a lone king on e8 gives "4k3".
            if (empty) fen += char('0' + empty);
            empty = 0;
            fen += piece;
        }
        if (empty) fen += char('0' + empty);
        if (rank > Rank1) fen += '/';
    }
    return fen + (sideToMove == White ? " w - - 0 1" : " b - - 0 1");
}

// Every legal position of the ending (the pawn on files a-d, as the bitbase stores it)
// against the real king-and-pawn table: the bitbase marks exactly White's wins.
TEST(KpkBitbaseTablebase, AgreesWithTheTableOnEveryLegalPosition) {
    initTables();
    initTablebases(fixture("syzygy"));
    // The ending has three men, so smaller or absent tables would make every probe below fail; the
    // test stops here instead.
    ASSERT_GE(largestTablebase, 3);

    int checked = 0, mismatches = 0;
    for (File f = FileA; f <= FileD; ++f)
        for (Rank r = Rank2; r <= Rank7; ++r) {
            const Square pawn = makeSquare(f, r);
            for (Square wk = SqA1; wk <= SqH8; ++wk)
                for (Square bk = SqA1; bk <= SqH8; ++bk)
                    for (Color stm : {White, Black}) {
                        if (wk == pawn || bk == pawn || distance(wk, bk) <= 1) continue;
                        // Black would be in check with White to move, which is illegal, so the
                        // table has no meaningful value to compare with.
                        if (stm == White && (pawnAttacksBB(White, pawn) & bk)) continue;

                        PositionState st;
                        Position pos;
                        pos.set(kpkFen(wk, pawn, bk, stm), false, &st);
                        ProbeStatus status = ProbeOk;
                        const WdlScore wdl = probeWdl(pos, status);
                        ASSERT_NE(status, ProbeFail) << pos.fen();

                        // The table's result is relative to the side to move: White wins above a
                        // draw on its own move and below a draw on Black's.
                        const bool whiteWins = stm == White ? wdl > WdlDraw : wdl < WdlDraw;
                        // The counter rises only on a disagreement and before the comparison with
                        // 10, so all mismatches are counted while only the first ten are printed.
                        if (probeKpk(wk, pawn, bk, stm) != whiteWins && ++mismatches <= 10)
                            ADD_FAILURE() << pos.fen() << " table " << wdlText(wdl);
                        ++checked;
                    }
        }
    EXPECT_EQ(mismatches, 0);
    // The loops visit 24 * 64 * 64 * 2 = 196608 combinations before the illegal ones drop out; the
    // bound shows that the filters did not discard too many.
    EXPECT_GT(checked, 150000);
}

} // namespace
