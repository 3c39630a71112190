#include "board/bitboard.h"

#include <algorithm>

uint8_t SquareDistance[SquareNb][SquareNb];
Bitboard SquareBB[SquareNb];
Bitboard LineBB[SquareNb][SquareNb];
Bitboard PseudoAttacks[PieceTypeNb][SquareNb];
Bitboard PawnAttacks[ColorNb][SquareNb];
SliderEntry RookSliders[SquareNb];
SliderEntry BishopSliders[SquareNb];

namespace {

Bitboard RookTable[102400];
Bitboard BishopTable[5248];

// A step from s that stays on the board and does not wrap around an edge.
Bitboard safeDestination(Square s, int step) {
    const int to = int(s) + step;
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
            if (occupied & sq) break;
        }
    }
    return attacks;
}

#ifndef USE_PEXT
// Packs the bits of b under the mask into the low bits, in square order.
unsigned portablePext(Bitboard b, Bitboard mask) {
    unsigned result = 0, bit = 1;
    for (; mask; mask &= mask - 1, bit <<= 1)
        if (b & mask & -mask) result |= bit;
    return result;
}

// Looks for a multiplier that maps every subset of the mask to the slot its packed index
// names, so the multiplied lookup reads exactly the same table as bit extraction would.
void findMagic(SliderEntry& e, const Bitboard* reference, int size, PseudoRandom& rng) {
    static int epoch[4096], attempt = 0;
    static Bitboard seen[4096];
    const int bits = popcount(e.mask);
    e.shift = unsigned(64 - bits);
    for (;;) {
        do e.magic = rng.next() & rng.next() & rng.next();
        while (popcount((e.mask * e.magic) >> 56) < 6);
        ++attempt;
        bool ok = true;
        Bitboard b = 0;
        do {
            const unsigned idx = e.index(b);
            const Bitboard attack = reference[portablePext(b, e.mask)];
            if (epoch[idx] < attempt) {
                epoch[idx] = attempt;
                seen[idx] = attack;
            } else if (seen[idx] != attack) {
                ok = false;
                break;
            }
            b = (b - e.mask) & e.mask;
        } while (b);
        if (ok) break;
    }
    (void)size;
}
#endif

void initSliders(PieceType pt, Bitboard* table, SliderEntry* sliders) {
    Bitboard* blockStart = table;
#ifndef USE_PEXT
    static Bitboard reference[4096];
    PseudoRandom rng(728);
#endif
    for (Square s = SqA1; s <= SqH8; ++s) {
        SliderEntry& e = sliders[s];
        const Bitboard edges =
            ((Rank1BB | Rank8BB) & ~rankBB(s)) | ((FileABB | FileHBB) & ~fileBB(s));
        e.mask = slidingAttack(pt, s, 0) & ~edges;
        e.attacks = blockStart;
        int size = 0;
        Bitboard b = 0;
        do {
#ifdef USE_PEXT
            e.attacks[e.index(b)] = slidingAttack(pt, s, b);
#else
            reference[portablePext(b, e.mask)] = slidingAttack(pt, s, b);
#endif
            ++size;
            b = (b - e.mask) & e.mask;
        } while (b);
#ifndef USE_PEXT
        findMagic(e, reference, size, rng);
        b = 0;
        do {
            e.attacks[e.index(b)] = reference[portablePext(b, e.mask)];
            b = (b - e.mask) & e.mask;
        } while (b);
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

    initSliders(Rook, RookTable, RookSliders);
    initSliders(Bishop, BishopTable, BishopSliders);

    for (Square s1 = SqA1; s1 <= SqH8; ++s1) {
        const Bitboard b = squareBB(s1);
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

        for (Square s2 = SqA1; s2 <= SqH8; ++s2) LineBB[s1][s2] = 0;
        for (PieceType pt : {Bishop, Rook})
            for (Square s2 = SqA1; s2 <= SqH8; ++s2)
                if (PseudoAttacks[pt][s1] & s2)
                    LineBB[s1][s2] = (attacksBB(pt, s1, 0) & attacksBB(pt, s2, 0)) | s1 | s2;
    }
}
