#pragma once

// Move generation into a caller's array of scored moves, in a fixed order: the move orderer
// breaks ties by list position, so the order is part of the engine's behaviour.

#include <algorithm>
#include <cstddef>

#include "board/types.h"

class Position;

enum GenType { Captures, Quiets, QuietChecks, Evasions, NonEvasions, Legal };

// Writes the moves of the given kind and returns the end of what was written. Evasions only
// when in check, NonEvasions and QuietChecks only when not in check; all kinds but Legal give
// pseudo-legal moves. Only the move slot of each entry is written.
template <GenType Type> ScoredMove* generate(const Position& pos, ScoredMove* moveList);
template <> ScoredMove* generate<Legal>(const Position& pos, ScoredMove* moveList);

// The number of legal moves, as MoveList<Legal> would hold them, without listing them.
int countLegalMoves(const Position& pos);

// The moves of one kind (by default the legal moves) held in a fixed array.
template <GenType Type = Legal> struct MoveList {
    explicit MoveList(const Position& pos) : last(generate<Type>(pos, moves)) {}

    const ScoredMove* begin() const { return moves; }
    const ScoredMove* end() const { return last; }
    size_t size() const { return size_t(last - moves); }
    bool contains(Move m) const {
        return std::find_if(begin(), end(), [m](const ScoredMove& sm) { return sm.move == m; }) !=
               end();
    }

  private:
    ScoredMove moves[MaxMoves];
    ScoredMove* last;
};
