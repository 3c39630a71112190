#include "training/model.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include "eval/evaluate.h"
#include "eval/network_choice.h"

namespace Training {

namespace {

constexpr int MaxFeatures = 30;

// One position of a batch: its features (perspective 0 is the side to move) and what the
// evaluation driver makes of the network's output.
struct SampleFeatures {
    DriverMap driver;
    int featureCount[2];
    int features[2][MaxFeatures];
};

struct Activations {
    alignas(64) float accumulator[2][TransformedSize];
    alignas(64) float input[InputSize];
    alignas(64) float z1[HiddenSize], h1[HiddenSize], z2[HiddenSize], h2[HiddenSize];
    float output;
    // The inputs that are not zero (about half are), in order: only they reach the first
    // hidden layer and take a share of its weights' gradients.
    int activeCount;
    uint16_t active[InputSize];
};

inline float clipped(float v) { return std::clamp(v, 0.0f, 1.0f); }
inline bool passes(float v) { return v > 0.0f && v < 1.0f; }
inline float sigmoid(float v) { return 1.0f / (1.0f + std::exp(-v)); }

// The features of both sides' views, perspective 0 the side to move's, and what the
// evaluation driver makes of the network's output for the position.
DriverMap gatherFeatures(const TrainingRecord& record, int counts[2],
                         int features[2][MaxFeatures]) {
    Piece board[SquareNb];
    unpackBoard(record, board);
    Color us = Color(record.sideToMove);
    counts[0] = activeFeatures(record, board, us, features[0]);
    counts[1] = activeFeatures(record, board, Color(us ^ 1), features[1]);
    return driverMap(record, board);
}

// The first layer's sums of one side's view: the biases and the rows of its features, each
// row with its shared piece-square row. With grid (the dense parameters rounded to their
// integer steps) each row is rounded as the exported integer network has it.
template <typename Feature>
void accumulate(const FloatNetwork& net, int count, const Feature* features, float* acc,
                const DenseParameters* grid) {
    const float* rows = net.transformerWeights.data();
    const DenseParameters& dense = grid ? *grid : net;
    std::memcpy(acc, dense.transformerBiases.data(), sizeof(float) * TransformedSize);
    for (int k = 0; k < count; ++k) {
        const float* w = rows + size_t(features[k]) * TransformedSize;
        const float* shared =
            rows + size_t(FeatureCount + features[k] % FactorCount) * TransformedSize;
        if (grid)
            for (int j = 0; j < TransformedSize; ++j)
                acc[j] += std::nearbyint((w[j] + shared[j]) * ActivationUnit) / ActivationUnit;
        else
            for (int j = 0; j < TransformedSize; ++j) acc[j] += w[j] + shared[j];
    }
}

// The forward pass from the first layer's sums in a.accumulator; with grid it computes what
// the exported integer network will, activations rounded to their steps. The backward pass
// then treats the rounding as the identity.
void forwardFromAccumulators(const FloatNetwork& net, Activations& a, const DenseParameters* grid) {
    const DenseParameters& dense = grid ? *grid : net;
    for (int p = 0; p < 2; ++p)
        for (int j = 0; j < TransformedSize; ++j)
            a.input[p * TransformedSize + j] = clipped(a.accumulator[p][j]);
    auto activation = [grid](float z) {
        return grid ? clipped(std::floor(z * ActivationUnit + 0.5f) / ActivationUnit) : clipped(z);
    };
    int n = 0;
    for (int i = 0; i < InputSize; ++i) {
        a.active[n] = uint16_t(i);
        n += a.input[i] != 0.0f;
    }
    a.activeCount = n;
    std::memcpy(a.z1, dense.hidden1Biases.data(), sizeof(a.z1));
    // Four partial sums, so that the additions do not wait on each other.
    float partial[4][HiddenSize] = {};
    const auto add = [&](float* sum, int i) {
        const float x = a.input[i];
        const float* w = &dense.hidden1Weights[size_t(i) * HiddenSize];
        for (int o = 0; o < HiddenSize; ++o) sum[o] += w[o] * x;
    };
    int k = 0;
    for (; k + 4 <= n; k += 4)
        for (int j = 0; j < 4; ++j) add(partial[j], a.active[k + j]);
    for (; k < n; ++k) add(partial[0], a.active[k]);
    for (int o = 0; o < HiddenSize; ++o)
        a.z1[o] += (partial[0][o] + partial[1][o]) + (partial[2][o] + partial[3][o]);
    for (int o = 0; o < HiddenSize; ++o) a.h1[o] = activation(a.z1[o]);
    std::memcpy(a.z2, dense.hidden2Biases.data(), sizeof(a.z2));
    for (int i = 0; i < HiddenSize; ++i) {
        const float* w = &dense.hidden2Weights[size_t(i) * HiddenSize];
        for (int o = 0; o < HiddenSize; ++o) a.z2[o] += w[o] * a.h1[i];
    }
    float y = dense.outputBias[0];
    for (int o = 0; o < HiddenSize; ++o) {
        a.h2[o] = activation(a.z2[o]);
        y += dense.outputWeights[o] * a.h2[o];
    }
    a.output = y;
}

void forward(const FloatNetwork& net, const int counts[2], const int features[2][MaxFeatures],
             Activations& a, const DenseParameters* grid = nullptr) {
    for (int p = 0; p < 2; ++p) accumulate(net, counts[p], features[p], a.accumulator[p], grid);
    forwardFromAccumulators(net, a, grid);
}

// The dense parameters on the steps of the integer network.
DenseParameters onGrid(const DenseParameters& net) {
    DenseParameters grid = net;
    auto round = [](std::vector<float>& values, float unit, float limit) {
        for (float& v : values) {
            v = std::nearbyint(v * unit) / unit;
            if (limit > 0) v = std::clamp(v, -128.0f / unit, 127.0f / unit);
        }
    };
    round(grid.transformerBiases, ActivationUnit, 0);
    round(grid.hidden1Weights, HiddenWeightUnit, HiddenWeightLimit);
    round(grid.hidden2Weights, HiddenWeightUnit, HiddenWeightLimit);
    round(grid.hidden1Biases, ActivationUnit * HiddenWeightUnit, 0);
    round(grid.hidden2Biases, ActivationUnit * HiddenWeightUnit, 0);
    round(grid.outputWeights, OutputDivisor * OutputScale / ActivationUnit, OutputWeightLimit);
    return grid;
}

// The loss of one position and its derivative by the network's output.
float lossAndSlope(const TrainingRecord& record, const DriverMap& driver, float output,
                   const TrainingSettings& s, float& slope) {
    float predicted = driver.scale * OutputScale * output + driver.offset;
    float q = sigmoid(predicted / s.sigmoidScale);
    float d = q - trainingTarget(record, s);
    slope = 2.0f * d * q * (1.0f - q) / s.sigmoidScale * driver.scale * OutputScale;
    return d * d;
}

} // namespace

float trainingTarget(const TrainingRecord& record, const TrainingSettings& s) {
    float lambda = s.scoreWeight;
    if (s.scoreWeightPlies > 0)
        lambda += (s.scoreWeightEnd - s.scoreWeight) *
                  float(std::min<int>(record.gamePly, s.scoreWeightPlies)) /
                  float(s.scoreWeightPlies);
    return lambda * sigmoid(float(record.score) / s.sigmoidScale) +
           (1.0f - lambda) * 0.5f * float(record.result + 1);
}

double fitSigmoidScale(const std::vector<TrainingRecord>& records) {
    // Newton's method on a = 1 / K, where the log-likelihood is concave.
    double a = 1.0 / 400.0;
    for (int iteration = 0; iteration < 50; ++iteration) {
        double slope = 0, curvature = 0;
        for (const TrainingRecord& r : records) {
            const double x = r.score, p = 1.0 / (1.0 + std::exp(-a * x));
            slope += (0.5 * (r.result + 1) - p) * x;
            curvature += p * (1.0 - p) * x * x;
        }
        if (!(curvature > 0)) return 0.0;
        const double next = a + slope / curvature;
        if (!(next > 0)) return 0.0;
        const bool settled = std::abs(next - a) < 1e-9 * a;
        a = next;
        if (settled) break;
    }
    return 1.0 / a;
}

float scheduledRate(float peak, float endRatio, RateShape shape, size_t step, size_t steps) {
    if (steps < 2) return peak;
    const double t = double(std::min(step, steps - 1)) / double(steps - 1);
    if (shape == RateShape::Exponential) return float(peak * std::pow(double(endRatio), t));
    const double end = double(peak) * endRatio;
    return float(end + (peak - end) * 0.5 * (1.0 + std::cos(3.14159265358979323846 * t)));
}

namespace {

// With TrainInput false the first layer is frozen: its gradients are not computed. The first
// hidden layer's weights come transposed as well (hidden1ByOutput[o * InputSize + i]), so that
// the inputs' gradients are summed output by output over all inputs at once.
template <bool TrainInput>
void backward(const FloatNetwork& net, const float* hidden1ByOutput, const Activations& a, float gy,
              DenseParameters& g, float* const viewGradient[2]) {
    float gz2[HiddenSize], gz1[HiddenSize];
    g.outputBias[0] += gy;
    for (int o = 0; o < HiddenSize; ++o) {
        g.outputWeights[o] += gy * a.h2[o];
        gz2[o] = passes(a.z2[o]) ? gy * net.outputWeights[o] : 0.0f;
        g.hidden2Biases[o] += gz2[o];
    }
    for (int i = 0; i < HiddenSize; ++i) {
        const float* w = &net.hidden2Weights[size_t(i) * HiddenSize];
        float* gw = &g.hidden2Weights[size_t(i) * HiddenSize];
        float sum = 0;
        for (int o = 0; o < HiddenSize; ++o) {
            gw[o] += a.h1[i] * gz2[o];
            sum += w[o] * gz2[o];
        }
        gz1[i] = passes(a.z1[i]) ? sum : 0.0f;
    }
    for (int o = 0; o < HiddenSize; ++o) g.hidden1Biases[o] += gz1[o];
    // An input at zero adds nothing to its weights' gradients.
    for (int k = 0; k < a.activeCount; ++k) {
        const int i = a.active[k];
        const float x = a.input[i];
        float* gw = &g.hidden1Weights[size_t(i) * HiddenSize];
        for (int o = 0; o < HiddenSize; ++o) gw[o] += x * gz1[o];
    }
    if constexpr (TrainInput) {
        alignas(64) float sums[InputSize] = {};
        // Nor does an output whose sum was clipped (its gradient is zero) to the inputs'.
        for (int o = 0; o < HiddenSize; ++o) {
            if (gz1[o] == 0.0f) continue;
            const float* w = hidden1ByOutput + size_t(o) * InputSize;
            for (int i = 0; i < InputSize; ++i) sums[i] += w[i] * gz1[o];
        }
        // The clipped sum passes its gradient only between its bounds.
        for (int p = 0; p < 2; ++p) {
            float* gx = viewGradient[p];
            const float* x = &a.input[p * TransformedSize];
            const float* sum = &sums[p * TransformedSize];
            for (int j = 0; j < TransformedSize; ++j) gx[j] = passes(x[j]) ? sum[j] : 0.0f;
        }
        for (int j = 0; j < TransformedSize; ++j)
            g.transformerBiases[j] += viewGradient[0][j] + viewGradient[1][j];
    }
}

} // namespace

void FloatNetwork::randomise(uint64_t seed) {
    std::mt19937_64 rng(seed);
    auto fill = [&](std::vector<float>& v, size_t count, float range) {
        std::uniform_real_distribution<float> d(-range, range);
        for (size_t i = 0; i < count; ++i) v[i] = d(rng);
    };
    // The piece-square rows start at zero: at first the shared rows learn what every king
    // square has in common.
    std::fill(transformerWeights.begin(), transformerWeights.end(), 0.0f);
    fill(transformerWeights, size_t(FeatureCount) * TransformedSize, 0.1f);
    std::fill(transformerBiases.begin(), transformerBiases.end(), 0.3f);
    fill(hidden1Weights, hidden1Weights.size(), 1.0f / std::sqrt(float(InputSize)));
    std::fill(hidden1Biases.begin(), hidden1Biases.end(), 0.5f);
    fill(hidden2Weights, hidden2Weights.size(), 1.0f / std::sqrt(float(HiddenSize)));
    std::fill(hidden2Biases.begin(), hidden2Biases.end(), 0.5f);
    fill(outputWeights, outputWeights.size(), 1.0f / std::sqrt(float(HiddenSize)));
    outputBias[0] = 0;
}

float FloatNetwork::evaluate(const TrainingRecord& record) const {
    int counts[2], features[2][MaxFeatures];
    gatherFeatures(record, counts, features);
    Activations a;
    forward(*this, counts, features, a);
    return a.output * OutputScale;
}

DriverMap driverMap(const TrainingRecord& record) {
    Piece board[SquareNb];
    unpackBoard(record, board);
    return driverMap(record, board);
}

DriverMap driverMap(const TrainingRecord& record, const Piece board[SquareNb]) {
    int pawns = 0, material = 0;
    for (int s = 0; s < SquareNb; ++s) {
        const Piece pc = board[s];
        if (pc == NoPiece) continue;
        if (typeOf(pc) == Pawn)
            ++pawns;
        else
            material += PieceValue[Mg][pc];
    }
    const float damping = float(Eval::fiftyMoveDamping(record.rule50)) / 100.0f;
    const float scale = float(Eval::networkScale(pawns, material, record.rule50)) /
                        float(Eval::NetworkScaleDivisor);
    return {scale * damping, float(Eval::Tempo) * damping};
}

Trainer::Trainer(FloatNetwork& network, const TrainingSettings& s)
    : net(network), settings(s),
      transformerGradient(s.freezeInput ? 0 : size_t(TrainedRows) * TransformedSize),
      transformerMoments(s.freezeInput ? 0 : size_t(TrainedRows) * TransformedSize) {
    for (auto block : DenseParameters::blocks(net)) denseMoments.emplace_back(block.first->size());
}

namespace {
constexpr float Beta1 = 0.9f, Beta2 = 0.999f, Epsilon = 1e-8f;

// One Adam step of one weight with its moments; `keep` shrinks the weight first (decay).
inline void adamStep(float& w, float& m, float& v, float g, float rate, float keep) {
    m = Beta1 * m + (1 - Beta1) * g;
    v = Beta2 * v + (1 - Beta2) * g * g;
    w = keep * w - rate * m / (std::sqrt(v) + Epsilon);
}
} // namespace

double Trainer::step(const TrainingRecord* records, size_t count, float learningRate) {
    const int threads = std::max(1, settings.threads);
    // Kept between steps: a fresh batch-sized block would be zeroed and faulted in each time.
    if (sampleBuffer.size() < count * sizeof(SampleFeatures))
        sampleBuffer.resize(count * sizeof(SampleFeatures));
    auto* samples = reinterpret_cast<SampleFeatures*>(sampleBuffer.data());
    const float perSample = 1.0f / float(count);

    std::unique_ptr<DenseParameters> grid;
    if (settings.quantisedForward) grid = std::make_unique<DenseParameters>(onGrid(net));

    // All features of one side's view share its king square, and each king square owns a block
    // of the first layer's rows. The views are sorted by king square, so that the first layer's
    // sums and its gradients go through one block at a time, which fits a worker's cache; each
    // view's features and its sums (then their gradients) are kept in that order, so that the
    // passes over the blocks read them in one stream.
    // Each chunk of samples gathers its features and counts its views by king square; the
    // chunks then write their views in chunk order, so the sorted order is the batch's own.
    // A view without features (a record without its king) has the first layer's biases alone.
    constexpr size_t SamplesPerGather = 1024;
    const size_t gatherChunks = (count + SamplesPerGather - 1) / SamplesPerGather;
    std::vector<std::array<uint32_t, KingSquares>> chunkViews(gatherChunks);
    parallelFor(threads, gatherChunks, [&](size_t chunk) {
        chunkViews[chunk].fill(0);
        for (size_t i = chunk * SamplesPerGather;
             i < std::min(count, (chunk + 1) * SamplesPerGather); ++i) {
            SampleFeatures& sample = samples[i];
            sample.driver = gatherFeatures(records[i], sample.featureCount, sample.features);
            for (int p = 0; p < 2; ++p)
                if (sample.featureCount[p])
                    ++chunkViews[chunk][size_t(sample.features[p][0] / FactorCount)];
        }
    });
    // Where each king square's views start, and where each chunk's views of it go.
    std::array<uint32_t, KingSquares + 1> viewStart{};
    uint32_t total = 0;
    for (int k = 0; k < KingSquares; ++k) {
        viewStart[size_t(k)] = total;
        for (std::array<uint32_t, KingSquares>& counted : chunkViews) {
            const uint32_t n = counted[size_t(k)];
            counted[size_t(k)] = total;
            total += n;
        }
    }
    viewStart[KingSquares] = total;
    views.resize(total);
    viewOf.resize(2 * count);
    if (viewValues.size() < size_t(total) * TransformedSize)
        viewValues.resize(size_t(total) * TransformedSize);
    parallelFor(threads, gatherChunks, [&](size_t chunk) {
        std::array<uint32_t, KingSquares>& next = chunkViews[chunk];
        for (size_t i = chunk * SamplesPerGather;
             i < std::min(count, (chunk + 1) * SamplesPerGather); ++i)
            for (int p = 0; p < 2; ++p) {
                const SampleFeatures& sample = samples[i];
                const int n = sample.featureCount[p];
                if (!n) {
                    viewOf[i * 2 + size_t(p)] = NoView;
                    continue;
                }
                const uint32_t v = next[size_t(sample.features[p][0] / FactorCount)]++;
                viewOf[i * 2 + size_t(p)] = v;
                ViewFeatures& view = views[v];
                view.count = uint16_t(n);
                for (int k = 0; k < n; ++k) view.features[k] = uint16_t(sample.features[p][k]);
            }
    });

    // The first layer's sums, kept where the backward pass leaves their gradients.
    const DenseParameters& biases = grid ? *grid : net;
    constexpr size_t ViewsPerChunk = 256;
    parallelFor(threads, (views.size() + ViewsPerChunk - 1) / ViewsPerChunk, [&](size_t chunk) {
        const size_t end = std::min(views.size(), (chunk + 1) * ViewsPerChunk);
        for (size_t v = chunk * ViewsPerChunk; v < end; ++v)
            accumulate(net, views[v].count, views[v].features, &viewValues[v * TransformedSize],
                       grid.get());
    });

    // Forward and backward through the dense layers by fixed chunks of the batch, each with
    // its own gradient; the chunks' gradients are added up in chunk order, so that the step is
    // the same whichever worker took which chunk, and on any number of workers.
    hidden1ByOutput.resize(net.hidden1Weights.size());
    for (int i = 0; i < InputSize; ++i)
        for (int o = 0; o < HiddenSize; ++o)
            hidden1ByOutput[size_t(o) * InputSize + size_t(i)] =
                net.hidden1Weights[size_t(i) * HiddenSize + size_t(o)];
    constexpr size_t SamplesPerChunk = 256;
    // The chunks' gradients are kept between steps, so that they are not allocated and faulted
    // in again each time.
    std::vector<DenseParameters>& dense = chunkGradients;
    dense.resize((count + SamplesPerChunk - 1) / SamplesPerChunk);
    chunkLosses.assign(dense.size(), 0.0);
    parallelFor(threads, dense.size(), [&](size_t chunk) {
        DenseParameters& g = dense[chunk];
        for (auto block : DenseParameters::blocks(g))
            std::fill(block.first->begin(), block.first->end(), 0.0f);
        double& chunkLoss = chunkLosses[chunk];
        Activations a;
        // The gradient of a view without features goes to the biases alone.
        alignas(64) float unused[2][TransformedSize];
        for (size_t i = chunk * SamplesPerChunk; i < std::min(count, (chunk + 1) * SamplesPerChunk);
             ++i) {
            // The next position's sums, of views far apart, are fetched while this one is
            // worked on.
            if (i + 1 < count)
                for (int p = 0; p < 2; ++p)
                    if (const uint32_t v = viewOf[(i + 1) * 2 + size_t(p)]; v != NoView)
                        for (int j = 0; j < TransformedSize; j += 16)
                            __builtin_prefetch(
                                &viewValues[size_t(v) * TransformedSize + size_t(j)]);
            float* viewGradient[2];
            for (int p = 0; p < 2; ++p) {
                const uint32_t v = viewOf[i * 2 + size_t(p)];
                viewGradient[p] =
                    v == NoView ? unused[p] : &viewValues[size_t(v) * TransformedSize];
                std::memcpy(a.accumulator[p],
                            v == NoView ? biases.transformerBiases.data() : viewGradient[p],
                            sizeof(a.accumulator[p]));
            }
            forwardFromAccumulators(net, a, grid.get());
            float slope;
            chunkLoss += lossAndSlope(records[i], samples[i].driver, a.output, settings, slope);
            if (settings.freezeInput)
                backward<false>(net, nullptr, a, slope * perSample, g, viewGradient);
            else
                backward<true>(net, hidden1ByOutput.data(), a, slope * perSample, g, viewGradient);
        }
    });

    ++steps;
    const float rate = learningRate * std::sqrt(1.0f - std::pow(Beta2, float(steps))) /
                       (1.0f - std::pow(Beta1, float(steps)));

    // The dense layers: each worker adds up the chunks' gradients of a piece of one block and
    // takes its step.
    auto parameters = DenseParameters::blocks(net);
    struct DensePiece {
        size_t block, begin, end;
    };
    std::vector<DensePiece> densePieces;
    constexpr size_t DensePieceSize = 2048;
    for (size_t b = 0; b < parameters.size(); ++b) {
        // The first layer's biases belong to the frozen layer.
        if (settings.freezeInput && parameters[b].first == &net.transformerBiases) continue;
        for (size_t i = 0; i < parameters[b].first->size(); i += DensePieceSize)
            densePieces.push_back(
                {b, i, std::min(parameters[b].first->size(), i + DensePieceSize)});
    }
    const auto denseStep = [&](const DensePiece& piece) {
        std::vector<float>& w = *parameters[piece.block].first;
        std::vector<float>& g = *DenseParameters::blocks(dense[0])[piece.block].first;
        Moments& mo = denseMoments[piece.block];
        const float limit = parameters[piece.block].second;
        for (size_t c = 1; c < dense.size(); ++c) {
            const std::vector<float>& other = *DenseParameters::blocks(dense[c])[piece.block].first;
            for (size_t i = piece.begin; i < piece.end; ++i) g[i] += other[i];
        }
        for (size_t i = piece.begin; i < piece.end; ++i) {
            adamStep(w[i], mo.m[i], mo.v[i], g[i], rate, 1.0f);
            if (limit > 0) w[i] = std::clamp(w[i], -limit, limit);
        }
    };
    double loss = 0;
    for (double chunkLoss : chunkLosses) loss += chunkLoss;

    if (settings.freezeInput) {
        parallelFor(threads, densePieces.size(), [&](size_t i) { denseStep(densePieces[i]); });
        return loss / double(count);
    }

    // The first layer's gradients, added up by king square's block and column band, one worker
    // for each, so that no two workers write the same numbers. The shared piece-square rows
    // take the sums of their rows over the king squares after that, and every touched row
    // takes its step.
    constexpr int BandWidth = 64, Bands = TransformedSize / BandWidth;
    // The largest blocks first, so that the workers finish together; the dense pieces last.
    std::vector<int> order(KingSquares);
    for (int k = 0; k < KingSquares; ++k) order[size_t(k)] = k;
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        return viewStart[size_t(a) + 1] - viewStart[size_t(a)] >
               viewStart[size_t(b) + 1] - viewStart[size_t(b)];
    });
    // The gradient is kept band by band (all rows of band 0, then of band 1, ...), so that the
    // part of a block one worker writes is one stretch of memory: rows a power of two apart
    // would crowd into a few of the cache's sets.
    float* g = transformerGradient.data();
    const auto gradientOf = [g](size_t row, int band) {
        return g + (size_t(band) * TrainedRows + row) * BandWidth;
    };
    const size_t blockItems = size_t(KingSquares) * Bands;
    parallelFor(threads, blockItems + densePieces.size(), [&](size_t item) {
        if (item >= blockItems) return denseStep(densePieces[item - blockItems]);
        const int king = order[item / Bands];
        const int band = int(item % Bands);
        for (uint32_t v = viewStart[size_t(king)]; v < viewStart[size_t(king) + 1]; ++v) {
            const ViewFeatures& view = views[v];
            const float* ga = &viewValues[size_t(v) * TransformedSize + size_t(band) * BandWidth];
            for (int k = 0; k < view.count; ++k) {
                const int f = view.features[k];
                assert(f / FactorCount == king);
                float* gr = gradientOf(size_t(f), band);
                for (int j = 0; j < BandWidth; ++j) gr[j] += ga[j];
                // One band marks the rows, so that each mark has one writer.
                if (band == 0) touchedRows[size_t(f)] = 1;
            }
        }
    });

    // Each worker takes a range of piece squares: their rows of every king square, then their
    // shared rows. Only rows that the batch touched are updated. A range is eight squares of a
    // piece kind side by side on a rank, so that it holds the file mirrors of its squares.
    float* w = net.transformerWeights.data();
    float* m = transformerMoments.m.data();
    float* v = transformerMoments.v.data();
    // Decay pulls the king-square rows towards the shared piece-square rows, which every
    // position trains.
    const float keep = 1.0f - learningRate * settings.rowDecay;
    const auto rowStep = [&](size_t row, float rowKeep) {
        // Through pointers that share nothing, so that the steps go eight weights at a time.
        for (int band = 0; band < Bands; ++band) {
            float* __restrict gr = gradientOf(row, band);
            const size_t base = row * TransformedSize + size_t(band) * BandWidth;
            float* __restrict wr = w + base;
            float* __restrict mr = m + base;
            float* __restrict vr = v + base;
            for (int j = 0; j < BandWidth; ++j) {
                adamStep(wr[j], mr[j], vr[j], gr[j], rate, rowKeep);
                gr[j] = 0.0f;
            }
        }
    };
    // The rows of one piece square: each king square's, whose gradients the shared row sums.
    const auto pieceSquareStep = [&](int r) {
        const size_t shared = size_t(FeatureCount + r);
        bool touched = false;
        for (int king = 0; king < KingSquares; ++king) {
            const size_t row = size_t(king * FactorCount + r);
            if (!touchedRows[row]) continue;
            touchedRows[row] = 0;
            touched = true;
            for (int band = 0; band < Bands; ++band) {
                float* gs = gradientOf(shared, band);
                const float* gr = gradientOf(row, band);
                for (int j = 0; j < BandWidth; ++j) gs[j] += gr[j];
            }
            rowStep(row, keep);
        }
        if (touched) rowStep(shared, 1.0f);
    };
    // The rows of a piece square and of its file mirror, tied: each pair of mirrored rows
    // takes the sum of both gradients, the same numbers in the same order for both rows, so
    // that they stay equal to the last bit. Both shared rows take the sum over the pairs.
    const auto tiedPieceSquareStep = [&](int r) {
        const int mirrored = mirroredPieceSquare(r);
        const size_t shared = size_t(FeatureCount + r);
        bool touched = false;
        for (int king = 0; king < KingSquares; ++king) {
            const size_t row = size_t(king * FactorCount + r);
            const size_t twin = size_t(mirroredRow(int(row)));
            if (!touchedRows[row] && !touchedRows[twin]) continue;
            touchedRows[row] = touchedRows[twin] = 0;
            touched = true;
            for (int band = 0; band < Bands; ++band) {
                float* gs = gradientOf(shared, band);
                float* gr = gradientOf(row, band);
                float* gt = gradientOf(twin, band);
                for (int j = 0; j < BandWidth; ++j) {
                    gr[j] += gt[j];
                    gt[j] = gr[j];
                    gs[j] += gr[j];
                }
            }
            rowStep(row, keep);
            rowStep(twin, keep);
        }
        if (!touched) return;
        if (mirrored != r) {
            for (int band = 0; band < Bands; ++band)
                std::memcpy(gradientOf(size_t(FeatureCount + mirrored), band),
                            gradientOf(shared, band), sizeof(float) * BandWidth);
            rowStep(size_t(FeatureCount + mirrored), 1.0f);
        }
        rowStep(shared, 1.0f);
    };
    // Range i holds rows 8i + 1 .. 8i + 8 (the first range the unused row 0 as well); with the
    // tie, the first four squares of each range take their mirrors with them.
    constexpr int PieceSquaresPerItem = 8;
    static_assert((FactorCount - 1) % PieceSquaresPerItem == 0);
    parallelFor(threads, (FactorCount - 1) / PieceSquaresPerItem, [&](size_t item) {
        const int first = int(item) * PieceSquaresPerItem + 1;
        for (int r = item ? first : 0; r < first + PieceSquaresPerItem; ++r)
            if (!settings.tieFiles)
                pieceSquareStep(r);
            else if (mirroredPieceSquare(r) >= r)
                tiedPieceSquareStep(r);
    });
    return loss / double(count);
}

