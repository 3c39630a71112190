/*
 * Checks the text exchanged with a chess interface: scores, win/draw/loss figures, moves and info
 * lines on the way out, and move text on the way in. The formatting tests need only plain values,
 * while the parsing test sets up a real position after initTables, because a move is accepted only
 * if it is legal there.
 */
#include "protocol/notation.h"

#include <gtest/gtest.h>

namespace {

TEST(ScoreText, CentipawnsAndMates) {
    // 208 units make 100 centipawns, and division drops the fraction: -100 * 100 / 208 gives -48.
    // From 31754 on, either side of zero, the score is a mate distance in moves rather than plies:
    // ValueMate - 3 is three plies away, (3 + 1) / 2 = 2.
    const std::pair<Value, const char*> cases[] = {
        {0, "cp 0"},
        {208, "cp 100"},
        {-100, "cp -48"},
        {31753, "cp 15265"},
        {-31753, "cp -15265"},
        {31754, "mate 123"},
        {-31754, "mate -123"},
        {ValueMate - 1, "mate 1"},
        {ValueMate - 3, "mate 2"},
        {-ValueMate + 2, "mate -1"},
        {-ValueMate, "mate 0"},
    };
    for (auto [value, text] : cases) EXPECT_EQ(formatScore(value), text) << value;
}

TEST(WinDrawLoss, ModelAtKnownPoints) {
    struct Case {
        Value value;
        int ply;
        const char* text;
    };
    // The figures are win, draw and loss in thousandths and add up to 1000, as in 410 + 580 + 10.
    // Plies 240 and 1000 give the same text, so the ply has stopped mattering by then.
    const Case cases[] = {
        {0, 0, " wdl 106 788 106"},       {208, 40, " wdl 410 580 10"},
        {0, 240, " wdl 38 924 38"},       {0, 1000, " wdl 38 924 38"},
        {1000, 80, " wdl 1000 0 0"},      {-1000, 80, " wdl 0 0 1000"},
        {ValueMate, 10, " wdl 1000 0 0"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatWdl(c.value, c.ply), c.text) << c.value;
    // Samples neighbouring values to check that a higher score does not lower the win rate.
    for (Value v = -3000; v <= 3000; v += 97)
        EXPECT_LE(winRatePermille(v, 60), winRatePermille(v + 1, 60)) << v;
}

TEST(MoveText, EncodingsInBothGameTypes) {
    struct Case {
        Move move;
        const char* standard;
        const char* chess960;
    };
    // Castling is stored as the king moving onto its own rook. Standard text names the king's
    // destination instead, the g or c file by the rook's side, so b1 with a rook on a1 becomes
    // b1c1; the Chess960 text keeps the rook's square.
    const Case cases[] = {
        {MoveNone, "(none)", "(none)"},
        {MoveNull, "0000", "0000"},
        {makeMove(SqE2, SqE4), "e2e4", "e2e4"},
        {makeMove(Promotion, SqE7, SqE8, Queen), "e7e8q", "e7e8q"},
        {makeMove(Promotion, SqB2, SqA1, Knight), "b2a1n", "b2a1n"},
        {makeMove(EnPassant, SqE5, SqD6), "e5d6", "e5d6"},
        {makeMove(Castling, SqE1, SqH1), "e1g1", "e1h1"},
        {makeMove(Castling, SqE8, SqA8), "e8c8", "e8a8"},
        {makeMove(Castling, SqB1, SqA1), "b1c1", "b1a1"},
        {makeMove(Castling, SqF8, SqG8), "f8g8", "f8g8"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatMove(c.move, false), c.standard);
        EXPECT_EQ(formatMove(c.move, true), c.chess960);
    }
}

TEST(InfoLines, PieceOrder) {
    Move pv[] = {makeMove(SqE2, SqE4), makeMove(SqE7, SqE5), makeMove(SqG1, SqF3)};
    PvLineFields line;
    line.depth = 12;
    line.selDepth = 17;
    line.value = 64;
    line.nodes = 164931;
    line.elapsed = 157;
    line.pv = pv;
    line.pvLength = 3;
    // Divisions round down: 64 * 100 / 208 is 30, and 164931 nodes in 157 ms give 1050515 per
    // second.
    EXPECT_EQ(formatPvLine(line), "info depth 12 seldepth 17 multipv 1 score cp 30 nodes 164931 "
                                  "nps 1050515 tbhits 0 time 157 pv e2e4 e7e5 g1f3");
    // The same struct is used again, so the fields not set here, such as depth and pv, keep their
    // values.
    line.showWdl = true;
    line.bound = " lowerbound";
    line.showHashfull = true;
    line.hashfull = 46;
    line.elapsed = 2000;
    line.multiPv = 2;
    EXPECT_EQ(formatPvLine(line),
              "info depth 12 seldepth 17 multipv 2 score cp 30" + formatWdl(64, 0) +
                  " lowerbound nodes 164931 nps 82465 hashfull 46 tbhits 0 time 2000 pv e2e4 "
                  "e7e5 g1f3");

    EXPECT_EQ(formatBestMove(pv[0], pv[1], false), "bestmove e2e4 ponder e7e5");
    // Without a ponder move the ponder part is left out altogether.
    EXPECT_EQ(formatBestMove(MoveNone, MoveNone, false), "bestmove (none)");
    EXPECT_EQ(formatCurrentMove(5, pv[2], 3, false), "info depth 5 currmove g1f3 currmovenumber 3");
    EXPECT_EQ(formatNoLegalMove(true), "info depth 0 score mate 0");
    EXPECT_EQ(formatNoLegalMove(false), "info depth 0 score cp 0");
}

} // namespace

#include "board/bitboard.h"
#include "board/position.h"
#include "board/psqt.h"
#include "protocol/tables.h"

namespace {

TEST(MoveParsing, OnlyLegalMovesInTheGameType) {
    initTables();

    struct Case {
        const char* text;
        bool chess960;
        Move expected;
    };
    // White is to move with both castling rights and a pawn on b7. Each game type accepts only its
    // own castling text, a promotion must name a possible piece in either letter case, and e8e7
    // fails because it is Black's move.
    const Case cases[] = {
        {"e1g1", false, makeMove(Castling, SqE1, SqH1)},
        {"e1h1", false, MoveNone},
        {"e1h1", true, makeMove(Castling, SqE1, SqH1)},
        {"e1g1", true, MoveNone},
        {"e1c1", false, makeMove(Castling, SqE1, SqA1)},
        {"b7b8Q", false, makeMove(Promotion, SqB7, SqB8, Queen)},
        {"b7b8n", false, makeMove(Promotion, SqB7, SqB8, Knight)},
        {"b7b8", false, MoveNone},
        {"b7b8k", false, MoveNone},
        {"0000", false, MoveNone},
        {"h1h8", false, makeMove(SqH1, SqH8)},
        {"e8e7", false, MoveNone},
        {"", false, MoveNone},
        {"e1g1 ", false, MoveNone},
    };
    for (const Case& c : cases) {
        // Declared before pos, which is given its address, so it outlives the position.
        PositionState state;
        Position pos;
        pos.set("4k3/1P6/8/8/8/8/8/R3K2R w KQ - 0 1", c.chess960, &state);
        EXPECT_EQ(parseMove(pos, c.text), c.expected) << c.text << (c.chess960 ? " (960)" : "");
    }
}

} // namespace
