// Matches added up again from the PGN files the runner wrote: games paired within each file by
// their numbers, the games the match did not count left out, and files that cannot be paired
// refused.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "match.h"
#include "pgn_tally.h"

namespace {

const char* Opening = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";

// Game `number` of a match between "new" and "old", written as the runner writes it.
std::string game(int number, bool newIsWhite, GameResult result,
                 Termination termination = Termination::Checkmate, int moves = 4,
                 bool afterDecision = false) {
    GameRecord g;
    g.number = number;
    g.pairIndex = (number - 1) / 2;
    g.firstEngineWhite = newIsWhite;
    g.white = newIsWhite ? "new" : "old";
    g.black = newIsWhite ? "old" : "new";
    g.fen = Opening;
    for (int i = 0; i < moves; ++i) g.sanMoves.push_back(i % 2 ? "Nf3" : "Nc6");
    g.result = result;
    g.termination = termination;
    g.afterDecision = afterDecision;
    MatchConfig config;
    return pgnText(g, config);
}

MatchSummary tally(const std::vector<std::string>& files) {
    MatchSummary sum;
    for (const std::string& file : files) {
        std::istringstream in(file);
        std::string error;
        EXPECT_TRUE(tallyPgn(in, "games.pgn", "new", sum, error)) << error;
    }
    return sum;
}

TEST(PgnTally, PairsGamesWithinEachFileByTheirNumbers) {
    // File one: a pair won 1.5-0.5 (a win as White, a draw as Black), game 3 without its pair
    // (lost on time). File two: its game 2 must not pair with file one's game 1.
    const std::string one = game(2, false, GameResult::Draw, Termination::Repetition) +
                            game(1, true, GameResult::WhiteWins) +
                            game(3, false, GameResult::WhiteWins, Termination::TimeForfeit);
    const std::string two = game(2, false, GameResult::BlackWins);
    MatchSummary sum = tally({one, two});
    EXPECT_EQ(sum.tally.wins, 2);
    EXPECT_EQ(sum.tally.draws, 1);
    EXPECT_EQ(sum.tally.losses, 1);
    EXPECT_EQ(sum.tally.pairs, (std::array<int64_t, 5>{0, 0, 0, 1, 0}));
    EXPECT_EQ(sum.timeLosses, 1);
    EXPECT_EQ(sum.illegalMoves + sum.crashes, 0);
}

TEST(PgnTally, LeavesOutTheGamesTheMatchDidNotCount) {
    // A game cut unfinished when the match ended, and games that finished after the test had
    // decided, whose comment wraps onto a new line at a different place for each length.
    std::string file = game(1, true, GameResult::Ongoing, Termination::Cut);
    for (int moves = 0; moves < 30; ++moves)
        file += game(2 + moves, moves % 2 == 0, GameResult::WhiteWins, Termination::FiftyMoves,
                     moves, true);
    MatchSummary sum = tally({file});
    EXPECT_EQ(sum.tally.games(), 0);
    EXPECT_EQ(sum.tally.pairs, (std::array<int64_t, 5>{}));
}

struct RefusedCase {
    const char* name;
    std::string pgn;
    const char* message;
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
}

const RefusedCase Refused[] = {
    {"two matches in one file", game(1, true, GameResult::Draw) + game(1, false, GameResult::Draw),
     "appears twice"},
    {"another engine", replaced(game(1, true, GameResult::Draw), "\"new\"", "\"newer\""),
     "does not play"},
    {"no game number", replaced(game(1, true, GameResult::Draw), "[Round \"1\"]", "[Round \"?\"]"),
     "no game number"},
    {"no result",
     replaced(game(1, true, GameResult::Draw), "[Result \"1/2-1/2\"]", "[Result \"\"]"),
     "no result"},
};

class PgnTallyRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(PgnTallyRefused, SaysWhyAndLeavesTheSumAlone) {
    MatchSummary sum = tally({game(1, true, GameResult::WhiteWins)});
    std::istringstream in(game(3, true, GameResult::WhiteWins) + GetParam().pgn);
    std::string error;
    EXPECT_FALSE(tallyPgn(in, "games.pgn", "new", sum, error));
    EXPECT_NE(error.find("games.pgn"), std::string::npos) << error;
    EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
    EXPECT_EQ(sum.tally.wins, 1);
}

INSTANTIATE_TEST_SUITE_P(Files, PgnTallyRefused, ::testing::ValuesIn(Refused), [](const auto& p) {
    std::string n = p.param.name;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

} // namespace
