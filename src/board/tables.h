#pragma once

// The board's lookup tables that the search reads at every node (attacks, lines, distances,
// piece-square scores, hash keys), filled once at start-up. They live in one object so that a
// position-independent program reaches all of them from one base register: a function that
// reads several tables loads that base once, where separate arrays would each need their own.
// Each table keeps its usual name, bound to its place in the object.

#include <cstdint>

#include "board/types.h"

#ifdef USE_PEXT
#include <immintrin.h>
#endif

// One sliding piece's lookup data, square by square: the squares whose occupancy matters and
// the start of the square's block in the shared attack table. Without BMI2 the block is indexed
// by a multiplication with a per-square constant found at start-up instead of bit extraction.
// Each field is an array of its own, so that the square's index, scaled, finds its entry.
struct SliderTable {
    Bitboard mask[SquareNb];
    Bitboard* attacks[SquareNb];
#ifndef USE_PEXT
    Bitboard magic[SquareNb];
    unsigned shift[SquareNb];
#endif

    unsigned index(Square s, Bitboard occupied) const {
#ifdef USE_PEXT
        return unsigned(_pext_u64(occupied, mask[s]));
#else
        return unsigned(((occupied & mask[s]) * magic[s]) >> shift[s]);
#endif
    }

    Bitboard attacksFrom(Square s, Bitboard occupied) const {
        return attacks[s][index(s, occupied)];
    }
};

struct BoardTables {
    Bitboard pseudoAttacks[PieceTypeNb][SquareNb];
    Bitboard pawnAttacks[ColorNb][SquareNb];
    SliderTable rookSliders;
    SliderTable bishopSliders;
    Score pieceSquare[PieceNb][SquareNb];
    Key pieceSquareKeys[PieceNb][SquareNb];
    Key enPassantKeys[FileNb];
    Key castlingKeys[CastlingRightNb];
    uint8_t squareDistance[SquareNb][SquareNb];
    Bitboard line[SquareNb][SquareNb];
};

extern BoardTables Tables;
