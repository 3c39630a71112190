#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/bitboard.h"
#include "board/movegen.h"
#include "board/position.h"
#include "board/psqt.h"
#include "eval/bitbase.h"
#include "eval/endgame.h"
#include "eval/evaluate.h"
#include "eval/network_choice.h"
#include "eval/thread_context.h"
#include "fixtures.h"
#include "nnue/accumulator.h"
#include "nnue/evaluate.h"
#include "nnue/network.h"
#include "nnue/network_image.h"
#include "nnue/test_network.h"
#include "protocol/tables.h"
#include "search/state_list.h"
#include "tablebases/registry.h"
#include "training/engine_check.h"
#include "training/filters.h"
#include "training/model.h"
#include "training/neighbours.h"
#include "training/training_data.h"

using namespace Training;

namespace {

class TrainingPipeline : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { initTables(); }

    // Positions along random games from the start and from a few set-ups with castling
    // rights and en passant squares, each packed with a made-up score and result.
    static std::vector<TrainingRecord> randomGameRecords(uint64_t seed, size_t wanted) {
        static const char* const Starts[] = {
            "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
            "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
            "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
            "rnbqkb1r/pp1p1ppp/5n2/2pPp3/8/8/PPP1PPPP/RNBQKBNR w KQkq e6 0 4"};
        std::mt19937_64 rng(seed);
        std::vector<TrainingRecord> records;
        while (records.size() < wanted) {
            StateList states(1);
            Position pos;
            pos.set(Starts[rng() % 4], false, &states.back());
            for (int ply = 0; ply < 80 && records.size() < wanted; ++ply) {
                MoveList<Legal> legal(pos);
                if (!legal.size()) break;
                records.push_back(
                    packPosition(pos, Value(int(rng() % 2001) - 1000), int(rng() % 3) - 1));
                pos.doMove(legal.begin()[rng() % legal.size()], states.emplace_back());
            }
        }
        return records;
    }

    // A random float network whose shared piece-square rows are filled in (the export must fold
    // them into every king square's rows) and whose dense weights are uniform within the
    // given sizes.
    static FloatNetwork scaledRandomNetwork(uint64_t seed, float hidden1, float hidden2,
                                            float output) {
        FloatNetwork net;
        net.randomise(seed);
        std::mt19937_64 rng(seed + 1);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        for (size_t i = size_t(FeatureCount) * 256; i < net.transformerWeights.size(); ++i)
            net.transformerWeights[i] = 0.05f * unit(rng);
        for (float& w : net.hidden1Weights) w = hidden1 * unit(rng);
        for (float& w : net.hidden2Weights) w = hidden2 * unit(rng);
        for (float& w : net.outputWeights) w = output * unit(rng);
        return net;
    }

    // Every parameter moved to its integer step (the king-square and shared rows each on the
    // first layer's step, so that their sums are too): what the export then leaves to chance
    // is the rounding of the activations.
    static void putOnGrid(FloatNetwork& net) {
        auto onGrid = [](std::vector<float>& values, float unitSize) {
            for (float& v : values) v = std::round(v * unitSize) / unitSize;
        };
        onGrid(net.transformerWeights, ActivationUnit);
        onGrid(net.transformerBiases, ActivationUnit);
        onGrid(net.hidden1Weights, HiddenWeightUnit);
        onGrid(net.hidden2Weights, HiddenWeightUnit);
        onGrid(net.hidden1Biases, ActivationUnit * HiddenWeightUnit);
        onGrid(net.hidden2Biases, ActivationUnit * HiddenWeightUnit);
        onGrid(net.outputWeights, OutputDivisor * OutputScale / ActivationUnit);
    }
};

TEST_F(TrainingPipeline, RecordsKeepThePositionAndItsLabels) {
    std::mt19937_64 rng(7);
    StateList states(1);
    Position pos;
    pos.set("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", false,
            &states.back());
    std::vector<TrainingRecord> written;
    for (int ply = 0; ply < 120; ++ply) {
        MoveList<Legal> legal(pos);
        if (!legal.size()) break;
        Value score = Value(int(rng() % 6001) - 3000);
        int result = int(rng() % 3) - 1;
        TrainingRecord record = packPosition(pos, score, result);
        written.push_back(record);

        PositionState st;
        Position back;
        back.set(recordFen(record), false, &st);
        for (int s = 0; s < SquareNb; ++s)
            ASSERT_EQ(back.pieceOn(Square(s)), pos.pieceOn(Square(s))) << pos.fen();
        EXPECT_EQ(back.sideToMove(), pos.sideToMove());
        EXPECT_EQ(record.score, score);
        EXPECT_EQ(record.result, result);
        EXPECT_EQ(record.rule50, pos.rule50Count());

        // The mirror turns the board from the a-file to the h-file and keeps the labels.
        TrainingRecord mirrored = mirrorRecord(record);
        Piece original[SquareNb], turned[SquareNb];
        unpackBoard(record, original);
        unpackBoard(mirrored, turned);
        for (int s = 0; s < SquareNb; ++s) ASSERT_EQ(turned[s], original[s ^ 7]);
        EXPECT_EQ(std::memcmp(&mirrored.score, &record.score, 8), 0);
        TrainingRecord twice = mirrorRecord(mirrored);
        EXPECT_EQ(std::memcmp(&twice, &record, sizeof(record)), 0);
        pos.doMove(legal.begin()[rng() % legal.size()], states.emplace_back());
    }

    // The file form: appended batches read back whole, and a file cut short by an
    // interrupted writer loses only its partial record.
    NnueTest::TemporaryDirectory dir;
    std::string path = (dir.path() / "records.bin").string();
    std::vector<TrainingRecord> half(written.begin(), written.begin() + 50);
    std::vector<TrainingRecord> rest(written.begin() + 50, written.end());
    ASSERT_TRUE(appendRecords(path, half));
    ASSERT_TRUE(appendRecords(path, rest));
    std::vector<TrainingRecord> read = readRecords(path);
    ASSERT_EQ(read.size(), written.size());
    EXPECT_EQ(std::memcmp(read.data(), written.data(), written.size() * sizeof(TrainingRecord)), 0);
    std::ofstream(path, std::ios::binary | std::ios::app).write("cut", 3);
    EXPECT_EQ(readRecords(path).size(), written.size());
    // Appending to the cut file goes on after its last whole record.
    ASSERT_TRUE(appendRecords(path, half));
    read = readRecords(path);
    ASSERT_EQ(read.size(), written.size() + half.size());
    EXPECT_EQ(std::memcmp(read.data(), written.data(), written.size() * sizeof(TrainingRecord)), 0);
    EXPECT_EQ(std::memcmp(read.data() + written.size(), half.data(),
                          half.size() * sizeof(TrainingRecord)),
              0);
}

