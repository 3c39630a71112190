#pragma once

// Move-path counting: the number of leaves of the legal move tree to a given depth.

#include <cstdint>

#include "board/types.h"

class Position;

// Writes one line per root move ("e2e4: 13160") in generation order and returns the total.
uint64_t perft(Position& pos, Depth depth);

// The same count without any output.
uint64_t perftCount(Position& pos, Depth depth);
