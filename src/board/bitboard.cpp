/*
 * Computes the lookup tables behind the attack and alignment queries, storing most of them in the
 * shared Tables object. The order inside initBitboards matters: square distances come first
 * because stepping across the board relies on them, then the rook and bishop tables, and finally
 * the empty-board attacks and lines derived from those. Slider attacks are found by walking rays
 * for every relevant blocker set, then stored at an index computed either with PEXT or with a
 * multiplier found by search.
 */
#include "board/bitboard.h"

#include <algorithm>

BoardTables Tables;
Bitboard SquareBB[SquareNb];

namespace {

// Each square owns a block of 2^n entries for n mask bits. For rooks that is 4 * 4096 + 24 * 2048
// + 36 * 1024 = 102400.
Bitboard RookTable[102400];
Bitboard BishopTable[5248];

// A step from s that stays on the board and does not wrap around an edge.
Bitboard safeDestination(Square s, int step) {
    const int to = int(s) + step;
    // A step that wraps lands far away: h1 plus East is a2, seven files off, and gives the empty
    // set. The limit of 2 still admits knight jumps.
    return to >= 0 && to < 64 && SquareDistance[s][to] <= 2 ? squareBB(Square(to)) : 0;
}

Bitboard slidingAttack(PieceType pt, Square s, Bitboard occupied) {
    static constexpr int RookSteps[4] = {North, South, East, West};
    static constexpr int BishopSteps[4] = {NorthEast, SouthEast, SouthWest, NorthWest};
    Bitboard attacks = 0;
    for (int step : pt == Rook ? RookSteps : BishopSteps) {
        Square sq = s;
        while (safeDestination(sq, step)) {
            sq = Square(int(sq) + step);
            attacks |= sq;
            // The blocker's own square is included, whatever its colour; the ray ends there.
            if (occupied & sq) break;
        }
    }
    return attacks;
}

#ifndef USE_PEXT
// Looks for a multiplier that sends every subset of the mask to a slot of the square's block
// where no different attack set lands, and fills the block on the way.
void findMagic(SliderTable& t, Square s, const Bitboard* occupancy, const Bitboard* attack,
               int size, PseudoRandom& rng) {
    // An epoch entry tells which attempt last wrote a slot, so a new attempt needs no clearing.
    // The counter keeps rising across squares and both piece types.
    static int epoch[4096], attempt = 0;
    t.shift[s] = unsigned(64 - popcount(t.mask[s]));
    for (;;) {
        // Combining three random numbers with AND leaves about one bit in eight set. Candidates
        // that put fewer than six bits in the product's top byte are rejected before the costly
        // subset test.
        do t.magic[s] = rng.next() & rng.next() & rng.next();
        while (popcount((t.mask[s] * t.magic[s]) >> 56) < 6);
        ++attempt;
        int i = 0;
        for (; i < size; ++i) {
            const unsigned idx = t.index(s, occupancy[i]);
            // Two occupancies may share a slot if their attack sets are equal; only a differing
            // set ends the attempt.
            if (epoch[idx] < attempt) {
                epoch[idx] = attempt;
                t.attacks[s][idx] = attack[i];
            } else if (t.attacks[s][idx] != attack[i])
                break;
        }
        if (i == size) return;
    }
}
#endif

void initSliders(PieceType pt, Bitboard* table, SliderTable& sliders) {
    static Bitboard occupancy[4096], attack[4096];
    Bitboard* blockStart = table;
#ifndef USE_PEXT
    // Generator seeds per rank that were found to make the search short.
    constexpr uint64_t Seeds[RankNb] = {1776, 1387, 250, 2205, 2271, 2078, 3059, 30};
    PseudoRandom rng(Seeds[Rank1]);
#endif
    for (Square s = SqA1; s <= SqH8; ++s) {
#ifndef USE_PEXT
        // Restarts the generator on each rank's first square. A seed must not be zero, since
        // xorshift would then yield zero forever and the search would not end.
        if (fileOf(s) == FileA) rng = PseudoRandom(Seeds[rankOf(s)]);
#endif
        // A blocker on the last square of a ray changes nothing, so edges are left out unless the
        // slider stands on that edge. A rook on a1 keeps a2-a7 and b1-g1, 12 squares.
        const Bitboard edges =
            ((Rank1BB | Rank8BB) & ~rankBB(s)) | ((FileABB | FileHBB) & ~fileBB(s));
        const Bitboard mask = sliders.mask[s] = slidingAttack(pt, s, 0) & ~edges;
        sliders.attacks[s] = blockStart;

        // Every subset of the mask, starting with the empty set.
        int size = 0;
        Bitboard b = 0;
        do {
            occupancy[size] = b;
            attack[size] = slidingAttack(pt, s, b);
            ++size;
            // Subtracting the mask carries through the gaps between its bits. Mask 101 yields 000,
            // 001, 100, 101 and then 000 again, which ends the loop.
            b = (b - mask) & mask;
        } while (b);

#ifdef USE_PEXT
        for (int i = 0; i < size; ++i) blockStart[sliders.index(s, occupancy[i])] = attack[i];
#else
        findMagic(sliders, s, occupancy, attack, size, rng);
#endif
        blockStart += size;
    }
}

} // namespace

