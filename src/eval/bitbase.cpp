#include "eval/bitbase.h"

#include <cstdint>
#include <vector>

#include "board/bitboard.h"

namespace {

constexpr unsigned KpkPositions = 2 * 24 * 64 * 64;

uint64_t KpkBitbase[KpkPositions / 64];

// Bits 0-5 White king, 6-11 Black king, 12 side to move, 13-14 pawn file a-d,
// 15-17 the pawn's distance from the seventh rank.
unsigned kpkIndex(Color sideToMove, Square whiteKing, Square blackKing, Square pawn) {
    return unsigned(whiteKing) | unsigned(blackKing) << 6 | unsigned(sideToMove) << 12 |
           unsigned(fileOf(pawn)) << 13 | unsigned(Rank7 - rankOf(pawn)) << 15;
}

enum KpkResult : uint8_t { Invalid = 0, Unknown = 1, Draw = 2, Win = 4 };

// One position of the work table; its result lives apart, in a table of one byte per index
// small enough to stay in the processor's caches while the passes look up successors.
struct KpkRecord {
    uint32_t index;
    uint8_t side, whiteKing, blackKing, pawn;
};

KpkRecord makeRecord(unsigned index) {
    return {index, uint8_t((index >> 12) & 1), uint8_t(index & 63), uint8_t((index >> 6) & 63),
            uint8_t(makeSquare(File((index >> 13) & 3), Rank(Rank7 - (index >> 15))))};
}

KpkResult initialResult(const KpkRecord& r) {
    const Color us = Color(r.side);
    const Square wk = Square(r.whiteKing), bk = Square(r.blackKing), p = Square(r.pawn);
    const Square promotion = p + North;

    if (p == wk || p == bk || distance(wk, bk) <= 1) return Invalid;

    if (us == White) {
        if (pawnAttacksBB(White, p) & bk) return Invalid;
        // The pawn promotes at once and the new queen cannot be taken.
        if (rankOf(p) == Rank7 && wk != promotion &&
            (distance(bk, promotion) > 1 || distance(wk, promotion) == 1))
            return Win;
        return Unknown;
    }

    const Bitboard escapes = attacksBB<King>(bk) & ~(pawnAttacksBB(White, p) | attacksBB<King>(wk));
    if (!escapes) return Draw;
    // The undefended pawn falls.
    if (distance(bk, p) == 1 && distance(wk, p) != 1) return Draw;
    return Unknown;
}

// One retrograde step: the side to move picks its best successor.
uint8_t classify(const KpkRecord& r, const std::vector<uint8_t>& results) {
    const Color us = Color(r.side), them = ~us;
    const Square wk = Square(r.whiteKing), bk = Square(r.blackKing), p = Square(r.pawn);
    const uint8_t good = us == White ? Win : Draw;
    const uint8_t bad = us == White ? Draw : Win;

    uint8_t reached = 0;
    Bitboard kingMoves = attacksBB<King>(us == White ? wk : bk);
    while (kingMoves) {
        const Square to = popLsb(kingMoves);
        reached |=
            us == White ? results[kpkIndex(them, to, bk, p)] : results[kpkIndex(them, wk, to, p)];
    }

    if (us == White && rankOf(p) < Rank7) {
        const Square push = p + North;
        reached |= results[kpkIndex(them, wk, bk, push)];
        if (rankOf(p) == Rank2 && push != wk && push != bk)
            reached |= results[kpkIndex(them, wk, bk, push + North)];
    }

    if (reached & good) return good;
    return reached & Unknown ? uint8_t(Unknown) : bad;
}

} // namespace

void initKpkBitbase() {
    std::vector<uint8_t> results(KpkPositions);
    std::vector<KpkRecord> open;
    for (unsigned i = 0; i < KpkPositions; ++i) {
        const KpkRecord r = makeRecord(i);
        results[i] = initialResult(r);
        if (results[i] == Unknown) open.push_back(r);
    }

    // Sweeping only the records still open visits them in index order, as a full pass would.
    bool changed = true;
    while (changed) {
        changed = false;
        size_t kept = 0;
        for (const KpkRecord& r : open) {
            const uint8_t result = classify(r, results);
            results[r.index] = result;
            if (result == Unknown)
                open[kept++] = r;
            else
                changed = true;
        }
        open.resize(kept);
    }

    for (uint64_t& word : KpkBitbase) word = 0;
    for (unsigned i = 0; i < KpkPositions; ++i)
        if (results[i] == Win) KpkBitbase[i / 64] |= uint64_t(1) << (i % 64);
}

bool probeKpk(Square whiteKing, Square whitePawn, Square blackKing, Color sideToMove) {
    unsigned index = kpkIndex(sideToMove, whiteKing, blackKing, whitePawn);
    return (KpkBitbase[index / 64] >> (index % 64)) & 1;
}
