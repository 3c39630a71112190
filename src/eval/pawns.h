#pragma once

// What the evaluation derives from the pawns alone, cached per search thread: structure scores,
// passed pawns, pawn attacks and their future span, blocked pawns, and the pawn part of king
// safety (which also depends on the king square and the castling rights).

#include <algorithm>
#include <cstdint>
#include <memory>

#include "board/position.h"
#include "board/types.h"
#include "util/huge_pages.h"

struct PawnEntry {
    static constexpr int KingSlots = 2;

    Key key;
    Score scores[ColorNb];
    Bitboard passedPawns[ColorNb];
    Bitboard pawnAttacks[ColorNb];
    Bitboard pawnAttacksSpan[ColorNb];
    // The king safety of the two king placements (square and castling rights) of each colour
    // met most recently, the newer first: a king that steps back and forth finds both.
    Score kingSafety[ColorNb][KingSlots];
    uint8_t kingSquares[ColorNb][KingSlots];
    uint8_t castlingRights[ColorNb][KingSlots];
    int32_t blockedCount;

    // Passed pawns of both colours.
    int passedCount() const { return popcount(passedPawns[White] | passedPawns[Black]); }
};

static_assert(sizeof(PawnEntry) == 96);

class PawnTable {
  public:
    static constexpr size_t Size = 131072;

    // The entries are read at random at every evaluation: they get huge pages before they are
    // first written.
    PawnTable() : entries(new PawnEntry[Size]) {
        adviseHugePages(entries.get(), Size * sizeof(PawnEntry));
        std::fill_n(entries.get(), Size, PawnEntry{});
    }

    PawnEntry* operator[](Key key) { return &entries[key & (Size - 1)]; }

  private:
    std::unique_ptr<PawnEntry[]> entries;
};

namespace Eval {

// Fills e, the thread's entry for the position's pawn key, with that key and its pawns (a miss
// of probePawns, in eval/thread_context.h).
PawnEntry* fillPawnEntry(const Position& pos, PawnEntry* e);

// Computes and caches the pawn part of the king safety of colour Us for the king square and
// the castling rights of the position.
template <Color Us> Score computeKingSafety(PawnEntry* e, const Position& pos);

// The pawn part of the king safety of colour us, recomputed when neither cached placement has
// the king's square and castling rights.
template <Color Us> Score kingSafetyFor(PawnEntry* e, const Position& pos) {
    const int ksq = pos.square<King>(Us), rights = pos.castlingRights(Us);
    for (int i = 0; i < PawnEntry::KingSlots; ++i)
        if (e->kingSquares[Us][i] == ksq && e->castlingRights[Us][i] == rights)
            return e->kingSafety[Us][i];
    return computeKingSafety<Us>(e, pos);
}

} // namespace Eval