TEST_F(TrainingPipeline, TrainingSetsHoldEachPositionOnce) {
    std::vector<TrainingRecord> records = randomGameRecords(3, 200);
    PositionSet distinct;
    for (const TrainingRecord& r : records) distinct.insert(positionKey(r));
    std::vector<TrainingRecord> unique;
    {
        PositionSet seen;
        for (const TrainingRecord& r : records)
            if (seen.insert(positionKey(r))) unique.push_back(r);
    }
    ASSERT_GT(unique.size(), 150u);

    // Labels are not part of the position; the side to move and a mirrored board are.
    TrainingRecord relabelled = unique[7];
    relabelled.score = int16_t(relabelled.score + 100);
    relabelled.result = int8_t(-relabelled.result);
    relabelled.rule50 = uint8_t(relabelled.rule50 + 1);
    relabelled.gamePly = uint16_t(relabelled.gamePly + 2);
    TrainingRecord otherSide = unique[8];
    otherSide.sideToMove ^= 1;
    TrainingRecord mirrored = mirrorRecord(unique[9]);
    EXPECT_EQ(positionKey(relabelled), positionKey(unique[7]));
    EXPECT_NE(positionKey(otherSide), positionKey(unique[8]));
    EXPECT_NE(positionKey(mirrored), positionKey(unique[9]));

    // Two files, the second repeating half of the first and then itself: every position is
    // trained on once, and the repeats of the first file's positions in the second file do
    // not reach its held-out share.
    NnueTest::TemporaryDirectory dir;
    const std::string first = (dir.path() / "a.bin").string();
    const std::string second = (dir.path() / "b.bin").string();
    std::vector<TrainingRecord> a(unique.begin(), unique.begin() + 100);
    std::vector<TrainingRecord> fresh(unique.begin() + 100, unique.end());
    std::vector<TrainingRecord> b = fresh;
    b.insert(b.end(), fresh.begin(), fresh.begin() + 20);
    b.insert(b.end(), a.begin(), a.begin() + 50);
    b.push_back(relabelled);
    ASSERT_TRUE(appendRecords(first, a));
    ASSERT_TRUE(appendRecords(second, b));

    DataSet set;
    PositionSet seen;
    addToDataSet(set, seen, {dir.path().string()}, true);
    EXPECT_EQ(set.records, a.size() + b.size());
    EXPECT_EQ(set.distinct, unique.size());
    EXPECT_EQ(set.train.size() + set.validation.size(), unique.size());
    EXPECT_EQ(set.validation.size(), heldOutCount(a.size()) + heldOutCount(fresh.size()));
    PositionSet all;
    for (const auto* part : {&set.train, &set.validation})
        for (const TrainingRecord& r : *part) EXPECT_TRUE(all.insert(positionKey(r)));
    // The held-out share of the second file is its last new positions.
    EXPECT_EQ(std::memcmp(&set.validation.back(), &fresh.back(), sizeof(TrainingRecord)), 0);

    // A share of each file's training part, its first positions; the held-out share stays.
    DataSet half;
    PositionSet halfSeen;
    addToDataSet(half, halfSeen, {dir.path().string()}, true, 0.5);
    ASSERT_EQ(half.validation.size(), set.validation.size());
    EXPECT_EQ(std::memcmp(half.validation.data(), set.validation.data(),
                          set.validation.size() * sizeof(TrainingRecord)),
              0);
    const size_t aTrained = a.size() - heldOutCount(a.size());
    const size_t bTrained = fresh.size() - heldOutCount(fresh.size());
    ASSERT_EQ(half.train.size(), aTrained / 2 + bTrained / 2);
    EXPECT_EQ(
        std::memcmp(half.train.data(), set.train.data(), aTrained / 2 * sizeof(TrainingRecord)), 0);
    EXPECT_EQ(std::memcmp(&half.train[aTrained / 2], &set.train[aTrained],
                          bTrained / 2 * sizeof(TrainingRecord)),
              0);
}

