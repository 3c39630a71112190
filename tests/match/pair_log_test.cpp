// The results file of a cluster task: whole pairs survive any cut, partial ones never count.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "pair_log.h"

namespace {

// Builds a pair whose two games differ in nearly every field, so a decoder that mixed them up
// would show. Colours swap between the games, and the first engine's name carries a tab to test
// the field separator. The PGN text spans several lines, so it also tests that newlines inside a
// record survive.
PairRecord samplePair(int index) {
    PairRecord pair;
    pair.pairIndex = index;
    for (int g = 0; g < 2; ++g) {
        GameRecord game;
        // Game numbers start at 1 and run on across pairs: pair 7 holds games 2 * 7 + 0 + 1 = 15
        // and 16.
        game.number = 2 * index + g + 1;
        game.pairIndex = index;
        game.firstEngineWhite = g == 0;
        game.white = g == 0 ? "first\tengine" : "second";
        game.black = g == 0 ? "second" : "first\tengine";
        game.result = g == 0 ? GameResult::WhiteWins : GameResult::Draw;
        game.termination = g == 0 ? Termination::TimeForfeit : Termination::Repetition;
        game.detail = g == 0 ? "used 1200 ms of 1000 ms" : "";
        game.loser = g == 0 ? 1 : -1;
        pair.games.push_back(game);
        pair.pgn += "[Event \"tarrowind-match\"]\n[Round \"" + std::to_string(game.number) +
                    "\"]\n\n1. e4 {time forfeit} 1-0\n\n";
    }
    return pair;
}

TEST(PairLog, DecodesWhatItEncodes) {
    const PairRecord pair = samplePair(7);
    const std::string text = encodePairRecord(pair);
    // The offset goes in as the place to start reading and comes out just past the last whole
    // record.
    size_t offset = 0;
    std::vector<PairRecord> back = decodePairRecords(text, offset);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(offset, text.size());
    EXPECT_EQ(back[0].pairIndex, 7);
    EXPECT_EQ(back[0].pgn, pair.pgn);
    ASSERT_EQ(back[0].games.size(), 2u);
    const GameRecord& g = back[0].games[0];
    EXPECT_EQ(g.number, 15);
    EXPECT_TRUE(g.firstEngineWhite);
    EXPECT_EQ(g.result, GameResult::WhiteWins);
    EXPECT_EQ(g.termination, Termination::TimeForfeit);
    EXPECT_EQ(g.loser, 1);
    // A tab would split the fields: names keep their words.
    EXPECT_EQ(g.white, "first engine");
    EXPECT_EQ(g.detail, "used 1200 ms of 1000 ms");
    EXPECT_EQ(back[0].games[1].result, GameResult::Draw);
    EXPECT_EQ(back[0].games[1].firstEngineWhite, false);
}

TEST(PairLog, APartialRecordIsNeverRead) {
    const std::string first = encodePairRecord(samplePair(0));
    const std::string second = encodePairRecord(samplePair(4));
    // Cut anywhere inside the second record, as a task killed in mid-write would.
    for (size_t cut = 0; cut < second.size(); ++cut) {
        // The cuts run from nothing of the second record to all but its final byte, so even one
        // lacking byte must hold it back.
        const std::string text = first + second.substr(0, cut);
        size_t offset = 0;
        std::vector<PairRecord> read = decodePairRecords(text, offset);
        ASSERT_EQ(read.size(), 1u) << "cut at " << cut;
        EXPECT_EQ(offset, first.size()) << "cut at " << cut;
        // Read on as the file grows: the rest of the record completes it.
        const std::string grown = first + second;
        // The offset still stands at the end of the first record, so this call returns only pair
        // 4. Starting from 0 again would return both.
        std::vector<PairRecord> more = decodePairRecords(grown, offset);
        ASSERT_EQ(more.size(), 1u) << "cut at " << cut;
        EXPECT_EQ(more[0].pairIndex, 4);
    }
}

TEST(PairLog, AResumedTaskCutsThePartialRecordAndAppendsWholeOnes) {
    // The process id keeps test processes running at the same time off each other's file.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("tarrowind-pairs-" + std::to_string(getpid()));
    std::filesystem::remove(path);
    ASSERT_TRUE(appendPairRecord(path.string(), samplePair(1)));
    const std::string partial = encodePairRecord(samplePair(5));
    // The temporary stream closes at the end of the statement, so the half record is in the file
    // before it is resumed.
    std::ofstream(path, std::ios::app) << partial.substr(0, partial.size() / 2);

    std::vector<PairRecord> done;
    ASSERT_TRUE(resumePairLog(path.string(), done));
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].pairIndex, 1);
    // This append is readable later only if the resume above removed the half record. Otherwise
    // the new one would follow its remains.
    ASSERT_TRUE(appendPairRecord(path.string(), samplePair(5)));
    // The vector still holds pair 1 from the first resume. A size of 2 rather than 3 shows that
    // each call replaces its contents.
    ASSERT_TRUE(resumePairLog(path.string(), done));
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[1].pairIndex, 5);
    std::filesystem::remove(path);

    // A task's first run starts from nothing.
    EXPECT_TRUE(resumePairLog(path.string(), done));
    // The two pairs from the last resume must be gone, though there is no file to read.
    EXPECT_TRUE(done.empty());
}

} // namespace
