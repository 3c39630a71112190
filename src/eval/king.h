#pragma once

// The king-safety term of the classical evaluation: safe checks, attacks on the king ring and
// flank, and the pawn shelter. Defined here so that the evaluation driver compiles it inline.

#include "eval/eval_info.h"
#include "eval/zones.h"

namespace Eval {

// King danger added for safe checks of each piece type: one check, more than one.
constexpr int SafeCheck[PieceTypeNb][2] = {{},           {},          {803, 1292}, {639, 974},
                                           {1087, 1878}, {759, 1132}, {},          {}};

constexpr Score PawnlessFlank = S(17, 95);
constexpr Score FlankAttacks = S(8, 0);

constexpr Bitboard KingFlank[FileNb] = {
    QueenSideBB ^ FileDBB, QueenSideBB, QueenSideBB, CenterFilesBB,
    CenterFilesBB,         KingSideBB,  KingSideBB,  KingSideBB ^ FileEBB};

template <PieceType Pt> int safeCheckWeight(Bitboard checks) {
    return SafeCheck[Pt][moreThanOne(checks)];
}

// The king safety of colour Us, from the attack maps of both colours.
template <Color Us> [[gnu::always_inline]] inline Score evaluateKing(const EvalInfo& info) {
    constexpr Color Them = ~Us;
    constexpr Bitboard Camp = Us == White ? AllSquares ^ Rank6BB ^ Rank7BB ^ Rank8BB
                                          : AllSquares ^ Rank1BB ^ Rank2BB ^ Rank3BB;
    const Position& pos = info.pos;
    const Square ksq = pos.square<King>(Us);

    Score score = kingSafetyFor<Us>(info.pawns, pos);

    // Squares attacked by the enemy and defended at most once, by the king or queen only.
    const Bitboard weak =
        info.attackedBy[Them][AllPieces] & ~info.attackedBy2[Us] &
        (~info.attackedBy[Us][AllPieces] | info.attackedBy[Us][King] | info.attackedBy[Us][Queen]);

    // Squares from which the enemy can check without losing the checking piece.
    const Bitboard safe =
        ~pos.pieces(Them) & (~info.attackedBy[Us][AllPieces] | (weak & info.attackedBy2[Them]));

    const Bitboard occupied = pos.pieces() ^ pos.pieces(Us, Queen);
    const Bitboard rookLines = attacksBB<Rook>(ksq, occupied);
    const Bitboard bishopLines = attacksBB<Bishop>(ksq, occupied);
    const Bitboard knightJumps = attacksBB<Knight>(ksq);

    int kingDanger = 0;
    Bitboard unsafeChecks = 0;

    const Bitboard rookChecks = rookLines & info.attackedBy[Them][Rook] & safe;
    if (rookChecks)
        kingDanger += safeCheckWeight<Rook>(rookChecks);
    else
        unsafeChecks |= rookLines & info.attackedBy[Them][Rook];

    const Bitboard queenChecks = (rookLines | bishopLines) & info.attackedBy[Them][Queen] & safe &
                                 ~info.attackedBy[Us][Queen] & ~rookChecks;
    if (queenChecks) kingDanger += safeCheckWeight<Queen>(queenChecks);

    const Bitboard bishopChecks = bishopLines & info.attackedBy[Them][Bishop] & safe & ~queenChecks;
    if (bishopChecks)
        kingDanger += safeCheckWeight<Bishop>(bishopChecks);
    else
        unsafeChecks |= bishopLines & info.attackedBy[Them][Bishop];

    const Bitboard knightChecks = knightJumps & info.attackedBy[Them][Knight];
    if (knightChecks & safe)
        kingDanger += safeCheckWeight<Knight>(knightChecks & safe);
    else
        unsafeChecks |= knightChecks;

    // Enemy pressure on the king's flank inside the own camp, and its defence.
    const Bitboard flank = KingFlank[fileOf(ksq)];
    const Bitboard b1 = info.attackedBy[Them][AllPieces] & flank & Camp;
    const Bitboard b2 = b1 & info.attackedBy2[Them];
    const int kingFlankAttack = popcount(b1) + popcount(b2);
    const int kingFlankDefense = popcount(info.attackedBy[Us][AllPieces] & flank & Camp);

    kingDanger += info.kingAttackersCount[Them] * info.kingAttackersWeight[Them] +
                  183 * popcount(info.kingRing[Us] & weak) + 148 * popcount(unsafeChecks) +
                  98 * popcount(pos.blockersForKing(Us)) + 69 * info.kingAttacksCount[Them] +
                  3 * kingFlankAttack * kingFlankAttack / 8 +
                  mgValue(info.mobility[Them] - info.mobility[Us]) - 873 * !pos.count<Queen>(Them) -
                  100 * bool(info.attackedBy[Us][Knight] & info.attackedBy[Us][King]) -
                  6 * mgValue(score) / 8 - 4 * kingFlankDefense + 37;

    if (kingDanger > 100) score -= makeScore(kingDanger * kingDanger / 4096, kingDanger / 16);

    if (!(pos.pieces(Pawn) & flank)) score -= PawnlessFlank;

    score -= FlankAttacks * kingFlankAttack;
    return score;
}

} // namespace Eval