TEST_F(TrainingPipeline, TrainerFeaturesAreTheEnginesFeatures) {
    // With random first-layer rows, equal sums of rows mean equal sets of features.
    Eval::NNUE::NetworkImage image = NnueTest::randomNetwork(99, 2000);
    ASSERT_TRUE(NnueTest::loadImage(image));
    std::mt19937_64 rng(11);
    StateList states(1);
    Position pos;
    pos.set("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false, &states.back());
    for (int ply = 0; ply < 150; ++ply) {
        MoveList<Legal> legal(pos);
        if (!legal.size()) break;
        TrainingRecord record = packPosition(pos, 0, 0);
        for (Color c : {White, Black}) {
            alignas(64) int16_t engine[256];
            Eval::NNUE::refreshValues(pos, c, engine);
            int features[30];
            int n = activeFeatures(record, c, features);
            EXPECT_EQ(n, popcount(pos.pieces()) - 2);
            for (int j = 0; j < 256; ++j) {
                int16_t sum = image.transformerBiases[size_t(j)];
                for (int k = 0; k < n; ++k)
                    sum = int16_t(sum + image.transformerWeight(features[k], j));
                ASSERT_EQ(sum, engine[j]) << pos.fen() << " perspective " << int(c);
            }
        }
        pos.doMove(legal.begin()[rng() % legal.size()], states.emplace_back());
    }
}

TEST_F(TrainingPipeline, ExportedNetworkEvaluatesLikeTheFloatModel) {
    // Hidden weights as large as the integer ranges allow, shared piece-square rows that the
    // export must fold in, and an output large enough to show a wrong scale. Every parameter
    // lies on its integer grid, so that what remains is the rounding of the activations:
    // a wrong scale, a missing fold or a rounding offset errs by far more.
    FloatNetwork net = scaledRandomNetwork(5, 0.15f, 0.6f, 0.95f * OutputWeightLimit);
    net.outputBias[0] = 0.1f;
    putOnGrid(net);

    Eval::NNUE::NetworkImage image = exportNetwork(net, "our own test network");
    std::string bytes = NnueTest::imageBytes(image);
    EXPECT_EQ(bytes.size(), 21022520u + image.description.size());
    std::istringstream in(bytes);
    ASSERT_TRUE(Eval::NNUE::readNetwork("exported.nnue", in));

    std::vector<TrainingRecord> records = randomGameRecords(3, 300);
    QuantisationReport report = compareWithEngine(net, records);
    EXPECT_EQ(report.positions, records.size());
    EXPECT_GT(report.meanMagnitude, 300.0);
    EXPECT_LT(report.meanError, 0.01 * report.meanMagnitude + 2.0);
    EXPECT_LT(report.maxError, 0.05 * report.meanMagnitude + 10.0);
}

TEST_F(TrainingPipeline, FitToTheSearchScoresAddsUpOverThePhases) {
    // Records from the start position (32 pieces) down to a 10-piece ending; each phase's means
    // must weigh back to the overall means, and every record fall in the phase of its count.
    FloatNetwork net = scaledRandomNetwork(9, 0.1f, 0.4f, 0.5f * OutputWeightLimit);
    std::istringstream in(NnueTest::imageBytes(exportNetwork(net, "our own test network")));
    ASSERT_TRUE(Eval::NNUE::readNetwork("phases.nnue", in));
    std::vector<TrainingRecord> records = randomGameRecords(4, 1200);
    ScoreFit fit = compareWithSearchScores(net, records);

    size_t expected[ScoreFit::PhaseNb] = {};
    for (const TrainingRecord& record : records) {
        const int pieces = std::popcount(record.occupied);
        int phase = 0;
        while (pieces > ScoreFit::PhaseLimit[phase]) ++phase;
        ++expected[phase];
    }
    EXPECT_GT(expected[0], 0u);
    EXPECT_GT(expected[ScoreFit::PhaseNb - 1], 0u);
    double network = 0, classical = 0;
    for (int i = 0; i < ScoreFit::PhaseNb; ++i) {
        EXPECT_EQ(fit.phases[i].positions, expected[i]) << "phase " << i;
        network += fit.phases[i].networkError * double(fit.phases[i].positions);
        classical += fit.phases[i].classicalError * double(fit.phases[i].positions);
    }
    ASSERT_EQ(fit.positions, records.size());
    EXPECT_NEAR(network / double(fit.positions), fit.networkError, 1e-6 * fit.networkError);
    EXPECT_NEAR(classical / double(fit.positions), fit.classicalError, 1e-6 * fit.classicalError);
}

TEST_F(TrainingPipeline, ImportedNetworkIsTheFileItCameFrom) {
    // Training can start again from a shipped network: read back and exported, the file is
    // the same, and the float model evaluates as the engine does.
    const FloatNetwork original = scaledRandomNetwork(12, 0.04f, 0.2f, 0.5f);
    const std::string bytes =
        NnueTest::imageBytes(exportNetwork(roundForExport(original, {}), "our own test network"));
    Eval::NNUE::NetworkImage image;
    std::istringstream in(bytes);
    ASSERT_TRUE(Eval::NNUE::readNetworkImage(in, image));
    std::istringstream engineIn(bytes);
    ASSERT_TRUE(Eval::NNUE::readNetwork("imported.nnue", engineIn));
    // With the shared rows at the king squares' mean or at zero.
    for (FactorStart factor : {FactorStart::Mean, FactorStart::Zero}) {
        const FloatNetwork imported = importNetwork(image, factor);
        EXPECT_EQ(NnueTest::imageBytes(exportNetwork(imported, image.description)), bytes);
        const bool sharedZero =
            std::all_of(imported.transformerWeights.begin() + FeatureCount * 256,
                        imported.transformerWeights.end(), [](float w) { return w == 0.0f; });
        EXPECT_EQ(sharedZero, factor == FactorStart::Zero);
        QuantisationReport report = compareWithEngine(imported, randomGameRecords(13, 200));
        EXPECT_LT(report.meanError, 0.02 * report.meanMagnitude + 2.0);
    }

    // A file cut short or with a foreign header is refused.
    std::string foreign = bytes;
    foreign[0] = char(foreign[0] ^ 1);
    for (const std::string& broken : {bytes.substr(0, bytes.size() - 1), foreign}) {
        std::istringstream brokenIn(broken);
        EXPECT_FALSE(Eval::NNUE::readNetworkImage(brokenIn, image));
    }
}

TEST_F(TrainingPipeline, TrainingOnAHandfulOfPositionsReducesTheLoss) {
    std::vector<TrainingRecord> records = randomGameRecords(8, 64);
    // Labels the network can learn: the material balance for the side to move.
    for (TrainingRecord& r : records) {
        Piece board[SquareNb];
        unpackBoard(r, board);
        int balance = 0;
        for (Piece pc : board)
            if (pc != NoPiece && typeOf(pc) != King)
                balance += (colorOf(pc) == Color(r.sideToMove) ? 1 : -1) * PieceValue[Eg][pc];
        r.score = int16_t(std::clamp(balance, -3000, 3000));
        r.result = int8_t(balance > 300 ? 1 : balance < -300 ? -1 : 0);
    }
    // Both in floating point and on the integer network's arithmetic.
    for (bool quantised : {false, true}) {
        FloatNetwork net;
        net.randomise(1);
        TrainingSettings settings;
        settings.threads = 2;
        settings.rowDecay = 1.0f;
        settings.quantisedForward = quantised;
        Trainer trainer(net, settings);
        double before = trainer.loss(records.data(), records.size());
        for (int step = 0; step < 60; ++step) trainer.step(records.data(), records.size(), 2e-3f);
        double after = trainer.loss(records.data(), records.size());
        EXPECT_LT(after, 0.5 * before) << before << " -> " << after << " quantised " << quantised;
    }
}

} // namespace

// The workers share a step out by chunks of the batch, king square, column band, piece square
// and dense block, and every sum is taken in an order that does not depend on them: any number
// of workers gives the network one worker gives, to the last bit.
TEST_F(TrainingPipeline, StepsOnManyWorkersGiveTheNetworkOfOneWorker) {
    const std::vector<TrainingRecord> records = randomGameRecords(12, 1500);
    struct Case {
        const char* name;
        bool quantised, freezeInput;
        float decay;
        bool tieFiles = false;
    };
    const Case cases[] = {{"float", false, false, 0.0f},
                          {"float with decay", false, false, 2.0f},
                          {"integer arithmetic", true, false, 0.0f},
                          {"first layer frozen", false, true, 0.0f},
                          {"files tied, with decay", false, false, 2.0f, true}};
    const FloatNetwork start = scaledRandomNetwork(5, 0.1f, 0.2f, 0.3f);
    for (const Case& c : cases) {
        auto train = [&](int threads) {
            FloatNetwork net = start;
            if (c.tieFiles) tieFiles(net);
            TrainingSettings settings;
            settings.threads = threads;
            settings.quantisedForward = c.quantised;
            settings.freezeInput = c.freezeInput;
            settings.rowDecay = c.decay;
            settings.tieFiles = c.tieFiles;
            Trainer trainer(net, settings);
            for (size_t first = 0; first + 500 <= records.size(); first += 500)
                trainer.step(&records[first], 500, 1e-3f);
            return net;
        };
        const FloatNetwork one = train(1);
        EXPECT_EQ(one.transformerWeights != start.transformerWeights, !c.freezeInput) << c.name;
        EXPECT_NE(one.hidden1Weights, start.hidden1Weights) << c.name;
        for (int threads : {3, 12}) {
            const FloatNetwork many = train(threads);
            EXPECT_TRUE(many.transformerWeights == one.transformerWeights)
                << c.name << ", " << threads << " workers";
            const auto manyBlocks = DenseParameters::blocks(many);
            const auto oneBlocks = DenseParameters::blocks(one);
            for (size_t b = 0; b < oneBlocks.size(); ++b)
                EXPECT_TRUE(*manyBlocks[b].first == *oneBlocks[b].first)
                    << c.name << ", " << threads << " workers, dense block " << b;
        }
    }
}

