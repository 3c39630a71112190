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

// The engine's network evaluation of each record's position (of the network loaded in the
// engine).
std::vector<double> engineNetworkValues(const std::vector<TrainingRecord>& records);

// How closely a static evaluation predicts the search scores of the records, in engine units:
// the trained model and the engine's integer network (both as the evaluation driver scales
// them; the network loaded in the engine must be the model's export) beside the classical
// evaluation.
// Also over the balanced positions alone (search score within a few pawns), where the
// driver uses the network.
// And by the number of pieces on the board (kings and pawns included), where the network's
// lead over the classical evaluation differs from phase to phase.
struct ScoreFit {
    size_t positions = 0, balancedPositions = 0;
    double modelError = 0, networkError = 0, classicalError = 0;
    double balancedModelError = 0, balancedNetworkError = 0, balancedClassicalError = 0;
    struct Phase {
        size_t positions = 0;
        double networkError = 0, classicalError = 0;
    };
    // Up to 10 pieces, 11-18, 19-26, 27-32.
    static constexpr int PhaseNb = 4;
    static constexpr int PhaseLimit[PhaseNb] = {10, 18, 26, 32};
    Phase phases[PhaseNb];
};

constexpr int BalancedScore = 500;

ScoreFit compareWithSearchScores(const FloatNetwork& network,
                                 const std::vector<TrainingRecord>& records);

// Drops the records whose positions the evaluation driver answers classically at an ordinary
// node (little material left, or a large piece-square gap that the classical verdict confirms),
// so that training spends the network on the positions the search asks it about. The sampled
// nodes that also take the classical path where it is close are not counted. Returns how many
// records were dropped; the order of the others is kept.
size_t dropClassicalPositions(std::vector<TrainingRecord>& records, int threads);

} // namespace Training
