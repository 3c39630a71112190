#include "eval/pawns.h"

#include <algorithm>

#include "board/bitboard.h"
#include "board/position.h"
#include "eval/thread_context.h"
#include "eval/zones.h"

namespace {

using namespace Eval;

// Connected pawns grow in value as they advance.
constexpr int ConnectedSeed[RankNb] = {0, 5, 7, 11, 23, 48, 87, 0};

constexpr Score BlockedPawn[2] = {S(-17, -6), S(-9, 2)};

constexpr Score DoubledWithoutContact = S(20, 7);
constexpr Score DoubledUnsupported = S(13, 51);
constexpr Score IsolatedOpposed = S(3, 15);
constexpr Score IsolatedUnopposed = S(16, 39);
constexpr Score IsolatedDoubled = S(13, 51);
constexpr Score Backward = S(9, 22);
constexpr Score BackwardUnopposed = S(22, 46);
constexpr Score WeakLever = S(4, 58);

// The terms of the king's pawn cover, in one object so that their lookups share one base
// register.
struct ShelterTerms {
    // Strength of the own pawn shelter in front of the king, by edge distance of the file and
    // relative rank of the pawn (0: no pawn).
    Value strength[4][RankNb];
    // Danger of an enemy pawn storming the king, by edge distance of the file and relative
    // rank of the storming pawn (0: no pawn).
    Value unblockedStorm[4][RankNb];
    // A storming pawn that runs into an own shelter pawn.
    Score blockedStorm[RankNb];
    // Indexed by [no own pawn on the king's file][no enemy pawn on it].
    Score kingOnFile[2][2];
};

constexpr ShelterTerms Shelter = {
    .strength = {{-5, 82, 92, 54, 36, 22, 28, 0},
                 {-44, 63, 33, -50, -30, -12, -62, 0},
                 {-11, 77, 22, -6, 31, 8, -45, 0},
                 {-39, -12, -29, -50, -43, -68, -164, 0}},
    .unblockedStorm = {{87, -288, -168, 96, 47, 44, 46, 0},
                       {42, -25, 120, 45, 34, -9, 24, 0},
                       {-8, 51, 167, 35, -4, -16, -12, 0},
                       {-17, -13, 100, 4, 9, -16, -31, 0}},
    .blockedStorm = {S(0, 0), S(0, 0), S(75, 78), S(-8, 16), S(-6, 10), S(-6, 6), S(0, 2), S(0, 0)},
    .kingOnFile = {{S(-21, 10), S(-7, 1)}, {S(0, -3), S(9, -4)}},
};

template <Color Us> Bitboard pawnDoubleAttacks(Bitboard pawns) {
    return Us == White ? shift<NorthWest>(pawns) & shift<NorthEast>(pawns)
                       : shift<SouthWest>(pawns) & shift<SouthEast>(pawns);
}

// The pawn of the set nearest to Us's first rank.
template <Color Us> Square rearmost(Bitboard b) { return Us == White ? lsb(b) : msb(b); }

template <Color Us> Score evaluatePawns(const Position& pos, PawnEntry* e) {
    constexpr Color Them = ~Us;
    constexpr Direction Up = pawnPush(Us);
    constexpr Direction Down = pawnPush(Them);

    const Bitboard ourPawns = pos.pieces(Us, Pawn);
    const Bitboard theirPawns = pos.pieces(Them, Pawn);
    const Bitboard doubleAttackThem = pawnDoubleAttacks<Them>(theirPawns);

    e->passedPawns[Us] = 0;
    for (uint8_t& k : e->kingSquares[Us]) k = uint8_t(SquareNone);
    e->pawnAttacks[Us] = e->pawnAttacksSpan[Us] = pawnAttacksBB(Us, ourPawns);
    e->blockedCount += popcount(shift<Up>(ourPawns) & (theirPawns | doubleAttackThem));

    // Whether any pawn already touches the enemy pawn chain.
    const bool contact =
        (shift<Up>(ourPawns) & (theirPawns | pawnAttacksBB(Them, theirPawns))) != 0;

    Score score = ScoreZero;
    Bitboard b = ourPawns;
    while (b) {
        const Square s = popLsb(b);
        const Rank r = relativeRank(Us, s);

        const Bitboard opposed = theirPawns & forwardFileBB(Us, s);
        const Bitboard blocked = theirPawns & squareBB(s + Up);
        const Bitboard stoppers = theirPawns & passedPawnSpan(Us, s);
        const Bitboard lever = theirPawns & pawnAttacksBB(Us, s);
        const Bitboard leverPush = theirPawns & pawnAttacksBB(Us, s + Up);
        const Bitboard doubled = ourPawns & squareBB(s + Down);
        const Bitboard neighbours = ourPawns & adjacentFilesBB(s);
        const Bitboard phalanx = neighbours & rankBB(s);
        const Bitboard support = neighbours & rankBB(s + Down);

        if (doubled && !contact) score -= DoubledWithoutContact;

        // No neighbour can come to its help, and it cannot advance safely.
        const bool backward = !(neighbours & forwardRanksBB(Them, s + Up)) && (leverPush | blocked);

        if (!backward && !blocked) e->pawnAttacksSpan[Us] |= pawnAttackSpan(Us, s);

        const bool passed = (stoppers == lever ||
                             (stoppers == leverPush && popcount(phalanx) >= popcount(leverPush)) ||
                             (stoppers == blocked && r >= Rank5 &&
                              (shift<Up>(support) & ~(theirPawns | doubleAttackThem)))) &&
                            !(forwardFileBB(Us, s) & ourPawns);
        if (passed) e->passedPawns[Us] |= s;

        if (support | phalanx) {
            const int v =
                ConnectedSeed[r] * (2 + bool(phalanx) - bool(opposed)) + 22 * popcount(support);
            score += makeScore(v, v * (r - 2) / 4);
        } else if (!neighbours) {
            if (opposed && (ourPawns & forwardFileBB(Them, s)) &&
                !(theirPawns & adjacentFilesBB(s)))
                score -= IsolatedDoubled;
            else
                score -= opposed ? IsolatedOpposed : IsolatedUnopposed;
        } else if (backward)
            score -= (opposed || edgeDistance(fileOf(s)) == 0) ? Backward : BackwardUnopposed;

        if (!support)
            score -= (doubled ? DoubledUnsupported : ScoreZero) +
                     (moreThanOne(lever) ? WeakLever : ScoreZero);

        if (blocked && r >= Rank5) score += BlockedPawn[r - Rank5];
    }
    return score;
}

template <Color Us> Score shelterAt(const Position& pos, const PawnEntry* e, Square ksq) {
    constexpr Color Them = ~Us;

    // Only pawns on the king's rank or in front of it shelter or storm it.
    const Bitboard b = pos.pieces(Pawn) & ~forwardRanksBB(Them, ksq);
    const Bitboard ourShelter = b & pos.pieces(Us) & ~e->pawnAttacks[Them];
    const Bitboard theirStorm = b & pos.pieces(Them);

    Score bonus = makeScore(5, 5);
    const File center = std::clamp(fileOf(ksq), FileB, FileG);
    for (File f = File(center - 1); f <= File(center + 1); ++f) {
        const Bitboard ours = ourShelter & fileBB(f);
        const Bitboard theirs = theirStorm & fileBB(f);
        const int ourRank = ours ? relativeRank(Us, rearmost<Us>(ours)) : 0;
        const int theirRank = theirs ? relativeRank(Us, rearmost<Us>(theirs)) : 0;
        const int d = edgeDistance(f);

        bonus += makeScore(Shelter.strength[d][ourRank], 0);
        if (ourRank && ourRank == theirRank - 1)
            bonus -= Shelter.blockedStorm[theirRank];
        else
            bonus -= makeScore(Shelter.unblockedStorm[d][theirRank], 0);
    }

    const Bitboard kingFile = fileBB(fileOf(ksq));
    const bool noOwnPawn = !(pos.pieces(Us, Pawn) & kingFile);
    const bool noEnemyPawn = !(pos.pieces(Them, Pawn) & kingFile);
    bonus -= Shelter.kingOnFile[noOwnPawn][noEnemyPawn];
    return bonus;
}

} // namespace

