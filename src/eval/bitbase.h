#pragma once

// King and pawn against king, decided exactly: one bit per position of the normalised ending
// (the pawn's side is White, the pawn on files a-d), set when White wins.

#include "board/types.h"

// Computes the bitbase by retrograde iteration; runs once at start-up, before any evaluation.
void initKpkBitbase();

// Whether White wins. The squares must be normalised: the pawn on files a-d and ranks 2-7.
bool probeKpk(Square whiteKing, Square whitePawn, Square blackKing, Color sideToMove);
