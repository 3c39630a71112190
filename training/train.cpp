// Trains the network on self-play records, exports the engine's integer file and checks the
// engine's evaluation of it against the float model.
//
//   tarrowind-train --data round1.bin[,round2.bin] --output nn.nnue --threads 8 --epochs 1
//       [--batch 16384] [--lr 0.00005] [--gamma 0.8] [--lambda 1] [--seed 1]
//       [--lambda-end L --lambda-plies N] [--scale 340]
//       [--float-in model.bin | --nnue-in network.nnue] [--float-out model.bin]
//       [--description TEXT] [--mirror 0|1]
//       [--decay D] [--quantised 0|1] [--extra children.bin[,...]] [--calibrate N]
//       [--log losses.csv] [--network-only 0|1] [--scale-output F] [--freeze-input 0|1]
//       [--tie-files 0|1]
//   tarrowind-train --nnue-in network.nnue --output scaled.nnue --scale-output F --epochs 0
//   tarrowind-train --data round1.bin[,...] | --judge set.bin[,...] --compare a.nnue[,b.nnue,...]
//       [--factor-init mean|zero] [--lr-end-ratio R [--lr-shape exponential|cosine]] [--fraction F]
//       [--min-ply N] [--min-pieces N] [--max-agreed-score S] [--syzygy PATH]
//   tarrowind-train --data round1.bin[,...] --fit-scale 1
//   tarrowind-train --data round1.bin[,...] --count-classes 1 [--syzygy PATH]
//
// The defaults are the shipped network's recipe: one epoch of a fine-tune from --nnue-in or
// --float-in at --lr 0.00005 (half of it with --quantised 1), towards the search score alone
// (--lambda 1), with a sigmoid of --scale 340 and no --decay. From scratch, give a larger rate
// and more epochs (--lr 0.001 --epochs 3).
// A --data or --extra entry that is a folder stands for all the ".bin" shards in it.
// --scale-output multiplies the exported output layer (weights and bias) by F. With --epochs 0
// and --nnue-in nothing is trained and no data is needed: the file is written again with only
// its output layer scaled.
// --lambda weighs the search score against the game result in the target; with --lambda-end
// the weight goes in a straight line from --lambda at ply 0 to --lambda-end at ply
// --lambda-plies and stays there. --fit-scale trains nothing: it prints the sigmoid scale that
// best predicts the data's game results from its search scores, for --scale.
// --factor-init zero starts the shared piece-square rows of the network read (--nnue-in or
// --float-in) at zero, their share folded into every king square's rows.
// --gamma multiplies the learning rate by its factor after every epoch; --lr-end-ratio instead
// lowers it step by step from --lr at the first step to --lr times R at the last.
// --fraction trains on the first share F of each --data file's training positions.
// --freeze-input 1 trains only the layers after the first: the first layer of the network read
// is exported again as it was.
// --tie-files 1 holds each first-layer row equal to that of its file mirror (king and piece
// on the mirrored squares), so that the network evaluates a position and its mirror alike;
// a network read untied starts from the mean of each pair.
// --min-ply, --min-pieces and --max-agreed-score drop classes of training positions (not of
// the held-out ones, so that validation losses compare across runs); --syzygy gives training
// positions of 3 or 4 pieces the tablebases' result. --count-classes trains nothing: it counts
// the positions of the data in each class (with the thresholds given, or ply 16, 4 pieces and
// a score of 2000).
// With --compare nothing is trained: each network is judged on the held-out positions of the
// data (its validation loss and its fit to the search scores), so that candidates can be
// compared on positions none of them was trained on before any games are played. Every
// position of a --judge file is judged, not only its held-out share: a set that no candidate
// was trained on, for example one labelled by searches with the classical evaluation, which
// favours none of the networks (data labelled by an engine that uses a network fits that
// network best).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "nnue/architecture.h"
#include "nnue/network.h"
#include "nnue/network_image.h"
#include "protocol/tables.h"
#include "tablebases/registry.h"
#include "training/arguments.h"
#include "training/engine_check.h"
#include "training/filters.h"
#include "training/model.h"
#include "training/training_data.h"
#include "util/fatal.h"