namespace Eval {

PawnEntry* fillPawnEntry(const Position& pos, PawnEntry* e) {
    e->key = pos.pawnKey();
    e->blockedCount = 0;
    e->scores[White] = evaluatePawns<White>(pos, e);
    e->scores[Black] = evaluatePawns<Black>(pos, e);
    return e;
}

template <Color Us> Score computeKingSafety(PawnEntry* e, const Position& pos) {
    const Square ksq = pos.square<King>(Us);
    // The newest placement takes the first slot, the one before it the second.
    e->kingSquares[Us][1] = e->kingSquares[Us][0];
    e->castlingRights[Us][1] = e->castlingRights[Us][0];
    e->kingSafety[Us][1] = e->kingSafety[Us][0];
    e->kingSquares[Us][0] = uint8_t(ksq);
    e->castlingRights[Us][0] = uint8_t(pos.castlingRights(Us));

    // The king may still castle into a better shelter.
    Score shelter = shelterAt<Us>(pos, e, ksq);
    if (pos.canCastle(Us & KingSide)) {
        const Score s2 = shelterAt<Us>(pos, e, relativeSquare(Us, SqG1));
        if (mgValue(shelter) < mgValue(s2)) shelter = s2;
    }
    if (pos.canCastle(Us & QueenSide)) {
        const Score s2 = shelterAt<Us>(pos, e, relativeSquare(Us, SqC1));
        if (mgValue(shelter) < mgValue(s2)) shelter = s2;
    }

    // In the endgame the king belongs near its own pawns.
    const Bitboard pawns = pos.pieces(Us, Pawn);
    int minPawnDist = 6;
    if (pawns & attacksBB<King>(ksq))
        minPawnDist = 1;
    else
        for (Bitboard b = pawns; b && minPawnDist > 1;)
            minPawnDist = std::min(minPawnDist, distance(ksq, popLsb(b)));

    e->kingSafety[Us][0] = shelter - makeScore(0, 16 * minPawnDist);
    return e->kingSafety[Us][0];
}

template Score computeKingSafety<White>(PawnEntry* e, const Position& pos);
template Score computeKingSafety<Black>(PawnEntry* e, const Position& pos);

} // namespace Eval
