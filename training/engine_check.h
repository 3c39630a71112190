#pragma once

// How far the engine's integer evaluation of an exported network lies from the float model.

#include <cstddef>
#include <vector>

#include "training/model.h"
#include "training/training_data.h"

namespace Training {

struct QuantisationReport {
    size_t positions = 0;
    double meanError = 0, maxError = 0;
    // Mean size of the float model's values, for scale.
    double meanMagnitude = 0;
};

// Compares the engine's network evaluation (the network loaded in the engine must be the
// export of the given float network) with the float model on the records' positions.
QuantisationReport compareWithEngine(const FloatNetwork& network,
                                     const std::vector<TrainingRecord>& records);

// How closely a static evaluation predicts the search scores of the records, in engine units:
// the trained model (as the evaluation driver scales it) beside the classical evaluation.
// Also over the balanced positions alone (search score within a few pawns), where the
// driver uses the network.
struct ScoreFit {
    size_t positions = 0, balancedPositions = 0;
    double modelError = 0, classicalError = 0;
    double balancedModelError = 0, balancedClassicalError = 0;
};

constexpr int BalancedScore = 500;

ScoreFit compareWithSearchScores(const FloatNetwork& network,
                                 const std::vector<TrainingRecord>& records);

} // namespace Training
