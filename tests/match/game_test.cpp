// Whole games against scripted stand-in engines: every way a game can end that depends on the
// engines rather than the board.

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "board/bitboard.h"
#include "board/position.h"
#include "board/psqt.h"
#include "match.h"
#include "protocol/tables.h"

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
    static void SetUpTestSuite() { initTables(); }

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

// Whole matches under a sequential test, on the mate-in-one opening: the engine that plays
// a1a8 mates as White, the one that plays a1b8 forfeits as White, and neither is ever asked
// as Black. So a pair is 2-0 for the first or the second engine.
class SprtMatchTest : public GameTest {
  protected:
    void SetUp() override {
        base = ::testing::TempDir() + "tarrowind_sprt_" + std::to_string(getpid());
        std::ofstream(base + ".epd") << MateInOne << "\n";
        std::remove((base + ".pgn").c_str());
        config.openingsFile = base + ".epd";
        config.pgnFile = base + ".pgn";
        config.tc.kind = TimeControl::Depth;
        config.tc.depth = 1;
    }
    void TearDown() override {
        std::remove((base + ".epd").c_str());
        std::remove((base + ".pgn").c_str());
        rmdir((base + ".slow").c_str());
    }

    MatchSummary run(const EngineConfig& first, const EngineConfig& second) {
        config.engines[0] = first;
        config.engines[1] = second;
        Match match(config);
        std::string error;
        EXPECT_TRUE(match.run(output, error)) << error;
        return match.summary();
    }
    std::string pgn() const {
        std::ifstream in(base + ".pgn");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string base;
    std::ostringstream output;
};

const EngineConfig Winner = scripted("echo bestmove a1a8", "winner");
const EngineConfig Loser = scripted("echo bestmove a1b8", "loser");

struct SprtRunCase {
    const char* name;
    bool firstWins;
    double elo0, elo1;
    int games;
    SprtDecision decision;
    int64_t gamesCounted;
};

// Every won pair adds log(s1 / s0) at most to the ratio: 0.598 for 0 against 400 Elo, so the
// fifth pair passes 2.944; a lost pair adds log((1 - s1) / (1 - s0)) = -1.70, so the second
// passes -2.944. Against 5 Elo each won pair adds only 0.014.
const SprtRunCase SprtRuns[] = {
    {"wins_accept_h1", true, 0, 400, 40, SprtDecision::AcceptH1, 10},
    {"losses_accept_h0", false, 0, 400, 40, SprtDecision::AcceptH0, 4},
    {"undecided_when_the_games_run_out", true, 0, 5, 9, SprtDecision::None, 9},
};

class SprtRunTest : public SprtMatchTest, public ::testing::WithParamInterface<SprtRunCase> {};

TEST_P(SprtRunTest, StopsOnceTheTestDecides) {
    const SprtRunCase& c = GetParam();
    config.sprt = SprtConfig{c.elo0, c.elo1, 0.05, 0.05};
    config.updatePairs = 2;
    config.games = c.games;
    MatchSummary sum = c.firstWins ? run(Winner, Loser) : run(Loser, Winner);
    EXPECT_EQ(sum.decision, c.decision);
    EXPECT_EQ(sum.tally.games(), c.gamesCounted);
    int64_t pairs = 0;
    for (int64_t n : sum.tally.pairs) pairs += n;
    EXPECT_EQ(pairs, c.gamesCounted / 2); // an odd game out is not in the test
    EXPECT_NEAR(sum.llr, sprtLlr(sum.tally.pairs, c.elo0, c.elo1), 1e-12);
    // A progress line after every second pair, and one for the decision.
    const std::string text = output.str();
    EXPECT_NE(text.find("Games: 4, W/D/L: "), std::string::npos) << text;
    if (c.decision != SprtDecision::None) {
        std::ostringstream last;
        last << "Games: " << c.gamesCounted << ", ";
        EXPECT_NE(text.find(last.str()), std::string::npos) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, SprtRunTest, ::testing::ValuesIn(SprtRuns),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(SprtMatchTest, CutsTheGamesStillRunningWhenItDecides) {
    // The first engine process to be asked for a move (whichever game it plays) thinks far
    // beyond the hang timeout; the other workers' games decide the test meanwhile.
    const std::string slow = base + ".slow";
    const std::string onGo = "if mkdir " + slow + " 2>/dev/null; then exec sleep 60; fi; ";
    config.concurrency = 3;
    config.games = 40;
    config.hangTimeoutMs = 120000;
    config.sprt = SprtConfig{0, 400, 0.3, 0.3}; // one won pair decides
    MatchSummary sum = run(scripted(onGo + "echo bestmove a1a8", "winner"),
                           scripted(onGo + "echo bestmove a1b8", "loser"));
    EXPECT_EQ(sum.decision, SprtDecision::AcceptH1);
    EXPECT_EQ(sum.crashes, 0);
    const std::string games = pgn();
    EXPECT_NE(games.find("[Result \"*\"]"), std::string::npos) << games;
    EXPECT_NE(games.find("{cut: the SPRT had decided; not counted} *"), std::string::npos) << games;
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
