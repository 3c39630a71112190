/*
 * Checks the static exchange test against thresholds, and the draw rules that the search relies
 * on: the fifty-move clock, repetitions, null moves and upcoming cycles. Exchange cases each set
 * up a fresh position, while the repetition tests play whole move sequences through Line, because
 * their answers depend on the records of earlier plies and not on the board alone.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "board/movegen.h"
#include "board/position.h"

namespace {

TEST(StaticExchangeTest, Thresholds) {
    // Neighbouring thresholds pin the exact value of an exchange: the undefended knight is worth
    // 781, so 781 passes and 782 fails. The other cases come in pairs too, where one pin or one
    // supporting rook turns the answer. Castling is encoded as the king moving to its own rook's
    // square, e1 to h1.
    struct Case {
        const char* name;
        const char* fen;
        Move move;
        Value threshold;
        bool expected;
    } cases[] = {
        {"undefended knight, exact gain", "4k3/8/8/3n4/4P3/8/8/4K3 w - - 0 1", makeMove(SqE4, SqD5),
         781, true},
        {"undefended knight, one more", "4k3/8/8/3n4/4P3/8/8/4K3 w - - 0 1", makeMove(SqE4, SqD5),
         782, false},
        {"queen takes defended pawn", "4k3/8/2p5/3p4/8/8/8/3QK3 w - - 0 1", makeMove(SqD1, SqD5), 0,
         false},
        {"pinned defender stays out", "4k3/3n4/8/1B2p3/8/8/8/4RK2 w - - 0 1", makeMove(SqE1, SqE5),
         126, true},
        {"the same defender unpinned", "4k3/3n4/8/4p3/8/8/8/4RK2 w - - 0 1", makeMove(SqE1, SqE5),
         126, false},
        {"king cannot take a defended piece", "4k3/4p3/8/8/8/8/4Q3/4RK2 w - - 0 1",
         makeMove(SqE2, SqE7), 126, true},
        {"king takes an undefended queen", "4k3/4p3/8/8/8/8/4Q3/5K2 w - - 0 1",
         makeMove(SqE2, SqE7), 1, false},
        {"x-ray rook behind rook", "3rk3/3r4/8/3p4/8/8/3R4/3RK3 w - - 0 1", makeMove(SqD2, SqD5), 1,
         false},
        {"promotion counts as zero", "4k3/1P6/8/8/8/8/8/4K3 w - - 0 1",
         makeMove(Promotion, SqB7, SqB8, Queen), 0, true},
        {"promotion never exceeds zero", "4k3/1P6/8/8/8/8/8/4K3 w - - 0 1",
         makeMove(Promotion, SqB7, SqB8, Queen), 1, false},
        {"en passant counts as zero", "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1",
         makeMove(EnPassant, SqE5, SqD6), 1, false},
        {"castling counts as zero", "4k3/8/8/8/8/8/8/4K2R w K - 0 1",
         makeMove(Castling, SqE1, SqH1), 0, true},
    };
    for (const Case& c : cases) {
        Position pos;
        PositionState st;
        pos.set(c.fen, false, &st);
        EXPECT_EQ(pos.seeGe(c.move, c.threshold), c.expected) << c.name;
    }
}

struct Line {
    Position pos;
    // A deque keeps its elements in place when it grows at the end, so the record the position is
    // using, and the earlier ones that the repetition walk needs, stay valid. A vector would move
    // them. It starts with one record for the constructor to fill.
    std::deque<PositionState> states{1};

    explicit Line(const std::string& fen) { pos.set(fen, false, &states.back()); }

    void play(std::initializer_list<const char*> moves) {
        for (const char* text : moves) {
            // The text gives only the two squares, so castling must be written king to rook, and a
            // promotion piece cannot be named.
            Move found = MoveNone;
            for (const ScoredMove& m : MoveList<Legal>(pos))
                if (squareText(fromSquare(m)) + squareText(toSquare(m)) == text) found = m;
            // A failed assertion leaves play() here, before doMove() could be given MoveNone.
            ASSERT_NE(found, MoveNone) << text;
            states.emplace_back();
            pos.doMove(found, states.back());
        }
    }
};

// A clock of 100 plies draws unless the side to move is mated, as by the rook on a8. With the
// clock at 99 the same stalemate on h8 is no draw for isDraw(), which leaves stalemate to the
// caller.
TEST(DrawTest, FiftyMoveRuleYieldsToMate) {
    Position pos;
    PositionState st;
    pos.set("R5k1/5ppp/8/8/8/8/8/4K3 b - - 100 80", false, &st);
    EXPECT_FALSE(pos.isDraw(1));
    pos.set("7k/5Q2/6K1/8/8/8/8/8 b - - 100 80", false, &st);
    EXPECT_TRUE(pos.isDraw(1));
    pos.set("7k/5Q2/6K1/8/8/8/8/8 b - - 99 80", false, &st);
    EXPECT_FALSE(pos.isDraw(1));
    pos.set("6k1/8/8/8/8/8/8/R3K3 b - - 100 80", false, &st);
    EXPECT_TRUE(pos.isDraw(1));
}

TEST(DrawTest, Repetitions) {
    Line line("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
    line.play({"e2e4", "e7e5", "g1f3", "g8f6", "f3g1", "f6g8"});
    EXPECT_EQ(line.pos.state()->repetition, 4);
    EXPECT_TRUE(line.pos.hasRepeated());
    // Once before the root is not a draw for the search; inside the tree it is.
    EXPECT_FALSE(line.pos.isDraw(4));
    // The distance back, 4, must be smaller than the ply: at ply 5 the earlier position lies below
    // the root.
    EXPECT_TRUE(line.pos.isDraw(5));

    line.play({"g1f3", "g8f6", "f3g1", "f6g8"});
    // The sign turns negative at the third occurrence, which is a draw at any ply.
    EXPECT_EQ(line.pos.state()->repetition, -4);
    EXPECT_TRUE(line.pos.isDraw(1));

    // A pawn move resets the walk.
    line.play({"d2d4"});
    EXPECT_EQ(line.pos.state()->repetition, 0);
    EXPECT_FALSE(line.pos.hasRepeated());
}

TEST(DrawTest, NullMoveStopsTheRepetitionWalk) {
    Line line("7k/8/8/8/8/8/8/R3K3 w - - 0 1");
    line.play({"a1b1", "h8g8"});
    PositionState nullState;
    line.pos.doNullMove(nullState);
    EXPECT_EQ(line.pos.state()->pliesFromNull, 0);
    EXPECT_FALSE(line.pos.hasGameCycle(10));
    line.pos.undoNullMove();
    EXPECT_EQ(line.pos.fen(), "6k1/8/8/8/8/8/8/1R2K3 w - - 2 2");
}

TEST(DrawTest, UpcomingRepetitionCycle) {
    Line line("7k/8/8/8/8/8/8/R3K3 w - - 0 1");
    line.play({"a1b1", "h8g8"});
    EXPECT_FALSE(line.pos.hasGameCycle(10)); // two reversible plies only
    line.play({"b1a1"});
    // Kg8-h8 returns to the position three plies back.
    EXPECT_TRUE(line.pos.hasGameCycle(4));
    // At ply 3 the position three plies back is the root itself, so it does not count.
    EXPECT_FALSE(line.pos.hasGameCycle(3));

    // When the earlier position had itself repeated, the cycle counts at the root too.
    Line repeated("7k/8/8/8/8/8/8/R3K3 w - - 0 1");
    repeated.play({"a1b1", "h8g8", "b1a1", "g8h8", "a1b1", "h8g8", "b1a1"});
    EXPECT_TRUE(repeated.pos.hasGameCycle(1));
}

TEST(DrawTest, OppositeBishops) {
    Position pos;
    PositionState st;
    // The bishops on f8 and c1 both stand on dark squares; b1 is light. The last case fails
    // because White has two bishops.
    EXPECT_FALSE(pos.set("4kb2/8/8/8/8/8/8/2B1K3 w - - 0 1", false, &st).oppositeBishops());
    EXPECT_TRUE(pos.set("4kb2/8/8/8/8/8/8/1B2K3 w - - 0 1", false, &st).oppositeBishops());
    EXPECT_FALSE(pos.set("4kb2/8/8/8/8/8/8/1BB1K3 w - - 0 1", false, &st).oppositeBishops());
}

} // namespace
