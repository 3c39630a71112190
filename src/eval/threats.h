/*
 * Turns attack maps, pawn data and king positions into four terms of the evaluation. The threat,
 * passed-pawn and space functions are compiled per colour and return a bonus from the side of Us,
 * not signed for White or Black. They only read EvalInfo, so its attack maps for both colours,
 * mobility areas and pawn entry must be filled first. The winnability function instead takes a
 * score that is already summed and moves its two halves towards or away from zero.
 */
#pragma once

// The threats, passed-pawn, space and winnability terms of the classical evaluation. Defined
// here so that the evaluation driver compiles them inline.

#include <algorithm>

#include "eval/eval_info.h"
#include "eval/zones.h"

namespace Eval {

// Indexed by the type of the attacked piece, not of the attacker.
constexpr Score ThreatByMinor[PieceTypeNb] = {S(0, 0),    S(5, 32),   S(55, 41), S(77, 56),
                                              S(89, 119), S(79, 162), S(0, 0),   S(0, 0)};
constexpr Score ThreatByRook[PieceTypeNb] = {S(0, 0),  S(3, 44),  S(37, 68), S(42, 60),
                                             S(0, 39), S(58, 43), S(0, 0),   S(0, 0)};
constexpr Score ThreatByKing = S(24, 89);
constexpr Score Hanging = S(69, 36);
constexpr Score WeakQueenProtection = S(14, 0);
constexpr Score RestrictedPiece = S(7, 7);
constexpr Score ThreatBySafePawn = S(173, 94);
constexpr Score ThreatByPawnPush = S(48, 39);
constexpr Score KnightOnQueen = S(16, 11);
constexpr Score SliderOnQueen = S(60, 18);

// Indexed by relative rank; the first and last are zero because no pawn stands there.
constexpr Score PassedRank[RankNb] = {S(0, 0),   S(7, 27),    S(16, 32),   S(17, 40),
                                      S(64, 71), S(170, 174), S(278, 262), S(0, 0)};
// Taken off per file step from the edge, so a d-pawn loses S(33, 24) and an a-pawn nothing.
constexpr Score PassedFile = S(11, 8);

// The bonus of colour Us for its attacks on enemy pieces.
template <Color Us> [[gnu::always_inline]] inline Score evaluateThreats(const EvalInfo& info) {
    constexpr Color Them = ~Us;
    constexpr Direction Up = pawnPush(Us);
    constexpr Bitboard Rank3 = Us == White ? Rank3BB : Rank6BB;
    const Position& pos = info.pos;

    Score score = ScoreZero;

    const Bitboard nonPawnEnemies = pos.pieces(Them) & ~pos.pieces(Pawn);
    // One pawn guard is enough; two guards of any kind are too, unless we also attack the square
    // twice.
    const Bitboard stronglyProtected =
        info.attackedBy[Them][Pawn] | (info.attackedBy2[Them] & ~info.attackedBy2[Us]);
    const Bitboard defended = nonPawnEnemies & stronglyProtected;
    // Unlike defended, this includes pawns and already requires one of our attacks.
    const Bitboard weak = pos.pieces(Them) & ~stronglyProtected & info.attackedBy[Us][AllPieces];

    if (defended | weak) {
        Bitboard b =
            (defended | weak) & (info.attackedBy[Us][Knight] | info.attackedBy[Us][Bishop]);
        while (b) score += ThreatByMinor[typeOf(pos.pieceOn(popLsb(b)))];

        b = weak & info.attackedBy[Us][Rook];
        while (b) score += ThreatByRook[typeOf(pos.pieceOn(popLsb(b)))];

        if (weak & info.attackedBy[Us][King]) score += ThreatByKing;

        // A weak piece hangs if nothing guards it, or if it is no pawn and we attack it twice: a
        // knight guarded only by a rook and attacked by two of ours earns S(69, 36).
        b = ~info.attackedBy[Them][AllPieces] | (nonPawnEnemies & info.attackedBy2[Us]);
        score += Hanging * popcount(weak & b);

        score += WeakQueenProtection * popcount(weak & info.attackedBy[Them][Queen]);
    }

    // Enemy moves restricted by our attacks.
    score += RestrictedPiece * popcount(info.attackedBy[Them][AllPieces] & ~stronglyProtected &
                                        info.attackedBy[Us][AllPieces]);

    // Squares that both sides attack still count as safe here.
    const Bitboard safe = ~info.attackedBy[Them][AllPieces] | info.attackedBy[Us][AllPieces];
    score += ThreatBySafePawn *
             popcount(pawnAttacksBB(Us, pos.pieces(Us, Pawn) & safe) & nonPawnEnemies);

    Bitboard pushes = shift<Up>(pos.pieces(Us, Pawn)) & ~pos.pieces();
    pushes |= shift<Up>(pushes & Rank3) & ~pos.pieces();
    // Filtered only after the double step, since e2-e4 stays possible when e3 is attacked.
    pushes &= ~info.attackedBy[Them][Pawn] & safe;
    score += ThreatByPawnPush * popcount(pawnAttacksBB(Us, pushes) & nonPawnEnemies);

    // Safe squares from which our pieces could attack the lone enemy queen next move.
    if (pos.count<Queen>(Them) == 1) {
        const Square q = pos.square<Queen>(Them);
        const Bitboard safeQ = info.mobilityArea[Us] & ~stronglyProtected & ~pos.pieces(Us, Pawn);
        // The queen threats count double when we have no queen ourselves.
        const int m = pos.count<Queen>(Us) ? 1 : 2;

        score += KnightOnQueen * m *
                 popcount(attacksBB<Knight>(q) & info.attackedBy[Us][Knight] & safeQ);

        const Bitboard b = (attacksBB<Bishop>(q, pos.pieces()) & info.attackedBy[Us][Bishop]) |
                           (attacksBB<Rook>(q, pos.pieces()) & info.attackedBy[Us][Rook]);
        // Needs a second attacker of ours, which can back the slider once it has moved there.
        score += SliderOnQueen * m * popcount(b & safeQ & info.attackedBy2[Us]);
    }
    return score;
}

// The bonus of colour Us for its passed pawns.
template <Color Us> [[gnu::always_inline]] inline Score evaluatePassed(const EvalInfo& info) {
    constexpr Color Them = ~Us;
    constexpr Direction Up = pawnPush(Us);
    constexpr Direction Down = pawnPush(Them);
    const Position& pos = info.pos;

    Bitboard b = info.pawns->passedPawns[Us];
    const Bitboard blockedPassers = b & shift<Down>(pos.pieces(Them, Pawn));
    if (blockedPassers) {
        // A blocked candidate still counts when a neighbour can lever the blocker away.
        const Bitboard escorts = shift<Up>(pos.pieces(Us, Pawn)) & ~pos.pieces(Them) &
                                 (~info.attackedBy2[Them] | info.attackedBy[Us][AllPieces]);
        // An escort square must lie beside the blocked pawn. With White pawns on c4 and d5 and a
        // black pawn on d6, a usable c5 shifted east gives d5, so the d-pawn stays in.
        b &= ~blockedPassers | shift<West>(escorts) | shift<East>(escorts);
    }

    const Square ourKing = pos.square<King>(Us), theirKing = pos.square<King>(Them);
    Score score = ScoreZero;
    while (b) {
        const Square s = popLsb(b);
        const int r = relativeRank(Us, s);
        Score bonus = PassedRank[r];

        if (r > Rank3) {
            // Gives 2, 7, 12 and 17 on relative ranks 4 to 7; below those it would turn negative,
            // hence the test above.
            const int w = 5 * r - 13;
            const Square blockSq = s + Up;

            // Kings near the square in front of the pawn decide many pawn races.
            int eg = (std::min(distance(theirKing, blockSq), 5) * 19 / 4 -
                      2 * std::min(distance(ourKing, blockSq), 5)) *
                     w;
            // From the seventh rank the square beyond blockSq is off the board. Example on the
            // fifth, w = 7: their king 5 away and ours 1 give (23 - 2) * 7 = 147, and our king 2
            // from the next square takes off 14, leaving 133.
            if (r != Rank7) eg -= std::min(distance(ourKing, blockSq + Up), 5) * w;
            bonus += makeScore(0, eg);

            if (pos.empty(blockSq)) {
                const Bitboard squaresToQueen = forwardFileBB(Us, s);
                Bitboard unsafe = passedPawnSpan(Us, s);
                const Bitboard behind = forwardFileBB(Them, s) & pos.pieces(Rook, Queen);

                // With an enemy rook or queen behind the pawn the whole span stays unsafe;
                // otherwise only squares the enemy attacks or occupies do.
                if (!(pos.pieces(Them) & behind))
                    unsafe &= info.attackedBy[Them][AllPieces] | pos.pieces(Them);

                // The cases run from best to worst and the first match wins: nothing unsafe, all
                // unsafe squares covered by our pawns, a clear path to promotion, only the next
                // square clear.
                int k = !unsafe                                  ? 36
                        : !(unsafe & ~info.attackedBy[Us][Pawn]) ? 30
                        : !(unsafe & squaresToQueen)             ? 17
                        : !(unsafe & blockSq)                    ? 7
                                                                 : 0;

                if ((pos.pieces(Us) & behind) || (info.attackedBy[Us][AllPieces] & blockSq)) k += 5;

                // On the sixth rank, w = 12, a clear path with support gives k = 17 + 5 and adds
                // 264 to both halves.
                bonus += makeScore(k * w, k * w);
            }
        }

        score += bonus - PassedFile * edgeDistance(fileOf(s));
    }
    return score;
}

// The bonus of colour Us for the safe squares behind its pawns in the centre.
template <Color Us> [[gnu::always_inline]] inline Score evaluateSpace(const EvalInfo& info) {
    constexpr Color Them = ~Us;
    constexpr Direction Down = pawnPush(Them);
    constexpr Bitboard SpaceMask = Us == White ? CenterFilesBB & (Rank2BB | Rank3BB | Rank4BB)
                                               : CenterFilesBB & (Rank7BB | Rank6BB | Rank5BB);
    const Position& pos = info.pos;

    if (pos.nonPawnMaterial(White) + pos.nonPawnMaterial(Black) <= 11550) return ScoreZero;

    const Bitboard safe = SpaceMask & ~pos.pieces(Us, Pawn) & ~info.attackedBy[Them][Pawn];

    // Squares behind our pawns, up to three ranks back.
    Bitboard behind = pos.pieces(Us, Pawn);
    behind |= shift<Down>(behind);
    // Shifting the pawns and the squares one back by two more fills the rest: e4 and e3 bring in
    // e2 and e1.
    behind |= shift<Down>(shift<Down>(behind));

    // A safe square behind a pawn counts twice if no enemy piece attacks it.
    const int bonus = popcount(safe) + popcount(behind & safe & ~info.attackedBy[Them][AllPieces]);
    const int weight = pos.count<AllPieces>(Us) - 3 + std::min(info.pawns->blockedCount, 9);
    // With 12 safe squares, none counted twice, 16 pieces and no blocked pawns the weight is 13,
    // giving 12 * 169 / 16 = 126, for the middlegame only.
    return makeScore(bonus * weight * weight / 16, 0);
}

// The winnability correction of the current score; u receives the middlegame correction.
[[gnu::always_inline]] inline Score evaluateWinnable(const EvalInfo& info, Score score, int& u) {
    const Position& pos = info.pos;
    const Square wk = pos.square<King>(White), bk = pos.square<King>(Black);

    // File distance plus White's rank lead: kings on e1 and e8 give 0 - 7 = -7.
    const int outflanking = std::abs(fileOf(wk) - fileOf(bk)) + (int(rankOf(wk)) - int(rankOf(bk)));
    const bool bothFlanks = (pos.pieces(Pawn) & QueenSideBB) && (pos.pieces(Pawn) & KingSideBB);
    const bool almostUnwinnable = outflanking < 0 && !bothFlanks;
    const bool infiltration = rankOf(wk) > Rank4 || rankOf(bk) < Rank5;

    // The starting position gives 12 * 16 - 63 + 21 - 110 = 40.
    const int complexity = 9 * info.pawns->passedCount() + 12 * pos.count<Pawn>() +
                           9 * outflanking + 21 * bothFlanks + 24 * infiltration +
                           51 * !pos.nonPawnMaterial() - 43 * almostUnwinnable - 110;

    const Value mg = mgValue(score), eg = egValue(score);
    const auto sign = [](int x) { return (x > 0) - (x < 0); };
    // Can only shrink the middlegame half, and at most to zero: a sum of -70 turns 60 into 40 and
    // 10 into 0.
    u = sign(mg) * std::clamp(complexity + 50, -std::abs(mg), 0);
    // May also enlarge the endgame half, but the lower bound keeps its sign from flipping: -30
    // with a sum of -80 becomes 0.
    const int v = sign(eg) * std::max(complexity, -std::abs(eg));
    return makeScore(mg + u, eg + v);
}

} // namespace Eval
