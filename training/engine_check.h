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

} // namespace Training
