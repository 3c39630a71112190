#include "training/engine_check.h"

#include <cmath>

#include "board/position.h"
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

} // namespace Training
