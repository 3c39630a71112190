#pragma once

// Training positions made around a recorded one: one or two random quiet moves that do not lose
// material, kept when the position reached is quiet (not in check, no winning capture for the
// side to move) and labelled with the classical evaluation. The network then learns the smooth
// evaluation around every position the games visited, and the searched records teach it what
// that evaluation misses.

#include <cstdint>
#include <random>
#include <vector>

#include "training/training_data.h"

struct ThreadContext;

namespace Training {

// Evaluations beyond this are left to the searched records: the driver hands such positions
// to the classical evaluation anyway.
constexpr int LargestNeighbourLabel = 3000;

// Appends up to `count` neighbours of the record to `out`. The game result is carried over,
// seen from the new side to move. `thread` holds the classical evaluation's tables.
void addNeighbours(const TrainingRecord& record, int count, std::mt19937_64& rng,
                   ThreadContext* thread, std::vector<TrainingRecord>& out);

} // namespace Training
