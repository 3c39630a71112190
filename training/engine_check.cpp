#include "training/engine_check.h"

#include <cmath>
#include <memory>

#include "board/position.h"
#include "eval/evaluate.h"
#include "eval/thread_context.h"
#include "nnue/evaluate.h"

namespace Training {

QuantisationReport compareWithEngine(const FloatNetwork& network,
                                     const std::vector<TrainingRecord>& records) {
    QuantisationReport report;
    for (const TrainingRecord& record : records) {
        PositionState state;
        Position pos;
        pos.set(recordFen(record), false, &state);
        double engine = Eval::NNUE::evaluateNetwork(pos);
        double model = network.evaluate(record);
        double error = std::abs(engine - model);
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
        DriverMap driver = driverMap(record);
        double model = driver.scale * network.evaluate(record) + driver.offset;
        double modelError = std::abs(model - record.score);
        double classicalError = std::abs(double(Eval::evaluateClassical(pos)) - record.score);
        fit.modelError += modelError;
        fit.classicalError += classicalError;
        ++fit.positions;
        if (std::abs(record.score) <= BalancedScore) {
            fit.balancedModelError += modelError;
            fit.balancedClassicalError += classicalError;
            ++fit.balancedPositions;
        }
    }
    auto mean = [](double& sum, size_t n) { sum = n ? sum / double(n) : 0.0; };
    mean(fit.modelError, fit.positions);
    mean(fit.classicalError, fit.positions);
    mean(fit.balancedModelError, fit.balancedPositions);
    mean(fit.balancedClassicalError, fit.balancedPositions);
    return fit;
}

} // namespace Training