double Trainer::loss(const TrainingRecord* records, size_t count) const {
    const int threads = std::max(1, settings.threads);
    std::vector<double> sums(static_cast<size_t>(threads));
    // A network trained on the integer arithmetic is judged on it too.
    std::unique_ptr<DenseParameters> grid;
    if (settings.quantisedForward) grid = std::make_unique<DenseParameters>(onGrid(net));
    runParallel(threads, [&](int t) {
        size_t begin = count * size_t(t) / size_t(threads);
        size_t end = count * size_t(t + 1) / size_t(threads);
        Activations a;
        int counts[2], features[2][MaxFeatures];
        for (size_t i = begin; i < end; ++i) {
            const DriverMap driver = gatherFeatures(records[i], counts, features);
            forward(net, counts, features, a, grid.get());
            float slope;
            sums[size_t(t)] += lossAndSlope(records[i], driver, a.output, settings, slope);
        }
    });
    double total = 0;
    for (double s : sums) total += s;
    return count ? total / double(count) : 0.0;
}

namespace {

// The lower Cholesky factor L of the symmetric positive definite n x n matrix A = L L^T,
// written over A's lower triangle (the upper triangle is left as it was).
void choleskyLower(std::vector<double>& a, int n) {
    auto at = [n, &a](int r, int c) -> double& { return a[size_t(r) * size_t(n) + size_t(c)]; };
    for (int j = 0; j < n; ++j) {
        double d = at(j, j);
        for (int k = 0; k < j; ++k) d -= at(j, k) * at(j, k);
        at(j, j) = std::sqrt(std::max(d, 1e-12));
        for (int i = j + 1; i < n; ++i) {
            double v = at(i, j);
            for (int k = 0; k < j; ++k) v -= at(i, k) * at(j, k);
            at(i, j) = v / at(j, j);
        }
    }
}

// U, upper triangular, with U^T U = A^-1, for the symmetric positive definite n x n matrix A;
// A^-1 itself is left in `inverse`.
std::vector<double> inverseCholeskyUpper(std::vector<double> a, int n,
                                         std::vector<double>& inverse) {
    auto at = [n](std::vector<double>& m, int r, int c) -> double& {
        return m[size_t(r) * size_t(n) + size_t(c)];
    };
    // A = L L^T, L in the lower triangle of a.
    choleskyLower(a, n);
    // L^-1, lower triangular.
    std::vector<double> li(size_t(n) * size_t(n), 0.0);
    for (int j = 0; j < n; ++j) {
        at(li, j, j) = 1.0 / at(a, j, j);
        for (int i = j + 1; i < n; ++i) {
            double v = 0;
            for (int k = j; k < i; ++k) v -= at(a, i, k) * at(li, k, j);
            at(li, i, j) = v / at(a, i, i);
        }
    }
    // A^-1 = L^-T L^-1; its lower Cholesky factor M gives U = M^T.
    std::vector<double> inv(size_t(n) * size_t(n), 0.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
            double v = 0;
            for (int k = i; k < n; ++k) v += at(li, k, i) * at(li, k, j);
            at(inv, i, j) = at(inv, j, i) = v;
        }
    inverse = inv;
    choleskyLower(inv, n);
    std::vector<double> u(size_t(n) * size_t(n), 0.0);
    for (int i = 0; i < n; ++i)
        for (int j = i; j < n; ++j) at(u, i, j) = at(inv, j, i);
    return u;
}

// Rounds one layer (weights[i * outs + o], biases[o]) to its integer steps, so that on the
// sample its outputs from the rounded network's inputs (inputs[s * fanIn + i]) stay as close as
// they can to the float network's outputs from its own inputs (floatInputs). The best
// unrounded weights for the rounded inputs come first (least squares); then each output's
// weights are rounded in input order, and each rounding error is spread over the weights not
// yet rounded, in the way that changes the output least on the sample; the bias, on a fine
// grid, takes what is left.
void roundLayer(const std::vector<float>& inputs, const std::vector<float>& floatInputs,
                size_t samples, int fanIn, int outs, std::vector<float>& weights,
                std::vector<float>& biases, float weightUnit, float biasUnit) {
    const int n = fanIn + 1;
    const size_t nn = size_t(n) * size_t(n);
    std::vector<double> h(nn, 0.0), c(nn, 0.0);
    std::vector<double> x(static_cast<size_t>(n)), y(static_cast<size_t>(n));
    for (size_t s = 0; s < samples; ++s) {
        for (int i = 0; i < fanIn; ++i) {
            x[size_t(i)] = inputs[s * size_t(fanIn) + size_t(i)];
            y[size_t(i)] = floatInputs[s * size_t(fanIn) + size_t(i)];
        }
        x[size_t(fanIn)] = y[size_t(fanIn)] = 1.0;
        for (int i = 0; i < n; ++i) {
            // h = sum x x^T, c = sum y x^T.
            if (x[size_t(i)] != 0.0) {
                double* row = &h[size_t(i) * size_t(n)];
                for (int j = 0; j < n; ++j) row[j] += x[size_t(i)] * x[size_t(j)];
            }
            if (y[size_t(i)] != 0.0) {
                double* row = &c[size_t(i) * size_t(n)];
                for (int j = 0; j < n; ++j) row[j] += y[size_t(i)] * x[size_t(j)];
            }
        }
    }
    double meanDiagonal = 0;
    for (int i = 0; i < n; ++i) meanDiagonal += h[size_t(i) * size_t(n) + size_t(i)];
    meanDiagonal /= double(n);
    for (int i = 0; i < n; ++i) h[size_t(i) * size_t(n) + size_t(i)] += 0.01 * meanDiagonal + 1e-9;
    std::vector<double> inverse;
    const std::vector<double> u = inverseCholeskyUpper(std::move(h), n, inverse);

    std::vector<double> w(static_cast<size_t>(n)), wc(static_cast<size_t>(n)),
        v(static_cast<size_t>(n));
    for (int o = 0; o < outs; ++o) {
        for (int i = 0; i < fanIn; ++i)
            w[size_t(i)] = weights[size_t(i) * size_t(outs) + size_t(o)];
        w[size_t(fanIn)] = biases[size_t(o)];
        // v = w^T c h^-1.
        std::fill(wc.begin(), wc.end(), 0.0);
        for (int i = 0; i < n; ++i) {
            if (w[size_t(i)] == 0.0) continue;
            const double* row = &c[size_t(i) * size_t(n)];
            for (int j = 0; j < n; ++j) wc[size_t(j)] += w[size_t(i)] * row[j];
        }
        std::fill(v.begin(), v.end(), 0.0);
        for (int i = 0; i < n; ++i) {
            const double* row = &inverse[size_t(i) * size_t(n)];
            for (int j = 0; j < n; ++j) v[size_t(j)] += wc[size_t(i)] * row[j];
        }
        for (int i = 0; i < fanIn; ++i) {
            double q =
                std::clamp(std::nearbyint(v[size_t(i)] * weightUnit), -128.0, 127.0) / weightUnit;
            const double* ui = &u[size_t(i) * size_t(n)];
            double e = (v[size_t(i)] - q) / ui[i];
            v[size_t(i)] = q;
            for (int j = i + 1; j < n; ++j) v[size_t(j)] -= e * ui[j];
        }
        for (int i = 0; i < fanIn; ++i)
            weights[size_t(i) * size_t(outs) + size_t(o)] = float(v[size_t(i)]);
        biases[size_t(o)] = float(std::nearbyint(v[size_t(fanIn)] * biasUnit) / biasUnit);
    }
}

} // namespace