// The standing workers run every item exactly once, call after call with a changing number of
// threads, from two callers at once, and inside one of their own items (which start threads of
// their own).
TEST(Workers, EveryItemRunsOnceWhateverTheCallers) {
    struct Case {
        const char* name;
        int threads;
        size_t items;
    };
    const Case cases[] = {{"one thread", 1, 50},    {"fewer items than threads", 12, 5},
                          {"many items", 12, 5000}, {"fewer threads again", 3, 700},
                          {"no items", 4, 0},       {"more threads than before", 16, 999}};
    auto check = [](const Case& c) {
        std::vector<std::atomic<int>> runs(c.items);
        parallelFor(c.threads, c.items, [&](size_t i) { ++runs[i]; });
        for (size_t i = 0; i < c.items; ++i)
            if (runs[i] != 1) return ::testing::AssertionFailure() << c.name << ": item " << i;
        return ::testing::AssertionSuccess();
    };
    for (int round = 0; round < 20; ++round)
        for (const Case& c : cases) ASSERT_TRUE(check(c)) << "round " << round;

    std::atomic<int> failures{0};
    std::thread other([&] {
        for (int round = 0; round < 50; ++round)
            for (const Case& c : cases) failures += !check(c);
    });
    for (int round = 0; round < 50; ++round)
        for (const Case& c : cases) failures += !check(c);
    other.join();
    EXPECT_EQ(failures, 0) << "two callers at once";

    std::vector<std::atomic<int>> inner(8 * 100);
    parallelFor(8, 8, [&](size_t outer) {
        parallelFor(4, 100, [&](size_t i) { ++inner[outer * 100 + i]; });
    });
    for (size_t i = 0; i < inner.size(); ++i) ASSERT_EQ(inner[i], 1) << "nested, item " << i;
}

// The optimiser's first step moves every weight by about the rate, against the sign of its
// gradient: each sampled weight that moved must have moved downhill on the loss as measured by
// nudging it (king-square rows, shared rows, biases and dense weights alike).
TEST_F(TrainingPipeline, FirstStepMovesEachWeightDownTheLossSlope) {
    const std::vector<TrainingRecord> records = randomGameRecords(21, 300);
    const FloatNetwork start = scaledRandomNetwork(9, 0.1f, 0.2f, 0.3f);
    TrainingSettings settings;
    settings.threads = 5;
    FloatNetwork net = start;
    Trainer(net, settings).step(records.data(), records.size(), 1e-4f);

    FloatNetwork probe = start;
    const Trainer judge(probe, settings);
    using Block = std::vector<float> FloatNetwork::*;
    struct Sampled {
        const char* name;
        Block block;
        size_t begin, end;
    };
    const size_t kingRows = size_t(FeatureCount) * TransformedSize;
    const Sampled blocks[] = {
        {"king-square rows", &FloatNetwork::transformerWeights, 0, kingRows},
        {"shared rows", &FloatNetwork::transformerWeights, kingRows,
         start.transformerWeights.size()},
        {"first biases", &FloatNetwork::transformerBiases, 0, TransformedSize},
        {"first hidden weights", &FloatNetwork::hidden1Weights, 0, start.hidden1Weights.size()},
        {"second hidden weights", &FloatNetwork::hidden2Weights, 0, start.hidden2Weights.size()},
        {"output weights", &FloatNetwork::outputWeights, 0, HiddenSize}};
    for (const Sampled& b : blocks) {
        std::vector<size_t> moved;
        for (size_t i = b.begin; i < b.end; ++i)
            if ((net.*b.block)[i] != (start.*b.block)[i]) moved.push_back(i);
        ASSERT_FALSE(moved.empty()) << b.name;
        size_t checked = 0, downhill = 0;
        for (size_t k = 0; k < moved.size() && checked < 40; k += 1 + moved.size() / 60) {
            const size_t i = moved[k];
            float& w = (probe.*b.block)[i];
            const float h = 2e-3f;
            w = (start.*b.block)[i] + h;
            const double up = judge.loss(records.data(), records.size());
            w = (start.*b.block)[i] - h;
            const double down = judge.loss(records.data(), records.size());
            w = (start.*b.block)[i];
            const double slope = (up - down) / (2 * h);
            if (std::abs(slope) < 1e-6) continue;
            ++checked;
            downhill += (slope > 0) == ((net.*b.block)[i] < w);
        }
        ASSERT_GE(checked, 10u) << b.name;
        EXPECT_GE(downhill, checked * 9 / 10) << b.name << ": " << downhill << " of " << checked;
    }
}

// Without a rate the trainer takes the shipped recipe's: 0.00005 in floating point and half
// of it on the integer arithmetic; a rate given is taken as it is.
TEST_F(TrainingPipeline, DefaultRateIsTheRecipesAndHalvedOnTheIntegerArithmetic) {
    NnueTest::TemporaryDirectory dir;
    const std::string data = (dir.path() / "records.bin").string();
    ASSERT_TRUE(appendRecords(data, randomGameRecords(3, 200)));
    struct Case {
        const char* arguments;
        const char* rate;
    };
    const Case cases[] = {{"", "rate 0.000050"},
                          {"--quantised 1", "rate 0.000025"},
                          {"--quantised 1 --lr 0.0004", "rate 0.000400"}};
    for (const Case& c : cases) {
        const std::string command = std::string(TARROWIND_TRAIN) + " --data " + data +
                                    " --output " + (dir.path() / "out.nnue").string() +
                                    " --batch 64 --check 10 " + c.arguments + " 2>&1";
        std::FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        ASSERT_EQ(pclose(pipe), 0) << command << ": " << output;
        EXPECT_NE(output.find("epoch 1: " + std::string(c.rate) + " "), std::string::npos)
            << command << ": " << output;
        EXPECT_EQ(output.find("epoch 2:"), std::string::npos) << command << ": " << output;
    }
}

