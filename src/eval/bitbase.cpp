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

// Squares and colour stored narrow: the whole work table stays in the processor's caches.
struct KpkRecord {
    uint8_t side, whiteKing, blackKing, pawn, result;
};

KpkRecord makeRecord(unsigned index) {
    const Square wk = Square(index & 63);
    const Square bk = Square((index >> 6) & 63);
    const Color us = Color((index >> 12) & 1);
    const Square p = makeSquare(File((index >> 13) & 3), Rank(Rank7 - (index >> 15)));
    const Square promotion = p + North;

    KpkResult result;
    if (p == wk || p == bk || distance(wk, bk) <= 1)
        result = Invalid;
    else if (us == White) {
        if (pawnAttacksBB(White, p) & bk) result = Invalid;
        // The pawn promotes at once and the new queen cannot be taken.
        else if (rankOf(p) == Rank7 && wk != promotion &&
                 (distance(bk, promotion) > 1 || distance(wk, promotion) == 1))
            result = Win;
        else
            result = Unknown;
    } else {
        const Bitboard escapes =
            attacksBB<King>(bk) & ~(pawnAttacksBB(White, p) | attacksBB<King>(wk));
        if (!escapes) result = Draw;
        // The undefended pawn falls.
        else if (distance(bk, p) == 1 && distance(wk, p) != 1)
            result = Draw;
        else
            result = Unknown;
    }
    return {uint8_t(us), uint8_t(wk), uint8_t(bk), uint8_t(p), uint8_t(result)};
}

// One retrograde step: the side to move picks its best successor.
uint8_t classify(const KpkRecord& r, const std::vector<KpkRecord>& db) {
    const Color us = Color(r.side), them = ~us;
    const Square wk = Square(r.whiteKing), bk = Square(r.blackKing), p = Square(r.pawn);
    const uint8_t good = us == White ? Win : Draw;
    const uint8_t bad = us == White ? Draw : Win;

    uint8_t reached = 0;
    Bitboard kingMoves = attacksBB<King>(us == White ? wk : bk);
    while (kingMoves) {
        const Square to = popLsb(kingMoves);
        reached |= us == White ? db[kpkIndex(them, to, bk, p)].result
                               : db[kpkIndex(them, wk, to, p)].result;
    }

    if (us == White && rankOf(p) < Rank7) {
        const Square push = p + North;
        reached |= db[kpkIndex(them, wk, bk, push)].result;
        if (rankOf(p) == Rank2 && push != wk && push != bk)
            reached |= db[kpkIndex(them, wk, bk, push + North)].result;
    }

    if (reached & good) return good;
    return reached & Unknown ? uint8_t(Unknown) : bad;
}

} // namespace

void initKpkBitbase() {
    std::vector<KpkRecord> db(KpkPositions);
    for (unsigned i = 0; i < KpkPositions; ++i) db[i] = makeRecord(i);

    // Sweeping only the records still open visits them in index order, as a full pass would.
    std::vector<unsigned> open;
    for (unsigned i = 0; i < KpkPositions; ++i)
        if (db[i].result == Unknown) open.push_back(i);

    bool changed = true;
    while (changed) {
        changed = false;
        size_t kept = 0;
        for (unsigned i : open) {
            uint8_t result = classify(db[i], db);
            db[i].result = result;
            if (result == Unknown)
                open[kept++] = i;
            else
                changed = true;
        }
        open.resize(kept);
    }

    for (uint64_t& word : KpkBitbase) word = 0;
    for (unsigned i = 0; i < KpkPositions; ++i)
        if (db[i].result == Win) KpkBitbase[i / 64] |= uint64_t(1) << (i % 64);
}

bool probeKpk(Square whiteKing, Square whitePawn, Square blackKing, Color sideToMove) {
    unsigned index = kpkIndex(sideToMove, whiteKing, blackKing, whitePawn);
    return (KpkBitbase[index / 64] >> (index % 64)) & 1;
}
