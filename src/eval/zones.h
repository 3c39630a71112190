#pragma once

// Board zones and small helpers shared by the classical terms.

#include <algorithm>

#include "board/bitboard.h"
#include "board/types.h"

namespace Eval {

constexpr Bitboard QueenSideBB = FileABB | FileBBB | FileCBB | FileDBB;
constexpr Bitboard KingSideBB = ~QueenSideBB;
constexpr Bitboard CenterFilesBB = FileCBB | FileDBB | FileEBB | FileFBB;

// Weights are written as (middlegame, endgame) pairs.
constexpr Score S(int mg, int eg) { return makeScore(mg, eg); }

// Distance of a file from the nearer board edge: 0 for a and h, 3 for d and e.
constexpr int edgeDistance(File f) { return std::min(int(f), int(FileH - f)); }

} // namespace Eval
