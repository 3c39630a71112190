#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "board/bitboard.h"
#include "board/position.h"
#include "nnue/test_network.h"
#include "protocol/tables.h"
#include "training/training_data.h"

using namespace Training;

namespace {

// The generator's relabelling mode, run on the real engine: every kept record keeps its board
// and game result and takes the new search's score; a record whose best move is now a capture
// is dropped.
TEST(Relabelling, RecordsTakeTheNewSearchScoreAndKeepTheirGameResult) {
    initTables();
    struct Case {
        const char* fen;
        Value storedScore;
        int result;
    };
    const Case cases[] = {
        // Black has no king's knight: well ahead for White, whatever the record said.
        {"rnbqkb1r/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w - - 0 1", Value(0), 1},
        // The start: about level, although the record claims a big edge.
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w - - 0 1", Value(999), 0},
        // The black queen hangs on d3: the best move takes it, so the position is dropped.
        {"rnb1kbnr/pppppppp/8/8/8/3q4/PPPPPPPP/RNBQKBNR w - - 0 1", Value(0), -1},
    };
    std::vector<TrainingRecord> input;
    for (const Case& c : cases) {
        PositionState state;
        Position pos;
        pos.set(c.fen, false, &state);
        input.push_back(packPosition(pos, c.storedScore, c.result));
    }

    NnueTest::TemporaryDirectory dir;
    const std::string in = (dir.path() / "in.bin").string();
    const std::string out = (dir.path() / "out.bin").string();
    ASSERT_TRUE(appendRecords(in, input));
    const std::string command = std::string(TARROWIND_DATAGEN) + " --relabel " + in + " --output " +
                                out + " --threads 2 --nodes 5000 --minutes 1 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);

    std::vector<TrainingRecord> output = readRecords(out);
    ASSERT_EQ(output.size(), 2u);
    // The workers write their shares in order of finishing.
    if (output[0].score < output[1].score) std::swap(output[0], output[1]);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(std::memcmp(&output[i], &input[i], offsetof(TrainingRecord, score)), 0);
        EXPECT_EQ(output[i].result, input[i].result);
        EXPECT_EQ(output[i].gamePly, input[i].gamePly);
    }
    EXPECT_GT(output[0].score, 400);
    EXPECT_LT(std::abs(output[1].score), 200);
}

// Self-play from a book of one opening: the random plies that follow it depend on the seed,
// so two seeds give two games, and the same seed (one worker, fixed nodes) the same game.
TEST(SelfPlay, GamesFromOneOpeningDifferWithTheSeed) {
    NnueTest::TemporaryDirectory dir;
    const std::string book = (dir.path() / "book.epd").string();
    std::ofstream(book) << "rnbqkbnr/pppp1ppp/8/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 1 2\n";
    // A shard's line from a generator that kept its lines in the merged manifest only.
    std::ofstream(dir.path() / "manifest.tsv")
        << "shard\trecords\tdistinct\tgames\tlimit\tseed\tengine\toptions\tupdated\n"
        << "older.bin\t64\t64\t2\tnodes 300\t9\tengine\tdefault\t2026-01-01T00:00:00Z\n";
    auto play = [&](int seed, const std::string& name) {
        const std::string out = (dir.path() / name).string();
        const std::string command =
            std::string(TARROWIND_DATAGEN) + " --openings " + book + " --startpos 0" +
            " --output " + out + " --threads 1 --nodes 300" + " --positions 1 --minutes 1 --seed " +
            std::to_string(seed) + " 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return readRecords(out);
    };
    const std::vector<TrainingRecord> first = play(1, "first.bin");
    const std::vector<TrainingRecord> again = play(1, "again.bin");
    const std::vector<TrainingRecord> other = play(2, "other.bin");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(other.empty());
    ASSERT_EQ(again.size(), first.size());
    EXPECT_EQ(std::memcmp(again.data(), first.data(), first.size() * sizeof(TrainingRecord)), 0);
    PositionSet seen;
    for (const TrainingRecord& r : first) seen.insert(positionKey(r));
    size_t shared = 0;
    for (const TrainingRecord& r : other) shared += !seen.insert(positionKey(r));
    EXPECT_LT(shared, other.size() / 10);

    // Each shard has a line of its own, and the merged manifest beside the shards a line for
    // each of them and for the older one.
    std::ifstream manifest(dir.path() / "manifest.tsv");
    std::string text((std::istreambuf_iterator<char>(manifest)), {});
    for (const char* name : {"first.bin", "again.bin", "other.bin", "older.bin"})
        EXPECT_NE(text.find(std::string("\n") + name + "\t"), std::string::npos) << name;
    for (const char* name : {"first.bin", "again.bin", "other.bin"}) {
        std::ifstream own(dir.path() / "manifest.d" / (std::string(name) + ".tsv"));
        std::string line;
        EXPECT_TRUE(std::getline(own, line) && line.rfind(std::string(name) + "\t", 0) == 0)
            << name;
    }
}

// A worker that cannot search (here: its network is missing) ends the run with status 1 and
// the engine's message, and the other workers stop too.
TEST(SelfPlay, AWorkerThatCannotSearchFailsTheRun) {
    NnueTest::TemporaryDirectory dir;
    const std::string out = (dir.path() / "out.bin").string();
    const std::string command = std::string(TARROWIND_DATAGEN) +
                                " --option EvalFile=" + (dir.path() / "missing.nnue").string() +
                                " --output " + out + " --threads 2 --nodes 300 --minutes 1" + " >" +
                                (dir.path() / "log").string() + " 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::ifstream log(dir.path() / "log");
    const std::string text((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(text.find("missing.nnue"), std::string::npos) << text;
    EXPECT_TRUE(readRecords(out).empty());
}

} // namespace
