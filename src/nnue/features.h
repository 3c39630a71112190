#pragma once

// HalfKP features: each non-king piece combined with the square of one side's own king, seen
// from that side (the board turned by half a turn for Black).

#include <array>

#include "board/types.h"
#include "nnue/architecture.h"

namespace Eval::NNUE {

constexpr Square orient(Color perspective, Square s) { return Square(int(s) ^ (perspective * 63)); }

// 1 + 128 * (type - 1), plus 64 for an enemy piece.
constexpr int pieceOffset(Color perspective, Piece pc) {
    return 1 + 128 * (typeOf(pc) - 1) + (colorOf(pc) == perspective ? 0 : 64);
}

// The offsets of every piece code by perspective, looked up on the hot path.
constexpr auto PieceOffsets = [] {
    std::array<std::array<int, PieceNb>, ColorNb> table{};
    for (Color c : {White, Black})
        for (Piece pc : AllRealPieces) table[c][pc] = pieceOffset(c, pc);
    return table;
}();

constexpr int featureIndex(Color perspective, Square ownKing, Piece pc, Square s) {
    return FeaturesPerKingSquare * orient(perspective, ownKing) + orient(perspective, s) +
           PieceOffsets[perspective][pc];
}

static_assert(featureIndex(White, SqH8, BlackQueen, SqH8) == FeatureCount - 1);
static_assert(featureIndex(Black, SqE8, WhitePawn, SqE2) ==
              FeaturesPerKingSquare * SqD1 + SqD7 + 65);

} // namespace Eval::NNUE