void initBitboards() {
    for (Square s = SqA1; s <= SqH8; ++s) SquareBB[s] = Bitboard(1) << s;

    for (Square s1 = SqA1; s1 <= SqH8; ++s1)
        for (Square s2 = SqA1; s2 <= SqH8; ++s2)
            SquareDistance[s1][s2] = uint8_t(std::max(fileDistance(s1, s2), rankDistance(s1, s2)));

    // Needs SquareDistance filled, as the ray walk tests each step against it.
    initSliders(Rook, RookTable, RookSliders);
    initSliders(Bishop, BishopTable, BishopSliders);

    for (Square s1 = SqA1; s1 <= SqH8; ++s1) {
        const Bitboard b = squareBB(s1);
        // The masks drop wrapped captures: from a2 the shift by 7 reaches h2, which is removed,
        // while the shift by 9 reaches b3 and stays.
        PawnAttacks[White][s1] =
            ((b << 7) & 0x7F7F7F7F7F7F7F00ULL) | ((b << 9) & 0xFEFEFEFEFEFEFE00ULL);
        PawnAttacks[Black][s1] =
            ((b >> 9) & 0x007F7F7F7F7F7F7FULL) | ((b >> 7) & 0x00FEFEFEFEFEFEFEULL);

        PseudoAttacks[King][s1] = PseudoAttacks[Knight][s1] = 0;
        for (int step : {-9, -8, -7, -1, 1, 7, 8, 9})
            PseudoAttacks[King][s1] |= safeDestination(s1, step);
        for (int step : {-17, -15, -10, -6, 6, 10, 15, 17})
            PseudoAttacks[Knight][s1] |= safeDestination(s1, step);

        PseudoAttacks[Bishop][s1] = attacksBB<Bishop>(s1, 0);
        PseudoAttacks[Rook][s1] = attacksBB<Rook>(s1, 0);
        PseudoAttacks[Queen][s1] = PseudoAttacks[Bishop][s1] | PseudoAttacks[Rook][s1];

        // Pairs that share no line keep this empty set, as does a square paired with itself.
        for (Square s2 = SqA1; s2 <= SqH8; ++s2) LineBB[s1][s2] = 0;
        // Intersecting both empty-board attacks leaves the common line without its two endpoints,
        // which are then added. For a1 and c3 the result is the whole a1-h8 diagonal.
        for (PieceType pt : {Bishop, Rook})
            for (Square s2 = SqA1; s2 <= SqH8; ++s2)
                if (PseudoAttacks[pt][s1] & s2)
                    LineBB[s1][s2] = (attacksBB(pt, s1, 0) & attacksBB(pt, s2, 0)) | s1 | s2;
    }
}
