/*
 * Checks WDL and DTZ probes against reference results and against positions chosen for their
 * special answers. The suite loads the fixture tables once, and the tests share them. The probe
 * helper sets up a position, runs both probes on it one after the other and confirms that the
 * position came back unchanged. The display test goes through the text output instead, which must
 * be empty where no probe applies.
 */
#include <gtest/gtest.h>

#include "board/movegen.h"
#include "tablebase_fixture.h"
#include "tablebases/probe.h"

namespace {

class ProbeTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        initBoardOnce();
        loadTablebases(fixture("syzygy"));
    }

    struct Probe {
        WdlScore wdl;
        ProbeStatus wdlStatus;
        int dtz;
        ProbeStatus dtzStatus;
    };
    static int pieceCount(const std::string& fen) {
        PositionState st;
        Position pos;
        return popcount(pos.set(fen, false, &st).pieces());
    }
    static Probe probe(const std::string& fen) {
        PositionState st;
        Position pos;
        pos.set(fen, false, &st);
        Probe p;
        // Both probes run on the same position object, so moves the first one failed to take back
        // would also distort the second.
        p.wdl = probeWdl(pos, p.wdlStatus);
        p.dtz = probeDtz(pos, p.dtzStatus);
        EXPECT_EQ(pos.fen(), fen) << "the probes leave the position as it was";
        return p;
    }
};

// Some positions have five pieces and an en passant capture into a table. Their WDL comes from
// the capture search; their DTZ probe fails when a pawn push, generated before the capture,
// leads to a position no table covers.
TEST_F(ProbeTest, EveryFixturePositionAgreesWithTheReference) {
    std::vector<ProbedPosition> positions = probedPositions();
    // Without the exact count, a fixture that loads short or empty would pass with nothing
    // compared.
    ASSERT_EQ(positions.size(), 1110u);
    int wrong = 0, uncoveredFailures = 0;
    for (const ProbedPosition& p : positions) {
        Probe r = probe(p.fen);
        EXPECT_NE(r.wdlStatus, ProbeFail) << p.fen;
        // Every mismatch is counted but only the first 20 are printed; the counter is shared with
        // the DTZ check below.
        if (r.wdl != p.wdl && ++wrong <= 20)
            ADD_FAILURE() << p.fen << " WDL " << r.wdl << " expected " << p.wdl;
        // A failed DTZ probe is accepted only with more pieces than the largest table, and its
        // meaningless distance is then not compared.
        if (r.dtzStatus == ProbeFail && pieceCount(p.fen) > largestTablebase) {
            ++uncoveredFailures;
            continue;
        }
        EXPECT_NE(r.dtzStatus, ProbeFail) << p.fen;
        if (r.dtz != p.dtz && ++wrong <= 20)
            ADD_FAILURE() << p.fen << " DTZ " << r.dtz << " expected " << p.dtz;
    }
    EXPECT_EQ(wrong, 0);
    // Pins the number of tolerated failures, so a change that makes more probes fail cannot hide
    // behind the exemption above.
    EXPECT_EQ(uncoveredFailures, 8);
}

// In the second case Kxb2 leaves bare kings, a draw. In the third Qxb2 wins a rook and resets the
// counter at once, hence DTZ 1. In the last the queen on b2 is guarded and White is mated, which
// gives -1.
TEST_F(ProbeTest, CaptureSearchAnswersWhatTheTablesDoNotStore) {
    struct Case {
        const char* name;
        const char* fen;
        WdlScore wdl;
        ProbeStatus wdlStatus;
        int dtz;
        ProbeStatus dtzStatus;
    } cases[] = {
        {"king against king", "8/8/8/3k4/8/8/3K4/8 w - - 0 1", WdlDraw, ProbeOk, 0, ProbeOk},
        {"the only legal move is a capture", "8/8/8/8/8/5k2/1q6/K7 w - - 0 1", WdlDraw,
         ProbeZeroingBest, 0, ProbeZeroingBest},
        {"a winning capture", "8/8/8/8/3k4/8/1r6/KQ6 w - - 0 1", WdlWin, ProbeZeroingBest, 1,
         ProbeZeroingBest},
        {"mated in a table stored for the other side", "8/8/8/8/8/8/1q6/K1k5 w - - 0 1", WdlLoss,
         ProbeOk, -1, ProbeOtherSide},
    };
    for (const Case& c : cases) {
        Probe r = probe(c.fen);
        EXPECT_EQ(r.wdl, c.wdl) << c.name;
        EXPECT_EQ(r.wdlStatus, c.wdlStatus) << c.name;
        EXPECT_EQ(r.dtz, c.dtz) << c.name;
        EXPECT_EQ(r.dtzStatus, c.dtzStatus) << c.name;
    }
}

TEST_F(ProbeTest, DisplayLinesShowBothProbes) {
    PositionState st;
    Position pos;
    pos.set("8/8/8/1K6/8/3k1B2/8/4B3 b - - 0 1", false, &st);
    EXPECT_EQ(tablebaseDisplayLines(pos),
              "\nTablebases WDL: Loss (Success)\nTablebases DTZ:  -31 (Success)");

    // Only three pieces stand here, so the piece count cannot be what suppresses the output.
    pos.set("r3k3/8/8/8/8/8/8/4K3 w q - 0 1", false, &st);
    EXPECT_EQ(tablebaseDisplayLines(pos), "") << "a castling right is never probed";
    pos.set("8/8/8/2pk4/8/8/3PPK2/8 w - - 0 1", false, &st);
    EXPECT_EQ(tablebaseDisplayLines(pos), "") << "more pieces than any table";
}

} // namespace