TEST_F(TrainingPipeline, FrozenFirstLayerIsExportedAsItWasRead) {
    // A fine-tune of a network file with the first layer frozen, through the trainer itself:
    // whatever the decay and either export, the first layer comes out as it went in, and only
    // the layers after it have learnt.
    NnueTest::TemporaryDirectory dir;
    const std::string data = (dir.path() / "records.bin").string();
    const std::string input = (dir.path() / "input.nnue").string();
    const std::string output = (dir.path() / "output.nnue").string();
    ASSERT_TRUE(appendRecords(data, randomGameRecords(41, 600)));
    const Eval::NNUE::NetworkImage original = NnueTest::randomNetwork(42);
    std::ofstream(input, std::ios::binary) << NnueTest::imageBytes(original);

    struct Case {
        const char* name;
        const char* arguments;
    };
    for (const Case& c : {Case{"float", "--calibrate 256"}, Case{"integer", "--quantised 1"}}) {
        const std::string command = std::string(TARROWIND_TRAIN) + " --data " + data +
                                    " --nnue-in " + input + " --output " + output +
                                    " --freeze-input 1 --epochs 2 --batch 64 --threads 2"
                                    " --lr 0.005 --decay 10 --check 50 " +
                                    c.arguments + " 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << c.name;
        Eval::NNUE::NetworkImage trained;
        std::ifstream in(output, std::ios::binary);
        ASSERT_TRUE(Eval::NNUE::readNetworkImage(in, trained)) << c.name;

        // The layers after the first have moved.
        EXPECT_NE(trained.hidden1Weights, original.hidden1Weights) << c.name;
        EXPECT_NE(trained.hidden1Biases, original.hidden1Biases) << c.name;
        EXPECT_NE(trained.hidden2Biases, original.hidden2Biases) << c.name;
        EXPECT_NE(trained.outputWeights, original.outputWeights) << c.name;
        // With them and the description put back, the file is the input's byte for byte.
        Eval::NNUE::NetworkImage restored = trained;
        restored.description = original.description;
        restored.hidden1Biases = original.hidden1Biases;
        restored.hidden1Weights = original.hidden1Weights;
        restored.hidden2Biases = original.hidden2Biases;
        restored.hidden2Weights = original.hidden2Weights;
        restored.outputBias = original.outputBias;
        restored.outputWeights = original.outputWeights;
        EXPECT_TRUE(NnueTest::imageBytes(restored) == NnueTest::imageBytes(original)) << c.name;
    }
}

TEST_F(TrainingPipeline, FilesTiedNetworkEvaluatesAPositionAsItsMirror) {
    // A fine-tune of an untied network file with the king squares tied left to right, on
    // positions of the generator, through the programs themselves: every first-layer row of
    // the float model and of the file equals its file mirror's, the rows have learnt, and the
    // engine evaluates each position as its mirror, where the untied network it started
    // from does not.
    NnueTest::TemporaryDirectory dir;
    const std::string data = (dir.path() / "small.bin").string();
    const std::string input = (dir.path() / "input.nnue").string();
    const std::string output = (dir.path() / "tied.nnue").string();
    const std::string model = (dir.path() / "tied.f32").string();
    const std::string generate = std::string(TARROWIND_DATAGEN) + " --output " + data +
                                 " --threads 2 --nodes 300 --positions 600 --minutes 1"
                                 " --seed 5 >/dev/null 2>&1";
    ASSERT_EQ(std::system(generate.c_str()), 0);
    const Eval::NNUE::NetworkImage original = NnueTest::randomNetwork(42);
    std::ofstream(input, std::ios::binary) << NnueTest::imageBytes(original);
    const std::string train = std::string(TARROWIND_TRAIN) + " --data " + data + " --nnue-in " +
                              input + " --output " + output + " --float-out " + model +
                              " --tie-files 1 --epochs 2 --batch 64 --threads 3 --lr 0.005"
                              " --check 50 >/dev/null 2>&1";
    ASSERT_EQ(std::system(train.c_str()), 0);

    FloatNetwork start = importNetwork(original), trained;
    tieFiles(start);
    ASSERT_TRUE(loadFloatNetwork(model, trained));
    Eval::NNUE::NetworkImage image;
    std::ifstream in(output, std::ios::binary);
    ASSERT_TRUE(Eval::NNUE::readNetworkImage(in, image));
    size_t untiedRows = 0, untiedFileRows = 0, movedRows = 0;
    for (int row = 0; row < TrainedRows; ++row) {
        const int twin = mirroredRow(row);
        ASSERT_EQ(mirroredRow(twin), row);
        ASSERT_NE(twin / FactorCount == row / FactorCount, row < FeatureCount) << row;
        auto rowOf = [](const FloatNetwork& net, int r) {
            return std::vector<float>(&net.transformerWeights[size_t(r) * 256],
                                      &net.transformerWeights[size_t(r + 1) * 256]);
        };
        untiedRows += rowOf(trained, row) != rowOf(trained, twin);
        movedRows += rowOf(trained, row) != rowOf(start, row);
        if (row < FeatureCount)
            for (int j = 0; j < 256; ++j)
                if (image.transformerWeight(row, j) != image.transformerWeight(twin, j)) {
                    ++untiedFileRows;
                    break;
                }
    }
    EXPECT_EQ(untiedRows, 0u);
    EXPECT_EQ(untiedFileRows, 0u);
    EXPECT_GT(movedRows, 1000u);

    std::vector<TrainingRecord> records = readRecords(data), mirrors;
    ASSERT_GE(records.size(), 600u);
    for (const TrainingRecord& r : records) mirrors.push_back(mirrorRecord(r));
    ASSERT_TRUE(NnueTest::loadImage(original));
    EXPECT_NE(engineNetworkValues(records), engineNetworkValues(mirrors));
    ASSERT_TRUE(NnueTest::loadImage(image));
    const std::vector<double> values = engineNetworkValues(records);
    EXPECT_EQ(values, engineNetworkValues(mirrors));
    EXPECT_GT(*std::max_element(values.begin(), values.end()) -
                  *std::min_element(values.begin(), values.end()),
              50.0);
}

TEST_F(TrainingPipeline, NeighboursAreQuietPositionsLabelledByTheClassicalEvaluation) {
    auto thread = std::make_unique<ThreadContext>();
    std::vector<TrainingRecord> parents = randomGameRecords(21, 300);
    std::mt19937_64 rng(3);
    size_t made = 0;
    for (const TrainingRecord& parent : parents) {
        std::vector<TrainingRecord> children;
        addNeighbours(parent, 3, rng, thread.get(), children);
        ASSERT_LE(children.size(), 3u);
        made += children.size();
        for (const TrainingRecord& child : children) {
            StateList states(1);
            Position pos;
            pos.set(recordFen(child), false, &states.back(), thread.get());
            EXPECT_FALSE(pos.checkers()) << pos.fen();
            for (const ScoredMove& m : MoveList<Captures>(pos))
                if (pos.legal(m.move)) {
                    EXPECT_FALSE(pos.seeGe(m.move, Value(1))) << pos.fen();
                }
            EXPECT_EQ(child.score, Eval::evaluateClassical(pos)) << pos.fen();
            EXPECT_LE(std::abs(child.score), LargestNeighbourLabel);
            // One ply away the result is seen from the other side, two plies away it is not.
            const int expected =
                child.sideToMove == parent.sideToMove ? parent.result : -parent.result;
            EXPECT_EQ(child.result, expected);
            EXPECT_GT(child.gamePly, parent.gamePly);
            EXPECT_LE(child.gamePly, parent.gamePly + 2);
        }
    }
    // Most positions of a game have quiet neighbours.
    EXPECT_GT(made, parents.size());
}

