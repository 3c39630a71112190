#pragma once

// Square sets and the attack tables built from them once at start-up. Every board question
// (where the pieces are, what a piece attacks, whether squares are aligned) is answered here.

#include <cstddef>
#include <cstdint>

#include "board/tables.h"
#include "board/types.h"

constexpr Bitboard AllSquares = ~Bitboard(0);
constexpr Bitboard DarkSquares = 0xAA55AA55AA55AA55ULL;

constexpr Bitboard FileABB = 0x0101010101010101ULL;
constexpr Bitboard FileBBB = FileABB << 1;
constexpr Bitboard FileCBB = FileABB << 2;
constexpr Bitboard FileDBB = FileABB << 3;
constexpr Bitboard FileEBB = FileABB << 4;
constexpr Bitboard FileFBB = FileABB << 5;
constexpr Bitboard FileGBB = FileABB << 6;
constexpr Bitboard FileHBB = FileABB << 7;

constexpr Bitboard Rank1BB = 0xFF;
constexpr Bitboard Rank2BB = Rank1BB << (8 * 1);
constexpr Bitboard Rank3BB = Rank1BB << (8 * 2);
constexpr Bitboard Rank4BB = Rank1BB << (8 * 3);
constexpr Bitboard Rank5BB = Rank1BB << (8 * 4);
constexpr Bitboard Rank6BB = Rank1BB << (8 * 5);
constexpr Bitboard Rank7BB = Rank1BB << (8 * 6);
constexpr Bitboard Rank8BB = Rank1BB << (8 * 7);

extern Bitboard SquareBB[SquareNb];
inline constexpr auto& SquareDistance = Tables.squareDistance;
inline constexpr auto& LineBB = Tables.line;
inline constexpr auto& PseudoAttacks = Tables.pseudoAttacks;
inline constexpr auto& PawnAttacks = Tables.pawnAttacks;
inline constexpr auto& RookSliders = Tables.rookSliders;
inline constexpr auto& BishopSliders = Tables.bishopSliders;

// Fills every table above; runs once at start-up before any position is set up.
void initBitboards();

// The generator for hash keys and weakened play: xorshift with a multiplicative output step.
class PseudoRandom {
  public:
    explicit PseudoRandom(uint64_t seed) : state(seed) {}

    uint64_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 2685821657736338717ULL;
    }

    template <typename T> T rand() { return T(next()); }

  private:
    uint64_t state;
};

constexpr Bitboard squareBB(Square s) { return Bitboard(1) << s; }

constexpr Bitboard operator&(Bitboard b, Square s) { return b & squareBB(s); }
constexpr Bitboard operator|(Bitboard b, Square s) { return b | squareBB(s); }
constexpr Bitboard operator^(Bitboard b, Square s) { return b ^ squareBB(s); }
constexpr Bitboard& operator|=(Bitboard& b, Square s) { return b |= squareBB(s); }
constexpr Bitboard& operator^=(Bitboard& b, Square s) { return b ^= squareBB(s); }
constexpr Bitboard operator&(Square s, Bitboard b) { return b & s; }
constexpr Bitboard operator|(Square s, Bitboard b) { return b | s; }
constexpr Bitboard operator^(Square s, Bitboard b) { return b ^ s; }
constexpr Bitboard operator|(Square s1, Square s2) { return squareBB(s1) | s2; }

constexpr bool moreThanOne(Bitboard b) { return b & (b - 1); }

// One instruction where the processor has it (the default build enables it).
inline int popcount(Bitboard b) { return __builtin_popcountll(b); }

// Index of the lowest / highest set square; the set must not be empty.
inline Square lsb(Bitboard b) { return Square(__builtin_ctzll(b)); }
inline Square msb(Bitboard b) { return Square(63 ^ __builtin_clzll(b)); }

inline Square popLsb(Bitboard& b) {
    const Square s = lsb(b);
    b &= b - 1;
    return s;
}

constexpr Bitboard fileBB(File f) { return FileABB << f; }
constexpr Bitboard fileBB(Square s) { return fileBB(fileOf(s)); }
constexpr Bitboard rankBB(Rank r) { return Rank1BB << (8 * r); }
constexpr Bitboard rankBB(Square s) { return rankBB(rankOf(s)); }

