// The position commands and perft as an interface sees them, through the board display.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/engine_session.h"

namespace {

using std::chrono::milliseconds;

// What the display must show when a "position" command is ignored after "position startpos".
const std::string StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// googletest builds a new fixture object for each test, so each one talks to its own engine. An
// option such as UCI_Chess960 set in one test cannot reach another.
class PositionCommands : public EngineSession {};

// The length is tested first, so the two index reads stay within the text.
bool isSquare(const std::string& text) {
    return text.size() == 2 && text[0] >= 'a' && text[0] <= 'h' && text[1] >= '1' && text[1] <= '8';
}

TEST_F(PositionCommands, BoardDisplay) {
    // The rook on h1 checks the king on e1, which gives the "Checkers" line something to show. The
    // counters 3 and 40 differ from the defaults, so dropping them would be noticed.
    Lines lines = reply({"position fen 4k3/8/8/8/8/8/8/4K2r w - - 3 40", "d"});
    const std::string border = " +---+---+---+---+---+---+---+---+";
    ASSERT_GE(lines.size(), 22u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], border);
    // Rank rows alternate with borders, so rank r is at index 2 + 2 * (8 - r): rank 8 at 2 and
    // rank 1 at 16.
    EXPECT_EQ(lines[2], " |   |   |   |   | k |   |   |   | 8");
    EXPECT_EQ(lines[16], " |   |   |   |   | K |   |   | r | 1");
    EXPECT_EQ(lines[17], border);
    EXPECT_EQ(lines[18], "   a   b   c   d   e   f   g   h");
    EXPECT_EQ(lines[19], "");
    EXPECT_EQ(lines[20], "Fen: 4k3/8/8/8/8/8/8/4K2r w - - 3 40");
    // Five characters of "Key: " and sixteen hexadecimal digits, which is a 64-bit key with its
    // leading zeros kept.
    EXPECT_EQ(lines[21].size(), 5u + 16) << lines[21];
    EXPECT_EQ(lines[21].rfind("Key: ", 0), 0u);
    EXPECT_EQ(lines[21].find_first_not_of("0123456789ABCDEF", 5), std::string::npos) << lines[21];
    EXPECT_EQ(lines[22], "Checkers: h1 ");
}

TEST_F(PositionCommands, PositionCommands) {
    struct Case {
        const char* command;
        std::string fen; // displayed afterwards; the start position was set before
    };
    // A move list is played up to its first unusable move. With "x9x9" third, e2e4 and e7e5 stand
    // and g1f3 is not played. Outside Chess960, e1g1 castles and e1h1 ends the list, so White is
    // still to move. Missing counters become "0 1", and a capital promotion letter is accepted.
    const Case cases[] = {
        {"position startpos moves e2e4 e7e5 x9x9 g1f3",
         "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2"},
        {"position startpos moves e2e4 e7e5 g1f3 b8c6 f1c4 g8f6 e1g1",
         "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQ1RK1 b kq - 5 4"},
        {"position startpos moves e2e4 e7e5 g1f3 b8c6 f1c4 g8f6 e1h1",
         "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4"},
        {"position fen 8/8/8/8/8/6k1/6p1/6K1 w - -", "8/8/8/8/8/6k1/6p1/6K1 w - - 0 1"},
        {"position fen 7k/P7/8/8/8/8/8/K7 w - - 0 1 moves a7a8Q", "Q6k/8/8/8/8/8/8/K7 b - - 0 1"},
        {"position", StartFen},
        {"position xyz", StartFen},
    };
    for (const Case& c : cases) {
        // Resetting first means a command that changes nothing shows the start position, not the
        // result of the case before.
        reply({"position startpos", c.command});
        EXPECT_EQ(displayedFen(), c.fen) << c.command;
    }
}

TEST_F(PositionCommands, Chess960CastlingIsKingTakesRook) {
    // The option name is in lower case on purpose, since names match in any case. It comes before
    // the position, so the whole move list is read under Chess960 rules. Here e1g1 is the unusable
    // move, and rights are displayed as rook files, "HAha".
    reply({"setoption name uci_chess960 value true",
           "position startpos moves e2e4 e7e5 g1f3 b8c6 f1c4 g8f6 e1g1"});
    EXPECT_EQ(displayedFen(),
              "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w HAha - 4 4");
    reply({"position startpos moves e2e4 e7e5 g1f3 b8c6 f1c4 g8f6 e1h1"});
    EXPECT_EQ(displayedFen(), "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQ1RK1 b ha - 5 4");
}

