// The endgame tables as an interface uses them: the path option, the board display's probe
// lines, the ranking of root moves and the probes inside the search.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "board/bitboard.h"
#include "board/movegen.h"
#include "board/position.h"
#include "board/psqt.h"
#include "e2e/engine_session.h"
#include "fixtures.h"
#include "protocol/notation.h"
#include "protocol/tables.h"
#include "tablebases/probe.h"
#include "tablebases/registry.h"

namespace {

using std::chrono::milliseconds;

// Compares two users of the same tables: the engine process, driven by text, and the board and
// probing code called directly in the test. bestMove asks the engine for a move, and outcomeAfter
// judges it with a probe of its own. bestMove also leaves the last line before "bestmove" in
// lastInfo, which tbHitsOf can read, so lastInfo describes the latest search only.
class Tablebases : public EngineSession {
  protected:
    // Runs once before the first test of the suite, since the directly called code keeps its
    // tables for the whole process. The engine is started anew for each test and needs its own
    // SyzygyPath.
    static void SetUpTestSuite() {
        initTables();
        ::testing::internal::CaptureStdout();
        // Capturing standard output keeps what this call prints out of the test report.
        initTablebases(fixture("syzygy"));
        ::testing::internal::GetCapturedStdout();
    }

    // The move the engine plays after a short search.
    std::string bestMove(const std::string& fen, int depth) {
        engine.send("position fen " + fen);
        engine.send("go depth " + std::to_string(depth));
        bool found = false;
        Lines lines =
            engine.readUntil([](const std::string& l) { return l.rfind("bestmove ", 0) == 0; },
                             milliseconds(30000), &found);
        EXPECT_TRUE(found) << fen;
        // EXPECT_TRUE does not leave the function, so a timeout has to be handled here, before
        // lines.back() is read.
        if (!found) return "";
        // The last line is "bestmove", so the one before it is the final report of the search. It
        // is empty if "bestmove" came alone.
        lastInfo = lines.size() > 1 ? lines[lines.size() - 2] : "";
        // Takes the second word and ignores whatever follows it.
        std::istringstream words(lines.back());
        std::string word, move;
        words >> word >> move;
        return move;
    }

    // The outcome for the side to move after the move is played.
    static WdlScore outcomeAfter(const std::string& fen, const std::string& moveText) {
        PositionState st, child;
        Position pos;
        pos.set(fen, false, &st);
        Move m = parseMove(pos, moveText);
        EXPECT_NE(m, MoveNone) << fen << " " << moveText;
        pos.doMove(m, child);
        ProbeStatus status;
        // After the move it is the opponent's turn, so a move that keeps a win is seen here as
        // WdlLoss.
        WdlScore w = probeWdl(pos, status);
        EXPECT_NE(status, ProbeFail);
        return w;
    }

    // " tbhits " has eight characters, and stoull stops at the first character that is not a
    // digit. A missing field also gives 0.
    static uint64_t tbHitsOf(const std::string& info) {
        auto at = info.find(" tbhits ");
        return at == std::string::npos ? 0 : std::stoull(info.substr(at + 8));
    }