using namespace Training;

namespace {

struct Settings {
    std::vector<std::string> data;
    // Files trained on whole, with none of their records held out (augmented positions).
    std::vector<std::string> extra;
    std::string output = "nn.nnue";
    std::string floatIn, floatOut;
    // An integer network to start from (a shipped network, when its float model is gone).
    std::string nnueIn;
    std::string description;
    // Where the losses of each epoch are written as "epoch,train,validation" lines.
    std::string lossLog;
    // Networks to judge on the validation positions instead of training.
    std::vector<std::string> compare;
    // Files judged whole by --compare.
    std::vector<std::string> judge;
    TrainingSettings training;
    int epochs = 1;
    float gamma = 0.8f;
    bool gammaGiven = false;
    // The learning rate at the last step as a share of --lr (0: the --gamma steps by epoch).
    float rateEndRatio = 0.0f;
    RateShape rateShape = RateShape::Exponential;
    FactorStart factorStart = FactorStart::Mean;
    // The share of each data file's training positions trained on.
    double fraction = 1.0;
    uint64_t seed = 1;
    size_t checkPositions = 2000;
    // Training positions whose layer inputs guide the rounding of the export (0: plain rounding).
    size_t calibrationPositions = 8192;
    bool mirror = true;
    // Train and judge only on the positions the evaluation driver gives to the network.
    bool networkOnly = false;
    // Fit the sigmoid's scale to the data instead of training.
    bool fitScale = false;
    // Count the data's positions by class instead of training.
    bool countClasses = false;
    RecordFilter filter;
    // Where the tablebases for the results of small endings are.
    std::string syzygy;
    bool scoreWeightEndGiven = false;
    // The factor of the exported output layer.
    double outputScale = 1.0;
};

void printFit(const ScoreFit& fit) {
    std::fprintf(stderr,
                 "fit to the search scores, mean error: %zu positions, model %.1f, engine's "
                 "network %.1f, classical %.1f; balanced (|score| <= %d): %zu positions, model "
                 "%.1f, engine's network %.1f, classical %.1f\n",
                 fit.positions, fit.modelError, fit.networkError, fit.classicalError, BalancedScore,
                 fit.balancedPositions, fit.balancedModelError, fit.balancedNetworkError,
                 fit.balancedClassicalError);
    int from = 2;
    for (int i = 0; i < ScoreFit::PhaseNb; ++i) {
        const ScoreFit::Phase& phase = fit.phases[i];
        std::fprintf(
            stderr, "  %d-%d pieces: %zu positions, engine's network %.1f, classical %.1f\n", from,
            ScoreFit::PhaseLimit[i], phase.positions, phase.networkError, phase.classicalError);
        from = ScoreFit::PhaseLimit[i] + 1;
    }
}

Eval::NNUE::NetworkImage readImage(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    Eval::NNUE::NetworkImage image;
    if (!Eval::NNUE::readNetworkImage(in, image)) fatalExit("Cannot read network " + path);
    return image;
}

// Loads the file into the engine's evaluation as well, for the checks that use it.
void loadIntoEngine(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!Eval::NNUE::readNetwork(path, in)) fatalExit("The engine does not accept " + path);
}

void writeImage(const std::string& path, const Eval::NNUE::NetworkImage& image) {
    std::ofstream out(path, std::ios::binary);
    Eval::NNUE::writeNetworkImage(out, image);
    if (!out) fatalExit("Cannot write " + path);
}

void scaleOutput(Eval::NNUE::NetworkImage& image, double factor) {
    const size_t clamped = scaleOutputLayer(image, factor);
    std::fprintf(stderr, "output layer scaled by %.4f: %zu of %d numbers clamped to their range\n",
                 factor, clamped, Eval::NNUE::HiddenSize + 1);
}

