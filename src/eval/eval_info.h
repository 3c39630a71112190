#pragma once

// The working record of one classical evaluation: the attack maps, mobility areas, king rings
// and king-attack counters that the term functions fill and read. It lives on the caller's
// stack for one call.

#include <algorithm>

#include "board/bitboard.h"
#include "board/position.h"
#include "eval/material.h"
#include "eval/pawns.h"
#include "eval/thread_context.h"
#include "eval/zones.h"

struct EvalInfo {
    explicit EvalInfo(const Position& p) : pos(p) {}

    const Position& pos;
    MaterialEntry* material = nullptr;
    PawnEntry* pawns = nullptr;
    Bitboard mobilityArea[ColorNb];
    Score mobility[ColorNb] = {ScoreZero, ScoreZero};
    // [colour][AllPieces]: every square the colour attacks; [colour][type]: by that type.
    Bitboard attackedBy[ColorNb][PieceTypeNb];
    Bitboard attackedBy2[ColorNb];
    Bitboard kingRing[ColorNb];
    // Index c describes colour c as the attacker of the other king.
    int kingAttackersCount[ColorNb];
    int kingAttackersWeight[ColorNb];
    int kingAttacksCount[ColorNb];
};

namespace Eval {

// The attack maps of pawns and king, the mobility area and the king ring of colour Us.
template <Color Us> [[gnu::always_inline]] inline void initEvalInfo(EvalInfo& info) {
    constexpr Color Them = ~Us;
    constexpr Direction Down = pawnPush(Them);
    const Position& pos = info.pos;

    const Bitboard ourPawns = pos.pieces(Us, Pawn);
    const Bitboard doubleByPawn = Us == White
                                      ? shift<NorthWest>(ourPawns) & shift<NorthEast>(ourPawns)
                                      : shift<SouthWest>(ourPawns) & shift<SouthEast>(ourPawns);
    constexpr Bitboard LowRanks = Us == White ? Rank2BB | Rank3BB : Rank7BB | Rank6BB;
    const Bitboard lowOrBlocked = ourPawns & (shift<Down>(pos.pieces()) | LowRanks);

    info.mobilityArea[Us] = ~(lowOrBlocked | pos.pieces(Us, King, Queen) | pos.blockersForKing(Us) |
                              info.pawns->pawnAttacks[Them]);

    const Square ksq = pos.square<King>(Us);
    info.attackedBy[Us][King] = attacksBB<King>(ksq);
    info.attackedBy[Us][Pawn] = info.pawns->pawnAttacks[Us];
    info.attackedBy[Us][AllPieces] = info.attackedBy[Us][King] | info.attackedBy[Us][Pawn];
    info.attackedBy2[Us] = doubleByPawn | (info.attackedBy[Us][King] & info.attackedBy[Us][Pawn]);
    for (PieceType pt = Knight; pt <= Queen; ++pt) info.attackedBy[Us][pt] = 0;

    const Square center =
        makeSquare(std::clamp(fileOf(ksq), FileB, FileG), std::clamp(rankOf(ksq), Rank2, Rank7));
    info.kingRing[Us] = (squareBB(center) | attacksBB<King>(center)) & ~doubleByPawn;

    info.kingAttackersCount[Them] = popcount(info.kingRing[Us] & info.pawns->pawnAttacks[Them]);
    info.kingAttackersWeight[Them] = info.kingAttacksCount[Them] = 0;
}

// The factor (0..255, 64 normal) by which the endgame half is scaled, for the side that the
// endgame half eg favours.
inline int scaleFactor(const EvalInfo& info, Value eg) {
    const Position& pos = info.pos;
    const Color strongSide = eg > 0 ? White : Black;
    const Color weakSide = ~strongSide;
    int sf = info.material->scaleFactor(pos, strongSide);
    if (sf != ScaleFactorNormal) return sf;

    const Bitboard pawns = pos.pieces(Pawn);
    const Bitboard strongPawns = pos.pieces(strongSide, Pawn);
    const int noBothFlanks = !((pawns & QueenSideBB) && (pawns & KingSideBB));

    if (pos.oppositeBishops()) {
        if (pos.nonPawnMaterial(White) == BishopValueMg &&
            pos.nonPawnMaterial(Black) == BishopValueMg)
            sf = 18 + 4 * popcount(info.pawns->passedPawns[strongSide]);
        else
            sf = 22 + 3 * pos.count<AllPieces>(strongSide);
    } else if (pos.nonPawnMaterial(White) == RookValueMg &&
               pos.nonPawnMaterial(Black) == RookValueMg &&
               pos.count<Pawn>(strongSide) - pos.count<Pawn>(weakSide) <= 1 &&
               bool(QueenSideBB & strongPawns) != bool(KingSideBB & strongPawns) &&
               (attacksBB<King>(pos.square<King>(weakSide)) & pos.pieces(weakSide, Pawn)))
        sf = 36;
    else if (pos.count<Queen>(White) + pos.count<Queen>(Black) == 1)
        sf = 37 + 3 * (pos.count<Queen>(White)
                           ? pos.count<Knight>(Black) + pos.count<Bishop>(Black)
                           : pos.count<Knight>(White) + pos.count<Bishop>(White));
    else
        sf = std::min(64, 36 + 7 * pos.count<Pawn>(strongSide)) - 4 * noBothFlanks;

    return sf - 4 * noBothFlanks;
}

} // namespace Eval
