/*
 * Scores one colour's pieces of one type per call, walking them square by square, and records
 * their attacks in the shared EvalInfo as it goes. The king rings, mobility areas, pawn entry, own
 * pawn attacks and the enemy king's attacks must be in place before the first call, because the
 * loop reads them. The score is returned, while mobility and the king-attack counters stay in
 * EvalInfo, where the king-safety term picks them up.
 */
#pragma once

// The piece terms of the classical evaluation: mobility, outposts, bishop and rook placement and
// the attack maps each piece adds. Defined here so that the evaluation driver compiles them into
// one function with its other terms.

#include <algorithm>

#include "eval/eval_info.h"
#include "eval/zones.h"

namespace Eval {

// Mobility bonus by the number of attacked squares inside the mobility area.
constexpr Score KnightMobility[9] = {S(-62, -79), S(-53, -57), S(-12, -31), S(-3, -17), S(3, 7),
                                     S(12, 13),   S(21, 16),   S(28, 21),   S(37, 26)};
constexpr Score BishopMobility[14] = {S(-47, -59), S(-20, -25), S(14, -8), S(29, 12), S(39, 21),
                                      S(53, 40),   S(53, 56),   S(60, 58), S(62, 65), S(69, 72),
                                      S(78, 78),   S(83, 87),   S(91, 88), S(96, 98)};
constexpr Score RookMobility[15] = {S(-60, -82), S(-24, -15), S(0, 17),   S(3, 43),   S(4, 72),
                                    S(14, 100),  S(20, 102),  S(30, 122), S(41, 133), S(41, 139),
                                    S(41, 153),  S(45, 160),  S(57, 165), S(58, 170), S(67, 175)};
// Each mobility table has one entry more than the piece's reach on an empty board (27 squares for
// a queen), so every count is a valid index, even with rays that pass through pieces.
constexpr Score QueenMobility[28] = {
    S(-29, -49), S(-16, -29), S(-8, -8),   S(-8, 17),   S(18, 39),   S(25, 54),   S(23, 59),
    S(37, 73),   S(41, 76),   S(54, 95),   S(65, 95),   S(68, 101),  S(69, 124),  S(70, 128),
    S(70, 132),  S(70, 133),  S(71, 136),  S(72, 140),  S(74, 147),  S(76, 149),  S(90, 153),
    S(104, 169), S(105, 171), S(106, 171), S(112, 178), S(114, 185), S(114, 187), S(119, 221)};

// The king term multiplies the sum of these weights by the number of attackers, so attackers
// reinforce each other: a knight and a rook alone give 2 * (81 + 44) = 250, against 81 for the
// knight by itself.
constexpr int KingAttackWeight[PieceTypeNb] = {0, 0, 81, 52, 44, 10, 0, 0};

constexpr Score Outpost = S(57, 38);
constexpr Score UncontestedOutpost = S(1, 10);
constexpr Score ReachableOutpost = S(31, 22);
constexpr Score BishopOutpost = S(31, 24);
constexpr Score MinorBehindPawn = S(18, 3);
constexpr Score KnightKingProtector = S(8, 9);
constexpr Score BishopKingProtector = S(6, 9);
constexpr Score BishopPawns[4] = {S(3, 8), S(3, 9), S(2, 8), S(3, 8)};
constexpr Score BishopXRayPawns = S(4, 5);
constexpr Score BishopOnLongDiagonal = S(45, 0);
constexpr Score CorneredBishop = S(50, 50);
constexpr Score BishopOnKingRing = S(24, 0);
constexpr Score RookOnSemiOpenFile = S(19, 6);
constexpr Score RookOnOpenFile = S(47, 26);
constexpr Score RookOnBlockedFile = S(10, 5);
constexpr Score TrappedRook = S(55, 13);
constexpr Score RookOnKingRing = S(16, 0);
constexpr Score WeakQueen = S(56, 15);

constexpr Bitboard CenterBB = (FileDBB | FileEBB) & (Rank4BB | Rank5BB);

// The Score of colour Us's pieces of type Pt; also fills the attack maps, king-attack counters
// and mobility of Us, which the later terms read.
template <Color Us, PieceType Pt>
[[gnu::always_inline]] inline Score evaluatePieces(EvalInfo& info) {
    constexpr Color Them = ~Us;
    constexpr Direction Up = pawnPush(Us);
    constexpr Direction Down = pawnPush(Them);
    // Relative ranks four to six for either colour.
    constexpr Bitboard OutpostRanks =
        Us == White ? Rank4BB | Rank5BB | Rank6BB : Rank5BB | Rank4BB | Rank3BB;
    const Position& pos = info.pos;
    const Square ksq = pos.square<King>(Us);

    Score score = ScoreZero;
    for (Bitboard pieces = pos.pieces(Us, Pt); pieces;) {
        const Square s = popLsb(pieces);

        // Bishops see through queens, rooks through queens and their own rooks.
        Bitboard b =
            Pt == Bishop ? attacksBB<Bishop>(s, pos.pieces() ^ pos.pieces(Queen))
            : Pt == Rook
                ? attacksBB<Rook>(s, pos.pieces() ^ pos.pieces(Queen) ^ pos.pieces(Us, Rook))
                : attacksBB<Pt>(s, pos.pieces());

        // A pinned piece keeps only the squares on the line through its king. A pinned knight has
        // none, so it adds no attacks and gets the lowest mobility entry.
        if (pos.blockersForKing(Us) & s) b &= lineBB(ksq, s);

        // This must come before the update of AllPieces; in the reverse order every square of b
        // would count as attacked twice.
        info.attackedBy2[Us] |= info.attackedBy[Us][AllPieces] & b;
        info.attackedBy[Us][AllPieces] |= b;
        info.attackedBy[Us][Pt] |= b;

        // Only a piece that really reaches the ring counts as an attacker. The branches below give
        // a small bonus instead to a rook whose file merely touches the ring, whatever stands
        // between, and to a bishop held back by pieces other than pawns.
        if (b & info.kingRing[Them]) {
            info.kingAttackersCount[Us]++;
            info.kingAttackersWeight[Us] += KingAttackWeight[Pt];
            info.kingAttacksCount[Us] += popcount(b & info.attackedBy[Them][King]);
        } else if (Pt == Rook && (fileBB(fileOf(s)) & info.kingRing[Them]))
            score += RookOnKingRing;
        else if (Pt == Bishop && (attacksBB<Bishop>(s, pos.pieces(Pawn)) & info.kingRing[Them]))
            score += BishopOnKingRing;

        // Mobility goes to info.mobility and not to score, because the king danger also uses the
        // difference between the two sides.
        const int mob = popcount(b & info.mobilityArea[Us]);
        info.mobility[Us] += Pt == Knight   ? KnightMobility[mob]
                             : Pt == Bishop ? BishopMobility[mob]
                             : Pt == Rook   ? RookMobility[mob]
                                            : QueenMobility[mob];

        if constexpr (Pt == Knight || Pt == Bishop) {
            // Squares no enemy pawn can ever attack, held by a pawn or behind a pawn.
            const Bitboard outposts = OutpostRanks & ~info.pawns->pawnAttacksSpan[Them] &
                                      (info.attackedBy[Us][Pawn] | shift<Down>(pos.pieces(Pawn)));

            if constexpr (Pt == Knight) {
                if ((outposts & s) && (squareBB(s) & ~CenterFilesBB)) {
                    const Bitboard half = (QueenSideBB & s) ? QueenSideBB : KingSideBB;
                    // The knight attacks no enemy piece other than pawns, and at most one such
                    // piece, the king included, stands on its half of the board. The bonus then
                    // depends on the pawns of both colours there: three give S(3, 30) in place of
                    // S(57, 38).
                    const bool uncontested =
                        !(b & pos.pieces(Them) & ~pos.pieces(Pawn)) &&
                        !moreThanOne(pos.pieces(Them) & ~pos.pieces(Pawn) & half);
                    score += uncontested ? UncontestedOutpost * popcount(pos.pieces(Pawn) & half)
                                         : Outpost;
                } else if (outposts & s)
                    score += Outpost;
                else if (b & outposts & ~pos.pieces(Us))
                    score += ReachableOutpost;
            } else if (outposts & s)
                score += BishopOutpost;

            // The pawn directly in front may be of either colour.
            if (shift<Down>(pos.pieces(Pawn)) & s) score += MinorBehindPawn;

            score -= (Pt == Knight ? KnightKingProtector : BishopKingProtector) * distance(s, ksq);

            if constexpr (Pt == Bishop) {
                const Bitboard blockedCenter =
                    pos.pieces(Us, Pawn) & CenterFilesBB & shift<Down>(pos.pieces());
                const Bitboard sameColor = (DarkSquares & s) ? DarkSquares : ~DarkSquares;
                // The last factor is zero when no centre pawn is blocked and a pawn defends the
                // bishop. On the c-file, with three own pawns on its colour, one blocked centre
                // pawn and no pawn defence, the penalty is S(2, 8) * 3 * 2 = S(12, 48).
                score -= BishopPawns[edgeDistance(fileOf(s))] *
                         popcount(pos.pieces(Us, Pawn) & sameColor) *
                         (popcount(blockedCenter) + !(info.attackedBy[Us][Pawn] & s));

                // Uses the empty-board diagonals, so enemy pawns hidden behind other pieces count
                // as well.
                score -= BishopXRayPawns * popcount(attacksBB<Bishop>(s) & pos.pieces(Them, Pawn));

                // Only pawns stop the ray here. A bishop on b2 sees d4 and e5 and earns the bonus,
                // but a pawn on d4 hides e5 and leaves one centre square, which is not enough.
                if (moreThanOne(attacksBB<Bishop>(s, pos.pieces(Pawn)) & CenterBB))
                    score += BishopOnLongDiagonal;

                // A bishop in its corner walled in by its own pawn.
                if (pos.isChess960() &&
                    (s == relativeSquare(Us, SqA1) || s == relativeSquare(Us, SqH1))) {
                    // The diagonal step out of the corner. For White on a1 it leads to b2: an own
                    // pawn there costs four times the penalty if b3 is occupied, twice if another
                    // own pawn stands on c3, and once otherwise.
                    const Direction d = Direction(Up + (fileOf(s) == FileA ? East : West));
                    if (pos.pieceOn(s + d) == makePiece(Us, Pawn))
                        score -=
                            CorneredBishop * (!pos.empty(s + d + Up)                          ? 4
                                              : pos.pieceOn(s + d + d) == makePiece(Us, Pawn) ? 2
                                                                                              : 1);
                }
            }
        }

        if constexpr (Pt == Rook) {
            const Bitboard file = fileBB(fileOf(s));
            if (!(pos.pieces(Us, Pawn) & file))
                score += (pos.pieces(Them, Pawn) & file) ? RookOnSemiOpenFile : RookOnOpenFile;
            else {
                if (pos.pieces(Us, Pawn) & file & shift<Down>(pos.pieces()))
                    score -= RookOnBlockedFile;

                // A rook hemmed in by its own king, worse when the king cannot castle.
                const File kf = fileOf(ksq);
                // True when the rook stands on the king's outer side: with the king on f1, a rook
                // on h1 qualifies and one on a1 does not. Losing all castling rights doubles the
                // penalty to S(110, 26).
                if (mob <= 3 && (kf < FileE) == (fileOf(s) < kf))
                    score -= TrappedRook * (1 + !pos.canCastle(Us & AnyCastling));
            }
        }

        if constexpr (Pt == Queen) {
            // Required by the call but not read. Only whether there are blockers matters, so
            // several of them still cost a single WeakQueen.
            Bitboard pinners;
            if (pos.sliderBlockers(pos.pieces(Them, Rook, Bishop), s, pinners)) score -= WeakQueen;
        }
    }
    return score;
}

} // namespace Eval
