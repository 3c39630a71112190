#pragma once

// The network in floating point, as it is trained: the same shape as the engine's integer
// network (HalfKP 41024 -> 256 x 2 -> 32 -> 32 -> 1 with clipped activations), plus a
// piece-square input shared by all king squares that is folded into every king square's rows
// when the network is exported.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "nnue/architecture.h"
#include "nnue/features.h"
#include "nnue/network_image.h"
#include "training/training_data.h"

namespace Training {

using Eval::NNUE::FeatureCount;
using Eval::NNUE::HiddenSize;
using Eval::NNUE::InputSize;
using Eval::NNUE::TransformedSize;

// One piece-square row per (piece kind, square) that every king square shares.
constexpr int FactorCount = Eval::NNUE::FeaturesPerKingSquare;
constexpr int TrainedRows = FeatureCount + FactorCount;
constexpr int KingSquares = FeatureCount / FactorCount;

// The row of the same (king square, piece, square) with the board mirrored from the a-file to
// the h-file: the king's square and the piece's square each on the other side of the board, in
// the side's own view (a file mirror of the board is one of the view too, for either side).
// The shared rows map to the shared rows, and each king square's unused first row to that of
// the mirrored king square. mirroredPieceSquare does it for the piece square (row % 641)
// alone.
constexpr int mirroredPieceSquare(int r) { return r ? ((r - 1) ^ 7) + 1 : 0; }
constexpr int mirroredRow(int row) {
    const int block = row / FactorCount;
    return (block < KingSquares ? block ^ 7 : block) * FactorCount +
           mirroredPieceSquare(row % FactorCount);
}
static_assert(mirroredRow(Eval::NNUE::featureIndex(White, SqE1, WhiteKnight, SqB1)) ==
              Eval::NNUE::featureIndex(White, SqD1, WhiteKnight, SqG1));
static_assert(mirroredRow(Eval::NNUE::featureIndex(Black, SqG8, WhitePawn, SqA2)) ==
              Eval::NNUE::featureIndex(Black, SqB8, WhitePawn, SqH2));
static_assert(mirroredRow(FeatureCount + 1 + 64 * 3 + 10) == FeatureCount + 1 + 64 * 3 + 13);

// The integer network's units: activations 1.0 = 127, hidden weights 1.0 = 64, and the
// output 1.0 = OutputScale engine units.
constexpr float ActivationUnit = float(Eval::NNUE::ActivationMax);
constexpr float HiddenWeightUnit = float(1 << Eval::NNUE::WeightShift);
constexpr float OutputScale = 600.0f;
// Divisor of the output sum in the engine's network.
constexpr float OutputDivisor = float(Eval::NNUE::OutputDivisor);
// The largest float weights that still fit the integer ranges.
constexpr float HiddenWeightLimit = 127.0f / HiddenWeightUnit;
constexpr float OutputWeightLimit = 127.0f * ActivationUnit / (OutputDivisor * OutputScale);

// Every parameter but the first layer's rows (which are updated sparsely); the same shape
// holds their gradients.
struct DenseParameters {
    std::vector<float> transformerBiases = std::vector<float>(TransformedSize);
    // Transposed: hidden1Weights[i * 32 + o] is the weight of input i for output o.
    std::vector<float> hidden1Weights = std::vector<float>(InputSize * HiddenSize);
    std::vector<float> hidden1Biases = std::vector<float>(HiddenSize);
    std::vector<float> hidden2Weights = std::vector<float>(HiddenSize * HiddenSize);
    std::vector<float> hidden2Biases = std::vector<float>(HiddenSize);
    std::vector<float> outputWeights = std::vector<float>(HiddenSize);
    std::vector<float> outputBias = std::vector<float>(1);

    // The blocks in file order, with the weight limit each keeps (0 for none).
    template <typename Self> static auto blocks(Self& p) {
        return std::array{
            std::pair{&p.transformerBiases, 0.0f}, std::pair{&p.hidden1Weights, HiddenWeightLimit},
            std::pair{&p.hidden1Biases, 0.0f},     std::pair{&p.hidden2Weights, HiddenWeightLimit},
            std::pair{&p.hidden2Biases, 0.0f},     std::pair{&p.outputWeights, OutputWeightLimit},
            std::pair{&p.outputBias, 0.0f}};
    }
};

struct FloatNetwork : DenseParameters {
    // Row f: the TransformedSize weights of feature f; rows from FeatureCount on are the shared
    // piece-square rows.
    std::vector<float> transformerWeights =
        std::vector<float>(size_t(TrainedRows) * TransformedSize);