TEST_F(PositionCommands, FlipMirrorsTheColours) {
    // The start position is its own mirror image, so only the side to move changes.
    reply({"flip"});
    EXPECT_EQ(displayedFen(), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1");
    // Ranks are mirrored and colours swapped: the white pawn on e4 becomes a black pawn on e5, and
    // White is to move instead of Black.
    reply({"position startpos moves e2e4", "flip"});
    EXPECT_EQ(displayedFen(), "rnbqkbnr/pppp1ppp/8/4p3/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
    // A second flip restores the position after e2e4.
    reply({"flip"});
    EXPECT_EQ(displayedFen(), "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
}

TEST_F(PositionCommands, InvalidFenIsRefusedAndChangesNothing) {
    const std::string before = "4k3/8/8/8/8/8/8/4K3 w - - 0 1";
    // The entries break rules on rank count, rank width, piece letters, one king a side, pawns on
    // the end ranks, piece numbers and the side to move. "QQQK4" with eight pawns has only twelve
    // men, but two of its queens would have to be promoted pawns. "4K2r b" leaves White in check
    // with Black to move.
    const char* refused[] = {
        "position fen",
        "position fen 4k3/8/8/8/8/8/8 w - - 0 1",
        "position fen 4k3/8/8/8/8/8/8/4K3/8 w - - 0 1",
        "position fen 4k3/9/8/8/8/8/8/4K3 w - - 0 1",
        "position fen 4k3/7/8/8/8/8/8/4K3 w - - 0 1",
        "position fen 4k3/8/8/8/8/8/8/4K2X w - - 0 1",
        "position fen 8/8/8/8/8/8/8/4K3 w - - 0 1",
        "position fen 4k3/8/8/8/8/8/8/3KK3 w - - 0 1",
        "position fen 3Pk3/8/8/8/8/8/8/4K3 w - - 0 1",
        "position fen 4k3/8/8/8/8/8/8/p3K3 w - - 0 1",
        "position fen 4k3/pppppppp/p7/8/8/8/8/4K3 w - - 0 1",
        "position fen 4k3/8/8/8/8/8/PPPPPPPP/QQQK4 w - - 0 1",
        "position fen rnbqkbnr/pppppppp/n7/8/8/8/PPPPPPPP/RNBQKBNR w - - 0 1",
        "position fen 4k3/8/8/8/8/8/8/4K2r b - - 0 1",
        "position fen 4k3/8/8/8/8/8/8/4K3 x - - 0 1",
        "position fen 4k3/8/8/8/8/8/8/4K3",
        "position fen 4k3/8/8/8/8/8/8/4K3 white",
    };
    for (const char* command : refused) {
        // Sets the known position again, so that a FEN wrongly accepted in one round cannot
        // disturb the next.
        reply({"position fen " + before});
        Lines lines = reply({command});
        // Fatal, because the checks below read lines[0].
        ASSERT_EQ(lines.size(), 1u) << command;
        EXPECT_EQ(lines[0].rfind("info string Invalid FEN: ", 0), 0u) << lines[0];
        // Some reason has to follow the prefix.
        EXPECT_GT(lines[0].size(), std::string("info string Invalid FEN: ").size());
        EXPECT_EQ(displayedFen(), before) << command;
    }
}

TEST_F(PositionCommands, DoubtfulFenFieldsAreRepaired) {
    struct Case {
        const char* fen;
        const char* shown;
    };
    // Rights are judged one by one: in "KQBb" only K has its rook, so only K survives. A counter
    // of -7 becomes 0, and too large ones stop at 10000 half moves and 100000 moves. An unreadable
    // half-move counter also loses the number after it, so "x 5" is shown as "0 1".
    const Case cases[] = {
        // Castling rights without their king or rook on the first rank are dropped.
        {"4k3/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1"},
        {"r3k2r/8/8/8/8/8/4K3/R6R w KQkq - 0 1", "r3k2r/8/8/8/8/8/4K3/R6R w kq - 0 1"},
        {"4k3/8/8/8/8/8/8/4K2R w KQBb - 0 1", "4k3/8/8/8/8/8/8/4K2R w K - 0 1"},
        // Unusable en passant squares are dropped, counters clamped or defaulted.
        {"4k3/8/8/8/8/8/8/4K3 w - e9 0 1", "4k3/8/8/8/8/8/8/4K3 w - - 0 1"},
        {"4k3/8/8/8/8/8/8/4K3 w - - -7 99999999999999999999999",
         "4k3/8/8/8/8/8/8/4K3 w - - 0 100000"},
        {"4k3/8/8/8/8/8/8/4K3 w - - 99999999 12", "4k3/8/8/8/8/8/8/4K3 w - - 10000 12"},
        {"4k3/8/8/8/8/8/8/4K3 b - - x 5", "4k3/8/8/8/8/8/8/4K3 b - - 0 1"},
    };
    for (const Case& c : cases) {
        // Repairs are silent, unlike a refusal, which answers with one line.
        EXPECT_EQ(reply({std::string("position fen ") + c.fen}), Lines{}) << c.fen;
        EXPECT_EQ(displayedFen(), c.shown) << c.fen;
    }
}

TEST_F(PositionCommands, PerftThroughGo) {
    // The count runs on the search thread, so it is read up to its closing empty line.
    auto perftLines = [&](const std::string& command) {
        // Sent directly and not through reply, whose "readyok" could overtake the counts.
        engine.send(command);
        bool found = false;
        Lines lines = engine.readUntil(
            [](const std::string& l) { return l.rfind("Nodes searched: ", 0) == 0; },
            milliseconds(60000), &found);
        EXPECT_TRUE(found) << command;
        // Takes the closing empty line, which would otherwise be the first line of the next read.
        EXPECT_EQ(engine.readLine(), "");
        return lines;
    };
    Lines lines = perftLines("go perft 1");
    // Twenty first moves, an empty line and the total.
    ASSERT_EQ(lines.size(), 22u);
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(lines[i].size() == 7 && isSquare(lines[i].substr(0, 2)) &&
                    isSquare(lines[i].substr(2, 2)) && lines[i].substr(4) == ": 1")
            << lines[i];
    EXPECT_EQ(lines[20], "");
    EXPECT_EQ(lines[21], "Nodes searched: 20");
    // Three plies from the start position give 8902 lines of play, after 20 for one ply and 400
    // for two.
    EXPECT_EQ(perftLines("go perft 3").back(), "Nodes searched: 8902");

    // Castling is written as the king's destination, or in Chess960 as king takes rook.
    for (auto [chess960, castling] : {std::pair{"false", "e1g1: 1"}, {"true", "e1h1: 1"}}) {
        // The option goes first, so that the FEN and its castling right are read in the mode under
        // test.
        reply({std::string("setoption name UCI_Chess960 value ") + chess960,
               "position fen 4k3/8/8/8/8/8/8/4K2R w K - 0 1"});
        lines = perftLines("go perft 1");
        // Nine rook moves, five king moves and one castling move. The total is the same in both
        // modes; only the way castling is written differs.
        EXPECT_EQ(lines.back(), "Nodes searched: 15");
        EXPECT_NE(std::find(lines.begin(), lines.end(), castling), lines.end()) << castling;
    }
    // Nothing may be left over from the counts.
    EXPECT_EQ(reply({}), Lines{});
}

TEST(CommandLine, PerftAndExit) {
    EngineProcess perft({"go", "perft", "4"});
    Lines lines = perft.readRemaining(milliseconds(60000));
    EXPECT_EQ(perft.waitForExit(), 0);
    // The banner, twenty moves, then an empty line, the total and another empty line. That is why
    // the total is the last line but one.
    ASSERT_EQ(lines.size(), 1u + 20 + 3);
    EXPECT_EQ(lines[lines.size() - 2], "Nodes searched: 197281");
}

TEST(SlowPerft, StartPositionDepthSix) {
    EngineProcess engine({"go", "perft", "6"});
    // Allows ten minutes, since this count runs to more than 119 million positions.
    Lines lines = engine.readRemaining(milliseconds(600000));
    EXPECT_EQ(engine.waitForExit(), 0);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Nodes searched: 119060324");
}

} // namespace