TEST_F(TrainingPipeline, CalibratedRoundingStaysOnTheStepsAndBeatsPlainRounding) {
    // Small hidden weights, as training leaves them: plain rounding to 1/64 steps loses much.
    const FloatNetwork net = scaledRandomNetwork(7, 0.04f, 0.2f, 0.5f);

    const std::vector<TrainingRecord> calibration = randomGameRecords(9, 2000);
    const std::vector<TrainingRecord> heldOut = randomGameRecords(10, 300);
    const FloatNetwork rounded = roundForExport(net, calibration);
    auto onSteps = [](const std::vector<float>& values, float unitSize) {
        for (float v : values) {
            float steps = v * unitSize;
            if (std::abs(steps - std::round(steps)) > 1e-3f * std::max(1.0f, std::abs(steps)) ||
                std::abs(steps) > 32767.0f)
                return false;
        }
        return true;
    };
    EXPECT_TRUE(onSteps(rounded.hidden1Weights, HiddenWeightUnit));
    EXPECT_TRUE(onSteps(rounded.hidden2Weights, HiddenWeightUnit));
    EXPECT_TRUE(onSteps(rounded.outputWeights, OutputDivisor * OutputScale / ActivationUnit));
    for (float w : rounded.hidden1Weights) EXPECT_LE(std::abs(w), 128.0f / HiddenWeightUnit);

    auto engineError = [&](const FloatNetwork& exported) {
        std::istringstream in(NnueTest::imageBytes(exportNetwork(exported, "test network")));
        EXPECT_TRUE(Eval::NNUE::readNetwork("exported.nnue", in));
        return compareWithEngine(net, heldOut).meanError;
    };
    const double plain = engineError(roundForExport(net, {}));
    const double calibrated = engineError(rounded);
    EXPECT_LT(calibrated, 0.8 * plain) << "plain " << plain << ", calibrated " << calibrated;
}

TEST_F(TrainingPipeline, PositionsTheDriverAnswersClassicallyAreDropped) {
    struct Case {
        const char* fen;
        bool kept;
    };
    const Case cases[] = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", true},
        // A queen up: the piece-square gap is large and the classical verdict agrees.
        {"rnb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1", false},
        {"r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4", true},
        // Bishop against knight with one pawn: too little material for the network.
        {"8/8/4k3/8/2B5/8/4P3/4K2n w - - 0 1", false},
        {"r4rk1/pp3ppp/2n1bn2/q1bp4/8/2NB1N2/PPPQ1PPP/R1B2RK1 w - - 0 11", true},
    };
    // Each record's score is its row in the table, so that the kept ones show their order.
    std::vector<TrainingRecord> records;
    std::vector<int> expected;
    for (const Case& c : cases) {
        StateList states(1);
        Position pos;
        pos.set(c.fen, false, &states.back());
        if (c.kept) expected.push_back(int(records.size()));
        records.push_back(packPosition(pos, Value(records.size()), 0));
    }
    ASSERT_EQ(expected, (std::vector<int>{0, 2, 4}));
    // More workers than records, so that some shares are empty.
    for (int threads : {1, 3, 8}) {
        std::vector<TrainingRecord> kept = records;
        EXPECT_EQ(dropClassicalPositions(kept, threads), records.size() - expected.size())
            << threads << " threads";
        std::vector<int> scores;
        for (const TrainingRecord& record : kept) scores.push_back(record.score);
        EXPECT_EQ(scores, expected) << threads << " threads";
    }
}

TEST_F(TrainingPipeline, ScaledOutputLayerScalesTheEvaluationAndNothingElse) {
    // Output weights small enough for every factor of the table but the last, where those
    // beyond the range are clamped and counted.
    Eval::NNUE::NetworkImage image = NnueTest::randomNetwork(31, 200);
    std::mt19937_64 rng(32);
    for (int8_t& w : image.outputWeights) w = int8_t(int(rng() % 101) - 50);
    image.outputWeights[3] = 110;
    image.outputWeights[7] = -110;
    image.outputBias = 3000;
    const std::vector<TrainingRecord> records = randomGameRecords(33, 300);
    ASSERT_TRUE(NnueTest::loadImage(image));
    const std::vector<double> before = engineNetworkValues(records);

    struct Case {
        double factor;
        size_t clamped;
    };
    for (const Case& c : {Case{1.0, 0}, Case{1.05, 0}, Case{1.1, 0}, Case{1.2, 2}, Case{0.5, 0}}) {
        Eval::NNUE::NetworkImage scaled = image;
        EXPECT_EQ(scaleOutputLayer(scaled, c.factor), c.clamped) << c.factor;
        // Everything before the output layer is untouched.
        Eval::NNUE::NetworkImage unscaled = scaled;
        unscaled.outputWeights = image.outputWeights;
        unscaled.outputBias = image.outputBias;
        EXPECT_EQ(NnueTest::imageBytes(unscaled), NnueTest::imageBytes(image)) << c.factor;
        for (size_t o = 0; o < image.outputWeights.size(); ++o)
            EXPECT_NEAR(scaled.outputWeights[o],
                        std::clamp(c.factor * image.outputWeights[o], -128.0, 127.0), 0.5)
                << c.factor;
        EXPECT_EQ(scaled.outputBias, std::lround(c.factor * image.outputBias)) << c.factor;

        // The evaluations grow by the factor, within the rounding of the 32 weights and the
        // clamped ones' share.
        ASSERT_TRUE(NnueTest::loadImage(scaled));
        const std::vector<double> after = engineNetworkValues(records);
        double cross = 0, square = 0;
        for (size_t i = 0; i < records.size(); ++i) {
            cross += before[i] * after[i];
            square += before[i] * before[i];
        }
        ASSERT_GT(square, 0.0);
        EXPECT_NEAR(cross / square, c.factor, c.clamped ? 0.05 : 0.02) << c.factor;
    }
}

TEST_F(TrainingPipeline, TargetWeighsTheResultByPly) {
    // lambda 0.8 at ply 0 down to 0.2 at ply 100: a win with score 0 aims at
    // lambda * 0.5 + (1 - lambda) * 1.
    TrainingSettings settings;
    settings.scoreWeight = 0.8f;
    settings.scoreWeightEnd = 0.2f;
    settings.scoreWeightPlies = 100;
    settings.sigmoidScale = 400.0f;
    struct Case {
        const char* name;
        int ply, score, result;
        float lambda; // the score's weight at that ply
        int scheduledPlies = 100;
    };
    const float winAt400 = 1.0f / (1.0f + std::exp(-1.0f));
    const Case cases[] = {
        {"start", 0, 0, 1, 0.8f},
        {"halfway", 50, 0, 1, 0.5f},
        {"end of the schedule", 100, 0, 1, 0.2f},
        {"beyond it", 300, 0, 1, 0.2f},
        {"loss with a score", 25, 400, -1, 0.65f},
        {"draw", 75, -400, 0, 0.35f},
        {"no schedule", 300, 400, -1, 0.8f, 0},
    };
    for (const Case& c : cases) {
        TrainingRecord record{};
        record.gamePly = uint16_t(c.ply);
        record.score = int16_t(c.score);
        record.result = int8_t(c.result);
        settings.scoreWeightPlies = c.scheduledPlies;
        const float scoreWin = c.score == 0 ? 0.5f : c.score > 0 ? winAt400 : 1.0f - winAt400;
        EXPECT_NEAR(trainingTarget(record, settings),
                    c.lambda * scoreWin + (1.0f - c.lambda) * 0.5f * float(c.result + 1), 1e-5f)
            << c.name;
    }
    // The sigmoid's scale: at 200 the same score is worth more.
    TrainingRecord record{};
    record.score = 400;
    settings = TrainingSettings();
    settings.scoreWeight = settings.scoreWeightEnd = 1.0f;
    settings.sigmoidScale = 200.0f;
    EXPECT_NEAR(trainingTarget(record, settings), 1.0f / (1.0f + std::exp(-2.0f)), 1e-5f);
}