    std::string lastInfo;
};

TEST_F(Tablebases, PathOptionReportsWhatItFound) {
    EXPECT_EQ(reply({"setoption name SyzygyPath value " + fixture("syzygy")}),
              Lines{"info string Found 35 tablebases"});
    EXPECT_EQ(reply({"ucinewgame"}), Lines{"info string Found 35 tablebases"})
        << "a new game reads the directory again";
    // A directory that does not exist is passed over, and the search goes on after the colon.
    EXPECT_EQ(reply({"setoption name SyzygyPath value /nonexistent:" + fixture("syzygy")}),
              Lines{"info string Found 35 tablebases"});
    // Without a path there is nothing to report, and a new game stays silent as well.
    EXPECT_EQ(reply({"setoption name SyzygyPath value <empty>"}), Lines{});
    EXPECT_EQ(reply({"ucinewgame"}), Lines{});
}

TEST_F(Tablebases, DisplayShowsTheProbesOfEveryPosition) {
    reply({"setoption name SyzygyPath value " + fixture("syzygy")});
    // Indexed by wdl + 2, so the order must run from loss (-2, index 0) to win (2, index 4).
    const char* wdlTexts[] = {"Loss", "Blessed loss", "Draw", "Cursed win", "Win"};
    int checked = 0;
    for (const ProbedPosition& p : probedPositions()) {
        Lines lines = reply({"position fen " + p.fen, "d"});
        std::string wdlLine, dtzLine;
        for (const std::string& l : lines) {
            if (l.rfind("Tablebases WDL: ", 0) == 0) wdlLine = l;
            if (l.rfind("Tablebases DTZ: ", 0) == 0) dtzLine = l;
        }
        PositionState st;
        Position pos;
        // set both fills pos and returns it, so the pieces can be counted in the same expression.
        if (popcount(pos.set(p.fen, false, &st).pieces()) > 4) {
            // More pieces than any table: the display does not probe.
            EXPECT_EQ(wdlLine + dtzLine, "") << p.fen;
            continue;
        }
        std::ostringstream wdl, dtz;
        // Shorter texts are padded on the left to four characters, so "Win" appears as " Win",
        // while longer ones are kept whole. Only the part up to the bracket is compared.
        wdl << "Tablebases WDL: " << std::setw(4) << wdlTexts[p.wdl + 2] << " (";
        dtz << "Tablebases DTZ: " << std::setw(4) << p.dtz << " (";
        EXPECT_EQ(wdlLine.substr(0, wdl.str().size()), wdl.str()) << p.fen;
        EXPECT_EQ(dtzLine.substr(0, dtz.str().size()), dtz.str()) << p.fen;
        EXPECT_EQ(wdlLine.find("(Failed)"), std::string::npos) << p.fen;
        ++checked;
        if (std::getenv("TARROWIND_SANITIZED") && checked == 100) break;
    }
    // Guards against a list with too few small positions, and equals the point where the shorter
    // run stops.
    EXPECT_GE(checked, 100);
}

// A won root plays a move that keeps the win, a drawn one never a move that loses.
TEST_F(Tablebases, RankedRootMovesKeepTheOutcome) {
    reply({"setoption name SyzygyPath value " + fixture("syzygy")});
    int won = 0, drawn = 0;
    for (const ProbedPosition& p : probedPositions()) {
        PositionState st;
        Position pos;
        if (popcount(pos.set(p.fen, false, &st).pieces()) > 4) continue;
        if (p.wdl == WdlWin && won < 12) {
            EXPECT_EQ(outcomeAfter(p.fen, bestMove(p.fen, 4)), WdlLoss) << p.fen;
            ++won;
        } else if (p.wdl == WdlDraw && drawn < 12 && MoveList<Legal>(pos).size()) {
            EXPECT_EQ(outcomeAfter(p.fen, bestMove(p.fen, 4)), WdlDraw) << p.fen;
            ++drawn;
        }
    }
    // Both groups must reach their limit of twelve, so neither check can pass for lack of
    // positions.
    EXPECT_EQ(won + drawn, 24);
}

// Five pieces: the root is not in the tables, but every capture reaches them.
TEST_F(Tablebases, SearchProbesWithinTheLimit) {
    const std::string fen = "8/8/4k3/3p4/4P3/8/8/R3K3 w - - 0 1";
    reply({"setoption name SyzygyPath value " + fixture("syzygy")});
    // The move itself does not matter; the call is made for the report it leaves in lastInfo.
    bestMove(fen, 8);
    EXPECT_GT(tbHitsOf(lastInfo), 0u) << lastInfo;

    reply({"setoption name SyzygyProbeLimit value 0"});
    bestMove(fen, 8);
    // Looks for the field itself, because tbHitsOf would also return 0 if it were missing.
    EXPECT_NE(lastInfo.find(" tbhits 0 "), std::string::npos) << lastInfo;
}

} // namespace
