/*
 * Counts the leaves of the legal move tree and compares them with known totals, which tests move
 * generation together with making and unmaking moves. Positions and totals come from fixture files
 * that readPerftFile() turns into entries, and expectCounts() then checks one entry up to a depth
 * limit. The quick tests take samples and shallow depths, fewer still under the sanitizer, while
 * the slow suite goes further.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board/movegen.h"
#include "board/position.h"
#include "fixtures.h"
#include "tools/perft.h"

namespace {

struct PerftEntry {
    std::string id;
    std::string epd;
    std::vector<std::pair<int, uint64_t>> counts; // depth, leaves
};

// Each line starts with a keyword. An id opens a new entry and the epd and perft lines after it
// fill that entry; those before the first id, and unknown keywords, are skipped.
std::vector<PerftEntry> readPerftFile(const std::string& name) {
    std::vector<PerftEntry> entries;
    for (const std::string& line : fixtureLines("perft/" + name)) {
        std::istringstream ss(line);
        std::string word;
        ss >> word;
        if (word == "id") {
            entries.emplace_back();
            ss >> entries.back().id;
        } else if (word == "epd" && !entries.empty()) {
            // An EPD contains spaces, so the rest of the line is taken whole.
            std::getline(ss >> std::ws, entries.back().epd);
        } else if (word == "perft" && !entries.empty()) {
            int depth;
            uint64_t count;
            ss >> depth >> count;
            entries.back().counts.emplace_back(depth, count);
        }
    }
    return entries;
}

// The xfen entries name rooks off the corner files with KQkq, which only Chess960 play has.
bool needsChess960(const PerftEntry& e) { return e.id.rfind("xfen", 0) == 0; }

// Depths above maxDepth are passed over. The position is reused for all depths, so an unmake that
// left something behind would spoil later counts; the final comparison of texts catches what the
// counts miss.
void expectCounts(const PerftEntry& e, bool chess960, int maxDepth) {
    Position pos;
    PositionState state;
    pos.set(e.epd, chess960, &state);
    const std::string fenBefore = pos.fen();
    for (const auto& [depth, count] : e.counts) {
        if (depth <= maxDepth) {
            EXPECT_EQ(perftCount(pos, depth), count) << e.id << " depth " << depth;
        }
    }
    EXPECT_EQ(pos.fen(), fenBefore) << "position changed by perft: " << e.id;
}

bool sanitized() { return std::getenv("TARROWIND_SANITIZED") != nullptr; }

TEST(PerftTest, StartPositionShallow) {
    Position pos;
    PositionState state;
    pos.set("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false, &state);
    // Index 0 only fills the place, so that expected[depth] fits.
    const uint64_t expected[] = {1, 20, 400, 8902, 197281};
    for (int depth = 1; depth <= 4; ++depth) EXPECT_EQ(perftCount(pos, depth), expected[depth]);
}

TEST(PerftTest, WritesOneLinePerRootMove) {
    Position pos;
    PositionState state;
    pos.set("4k3/8/8/8/8/8/4P3/4K2R w K - 0 1", false, &state);
    ::testing::internal::CaptureStdout();
    const uint64_t total = perft(pos, 2);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(total, perftCount(pos, 2));
    // After either pawn move the king on e8 has 5 replies. The rook on f1 takes f8 and f7 from it,
    // which leaves 3.
    EXPECT_EQ(out.substr(0, 24), "e2e3: 5\ne2e4: 5\nh1f1: 3\n");
    // Castling is written as the king's own move, e1g1, in ordinary chess. The leading line break
    // ties the match to the start of a line.
    EXPECT_NE(out.find("\ne1g1: "), std::string::npos);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'),
              std::ptrdiff_t(MoveList<Legal>(pos).size()));
}

TEST(PerftTest, TrickyPositionsToDepthFour) {
    const auto entries = readPerftFile("tricky.perft");
    // Without this check a short or empty file would let the loop pass with nothing tested.
    ASSERT_GE(entries.size(), 19u);
    for (const PerftEntry& e : entries) expectCounts(e, needsChess960(e), sanitized() ? 3 : 4);
}

// A spread of the Chess960 positions (the sanitizer run takes fewer and shallower).
TEST(PerftTest, Chess960SampleToDepthFour) {
    const auto entries = readPerftFile("chess960.perft");
    ASSERT_EQ(entries.size(), 960u);
    // Steps of 24 take 40 of the 960 positions, and steps of 120 take 8.
    for (size_t i = 0; i < entries.size(); i += sanitized() ? 120 : 24)
        expectCounts(entries[i], true, sanitized() ? 3 : 4);
}

// The separate suite name lets a test filter leave the slow counts out.
TEST(SlowPerftTest, StartPositionDepthSix) {
    Position pos;
    PositionState state;
    pos.set("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false, &state);
    EXPECT_EQ(perftCount(pos, 6), 119060324u);
}

TEST(SlowPerftTest, TrickyPositionsAllDepths) {
    for (const PerftEntry& e : readPerftFile("tricky.perft")) expectCounts(e, needsChess960(e), 6);
}

TEST(SlowPerftTest, AllChess960PositionsToDepthFour) {
    const auto entries = readPerftFile("chess960.perft");
    for (const PerftEntry& e : entries) expectCounts(e, true, 4);
}

TEST(SlowPerftTest, SomeChess960PositionsToDepthFive) {
    const auto entries = readPerftFile("chess960.perft");
    for (size_t i = 0; i < entries.size(); i += 60) expectCounts(entries[i], true, 5);
}

} // namespace