TEST_F(TrainingPipeline, FittedScaleIsTheOneTheResultsWereDrawnWith) {
    // Results drawn so that a win counts P = sigmoid(score / K) on average, a draw as half:
    // draws as frequent as the less likely of win and loss, the rest won or lost.
    for (double k : {250.0, 400.0, 650.0}) {
        std::mt19937_64 rng{uint64_t(k)};
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::vector<TrainingRecord> records(200000);
        for (TrainingRecord& r : records) {
            r.score = int16_t(int(rng() % 3001) - 1500);
            const double p = 1.0 / (1.0 + std::exp(-r.score / k));
            const double draw = std::min(p, 1.0 - p);
            r.result = unit(rng) < draw ? 0 : unit(rng) < (p - draw / 2) / (1 - draw) ? 1 : -1;
        }
        EXPECT_NEAR(fitSigmoidScale(records), k, 0.03 * k);
    }
    // Results that go against the scores have no scale.
    std::vector<TrainingRecord> contrary(100);
    for (size_t i = 0; i < contrary.size(); ++i) {
        contrary[i].score = int16_t(i % 2 ? 300 : -300);
        contrary[i].result = int8_t(i % 2 ? -1 : 1);
    }
    EXPECT_EQ(fitSigmoidScale(contrary), 0.0);
}

TEST_F(TrainingPipeline, EachFilterDropsExactlyItsClass) {
    ::testing::internal::CaptureStdout();
    initTablebases(fixture("syzygy"));
    ::testing::internal::GetCapturedStdout();
    ASSERT_GE(largestTablebase, 4);

    const RecordFilter filter{.minPly = 20, .minPieces = 4, .maxAgreedScore = 2000};
    const char* const Middlegame =
        "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4";
    struct Case {
        const char* name;
        const char* fen;
        int ply, score, result;
        bool early, few, agreed, small, inCheck, mate;
        int tablebaseResult; // the result after the tablebases have given theirs
    };
    const Case cases[] = {
        {"quiet", Middlegame, 30, 50, 0, false, false, false, false, false, false, 0},
        {"early", Middlegame, 19, 50, 1, true, false, false, false, false, false, 1},
        {"at the first kept ply", Middlegame, 20, 50, 1, false, false, false, false, false, false,
         1},
        {"large score, a win", Middlegame, 40, 2500, 1, false, false, true, false, false, false, 1},
        {"large score, a loss", Middlegame, 40, -2500, -1, false, false, true, false, false, false,
         -1},
        {"large score, a draw", Middlegame, 40, 2500, 0, false, false, false, false, false, false,
         0},
        {"large score, lost anyway", Middlegame, 40, -2500, 1, false, false, false, false, false,
         false, 1},
        {"at the score limit", Middlegame, 40, 2000, 1, false, false, false, false, false, false,
         1},
        {"in check", "rnbqkbnr/ppp2ppp/3p4/1B2p3/4P3/8/PPPP1PPP/RNBQK1NR b KQkq - 1 3", 30, -40, 0,
         false, false, false, false, true, false, 0},
        {"mate score", Middlegame, 50, 31900, 0, false, false, false, false, false, true, 0},
        {"queen up, to move", "8/8/8/4k3/8/8/8/KQ6 w - - 0 1", 90, 1500, 0, false, true, false,
         true, false, false, 1},
        {"queen down, to move", "8/8/8/4k3/8/8/8/KQ6 b - - 0 1", 90, -1500, 0, false, true, false,
         true, false, false, -1},
        {"knight alone", "8/8/8/4k3/8/8/8/KN6 w - - 0 1", 90, 300, 1, false, true, false, true,
         false, false, 0},
        {"bishops of one colour", "8/8/3bk3/8/8/3BK3/8/8 w - - 0 1", 90, 0, -1, false, false, false,
         true, false, false, 0},
        {"five pieces, no table", "8/8/3bk3/8/8/3BK3/4P3/8 w - - 0 1", 90, 100, -1, false, false,
         false, false, false, false, -1},
    };
    std::vector<TrainingRecord> records;
    for (const Case& c : cases) {
        StateList states(1);
        Position pos;
        pos.set(c.fen, false, &states.back());
        TrainingRecord record = packPosition(pos, Value(c.score), c.result);
        record.gamePly = uint16_t(c.ply);
        // The row, so that the kept records show which they are.
        record.reserved = uint8_t(records.size());
        records.push_back(record);
    }
    auto rowsWithout = [&](auto inClass) {
        std::vector<int> rows;
        for (size_t i = 0; i < std::size(cases); ++i)
            if (!inClass(cases[i])) rows.push_back(int(i));
        return rows;
    };
    auto keptRows = [&](const RecordFilter& f) {
        std::vector<TrainingRecord> kept = records;
        applyFilter(kept, f);
        std::vector<int> rows;
        for (const TrainingRecord& r : kept) rows.push_back(r.reserved);
        return rows;
    };
    EXPECT_EQ(keptRows(RecordFilter{.minPly = 20}),
              rowsWithout([](const Case& c) { return c.early; }));
    EXPECT_EQ(keptRows(RecordFilter{.minPieces = 4}),
              rowsWithout([](const Case& c) { return c.few; }));
    EXPECT_EQ(keptRows(RecordFilter{.maxAgreedScore = 2000}),
              rowsWithout([](const Case& c) { return c.agreed; }));
    EXPECT_EQ(keptRows(filter),
              rowsWithout([](const Case& c) { return c.early || c.few || c.agreed; }));
    EXPECT_EQ(keptRows(RecordFilter{}).size(), records.size());
    std::vector<TrainingRecord> all = records;
    const FilterReport report = applyFilter(all, filter);
    EXPECT_EQ(report.early, 1u);
    EXPECT_EQ(report.fewPieces, 3u);
    EXPECT_EQ(report.agreedScore, 2u);
    EXPECT_EQ(report.dropped, 6u);

    // The counts of every class, with and without the tables' verdicts.
    size_t expected[ClassNb] = {};
    for (const Case& c : cases) {
        expected[ClassInCheck] += c.inCheck;
        expected[ClassMateScore] += c.mate;
        expected[ClassAgreedScore] += c.agreed;
        expected[ClassEarly] += c.early;
        expected[ClassFewPieces] += c.few;
        expected[ClassTablebaseSize] += c.small;
        expected[ClassTablebaseDisagrees] += c.small && c.tablebaseResult != c.result;
    }
    ASSERT_EQ(expected[ClassTablebaseDisagrees], 4u);
    for (int threads : {1, 4}) {
        const ClassCounts counts = countClasses(records, filter, true, threads);
        EXPECT_EQ(counts.positions, records.size());
        for (int c = 0; c < ClassNb; ++c)
            EXPECT_EQ(counts.count[size_t(c)], expected[c]) << "class " << c << ", " << threads;
        EXPECT_EQ(countClasses(records, filter, false, threads).count[ClassTablebaseDisagrees], 0u);
    }

    // The tables give the small endings their results and leave every other record alone.
    std::vector<TrainingRecord> relabelled = records;
    EXPECT_EQ(resultsFromTablebases(relabelled, 3), expected[ClassTablebaseDisagrees]);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(relabelled[i].result, cases[i].tablebaseResult) << cases[i].name;
        relabelled[i].result = records[i].result;
        EXPECT_EQ(std::memcmp(&relabelled[i], &records[i], sizeof(TrainingRecord)), 0)
            << cases[i].name;
    }
    ::testing::internal::CaptureStdout();
    initTablebases("<empty>");
    ::testing::internal::GetCapturedStdout();
}