    void randomise(uint64_t seed);
    // The network's output in engine units (what the integer network's evaluation gives).
    float evaluate(const TrainingRecord& record) const;
};

// What the evaluation driver makes of the network's output: a factor from the material on the
// board and the fifty-move counter, the tempo bonus, and the fifty-move damping. The training
// target is the evaluation the search will see: scale * network + offset.
struct DriverMap {
    float scale, offset;
};
DriverMap driverMap(const TrainingRecord& record);
// The same from the record's unpacked board (unpackBoard).
DriverMap driverMap(const TrainingRecord& record, const Piece board[SquareNb]);

// The defaults are the recipe of the shipped network's fine-tune: the search score alone, a
// sigmoid steeper than 400, a small rate and no decay.
struct TrainingSettings {
    int threads = 1;
    int batchSize = 16384;
    float learningRate = 5e-5f;
    // Weight of the search score against the game result in the target (lambda): at ply 0,
    // and from there in a straight line to scoreWeightEnd at scoreWeightPlies and beyond
    // (0 plies: the same weight at every ply).
    float scoreWeight = 1.0f;
    float scoreWeightEnd = 1.0f;
    int scoreWeightPlies = 0;
    // Engine units per unit of the win-probability sigmoid.
    float sigmoidScale = 340.0f;
    // Weight decay of the king-square rows of the first layer (not the shared rows).
    float rowDecay = 0.0f;
    // Train on the integer network's own arithmetic (rounded parameters and activations).
    bool quantisedForward = false;
    // Keep the first layer (king-square rows, shared rows and biases) as it is and train only
    // the layers after it.
    bool freezeInput = false;
    // Keep each of the first layer's rows equal to its file mirror's (mirroredRow): the two
    // rows of a pair take the sum of their gradients and one step. The network must start tied
    // (tieFiles).
    bool tieFiles = false;
};

// The win probability the network is trained towards: the search score's, through the sigmoid,
// weighed against the game result (1 win, 0.5 draw, 0 loss) by the position's lambda.
float trainingTarget(const TrainingRecord& record, const TrainingSettings& settings);

// The sigmoid scale K that best predicts the game results from the search scores: the maximum
// likelihood of the results under P = sigmoid(score / K), a draw counting as half a win and
// half a loss. Returns 0 where the scores say nothing about the results.
double fitSigmoidScale(const std::vector<TrainingRecord>& records);

// The learning rate of step `step` (0 .. steps - 1) of a run: from the peak at the first step
// to peak * endRatio at the last, falling by the same factor every step (exponential) or along
// half a cosine wave.
enum class RateShape { Exponential, Cosine };
float scheduledRate(float peak, float endRatio, RateShape shape, size_t step, size_t steps);

class Trainer {
  public:
    Trainer(FloatNetwork& network, const TrainingSettings& settings);
    // One optimiser step on the records; returns their mean loss before the step.
    double step(const TrainingRecord* records, size_t count, float learningRate);
    // The mean loss of the records under the current network.
    double loss(const TrainingRecord* records, size_t count) const;

  private:
    struct Moments {
        std::vector<float> m, v;
        explicit Moments(size_t n = 0) : m(n), v(n) {}
    };

    FloatNetwork& net;
    TrainingSettings settings;
    uint64_t steps = 0;
    std::vector<float> transformerGradient;
    std::vector<std::byte> sampleBuffer;
    // The features of the batch's views sorted by king square, where each sample's two views
    // went (NoView for a view without features), the views' first-layer sums and then their
    // gradients in the same order, and the first layer's rows the batch touched.
    struct ViewFeatures {
        uint16_t count;
        uint16_t features[31]; // at most 30: 64 bytes a view
    };
    static_assert(FeatureCount <= 65536);
    static constexpr uint32_t NoView = ~0u;
    std::vector<ViewFeatures> views;
    std::vector<uint32_t> viewOf;
    std::vector<float> viewValues;
    std::vector<uint8_t> touchedRows = std::vector<uint8_t>(TrainedRows);
    Moments transformerMoments;
    // One per dense block, in the order of DenseParameters::blocks.
    std::vector<Moments> denseMoments;
    // The dense layers' gradients and the loss of each chunk of a batch, and the first hidden
    // layer's weights by output.
    std::vector<DenseParameters> chunkGradients;
    std::vector<double> chunkLosses;
    std::vector<float> hidden1ByOutput;
};

// The network with its dense layers on the integer network's steps. With a sample of positions,
// each layer is rounded so that, on the sample, its outputs from the integer network's inputs
// stay close to the float network's (least squares, then each rounding error spread over the
// weights not yet rounded); without one, every number is rounded to the nearest step.
FloatNetwork roundForExport(const FloatNetwork& network, const std::vector<TrainingRecord>& sample);

// The integer network of the engine's file format, with the given description.
Eval::NNUE::NetworkImage exportNetwork(const FloatNetwork& network, const std::string& description);

// Multiplies the output layer of an integer network (its weights and bias) by the factor, each
// rounded to the nearest step and kept inside its integer range; nothing else changes. The
// engine's evaluations grow by about the factor. Returns how many numbers had to be clamped.
size_t scaleOutputLayer(Eval::NNUE::NetworkImage& image, double factor);

// Where the shared piece-square rows of a network read from a file start: at each piece
// square's mean over the king squares (the king-square rows keep what differs from it), or at
// zero (the king-square rows keep the file's rows whole).
enum class FactorStart { Mean, Zero };

// The float network an integer network stands for (the inverse of exportNetwork), to train on
// from a shipped network.
FloatNetwork importNetwork(const Eval::NNUE::NetworkImage& image,
                           FactorStart factor = FactorStart::Mean);

// Sets each row of the first layer and its file mirror's (mirroredRow) to their mean: a
// network whose evaluation of a position is that of its file mirror. A tied network stays
// as it is.
void tieFiles(FloatNetwork& network);

// Adds the shared piece-square rows into every king square's rows and sets them to zero: the
// same network, with its factor starting again from nothing.
void foldFactor(FloatNetwork& network);

bool saveFloatNetwork(const std::string& path, const FloatNetwork& network);
bool loadFloatNetwork(const std::string& path, FloatNetwork& network);

} // namespace Training
