/*
 * Counts legal move paths by making and undoing moves on one position, so each move is taken back
 * before the next is tried. Both entry points share one root loop.
 */
#include "tools/perft.h"

#include <string>

#include "board/movegen.h"
#include "board/position.h"
#include "protocol/notation.h"
#include "util/console.h"

namespace {

// Leaves below a non-root position; the last ply is counted from the legal move list.
uint64_t leafCount(Position& pos, Depth depth) {
    if (depth <= 1) return uint64_t(countLegalMoves(pos));

    const MoveList<Legal> moves(pos);
    uint64_t nodes = 0;
    PositionState state;
    for (const ScoredMove& m : moves) {
        pos.doMove(m, state);
        // At depth 2 the replies are counted here without another call. Sibling moves reuse this
        // level's state, while deeper levels have their own.
        nodes += depth == 2 ? uint64_t(countLegalMoves(pos)) : leafCount(pos, depth - 1);
        pos.undoMove(m);
    }
    return nodes;
}

template <bool Report> uint64_t countFromRoot(Position& pos, Depth depth) {
    uint64_t total = 0;
    PositionState state;
    for (const ScoredMove& m : MoveList<Legal>(pos)) {
        // Each root move starts at one leaf, so at depth 1 the total is the number of legal moves.
        uint64_t count = 1;
        if (depth > 1) {
            pos.doMove(m, state);
            count = leafCount(pos, depth - 1);
            pos.undoMove(m);
        }
        if constexpr (Report)
            writeLine(formatMove(m, pos.isChess960()) + ": " + std::to_string(count));
        total += count;
    }
    return total;
}

} // namespace

uint64_t perft(Position& pos, Depth depth) { return countFromRoot<true>(pos, depth); }

uint64_t perftCount(Position& pos, Depth depth) { return countFromRoot<false>(pos, depth); }