TEST_F(TrainingPipeline, LearningRateFallsFromThePeakToItsShareAtTheLastStep) {
    struct Case {
        RateShape shape;
        size_t step;
        float expected; // as a share of the peak, with the last of 101 steps at 1/400
    };
    const float end = 1.0f / 400.0f;
    const Case cases[] = {
        {RateShape::Exponential, 0, 1.0f},  {RateShape::Exponential, 50, std::sqrt(end)},
        {RateShape::Exponential, 100, end}, {RateShape::Exponential, 500, end},
        {RateShape::Cosine, 0, 1.0f},       {RateShape::Cosine, 50, 0.5f * (1.0f + end)},
        {RateShape::Cosine, 100, end},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(scheduledRate(2e-3f, end, c.shape, c.step, 101) / 2e-3f, c.expected,
                    1e-4f * c.expected)
            << int(c.shape) << " step " << c.step;
    // Each step lower than the one before.
    for (RateShape shape : {RateShape::Exponential, RateShape::Cosine})
        for (size_t step = 1; step < 101; ++step)
            EXPECT_LT(scheduledRate(1.0f, end, shape, step, 101),
                      scheduledRate(1.0f, end, shape, step - 1, 101));
    EXPECT_EQ(scheduledRate(1e-3f, end, RateShape::Cosine, 0, 1), 1e-3f);
}

TEST_F(TrainingPipeline, NetworkTrainedWithTheFactorExportsToItsFloatModel) {
    // A few steps from random rows with the shared rows at zero: training fills them, and the
    // export must fold them into every king square's rows. The trained parameters are then put
    // on their integer steps, so that the engine must match the float model within the
    // rounding of the activations; a missing fold errs by several times that.
    std::vector<TrainingRecord> records = randomGameRecords(41, 256);
    FloatNetwork net = scaledRandomNetwork(42, 0.15f, 0.6f, 0.5f * OutputWeightLimit);
    std::fill(net.transformerWeights.begin() + FeatureCount * 256, net.transformerWeights.end(),
              0.0f);
    TrainingSettings settings;
    settings.threads = 2;
    Trainer trainer(net, settings);
    for (int step = 0; step < 30; ++step) trainer.step(records.data(), records.size(), 5e-3f);
    double shared = 0;
    for (size_t i = size_t(FeatureCount) * 256; i < net.transformerWeights.size(); ++i)
        shared += std::abs(net.transformerWeights[i]);
    ASSERT_GT(shared / (FactorCount * 256), 0.005);

    putOnGrid(net);

    const std::vector<TrainingRecord> heldOut = randomGameRecords(43, 300);
    ASSERT_TRUE(NnueTest::loadImage(exportNetwork(net, "test network")));
    const QuantisationReport report = compareWithEngine(net, heldOut);
    EXPECT_GT(report.meanMagnitude, 100.0);
    EXPECT_LT(report.meanError, 0.01 * report.meanMagnitude + 2.0)
        << report.meanError << " of " << report.meanMagnitude;

    // Folding the factor away is the same network.
    FloatNetwork folded = net;
    foldFactor(folded);
    EXPECT_TRUE(std::all_of(folded.transformerWeights.begin() + FeatureCount * 256,
                            folded.transformerWeights.end(), [](float w) { return w == 0.0f; }));
    for (size_t i = 0; i < 50; ++i)
        EXPECT_NEAR(folded.evaluate(heldOut[i]), net.evaluate(heldOut[i]), 0.01f);
}

TEST_F(TrainingPipeline, TrainerMapsTheNetworkAsTheEvaluationDriverDoes) {
    // Where the driver asks the network, its evaluation is the trainer's map of the network's
    // raw output (material factor, tempo, fifty-move damping), up to the engine's integer
    // truncations. Random games reach many material balances and fifty-move counters.
    ASSERT_TRUE(NnueTest::loadImage(NnueTest::randomNetwork(51, 60)));
    const bool wasEnabled = Eval::NNUE::nnueEnabled;
    Eval::NNUE::nnueEnabled = true;
    auto thread = std::make_unique<ThreadContext>();
    size_t compared = 0, counters = 0;
    for (TrainingRecord record : randomGameRecords(52, 2000)) {
        // A counter well into the damping for every other record.
        if (compared % 2) record.rule50 = uint8_t(std::min(99, record.rule50 + 40));
        PositionState state;
        Position pos;
        pos.set(recordFen(record), false, &state, thread.get());
        // An odd node count is never one of the sampled nodes that also look classically.
        thread->nodes = 1;
        bool asked = false;
        Eval::chooseEvaluation(pos, [&](const Position&) {
            asked = true;
            return ValueZero;
        });
        if (!asked) continue;
        const DriverMap driver = driverMap(record);
        const double mapped = driver.scale * Eval::NNUE::evaluateNetwork(pos) + driver.offset;
        ASSERT_NEAR(double(Eval::evaluate(pos)), mapped, 2.0) << pos.fen();
        ++compared;
        counters += record.rule50 > 20;
    }
    Eval::NNUE::nnueEnabled = wasEnabled;
    EXPECT_GT(compared, 1000u);
    EXPECT_GT(counters, 300u);
}
