/*
 * Measures the engine's network against the float model and against the search scores in training
 * records, and thins out records by how the evaluation driver treats them. Positions are rebuilt
 * from the records before the engine evaluates them. The comparisons sum absolute errors and turn
 * them into means at the end, while the dropping step first marks records and then compacts the
 * vector.
 */
#include "training/engine_check.h"

#include <bit>
#include <cmath>
#include <memory>

#include "board/position.h"
#include "eval/evaluate.h"
#include "eval/network_choice.h"
#include "eval/thread_context.h"
#include "nnue/evaluate.h"

namespace Training {

std::vector<double> engineNetworkValues(const std::vector<TrainingRecord>& records) {
    std::vector<double> values;
    values.reserve(records.size());
    for (const TrainingRecord& record : records) {
        PositionState state;
        Position pos;
        pos.set(recordFen(record), false, &state);
        values.push_back(Eval::NNUE::evaluateNetwork(pos));
    }
    return values;
}

QuantisationReport compareWithEngine(const FloatNetwork& network,
                                     const std::vector<TrainingRecord>& records) {
    QuantisationReport report;
    const std::vector<double> engine = engineNetworkValues(records);
    for (size_t i = 0; i < records.size(); ++i) {
        double model = network.evaluate(records[i]);
        // Neither value goes through the driver's scale and offset here. engine[i] belongs to
        // records[i] because engineNetworkValues pushes one value per record, in order.
        double error = std::abs(engine[i] - model);
        report.meanError += error;
        report.maxError = std::max(report.maxError, error);
        report.meanMagnitude += std::abs(model);
        ++report.positions;
    }
    if (report.positions) {
        report.meanError /= double(report.positions);
        report.meanMagnitude /= double(report.positions);
    }
    return report;
}

ScoreFit compareWithSearchScores(const FloatNetwork& network,
                                 const std::vector<TrainingRecord>& records) {
    ScoreFit fit;
    auto thread = std::make_unique<ThreadContext>();
    for (const TrainingRecord& record : records) {
        PositionState state;
        Position pos;
        pos.set(recordFen(record), false, &state, thread.get());
        // The same linear map is applied to the model and the network before either is set against
        // record.score; the classical value is used as it comes.
        DriverMap driver = driverMap(record);
        double model = driver.scale * network.evaluate(record) + driver.offset;
        double engineValue = driver.scale * Eval::NNUE::evaluateNetwork(pos) + driver.offset;
        double modelError = std::abs(model - record.score);
        double networkError = std::abs(engineValue - record.score);
        double classicalError = std::abs(double(Eval::evaluateClassical(pos)) - record.score);
        fit.modelError += modelError;
        fit.networkError += networkError;
        fit.classicalError += classicalError;
        ++fit.positions;
        const int pieces = std::popcount(record.occupied);
        // Stops at the first phase whose limit holds the piece count: 19 pieces pass 10 and 18 and
        // stop at 26, index 2. A count of at most 32 keeps the walk inside the array.
        ScoreFit::Phase* phase = fit.phases;
        while (pieces > ScoreFit::PhaseLimit[phase - fit.phases]) ++phase;
        phase->networkError += networkError;
        phase->classicalError += classicalError;
        ++phase->positions;
        if (std::abs(record.score) <= BalancedScore) {
            fit.balancedModelError += modelError;
            fit.balancedNetworkError += networkError;
            fit.balancedClassicalError += classicalError;
            ++fit.balancedPositions;
        }
    }
    // Overwrites a sum with its mean, so each field may pass through only once; an empty group
    // gives 0 instead of dividing by zero.
    auto mean = [](double& sum, size_t n) { sum = n ? sum / double(n) : 0.0; };
    mean(fit.modelError, fit.positions);
    mean(fit.networkError, fit.positions);
    mean(fit.balancedNetworkError, fit.balancedPositions);
    mean(fit.classicalError, fit.positions);
    mean(fit.balancedModelError, fit.balancedPositions);
    mean(fit.balancedClassicalError, fit.balancedPositions);
    for (ScoreFit::Phase& phase : fit.phases) {
        mean(phase.networkError, phase.positions);
        mean(phase.classicalError, phase.positions);
    }
    return fit;
}

size_t dropClassicalPositions(std::vector<TrainingRecord>& records, int threads) {
    // Bytes rather than bool, because vector<bool> packs flags together and concurrent callbacks
    // could not write neighbouring ones independently.
    std::vector<uint8_t> answered(records.size());
    forEachPosition(records, threads, [&](size_t i, Position& pos) {
        // An odd node count is never one of the sampled nodes.
        pos.thisThread()->nodes = 1;
        bool asked = false;
        // The callback runs only when the driver wants the network's value, so it notes the
        // request and returns a dummy; the resulting evaluation is ignored.
        Eval::chooseEvaluation(pos, [&](const Position&) {
            asked = true;
            return ValueZero;
        });
        answered[i] = asked;
    });
    size_t kept = 0;
    // kept never passes i, so no unread record is overwritten.
    for (size_t i = 0; i < records.size(); ++i)
        if (answered[i]) records[kept++] = records[i];
    const size_t dropped = records.size() - kept;
    records.resize(kept);
    return dropped;
}

} // namespace Training
