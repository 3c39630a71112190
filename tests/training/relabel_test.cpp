#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board/bitboard.h"
#include "board/position.h"
#include "nnue/test_network.h"
#include "training/training_data.h"

using namespace Training;

namespace {

// The generator's relabelling mode, run on the real engine: every kept record keeps its board
// and game result and takes the new search's score; a record whose best move is now a capture
// is dropped.
TEST(Relabelling, RecordsTakeTheNewSearchScoreAndKeepTheirGameResult) {
    initBitboards();
    Position::init();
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
    const std::string command = std::string(TARROWIND_DATAGEN) + " --engine " +
                                TARROWIND_BINARY + " --relabel " + in + " --output " + out +
                                " --threads 2 --nodes 5000 --minutes 1 2>/dev/null";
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

} // namespace
