#pragma once

// The score of every piece on every square: its material value plus a positional bonus.
// White's entries are positive, Black's the negated entries of the rank-mirrored square, so
// the sum over the board is from White's point of view.

#include "board/tables.h"
#include "board/types.h"

inline constexpr auto& PieceSquareTable = Tables.pieceSquare;

// Fills the table; runs once at start-up before any position is set up.
void initPieceSquareTable();