FloatNetwork roundForExport(const FloatNetwork& net, const std::vector<TrainingRecord>& sample) {
    FloatNetwork rounded = net;
    static_cast<DenseParameters&>(rounded) = onGrid(net);
    if (sample.empty()) return rounded;
    // The inputs of each layer as the integer network computes them, with the layers before it
    // already rounded, and as the float network computes them.
    auto layerInputs = [&](int layer, const FloatNetwork& from, bool onSteps) {
        const int width = layer == 0 ? InputSize : HiddenSize;
        std::vector<float> inputs(sample.size() * size_t(width));
        Activations a;
        int counts[2], features[2][MaxFeatures];
        for (size_t s = 0; s < sample.size(); ++s) {
            gatherFeatures(sample[s], counts, features);
            forward(from, counts, features, a, onSteps ? &from : nullptr);
            const float* values = layer == 0 ? a.input : layer == 1 ? a.h1 : a.h2;
            std::copy(values, values + width, &inputs[s * size_t(width)]);
        }
        return inputs;
    };
    // Each layer starts again from the float weights.
    const float hiddenBiasUnit = ActivationUnit * HiddenWeightUnit;
    rounded.hidden1Weights = net.hidden1Weights;
    rounded.hidden1Biases = net.hidden1Biases;
    roundLayer(layerInputs(0, rounded, true), layerInputs(0, net, false), sample.size(), InputSize,
               HiddenSize, rounded.hidden1Weights, rounded.hidden1Biases, HiddenWeightUnit,
               hiddenBiasUnit);
    rounded.hidden2Weights = net.hidden2Weights;
    rounded.hidden2Biases = net.hidden2Biases;
    roundLayer(layerInputs(1, rounded, true), layerInputs(1, net, false), sample.size(), HiddenSize,
               HiddenSize, rounded.hidden2Weights, rounded.hidden2Biases, HiddenWeightUnit,
               hiddenBiasUnit);
    rounded.outputWeights = net.outputWeights;
    rounded.outputBias = net.outputBias;
    roundLayer(layerInputs(2, rounded, true), layerInputs(2, net, false), sample.size(), HiddenSize,
               1, rounded.outputWeights, rounded.outputBias,
               OutputDivisor * OutputScale / ActivationUnit, OutputDivisor * OutputScale);
    return rounded;
}

