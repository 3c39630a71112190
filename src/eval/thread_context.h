#pragma once

// What the evaluation needs of the thread that owns a position: its node counter, its own
// material and pawn tables, and the contempt it adds for White. The search's threads derive
// from it; tests and tools may use one directly.

#include <atomic>
#include <cstdint>

#include "board/types.h"
#include "eval/material.h"
#include "eval/pawns.h"

struct ThreadContext {
    std::atomic<uint64_t> nodes{0};
    PawnTable pawnTable;
    MaterialTable materialTable;
    Score contempt = ScoreZero;
};