// The set moved one step, dropping squares that would wrap around a file edge.
template <Direction D> constexpr Bitboard shift(Bitboard b) {
    return D == North           ? b << 8
           : D == South         ? b >> 8
           : D == North + North ? b << 16
           : D == South + South ? b >> 16
           : D == East          ? (b & ~FileHBB) << 1
           : D == West          ? (b & ~FileABB) >> 1
           : D == NorthEast     ? (b & ~FileHBB) << 9
           : D == NorthWest     ? (b & ~FileABB) << 7
           : D == SouthEast     ? (b & ~FileHBB) >> 7
           : D == SouthWest     ? (b & ~FileABB) >> 9
                                : 0;
}

// Squares attacked by pawns of colour C standing on the squares of b.
template <Color C> constexpr Bitboard pawnAttacksBB(Bitboard b) {
    return C == White ? shift<NorthWest>(b) | shift<NorthEast>(b)
                      : shift<SouthWest>(b) | shift<SouthEast>(b);
}

inline Bitboard pawnAttacksBB(Color c, Bitboard b) {
    return c == White ? pawnAttacksBB<White>(b) : pawnAttacksBB<Black>(b);
}

inline Bitboard pawnAttacksBB(Color c, Square s) { return PawnAttacks[c][s]; }

constexpr Bitboard adjacentFilesBB(Square s) {
    return shift<East>(fileBB(s)) | shift<West>(fileBB(s));
}

// All ranks in front of the square, seen from colour c.
constexpr Bitboard forwardRanksBB(Color c, Square s) {
    return c == White ? ~Rank1BB << 8 * relativeRank(White, s)
                      : ~Rank8BB >> 8 * relativeRank(Black, s);
}

constexpr Bitboard forwardFileBB(Color c, Square s) { return forwardRanksBB(c, s) & fileBB(s); }

// Squares a pawn on s may attack while it advances.
constexpr Bitboard pawnAttackSpan(Color c, Square s) {
    return forwardRanksBB(c, s) & adjacentFilesBB(s);
}

// Squares an enemy pawn would have to stand on to stop a pawn on s from passing.
constexpr Bitboard passedPawnSpan(Color c, Square s) {
    return pawnAttackSpan(c, s) | forwardFileBB(c, s);
}

inline int distance(Square s1, Square s2) { return SquareDistance[s1][s2]; }

inline int fileDistance(Square s1, Square s2) {
    const int d = fileOf(s1) - fileOf(s2);
    return d < 0 ? -d : d;
}

inline int rankDistance(Square s1, Square s2) {
    const int d = rankOf(s1) - rankOf(s2);
    return d < 0 ? -d : d;
}

inline Bitboard lineBB(Square s1, Square s2) { return LineBB[s1][s2]; }

// Squares strictly between two squares on a common line; empty when they share none.
inline Bitboard betweenBB(Square s1, Square s2) {
    const Bitboard m = lineBB(s1, s2) & ((AllSquares << s1) ^ (AllSquares << s2));
    return m & (m - 1);
}

inline bool aligned(Square s1, Square s2, Square s3) { return lineBB(s1, s2) & s3; }

template <PieceType Pt> inline Bitboard attacksBB(Square s, Bitboard occupied) {
    static_assert(Pt != Pawn, "pawn attacks depend on the colour");
    if constexpr (Pt == Bishop)
        return BishopSliders.attacksFrom(s, occupied);
    else if constexpr (Pt == Rook)
        return RookSliders.attacksFrom(s, occupied);
    else if constexpr (Pt == Queen)
        return attacksBB<Bishop>(s, occupied) | attacksBB<Rook>(s, occupied);
    else
        return PseudoAttacks[Pt][s];
}

template <PieceType Pt> inline Bitboard attacksBB(Square s) { return PseudoAttacks[Pt][s]; }

inline Bitboard attacksBB(PieceType pt, Square s, Bitboard occupied) {
    switch (pt) {
    case Bishop: return attacksBB<Bishop>(s, occupied);
    case Rook: return attacksBB<Rook>(s, occupied);
    case Queen: return attacksBB<Queen>(s, occupied);
    default: return PseudoAttacks[pt][s];
    }
}