Eval::NNUE::NetworkImage exportNetwork(const FloatNetwork& net, const std::string& description) {
    using Eval::NNUE::NetworkImage;
    auto to16 = [](float v) { return int16_t(std::clamp(std::lround(v), -32767L, 32767L)); };
    auto to8 = [](float v) { return int8_t(std::clamp(std::lround(v), -128L, 127L)); };
    auto to32 = [](float v) { return int32_t(std::lround(v)); };
    NetworkImage image;
    image.description = description;
    for (int j = 0; j < TransformedSize; ++j)
        image.transformerBiases[size_t(j)] =
            to16(ActivationUnit * net.transformerBiases[size_t(j)]);
    // Each king square's rows carry the shared piece-square rows folded in.
    for (int f = 0; f < FeatureCount; ++f) {
        const float* w = &net.transformerWeights[size_t(f) * TransformedSize];
        const float* shared =
            &net.transformerWeights[size_t(FeatureCount + f % FactorCount) * TransformedSize];
        for (int j = 0; j < TransformedSize; ++j)
            image.transformerWeight(f, j) = to16(ActivationUnit * (w[j] + shared[j]));
    }
    // The hidden layers' biases carry half a step, so that the engine's shift rounds to the
    // nearest activation instead of down.
    const float biasUnit = ActivationUnit * HiddenWeightUnit;
    const int32_t half = int32_t(HiddenWeightUnit / 2);
    for (int o = 0; o < HiddenSize; ++o) {
        image.hidden1Biases[size_t(o)] = to32(biasUnit * net.hidden1Biases[size_t(o)]) + half;
        image.hidden2Biases[size_t(o)] = to32(biasUnit * net.hidden2Biases[size_t(o)]) + half;
        for (int i = 0; i < InputSize; ++i)
            image.hidden1Weights[size_t(o) * InputSize + size_t(i)] =
                to8(HiddenWeightUnit * net.hidden1Weights[size_t(i) * HiddenSize + size_t(o)]);
        for (int i = 0; i < HiddenSize; ++i)
            image.hidden2Weights[size_t(o) * HiddenSize + size_t(i)] =
                to8(HiddenWeightUnit * net.hidden2Weights[size_t(i) * HiddenSize + size_t(o)]);
        image.outputWeights[size_t(o)] =
            to8(net.outputWeights[size_t(o)] * OutputDivisor * OutputScale / ActivationUnit);
    }
    image.outputBias = to32(net.outputBias[0] * OutputDivisor * OutputScale);
    return image;
}

