#pragma once

// Reading a mapped table file: the header that describes its sub-tables, the numbering of
// piece placements, and the decompression of one stored value.

#include <cstdint>

#include "board/types.h"
#include "tablebases/table.h"

// The numbering tables of piece placements; filled once before any table is read.
struct TablebaseEncoding {
    int offDiagonal[64];
    int triangle[64];
    int kingPair[10][64];
    uint64_t binomial[6][64];
    int pawnMap[64];
    uint64_t leadIndex[6][64];
    uint64_t leadSize[6][4];
};

extern TablebaseEncoding Encoding;

void initEncodingTables();

// Parses the header that follows the magic into the record's sub-tables. False when the
// layout it describes does not fit in the file (end: the end of the mapping).
template <TableKind Kind>
bool readHeader(TablebaseTable<Kind>& table, const uint8_t* data, const uint8_t* end);

// The index of a placement. The squares and pieces are already oriented so that the table's
// first side is White, and the lead pawns (if any) come first with the one of greatest pawn
// map value in front. Both arrays are reordered.
template <TableKind Kind>
uint64_t positionIndex(const TablebaseTable<Kind>& table, const SubTable& sub, Square* squares,
                       Piece* pieces, int size, int leadPawnCount);

// The stored value at an index (WDL 0..4, DTZ before mapping).
int decodeValue(const SubTable& sub, uint64_t index);

// The distance to zeroing in plies that a stored DTZ value stands for, given the outcome of
// the position (-2 loss .. 2 win).
int dtzFromStoredValue(const TablebaseTable<TableDtz>& table, const SubTable& sub, int value,
                       int wdl);
