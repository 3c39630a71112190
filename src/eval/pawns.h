#pragma once

// What the evaluation derives from the pawns alone, cached per search thread: structure scores,
// passed pawns, pawn attacks and their future span, blocked pawns, and the pawn part of king
// safety (which also depends on the king square and the castling rights).

#include <cstdint>
#include <memory>

#include "board/types.h"

class Position;

struct PawnEntry {
    Key key;
    Score scores[ColorNb];
    Bitboard passedPawns[ColorNb];
    Bitboard pawnAttacks[ColorNb];
    Bitboard pawnAttacksSpan[ColorNb];
    Square kingSquares[ColorNb];
    Score kingSafety[ColorNb];
    int32_t castlingRights[ColorNb];
    int32_t blockedCount;

    // Passed pawns of both colours.
    int passedCount() const;
};

static_assert(sizeof(PawnEntry) == 96);

class PawnTable {
  public:
    static constexpr size_t Size = 131072;

    PawnTable() : entries(new PawnEntry[Size]()) {}

    PawnEntry* operator[](Key key) { return &entries[key & (Size - 1)]; }

  private:
    std::unique_ptr<PawnEntry[]> entries;
};

namespace Eval {

// The calling thread's entry for the position's pawns, filled on a miss.
PawnEntry* probePawns(const Position& pos);

// The pawn part of the king safety of colour us, recomputed when the king or the castling
// rights changed since it was cached.
template <Color Us> Score kingSafetyFor(PawnEntry* e, const Position& pos);

} // namespace Eval