size_t scaleOutputLayer(Eval::NNUE::NetworkImage& image, double factor) {
    size_t clamped = 0;
    auto scaled = [&](double value, double low, double high) {
        const double v = std::nearbyint(value * factor);
        if (v < low || v > high) ++clamped;
        return std::clamp(v, low, high);
    };
    for (int8_t& w : image.outputWeights) w = int8_t(scaled(w, -128, 127));
    image.outputBias = int32_t(scaled(image.outputBias, INT32_MIN, INT32_MAX));
    return clamped;
}

FloatNetwork importNetwork(const Eval::NNUE::NetworkImage& image, FactorStart factor) {
    FloatNetwork net;
    for (int j = 0; j < TransformedSize; ++j)
        net.transformerBiases[size_t(j)] =
            float(image.transformerBiases[size_t(j)]) / ActivationUnit;
    // Row f of the file, and the shared row of its piece square.
    auto fileRow = [&](int f) { return &image.transformerWeights[size_t(f) * TransformedSize]; };
    auto sharedRow = [&](int f) {
        return &net.transformerWeights[size_t(FeatureCount + f % FactorCount) * TransformedSize];
    };
    std::fill(net.transformerWeights.begin(), net.transformerWeights.end(), 0.0f);
    if (factor == FactorStart::Mean)
        for (int f = 0; f < FeatureCount; ++f)
            for (int j = 0; j < TransformedSize; ++j)
                sharedRow(f)[j] += float(fileRow(f)[j]) / (ActivationUnit * KingSquares);
    for (int f = 0; f < FeatureCount; ++f) {
        float* row = &net.transformerWeights[size_t(f) * TransformedSize];
        for (int j = 0; j < TransformedSize; ++j)
            row[j] = float(fileRow(f)[j]) / ActivationUnit - sharedRow(f)[j];
    }
    const float biasUnit = ActivationUnit * HiddenWeightUnit;
    const int32_t half = int32_t(HiddenWeightUnit / 2);
    for (int o = 0; o < HiddenSize; ++o) {
        net.hidden1Biases[size_t(o)] = float(image.hidden1Biases[size_t(o)] - half) / biasUnit;
        net.hidden2Biases[size_t(o)] = float(image.hidden2Biases[size_t(o)] - half) / biasUnit;
        for (int i = 0; i < InputSize; ++i)
            net.hidden1Weights[size_t(i) * HiddenSize + size_t(o)] =
                float(image.hidden1Weights[size_t(o) * InputSize + size_t(i)]) / HiddenWeightUnit;
        for (int i = 0; i < HiddenSize; ++i)
            net.hidden2Weights[size_t(i) * HiddenSize + size_t(o)] =
                float(image.hidden2Weights[size_t(o) * HiddenSize + size_t(i)]) / HiddenWeightUnit;
        net.outputWeights[size_t(o)] =
            float(image.outputWeights[size_t(o)]) * ActivationUnit / (OutputDivisor * OutputScale);
    }
    net.outputBias[0] = float(image.outputBias) / (OutputDivisor * OutputScale);
    return net;
}

