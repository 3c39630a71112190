#pragma once

// What the evaluation needs of the thread that owns a position: its node counter, its own
// material and pawn tables, and the contempt it adds for White. The search's threads derive
// from it; tests and tools may use one directly.

#include <atomic>
#include <cstdint>

#include "board/position.h"
#include "board/types.h"
#include "eval/material.h"
#include "eval/pawns.h"

struct ThreadContext {
    std::atomic<uint64_t> nodes{0};
    PawnTable pawnTable;
    MaterialTable materialTable;
    Score contempt = ScoreZero;
};

namespace Eval {

// The owning thread's entries for the position's material and pawns, filled on a miss. The
// position must belong to a thread (its thisThread() is set).
inline MaterialEntry* probeMaterial(const Position& pos) {
    MaterialEntry* e = pos.thisThread()->materialTable[pos.materialKey()];
    return e->key == pos.materialKey() ? e : fillMaterialEntry(pos, e);
}

inline PawnEntry* probePawns(const Position& pos) {
    PawnEntry* e = pos.thisThread()->pawnTable[pos.pawnKey()];
    return e->key == pos.pawnKey() ? e : fillPawnEntry(pos, e);
}

} // namespace Eval