// Positions of every phase, for a check of the engine's evaluation where no data is given.
std::vector<TrainingRecord> builtInPositions() {
    static const char* const Fens[] = {
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
        "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4",
        "r4rk1/pp3ppp/2n1bn2/q1bp4/8/2NB1N2/PPPQ1PPP/R1B2RK1 w - - 0 11",
        "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
        "2r3k1/pp3pp1/4p2p/3pP3/3P4/P4N2/1P3PPP/2R3K1 b - - 0 25",
        "8/5pk1/6p1/3R4/7P/6P1/r4PK1/8 w - - 0 40",
        "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
        "6k1/5ppp/8/8/8/8/1Q3PPP/6K1 b - - 0 50"};
    std::vector<TrainingRecord> records;
    for (const char* fen : Fens) {
        PositionState state;
        Position pos;
        pos.set(fen, false, &state);
        records.push_back(packPosition(pos, ValueZero, 0));
    }
    return records;
}

// Writes the input network again with its output layer scaled, training nothing, and shows
// how the engine's evaluations of the sample changed.
void writeScaledCopy(const Settings& settings, std::vector<TrainingRecord> sample) {
    Eval::NNUE::NetworkImage image = readImage(settings.nnueIn);
    if (!settings.description.empty()) {
        image.description = settings.description;
        image.description.resize(std::string(Eval::NNUE::NetworkDescription).size(), ' ');
    }
    if (sample.empty()) sample = builtInPositions();
    loadIntoEngine(settings.nnueIn);
    const std::vector<double> before = engineNetworkValues(sample);
    scaleOutput(image, settings.outputScale);
    writeImage(settings.output, image);
    loadIntoEngine(settings.output);
    const std::vector<double> after = engineNetworkValues(sample);
    // The least-squares factor from the old evaluations to the new.
    double cross = 0, square = 0;
    for (size_t i = 0; i < sample.size(); ++i) {
        cross += before[i] * after[i];
        square += before[i] * before[i];
    }
    std::fprintf(stderr, "%s: the engine's network evaluations of %zu positions changed by %.4f\n",
                 settings.output.c_str(), sample.size(), square > 0 ? cross / square : 0.0);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

constexpr const char* Usage =
    "Trains the network on self-play records and exports the engine's integer file.\n"
    "  tarrowind-train --data round1.bin[,dir] --output nn.nnue --threads 8 --epochs 1\n"
    "      [--float-in model.f32 | --nnue-in network.nnue] [--float-out model.f32]\n"
    "      [--lr 0.00005] [--batch 16384] [--lambda 1] [--scale 340] [--decay 0]\n"
    "      [--quantised 0|1] [--tie-files 0|1] [--log losses.csv] [--extra children.bin]\n"
    "      and further options, listed at the top of training/train.cpp\n"
    "  tarrowind-train --data round1.bin | --judge set.bin --compare a.nnue[,b.nnue]\n"
    "  tarrowind-train --data round1.bin --fit-scale 1 | --count-classes 1\n"
    "  tarrowind-train --nnue-in network.nnue --output scaled.nnue --scale-output F --epochs 0\n"
    "training/README.md describes the pipeline and the recipe.\n";

// The command line; a value the trainer cannot use ends it with a usage message.
Settings readSettings(int argc, char** argv) {
    Settings settings;
    TrainingSettings& training = settings.training;
    const auto integer = [](const std::string& key, const std::string& value, int64_t min,
                            int64_t max) { return integerArgument(key, value, min, max); };
    const auto real = [](const std::string& key, const std::string& value, double min, double max) {
        return float(realArgument(key, value, min, max));
    };
    bool rateGiven = false;
    readArguments(argc, argv, Usage, [&](const std::string& key, const std::string& value) {
        if (key == "--data")
            settings.data = splitList(value);
        else if (key == "--extra")
            settings.extra = splitList(value);
        else if (key == "--output")
            settings.output = value;
        else if (key == "--float-in")
            settings.floatIn = value;
        else if (key == "--nnue-in")
            settings.nnueIn = value;
        else if (key == "--float-out")
            settings.floatOut = value;
        else if (key == "--description")
            settings.description = value;
        else if (key == "--threads")
            training.threads = int(integer(key, value, 1, 1024));
        else if (key == "--batch")
            training.batchSize = int(integer(key, value, 1, 1 << 22));
        else if (key == "--lr") {
            training.learningRate = real(key, value, 0, 1);
            rateGiven = true;
        } else if (key == "--lambda")
            training.scoreWeight = real(key, value, 0, 1);
        else if (key == "--lambda-end") {
            training.scoreWeightEnd = real(key, value, 0, 1);
            settings.scoreWeightEndGiven = true;
        } else if (key == "--lambda-plies")
            training.scoreWeightPlies = int(integer(key, value, 1, 100000));
        else if (key == "--scale")
            training.sigmoidScale = real(key, value, 1, 100000);
        else if (key == "--fit-scale")
            settings.fitScale = switchArgument(key, value);
        else if (key == "--count-classes")
            settings.countClasses = switchArgument(key, value);
        else if (key == "--min-ply")
            settings.filter.minPly = int(integer(key, value, 0, 100000));
        else if (key == "--min-pieces")
            settings.filter.minPieces = int(integer(key, value, 0, 32));
        else if (key == "--max-agreed-score")
            settings.filter.maxAgreedScore = int(integer(key, value, 0, 32767));
        else if (key == "--syzygy")
            settings.syzygy = value;
        else if (key == "--decay")
            training.rowDecay = real(key, value, 0, 1e6);
        else if (key == "--epochs")
            settings.epochs = int(integer(key, value, 0, 1000000));
        else if (key == "--gamma") {
            settings.gamma = real(key, value, 0, 10);
            settings.gammaGiven = true;
        } else if (key == "--lr-end-ratio")
            settings.rateEndRatio = real(key, value, 1e-9, 1);
        else if (key == "--lr-shape") {
            if (value != "exponential" && value != "cosine")
                usageError("--lr-shape takes exponential or cosine");
            settings.rateShape = value == "cosine" ? RateShape::Cosine : RateShape::Exponential;
        } else if (key == "--factor-init") {
            if (value != "mean" && value != "zero") usageError("--factor-init takes mean or zero");
            settings.factorStart = value == "zero" ? FactorStart::Zero : FactorStart::Mean;
        } else if (key == "--fraction")
            settings.fraction = realArgument(key, value, 1e-9, 1);
        else if (key == "--seed")
            settings.seed = uint64_t(integer(key, value, 0, INT64_MAX));
        else if (key == "--check")
            settings.checkPositions = size_t(integer(key, value, 0, INT64_MAX));
        else if (key == "--calibrate")
            settings.calibrationPositions = size_t(integer(key, value, 0, INT64_MAX));
        else if (key == "--log")
            settings.lossLog = value;
        else if (key == "--compare")
            settings.compare = splitList(value);
        else if (key == "--judge")
            settings.judge = splitList(value);
        else if (key == "--mirror")
            settings.mirror = switchArgument(key, value);
        else if (key == "--network-only")
            settings.networkOnly = switchArgument(key, value);
        else if (key == "--scale-output")
            settings.outputScale = realArgument(key, value, 1e-3, 100);
        else if (key == "--quantised")
            training.quantisedForward = switchArgument(key, value);
        else if (key == "--freeze-input")
            training.freezeInput = switchArgument(key, value);
        else if (key == "--tie-files")
            training.tieFiles = switchArgument(key, value);
        else
            return false;
        return true;
    });
    if (!settings.scoreWeightEndGiven) training.scoreWeightEnd = training.scoreWeight;
    if (settings.scoreWeightEndGiven != (training.scoreWeightPlies > 0))
        usageError("--lambda-end and --lambda-plies go together");
    if (settings.rateEndRatio > 0.0f && settings.gammaGiven)
        usageError("--gamma and --lr-end-ratio are two schedules: choose one");
    // The epoch on the integer arithmetic that follows the float one goes at half its rate.
    if (training.quantisedForward && !rateGiven) training.learningRate /= 2;
    if (settings.training.quantisedForward && settings.calibrationPositions) {
        // The calibrated rounding reproduces the float network's outputs, which a network
        // trained on the integer arithmetic no longer aims at: it is exported as trained.
        std::fprintf(stderr, "--quantised 1 exports with plain rounding (--calibrate 0)\n");
        settings.calibrationPositions = 0;
    }
    return settings;
}

// The positions of the data (training and held-out share alike) by class, and the sigmoid scale
// their results fit.
int describeData(const Settings& settings, const DataSet& set) {
    std::vector<TrainingRecord> all = set.train;
    all.insert(all.end(), set.validation.begin(), set.validation.end());
    if (settings.countClasses) {
        RecordFilter counted = settings.filter;
        if (!counted.minPly) counted.minPly = 16;
        if (!counted.minPieces) counted.minPieces = 4;
        if (!counted.maxAgreedScore) counted.maxAgreedScore = 2000;
        const bool tablebases = !settings.syzygy.empty();
        std::fprintf(stderr, "%zu positions, by class:\n%s", all.size(),
                     classReport(countClasses(all, counted, tablebases, settings.training.threads),
                                 counted, tablebases)
                         .c_str());
    }
    if (!settings.fitScale) return 0;
    const double k = fitSigmoidScale(all);
    if (k <= 0) fatalExit("The search scores do not predict the results: no scale fits");
    std::fprintf(stderr, "sigmoid scale fitted to the results of %zu positions: --scale %.1f\n",
                 all.size(), k);
    return 0;
}

// Drops the positions the evaluation driver answers classically, when the network alone is
// trained and judged.
void keepNetworkPositions(const Settings& settings, std::vector<TrainingRecord>& records,
                          const char* what) {
    if (!settings.networkOnly) return;
    const size_t before = records.size();
    const size_t dropped = dropClassicalPositions(records, settings.training.threads);
    std::fprintf(stderr, "%zu of %zu %s positions dropped, the driver answers them classically\n",
                 dropped, before, what);
}

// Judges each network of --compare on the held-out positions and every position of --judge.
int compareNetworks(const Settings& settings, DataSet& set, PositionSet& seen) {
    DataSet judged;
    addToDataSet(judged, seen, settings.judge, false);
    set.validation.insert(set.validation.end(), judged.train.begin(), judged.train.end());
    keepNetworkPositions(settings, set.validation, "judged");
    if (set.validation.empty()) fatalExit("No validation records");
    for (const std::string& path : settings.compare) {
        FloatNetwork candidate = importNetwork(readImage(path));
        loadIntoEngine(path);
        Trainer judge(candidate, settings.training);
        std::fprintf(stderr, "%s: validation loss %.6f\n", path.c_str(),
                     judge.loss(set.validation.data(), set.validation.size()));
        printFit(compareWithSearchScores(candidate, set.validation));
    }
    return 0;
}

// The training positions as the settings want them: results from the tablebases, the filters,
// the network's positions only, and each position's mirror beside it. Returns how many
// positions there were before the mirrors.
size_t prepareTrainingPositions(const Settings& settings, DataSet& set) {
    std::vector<TrainingRecord>& train = set.train;
    if (!settings.syzygy.empty())
        std::fprintf(stderr, "%zu training results taken from the tablebases\n",
                     resultsFromTablebases(train, settings.training.threads));
    if (settings.filter.dropsAny()) {
        const size_t before = train.size();
        const FilterReport dropped = applyFilter(train, settings.filter);
        std::fprintf(stderr,
                     "%zu of %zu training positions dropped: %zu before ply %d, %zu with fewer "
                     "than %d pieces, %zu beyond %d with the result agreeing\n",
                     dropped.dropped, before, dropped.early, settings.filter.minPly,
                     dropped.fewPieces, settings.filter.minPieces, dropped.agreedScore,
                     settings.filter.maxAgreedScore);
    }
    keepNetworkPositions(settings, train, "training");
    keepNetworkPositions(settings, set.validation, "validation");
    if (train.empty()) fatalExit("No training records");
    const size_t originals = train.size();
    if (settings.mirror)
        for (size_t i = 0; i < originals; ++i) train.push_back(mirrorRecord(train[i]));
    std::fprintf(stderr, "%zu training records, %zu validation records\n", train.size(),
                 set.validation.size());
    return originals;
}

// The network training starts from: a float model, a network file, or random weights.
FloatNetwork startingNetwork(const Settings& settings) {
    FloatNetwork net;
    net.randomise(settings.seed);
    if (!settings.floatIn.empty() && !loadFloatNetwork(settings.floatIn, net))
        fatalExit("Cannot read float network " + settings.floatIn);
    if (!settings.nnueIn.empty())
        net = importNetwork(readImage(settings.nnueIn), settings.factorStart);
    else if (!settings.floatIn.empty() && settings.factorStart == FactorStart::Zero)
        foldFactor(net);
    if (settings.training.tieFiles) tieFiles(net);
    return net;
}

// The epochs over the shuffled training positions, with the validation loss after each.
void runEpochs(const Settings& settings, FloatNetwork& net, std::vector<TrainingRecord>& train,
               const std::vector<TrainingRecord>& validation) {
    Trainer trainer(net, settings.training);
    std::mt19937_64 rng(settings.seed);
    const size_t batch = size_t(settings.training.batchSize);
    float rate = settings.training.learningRate;
    const size_t totalSteps = size_t(std::max(settings.epochs, 0)) * (train.size() / batch);
    size_t stepsDone = 0;
    auto start = std::chrono::steady_clock::now();
    std::FILE* lossLog = nullptr;
    if (!settings.lossLog.empty() && !(lossLog = std::fopen(settings.lossLog.c_str(), "w")))
        fatalExit("Cannot write " + settings.lossLog);
    const double initialLoss = trainer.loss(validation.data(), validation.size());
    std::fprintf(stderr, "validation loss %.6f before training\n", initialLoss);
    if (lossLog) std::fprintf(lossLog, "epoch,train,validation\n0,,%.6f\n", initialLoss);
    for (int epoch = 1; epoch <= settings.epochs; ++epoch) {
        auto epochStart = std::chrono::steady_clock::now();
        std::shuffle(train.begin(), train.end(), rng);
        double lossSum = 0;
        size_t batches = 0;
        float firstRate = rate;
        for (size_t i = 0; i + batch <= train.size(); i += batch, ++batches) {
            if (settings.rateEndRatio > 0.0f)
                rate = scheduledRate(settings.training.learningRate, settings.rateEndRatio,
                                     settings.rateShape, stepsDone++, totalSteps);
            if (!batches) firstRate = rate;
            lossSum += trainer.step(&train[i], batch, rate);
        }
        double seconds = secondsSince(epochStart);
        const double trainLoss = lossSum / double(std::max<size_t>(batches, 1));
        const double validationLoss = trainer.loss(validation.data(), validation.size());
        std::fprintf(stderr,
                     "epoch %d: rate %.6f to %.6f, train loss %.6f, validation loss %.6f, "
                     "%.1f s, %.0f positions/s\n",
                     epoch, firstRate, rate, trainLoss, validationLoss, seconds,
                     double(batches * batch) / seconds);
        if (lossLog) {
            std::fprintf(lossLog, "%d,%.6f,%.6f\n", epoch, trainLoss, validationLoss);
            std::fflush(lossLog);
        }
        if (settings.rateEndRatio == 0.0f) rate *= settings.gamma;
    }
    if (lossLog) std::fclose(lossLog);
    std::fprintf(stderr, "trained in %.1f s\n", secondsSince(start));
}

// Writes the float model and the engine's file, then reads the file back the way the engine
// does and compares its evaluation with the model.
void exportAndCheck(const Settings& settings, FloatNetwork& net,
                    const std::vector<TrainingRecord>& train,
                    const std::vector<TrainingRecord>& validation, size_t originals) {
    if (!settings.floatOut.empty() && !saveFloatNetwork(settings.floatOut, net))
        fatalExit("Cannot write " + settings.floatOut);

    // A description of our own, at the length of the architecture's text, so that a default
    // network made here keeps the default network's file size.
    std::string description = settings.description;
    if (description.empty())
        description = "Tarrowind default network, HalfKP(Friend)[41024->256x2]->32->32->1 "
                      "with clipped ReLU, trained on " +
                      std::to_string(originals) + " positions from the engine's own games";
    description.resize(std::string(Eval::NNUE::NetworkDescription).size(), ' ');
    std::vector<TrainingRecord> calibration;
    const size_t wanted = std::min(settings.calibrationPositions, train.size());
    for (size_t i = 0; i < wanted; ++i) calibration.push_back(train[i * (train.size() / wanted)]);
    Eval::NNUE::NetworkImage image = exportNetwork(roundForExport(net, calibration), description);
    if (settings.outputScale != 1.0) {
        // The float model stays as trained (for further training); its checks below use a
        // copy scaled like the file.
        scaleOutput(image, settings.outputScale);
        for (float& w : net.outputWeights) w *= float(settings.outputScale);
        net.outputBias[0] *= float(settings.outputScale);
    }
    writeImage(settings.output, image);

    loadIntoEngine(settings.output);
    std::vector<TrainingRecord> sample(
        validation.begin(),
        validation.begin() + std::ptrdiff_t(std::min(validation.size(), settings.checkPositions)));
    QuantisationReport report = compareWithEngine(net, sample);
    std::fprintf(stderr,
                 "quantisation: %zu positions, mean error %.2f, max error %.2f, mean |value| "
                 "%.1f\n",
                 report.positions, report.meanError, report.maxError, report.meanMagnitude);
    printFit(compareWithSearchScores(net, validation));
}

int trainNetwork(const Settings& settings, DataSet& set) {
    const size_t originals = prepareTrainingPositions(settings, set);
    FloatNetwork net = startingNetwork(settings);
    runEpochs(settings, net, set.train, set.validation);
    exportAndCheck(settings, net, set.train, set.validation, originals);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const Settings settings = readSettings(argc, argv);
    initTables();
    if (!settings.syzygy.empty()) {
        initTablebases(settings.syzygy);
        if (!largestTablebase) fatalExit("No tablebases in " + settings.syzygy);
    }

    // The last share of each file's positions (its latest games) is held out for validation;
    // a position met before, in any file, is trained on once.
    std::vector<std::string> inputs = expandDataPaths(settings.data);
    for (const std::string& path : expandDataPaths(settings.judge)) inputs.push_back(path);
    for (const std::string& path : inputs) {
        std::error_code error;
        const auto size = std::filesystem::file_size(path, error);
        if (error) fatalExit("Cannot read " + path + ": " + error.message());
        if (size < sizeof(TrainingRecord)) fatalExit("No records in " + path);
    }
    DataSet set;
    PositionSet seen;
    addToDataSet(set, seen, settings.data, true, settings.fraction);
    if (settings.countClasses || settings.fitScale) return describeData(settings, set);
    addToDataSet(set, seen, settings.extra, false);
    std::fprintf(stderr, "%zu records, %zu distinct positions (%.2f %%)\n", set.records,
                 set.distinct,
                 set.records ? 100.0 * double(set.distinct) / double(set.records) : 0.0);
    if (!settings.compare.empty()) return compareNetworks(settings, set, seen);
    if (settings.epochs == 0 && !settings.nnueIn.empty()) {
        writeScaledCopy(settings, std::vector<TrainingRecord>(
                                      set.validation.begin(),
                                      set.validation.begin() +
                                          std::ptrdiff_t(std::min(set.validation.size(),
                                                                  settings.checkPositions))));
        return 0;
    }
    return trainNetwork(settings, set);
}