void tieFiles(FloatNetwork& net) {
    for (int row = 0; row < TrainedRows; ++row) {
        const int twin = mirroredRow(row);
        if (twin <= row) continue;
        float* a = &net.transformerWeights[size_t(row) * TransformedSize];
        float* b = &net.transformerWeights[size_t(twin) * TransformedSize];
        for (int j = 0; j < TransformedSize; ++j) a[j] = b[j] = 0.5f * (a[j] + b[j]);
    }
}

void foldFactor(FloatNetwork& net) {
    float* rows = net.transformerWeights.data();
    for (int f = 0; f < FeatureCount; ++f) {
        const float* shared = rows + size_t(FeatureCount + f % FactorCount) * TransformedSize;
        float* row = rows + size_t(f) * TransformedSize;
        for (int j = 0; j < TransformedSize; ++j) row[j] += shared[j];
    }
    std::fill(net.transformerWeights.begin() + std::ptrdiff_t(FeatureCount) * TransformedSize,
              net.transformerWeights.end(), 0.0f);
}

namespace {
constexpr uint32_t FloatNetworkMagic = 0x54574E31;

// The first layer's rows, then the dense blocks.
template <typename Net> auto allBlocks(Net& n) {
    std::vector<decltype(&n.transformerWeights)> all{&n.transformerWeights};
    for (auto block : DenseParameters::blocks(n)) all.push_back(block.first);
    return all;
}
} // namespace

bool saveFloatNetwork(const std::string& path, const FloatNetwork& network) {
    std::ofstream out(path, std::ios::binary);
    uint32_t magic = FloatNetworkMagic;
    out.write(reinterpret_cast<const char*>(&magic), sizeof(magic));
    for (const std::vector<float>* v : allBlocks(network))
        out.write(reinterpret_cast<const char*>(v->data()),
                  std::streamsize(v->size() * sizeof(float)));
    return bool(out);
}

bool loadFloatNetwork(const std::string& path, FloatNetwork& network) {
    std::ifstream in(path, std::ios::binary);
    uint32_t magic = 0;
    in.read(reinterpret_cast<char*>(&magic), sizeof(magic));
    if (!in || magic != FloatNetworkMagic) return false;
    for (std::vector<float>* v : allBlocks(network))
        in.read(reinterpret_cast<char*>(v->data()), std::streamsize(v->size() * sizeof(float)));
    return in && in.peek() == std::ifstream::traits_type::eof();
}

} // namespace Training
