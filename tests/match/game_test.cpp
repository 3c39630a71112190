// Whole games against scripted stand-in engines: every way a game can end that depends on the
// engines rather than the board.

#include <gtest/gtest.h>
#include <unistd.h>

#include "board/bitboard.h"
#include "board/position.h"
#include "board/psqt.h"
#include "match.h"

namespace {

// A stand-in UCI engine: a shell loop that answers the handshake and plays `go` by running
// `onGo` (shell text).
EngineConfig scripted(const std::string& onGo, const std::string& name = "scripted") {
    EngineConfig config;
    config.name = name;
    config.command = "/bin/sh -c 'while read -r line; do case \"$line\" in "
                     "uci) echo uciok;; isready) echo readyok;; quit) exit 0;; "
                     "go*) " +
                     onGo + ";; esac; done'";
    return config;
}

class GameTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        initPieceSquareTable();
        initBitboards();
        Position::init();
    }

    GameRecord play(const EngineConfig& whiteEngine, const EngineConfig& blackEngine,
                    const std::string& fen) {
        EngineSlot first(whiteEngine), second(blackEngine);
        EngineSlot* slots[2] = {&first, &second};
        return playGame(slots, fen, true, config);
    }

    MatchConfig config = [] {
        MatchConfig c;
        c.tc.baseMs = 1000;
        c.tc.incrementMs = 0;
        // Wide margins: the scripted engines run on a loaded machine.
        c.hangTimeoutMs = 3000;
        return c;
    }();
};

const char* MateInOne = "7k/8/6K1/8/8/8/8/R7 w - - 0 1";

TEST_F(GameTest, AGoodMoveWinsByCheckmate) {
    GameRecord g = play(scripted("echo bestmove a1a8"), scripted("echo bestmove h8g8"), MateInOne);
    EXPECT_EQ(g.result, GameResult::WhiteWins);
    EXPECT_EQ(g.termination, Termination::Checkmate);
    ASSERT_EQ(g.sanMoves.size(), 1u);
    EXPECT_EQ(g.sanMoves[0], "Ra8#");
}

struct ForfeitCase {
    const char* name;
    const char* onGo;
    Termination why;
};

const ForfeitCase Forfeits[] = {
    {"illegal_move", "echo bestmove a1b8", Termination::IllegalMove},
    {"malformed_answer", "echo bestmove", Termination::MalformedAnswer},
    {"late_answer", "sleep 1.6; echo bestmove a1a8", Termination::TimeForfeit},
    {"crash", "exit 3", Termination::Crash},
    {"hang", "sleep 8", Termination::Crash},
};

class ForfeitTest : public GameTest, public ::testing::WithParamInterface<ForfeitCase> {};

TEST_P(ForfeitTest, LosesTheGame) {
    GameRecord g = play(scripted(GetParam().onGo), scripted("echo bestmove h8g8"), MateInOne);
    EXPECT_EQ(g.result, GameResult::BlackWins);
    EXPECT_EQ(g.termination, GetParam().why);
    EXPECT_EQ(g.loser, 0);
}

INSTANTIATE_TEST_SUITE_P(Forfeits, ForfeitTest, ::testing::ValuesIn(Forfeits),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(GameTest, ACrashedEngineIsRestartedForTheNextGame) {
    // The engine dies on its first "go"; the marker file makes the restarted one behave.
    std::string marker =
        ::testing::TempDir() + "tarrowind_match_crashed_once_" + std::to_string(getpid());
    std::remove(marker.c_str());
    EngineConfig flaky = scripted("if [ -e " + marker + " ]; then echo bestmove a1a8; else touch " +
                                  marker + "; exit 1; fi");
    EngineSlot first(flaky), second(scripted("echo bestmove h8g8"));
    EngineSlot* slots[2] = {&first, &second};
    EXPECT_EQ(playGame(slots, MateInOne, true, config).termination, Termination::Crash);
    EXPECT_EQ(playGame(slots, MateInOne, true, config).termination, Termination::Checkmate);
    std::remove(marker.c_str());
}

TEST_F(GameTest, PgnCarriesTheOpeningResultAndReason) {
    GameRecord g = play(scripted("echo bestmove a1a8"), scripted("echo bestmove h8g8"), MateInOne);
    g.number = 7;
    std::string pgn = pgnText(g, config);
    EXPECT_NE(pgn.find("[FEN \"7k/8/6K1/8/8/8/8/R7 w - - 0 1\"]"), std::string::npos);
    EXPECT_NE(pgn.find("[Result \"1-0\"]"), std::string::npos);
    EXPECT_NE(pgn.find("[Termination \"checkmate\"]"), std::string::npos);
    EXPECT_NE(pgn.find("1. Ra8# {checkmate} 1-0"), std::string::npos);
}

TEST(TimeControlParse, ReadsSecondsWithIncrement) {
    TimeControl tc;
    ASSERT_TRUE(TimeControl::parse("10+0.1", tc));
    EXPECT_EQ(tc.baseMs, 10000);
    EXPECT_EQ(tc.incrementMs, 100);
    ASSERT_TRUE(TimeControl::parse("5", tc));
    EXPECT_EQ(tc.incrementMs, 0);
    for (const char* bad : {"", "+1", "x+1", "10+", "-5+0", "10+0.1x"})
        EXPECT_FALSE(TimeControl::parse(bad, tc)) << bad;
}

} // namespace
