/*
 * Reads a mapped table file and turns a piece placement into the value stored for it.
 * initEncodingTables must run first, because readHeader multiplies the sizes in Encoding into the
 * group multipliers of each sub-table, and positionIndex later uses the same multipliers to build
 * its index. readHeader moves one cursor through the mapping and leaves pointers into it in the
 * sub-tables, so the mapping has to outlive every lookup. decodeValue then finds the compressed
 * block for the index and expands one symbol to a value, which dtzFromStoredValue converts to
 * plies for DTZ tables.
 */
#include "tablebases/format.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

TablebaseEncoding Encoding;

namespace {

// Copies bytes because fields such as the 6-byte sparse entries need not be aligned for T. The
// bytes are not swapped, so the host must be little-endian.
template <typename T> T readLittleEndian(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

// The compressed stream is read big-endian so that its first bit becomes the top bit of the
// buffer, where decodeValue compares codes.
uint64_t readBigEndian64(const uint8_t* p) {
    return __builtin_bswap64(readLittleEndian<uint64_t>(p));
}
uint32_t readBigEndian32(const uint8_t* p) {
    return __builtin_bswap32(readLittleEndian<uint32_t>(p));
}

bool onDiagonal(Square s) { return int(fileOf(s)) == int(rankOf(s)); }
bool aboveDiagonal(Square s) { return int(rankOf(s)) > int(fileOf(s)); }
// Exchanges file and rank by swapping the two 3-bit halves of the square: b1 (1) becomes a2 (8).
// The mask drops the bits shifted out at the top.
Square transpose(Square s) { return Square(((s >> 3) | (s << 3)) & 63); }

// The alignment must be a power of two for the mask to work. The result can lie past the end of
// the mapping, so it needs a bounds check before it is read.
const uint8_t* alignTo(const uint8_t* p, uintptr_t alignment) {
    uintptr_t misalignment = reinterpret_cast<uintptr_t>(p) & (alignment - 1);
    return misalignment ? p + (alignment - misalignment) : p;
}

// A tree node packs two 12-bit numbers in 3 bytes. Bytes 34 12 AB (hex) give 0x234 on the left and
// 0xAB1 on the right.
int pairLeft(const SubTable& sub, int sym) {
    const uint8_t* w = sub.pairTree + 3 * sym;
    return w[0] | (w[1] & 15) << 8;
}

int pairRight(const SubTable& sub, int sym) {
    const uint8_t* w = sub.pairTree + 3 * sym;
    return w[1] >> 4 | w[2] << 4;
}

// Whether n bytes from p lie inside the mapping.
bool fits(const uint8_t* p, const uint8_t* end, uint64_t n) {
    // The order of p and end is tested first: a cursor already past the end would give a negative
    // difference, which turns huge once unsigned.
    return p <= end && uint64_t(end - p) >= n;
}

// The number of values a symbol expands to, minus one; a leaf stands for one value. False
// when the tree refers to a symbol it does not hold.
bool computeSymbolLength(SubTable& sub, int sym, std::vector<bool>& visited) {
    // Marked before descending, so that a tree whose symbols refer back to each other ends instead
    // of recursing forever.
    visited[sym] = true;
    int right = pairRight(sub, sym);
    // A right half of 0xFFF marks a leaf, whose left half is then the value itself and not a
    // symbol number.
    if (right == 0xFFF) {
        sub.symlen[sym] = 0;
        return true;
    }
    int left = pairLeft(sub, sym);
    int symbols = int(sub.symlen.size());
    if (left >= symbols || right >= symbols) return false;
    if (!visited[left] && !computeSymbolLength(sub, left, visited)) return false;
    if (!visited[right] && !computeSymbolLength(sub, right, visited)) return false;
    // Both lengths are counts minus one, hence the extra one: children of 2 and 3 values hold 1
    // and 2, and the parent gets 4, meaning 5 values.
    sub.symlen[sym] = uint8_t(sub.symlen[left] + sub.symlen[right] + 1);
    return true;
}

// Reads the block layout and the symbol tables of one sub-table; null when they do not fit
// in the file or cannot be decoded.
const uint8_t* readSizes(SubTable& sub, const uint8_t* data, const uint8_t* end) {
    if (!fits(data, end, 2)) return nullptr;
    sub.flags = *data;
    if (sub.flags & SubTable::SingleValue) {
        // Here the field holds the one value of the whole sub-table, which decodeValue returns
        // directly. The zero counts make readHeader reserve no index or block bytes for it.
        sub.minSymLen = data[1];
        sub.sizeofBlock = sub.span = 0;
        sub.numBlocks = 0;
        sub.blockLengthCount = sub.sparseIndexCount = 0;
        return data + 2;
    }
    if (!fits(data, end, 10) || data[1] > 31 || data[2] > 31) return nullptr;

    int groups = 0;
    while (sub.groupLen[groups]) ++groups;
    // The slot at the terminating group holds the number of placements, so setGroups must have run
    // on this sub-table before.
    uint64_t tableSize = sub.groupIdx[groups];

    sub.sizeofBlock = uint64_t(1) << data[1];
    sub.span = uint64_t(1) << data[2];
    // One sparse entry serves span placements, rounded up: 1000 placements with a span of 256 need
    // 4.
    sub.sparseIndexCount = (tableSize + sub.span - 1) / sub.span;
    int padding = data[3];
    sub.numBlocks = readLittleEndian<uint32_t>(data + 4);
    // The length list is longer than the number of blocks by the padding; only numBlocks counts
    // towards the compressed data.
    sub.blockLengthCount = uint64_t(sub.numBlocks) + padding;
    sub.maxSymLen = data[8];
    sub.minSymLen = data[9];
    sub.lowestSym = data + 10;
    // These limits keep the shifts by 64 - i - minSymLen below within 0 to 63.
    if (sub.minSymLen < 1 || sub.maxSymLen < sub.minSymLen || sub.maxSymLen > 64) return nullptr;

    int lengths = sub.maxSymLen - sub.minSymLen + 1;
    // Ten fixed bytes, two for each code length, and two for the symbol count read right after
    // them.
    if (!fits(data, end, 12 + 2 * lengths)) return nullptr;
    // The longest length has base 0 and each shorter one follows from the next longer. With
    // lengths 1 and 2 and lowest symbols 2 and 0, the base for length 1 is (0 + 2 - 0) / 2 = 1:
    // code 1 is symbol 2, while 00 and 01 are symbols 0 and 1.
    sub.base64.assign(lengths, 0);
    // base64[i] is the smallest left-aligned code of length i + minSymLen.
    for (int i = lengths - 2; i >= 0; --i)
        sub.base64[i] = (sub.base64[i + 1] + readLittleEndian<uint16_t>(sub.lowestSym + 2 * i) -
                         readLittleEndian<uint16_t>(sub.lowestSym + 2 * (i + 1))) /
                        2;
    // Moves each base to the top of the word, so that it compares directly with the bit buffer;
    // that first base of 1 becomes 1 << 63.
    for (int i = 0; i < lengths; ++i) sub.base64[i] <<= 64 - i - sub.minSymLen;

    data += 10 + 2 * lengths;
    int symbols = readLittleEndian<uint16_t>(data);
    // An odd number of 3-byte nodes is followed by one pad byte, which keeps the next section at
    // an even offset.
    if (!fits(data, end, 2 + 3 * uint64_t(symbols) + (symbols & 1))) return nullptr;
    sub.pairTree = data + 2;
    sub.symlen.assign(symbols, 0);
    std::vector<bool> visited(symbols, false);
    for (int sym = 0; sym < symbols; ++sym)
        if (!visited[sym] && !computeSymbolLength(sub, sym, visited)) return nullptr;

    return data + 2 + 3 * symbols + (symbols & 1);
}

// Splits the pieces into the groups that are numbered together and sets the multiplier of
// each group, in the order the file stores them.
template <TableKind Kind>
void setGroups(const TablebaseTable<Kind>& table, SubTable& sub, const int order[2], int file) {
    // When both sides have pawns, the second group is the other side's pawns, with a multiplier
    // slot of its own.
    bool pp = table.hasPawns && table.pawnCount[1];
    // Forces the first 3 pieces (or 2) into one group even if they differ; with pawns only equal
    // neighbours join. Five pieces with unique ones among them and a like pair at the end give
    // lengths 3, 2 and the terminating 0.
    int firstLen = table.hasPawns ? 0 : table.hasUniquePieces ? 3 : 2;
    int n = 0;
    sub.groupLen[0] = 1;
    for (int i = 1; i < table.pieceCount; ++i) {
        if (--firstLen > 0 || sub.pieces[i] == sub.pieces[i - 1])
            sub.groupLen[n]++;
        else
            sub.groupLen[++n] = 1;
    }
    sub.groupLen[++n] = 0;

    const TablebaseEncoding& e = Encoding;
    int next = pp ? 2 : 1;
    int free = 64 - sub.groupLen[0] - (pp ? sub.groupLen[1] : 0);
    uint64_t idx = 1;
    // k counts the places in the file's multiplier order. The leading group and the second pawn
    // group take the places named by order, and the other groups fill the rest in turn.
    for (int k = 0; next < n || k == order[0] || k == order[1]; ++k) {
        if (k == order[0]) {
            sub.groupIdx[0] = idx;
            idx *= table.hasPawns          ? e.leadSize[sub.groupLen[0]][file]
                   : table.hasUniquePieces ? 31332
                                           : 462;
        } else if (k == order[1]) {
            // Pawns stand on 48 squares only, less those the lead pawns occupy.
            sub.groupIdx[1] = idx;
            idx *= e.binomial[sub.groupLen[1]][48 - sub.groupLen[0]];
        } else {
            // The multiplier is the product of the sizes already placed, and the group's size is
            // the number of ways to choose its squares: a pair after a leading group of three has
            // 61 * 60 / 2 = 1830.
            sub.groupIdx[next] = idx;
            idx *= e.binomial[sub.groupLen[next]][free];
            free -= sub.groupLen[next];
            ++next;
        }
    }
    sub.groupIdx[n] = idx;
}

} // namespace

void initEncodingTables() {
    TablebaseEncoding& e = Encoding;
    std::memset(&e, 0, sizeof(e));

    // Numbers the 28 squares below the a1-h8 diagonal from 0 to 27. Squares above it keep 0, as
    // positionIndex reflects such squares first.
    int code = 0;
    for (Square s = SqA1; s <= SqH8; ++s)
        if (int(rankOf(s)) < int(fileOf(s))) e.offDiagonal[s] = code++;

    // The six squares off the diagonal get 0 to 5 and the four on it 6 to 9. The offsets in
    // positionIndex depend on this split.
    constexpr Square TriangleOrder[10] = {SqB1, SqC1, SqD1, SqC2, SqD2,
                                          SqD3, SqA1, SqB2, SqC3, SqD4};
    for (int i = 0; i < 10; ++i) e.triangle[TriangleOrder[i]] = i;

    // Two kings, the first in the a1-d1-d4 triangle, never adjacent; with the first king on
    // the diagonal the second is kept on or below it, and pairs entirely on the diagonal are
    // numbered last.
    std::vector<std::pair<int, Square>> bothOnDiagonal;
    code = 0;
    for (int idx = 0; idx < 10; ++idx) {
        Square s1 = TriangleOrder[idx];
        for (Square s2 = SqA1; s2 <= SqH8; ++s2) {
            int fileDistance = std::abs(fileOf(s1) - fileOf(s2));
            int rankDistance = std::abs(rankOf(s1) - rankOf(s2));
            if (s2 == s1 || (fileDistance <= 1 && rankDistance <= 1)) continue;
            // Reflecting in the diagonal leaves the first king in place, so a second king above it
            // would be the same position counted twice.
            if (onDiagonal(s1) && aboveDiagonal(s2)) continue;
            if (onDiagonal(s1) && onDiagonal(s2))
                bothOnDiagonal.emplace_back(idx, s2);
            else
                e.kingPair[idx][s2] = code++;
        }
    }
    for (auto [idx, s2] : bothOnDiagonal) e.kingPair[idx][s2] = code++;

    // Pascal's triangle: binomial[k][n] is the number of ways to choose k of n, so binomial[2][4]
    // = 3 + 3 = 6.
    e.binomial[0][0] = 1;
    for (int n = 1; n < 64; ++n)
        for (int k = 0; k < 6 && k <= n; ++k)
            e.binomial[k][n] =
                (k > 0 ? e.binomial[k - 1][n - 1] : 0) + (k < n ? e.binomial[k][n - 1] : 0);

    // Ranks the pawn squares from the edge files inwards: a2 is 47, h2 46, a3 45, down to d7 1 and
    // e7 0. The lead pawn has the greatest value, so the others have only smaller ones to choose
    // from.
    int counter = 47;
    for (File f = FileA; f <= FileD; ++f)
        for (Rank r = Rank2; r <= Rank7; ++r) {
            Square s = makeSquare(f, r);
            e.pawnMap[s] = counter;
            e.pawnMap[flipFile(s)] = counter - 1;
            counter -= 2;
        }

    for (int n = 1; n <= 5; ++n)
        for (File f = FileA; f <= FileD; ++f) {
            // Counts the placements by lead square, restarting for each file because each file has
            // its own sub-table. For two pawns a2 starts at 0 and has 47 partners, so a3 starts at
            // 47 and, with 45 partners, a4 at 92.
            uint64_t idx = 0;
            for (Rank r = Rank2; r <= Rank7; ++r) {
                Square s = makeSquare(f, r);
                e.leadIndex[n][s] = idx;
                idx += e.binomial[n - 1][e.pawnMap[s]];
            }
            e.leadSize[n][f] = idx;
        }
}

// The sections must be read in file order, since each size follows from fields read before it. A
// false return can leave the sub-tables partly filled.
template <TableKind Kind>
bool readHeader(TablebaseTable<Kind>& table, const uint8_t* data, const uint8_t* end) {
    bool pp = table.hasPawns && table.pawnCount[1];
    // Only a WDL table with unequal sides stores both sides to move; otherwise the single stored
    // side sits at index 0.
    int sides = Kind == TableWdl && table.key != table.key2 ? 2 : 1;
    int files = table.hasPawns ? 4 : 1;

    if (!fits(data, end, 1 + files * (1 + pp + table.pieceCount) + 1)) return false;
    ++data;
    for (int f = 0; f < files; ++f) {
        int o = *data++;
        // Without a second pawn group the nibble 15 names a place that setGroups does not reach
        // for a handful of groups.
        int o2 = pp ? *data++ : 0xFF;
        // Each order byte, like each piece byte below, serves both sides: the low nibble the
        // first, the high nibble the second.
        const int order[2][2] = {{o & 15, o2 & 15}, {o >> 4, o2 >> 4}};
        for (int k = 0; k < table.pieceCount; ++k, ++data)
            for (int side = 0; side < sides; ++side)
                table.items[side][f].pieces[k] = side == 0 ? (*data & 15) : (*data >> 4);
        for (int side = 0; side < sides; ++side)
            setGroups(table, table.items[side][f], order[side], f);
    }
    data = alignTo(data, 2);

    for (int f = 0; f < files; ++f)
        for (int side = 0; side < sides; ++side)
            if (!(data = readSizes(table.items[side][f], data, end))) return false;

    if constexpr (Kind == TableDtz) {
        const uint8_t* mapStart = data;
        table.valueMap = mapStart;
        for (int f = 0; f < files; ++f) {
            SubTable& sub = table.items[0][f];
            if (!(sub.flags & SubTable::MappedValues)) continue;
            if (sub.flags & SubTable::WideValueMap) {
                data = alignTo(data, 2);
                for (int i = 0; i < 4; ++i) {
                    if (!fits(data, end, 2)) return false;
                    // Indexes count from the start of the maps, here in 16-bit units, and the
                    // added one steps over the length. A first list of 3 values is at index 1 and
                    // the next list at 5.
                    sub.valueMapIndex[i] = uint16_t((data - mapStart) / 2 + 1);
                    data += 2 + 2 * readLittleEndian<uint16_t>(data);
                }
            } else {
                for (int i = 0; i < 4; ++i) {
                    if (!fits(data, end, 1)) return false;
                    sub.valueMapIndex[i] = uint16_t(data - mapStart + 1);
                    data += 1 + *data;
                }
            }
        }
        data = alignTo(data, 2);
    }

    // The indexes and the compressed blocks follow; all of them must lie inside the file.
    auto skip = [&](uint64_t bytes) {
        if (!fits(data, end, bytes)) return false;
        data += bytes;
        return true;
    };
    // All sparse indexes come first, then all block lengths, then all blocks, so three separate
    // passes are needed.
    for (int f = 0; f < files; ++f)
        for (int side = 0; side < sides; ++side) {
            table.items[side][f].sparseIndex = data;
            if (!skip(6 * table.items[side][f].sparseIndexCount)) return false;
        }
    for (int f = 0; f < files; ++f)
        for (int side = 0; side < sides; ++side) {
            table.items[side][f].blockLength = data;
            if (!skip(2 * table.items[side][f].blockLengthCount)) return false;
        }
    for (int f = 0; f < files; ++f)
        for (int side = 0; side < sides; ++side) {
            // The blocks of each sub-table start on a 64-byte boundary, and the gap is checked
            // against the end too.
            if (!skip(alignTo(data, 64) - data)) return false;
            table.items[side][f].data = data;
            if (!skip(uint64_t(table.items[side][f].numBlocks) * table.items[side][f].sizeofBlock))
                return false;
        }
    return true;
}

template <TableKind Kind>
uint64_t positionIndex(const TablebaseTable<Kind>& table, const SubTable& sub, Square* squares,
                       Piece* pieces, int size, int leadPawnCount) {
    const TablebaseEncoding& e = Encoding;

    // Put the remaining pieces in the order in which the table lists them.
    for (int i = leadPawnCount; i < size - 1; ++i)
        for (int j = i; j < size; ++j)
            if (pieces[j] == sub.pieces[i]) {
                // Squares and pieces are swapped together, so that each square stays paired with
                // its piece.
                std::swap(pieces[i], pieces[j]);
                std::swap(squares[i], squares[j]);
                break;
            }

    // The tables store only placements with the first piece on files a-d.
    if (fileOf(squares[0]) > FileD)
        for (int i = 0; i < size; ++i) squares[i] = flipFile(squares[i]);

    uint64_t idx;
    if (table.hasPawns) {
        // The lead square gives the start of its range and the sorted others number the
        // combination within it. Lead a3 (47) with h3 (map value 44) gives 91, the last index
        // before a4.
        idx = e.leadIndex[leadPawnCount][squares[0]];
        std::stable_sort(squares + 1, squares + leadPawnCount,
                         [&](Square a, Square b) { return e.pawnMap[a] < e.pawnMap[b]; });
        for (int i = 1; i < leadPawnCount; ++i) idx += e.binomial[i][e.pawnMap[squares[i]]];
    } else {
        // Without pawns the board has all eight symmetries: bring the leading pieces into
        // the a1-d1-d4 triangle, and below the diagonal where they leave it.
        if (rankOf(squares[0]) >= Rank5)
            for (int i = 0; i < size; ++i) squares[i] = flipRank(squares[i]);
        // The first leading piece off the diagonal decides the reflection. Those before it lie on
        // the diagonal and would not move, so only the pieces from i on are transposed.
        for (int i = 0; i < sub.groupLen[0]; ++i) {
            if (onDiagonal(squares[i])) continue;
            if (aboveDiagonal(squares[i]))
                for (int j = i; j < size; ++j) squares[j] = transpose(squares[j]);
            break;
        }

        if (table.hasUniquePieces) {
            // j1 and j2 close the gaps left by occupied squares: b1, c1, d1 give (0 * 63 + 2 - 1)
            // * 62 + 3 - 2 = 63. The cases below follow one another without overlap: 6 * 63 * 62 =
            // 23436 placements with the first piece off the diagonal, then ranges from there to
            // 30380, 31164 and the total 31332.
            Square s0 = squares[0], s1 = squares[1], s2 = squares[2];
            int j1 = s1 > s0;
            int j2 = (s2 > s0) + (s2 > s1);
            if (!onDiagonal(s0))
                idx = uint64_t(e.triangle[s0] * 63 + s1 - j1) * 62 + s2 - j2;
            else if (!onDiagonal(s1))
                idx = uint64_t(378 + rankOf(s0) * 28 + e.offDiagonal[s1]) * 62 + s2 - j2;
            else if (!onDiagonal(s2))
                idx = 30380 + rankOf(s0) * 196 + (rankOf(s1) - j1) * 28 + e.offDiagonal[s2];
            else
                idx = 31164 + rankOf(s0) * 42 + (rankOf(s1) - j1) * 6 + rankOf(s2) - j2;
        } else
            idx = e.kingPair[e.triangle[squares[0]]][squares[1]];
    }
    idx *= sub.groupIdx[0];

    // Each further group is a set of like pieces: number it as a combination of the squares
    // the earlier groups left free.
    bool remainingPawns = table.hasPawns && table.pawnCount[1];
    int groupStart = sub.groupLen[0];
    for (int g = 1; sub.groupLen[g]; ++g) {
        Square* group = squares + groupStart;
        int len = sub.groupLen[g];
        std::sort(group, group + len);
        uint64_t n = 0;
        for (int i = 0; i < len; ++i) {
            // Counting the lower occupied squares gives the rank among the free ones. With 1 and
            // 20 taken, a pair on 5 and 30 becomes 4 and 28 and adds 4 + 28 * 27 / 2 = 382. Pawns
            // also lose the 8 squares of the first rank.
            int smaller = 0;
            for (int j = 0; j < groupStart; ++j) smaller += squares[j] < group[i];
            n += e.binomial[i + 1][group[i] - smaller - 8 * remainingPawns];
        }
        // At most one further group holds pawns, and it comes directly after the lead pawns.
        remainingPawns = false;
        idx += n * sub.groupIdx[g];
        groupStart += len;
    }
    return idx;
}

// The index must come from positionIndex for this same sub-table, after readHeader has succeeded.
int decodeValue(const SubTable& sub, uint64_t index) {
    if (sub.flags & SubTable::SingleValue) return sub.minSymLen;

    // The sparse index points near the block; the block lengths finish the walk.
    uint64_t k = index / sub.span;
    const uint8_t* entry = sub.sparseIndex + 6 * k;
    uint32_t block = readLittleEndian<uint32_t>(entry);
    // Each sparse entry describes the middle of its span. With a span of 64, index 200 uses entry
    // 3 and lies 8 - 32 = -24 from it; a stored offset of 10 gives -14, and stepping back over a
    // block of length 99 (100 values) gives 86.
    int64_t offset = int64_t(readLittleEndian<uint16_t>(entry + 4)) + int64_t(index % sub.span) -
                     int64_t(sub.span / 2);
    auto blockLength = [&](uint32_t b) {
        return int64_t(readLittleEndian<uint16_t>(sub.blockLength + 2 * b));
    };
    while (offset < 0) offset += blockLength(--block) + 1;
    while (offset > blockLength(block)) offset -= blockLength(block++) + 1;

    // Walk the canonical Huffman codes of the block to the symbol holding the value.
    const uint8_t* stream = sub.data + uint64_t(block) * sub.sizeofBlock;
    uint64_t buffer = readBigEndian64(stream);
    stream += 8;
    int bits = 64;
    int sym;
    while (true) {
        // Shorter codes have the greater bases, so the first base not above the buffer gives the
        // length. The last base is 0, which ends the scan.
        int len = 0;
        while (buffer < sub.base64[len]) ++len;
        sym = int((buffer - sub.base64[len]) >> (64 - len - sub.minSymLen)) +
              readLittleEndian<uint16_t>(sub.lowestSym + 2 * len);
        // Skips whole symbols by their value counts, without expanding them, until one covers the
        // offset.
        if (offset < sub.symlen[sym] + 1) break;
        offset -= sub.symlen[sym] + 1;
        len += sub.minSymLen;
        buffer <<= len;
        bits -= len;
        if (bits <= 32) {
            bits += 32;
            // The new 32 bits go directly below the valid ones: with 30 bits left the count
            // becomes 62 and the shift is 2.
            buffer |= uint64_t(readBigEndian32(stream)) << (64 - bits);
            stream += 4;
        }
    }

    // Expand the pairs down to the single value at the offset.
    while (sub.symlen[sym]) {
        int left = pairLeft(sub, sym);
        if (offset < sub.symlen[left] + 1)
            sym = left;
        else {
            // Passing over the left child takes its values off the offset: offset 3 with 2 values
            // on the left becomes offset 1 on the right.
            offset -= sub.symlen[left] + 1;
            sym = pairRight(sub, sym);
        }
    }
    return pairLeft(sub, sym);
}

int dtzFromStoredValue(const TablebaseTable<TableDtz>& table, const SubTable& sub, int value,
                       int wdl) {
    // Picks the value list by outcome plus 2: loss uses list 1, blessed loss 3, cursed win 2 and
    // win 0.
    constexpr int MapOfOutcome[5] = {1, 3, 0, 2, 0};
    if (sub.flags & SubTable::MappedValues) {
        int at = sub.valueMapIndex[MapOfOutcome[wdl + 2]] + value;
        value = sub.flags & SubTable::WideValueMap
                    ? readLittleEndian<uint16_t>(table.valueMap + 2 * at)
                    : table.valueMap[at];
    }
    // Distances stored in full moves come back as plies; so do all cursed wins and blessed
    // losses.
    if ((wdl == 2 && !(sub.flags & SubTable::WinInPlies)) ||
        (wdl == -2 && !(sub.flags & SubTable::LossInPlies)) || wdl == 1 || wdl == -1)
        value *= 2;
    // Stored distances start at zero, so one ply is added after any doubling: a stored 4 gives 9
    // plies from full moves, or 5 from plies.
    return value + 1;
}

// The templates are defined in this source file, so both kinds are instantiated here for callers
// in other files.
template bool readHeader(TablebaseTable<TableWdl>&, const uint8_t*, const uint8_t*);
template bool readHeader(TablebaseTable<TableDtz>&, const uint8_t*, const uint8_t*);
template uint64_t positionIndex(const TablebaseTable<TableWdl>&, const SubTable&, Square*, Piece*,
                                int, int);
template uint64_t positionIndex(const TablebaseTable<TableDtz>&, const SubTable&, Square*, Piece*,
                                int, int);
