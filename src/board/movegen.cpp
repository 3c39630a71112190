/*
 * Turns sets of destination squares into lists of moves, and counts the legal moves from the same
 * kind of sets without building a list. generate() tests the side to move once and passes it on as
 * a template argument, so pawn directions and ranks become compile-time constants. Each generator
 * appends at the write pointer and returns the new end, where the next call continues, so the
 * order of the calls is the order of the list. The legal list starts from evasions or non-evasions
 * and drops what pos.legal() refuses, while countLegal() works out pins and check targets itself.
 */
#include "board/movegen.h"

#include "board/position.h"

namespace {

// Pawn geometry from the point of view of colour Us: "right" captures go north-east for
// White and south-west for Black.
template <Color Us> struct PawnGeometry {
    // One push reaches this rank only from the start rank, so a pawn that lands here may go one
    // square further.
    static constexpr Bitboard RelativeRank3BB = Us == White ? Rank3BB : Rank6BB;
    static constexpr Bitboard RelativeRank7BB = Us == White ? Rank7BB : Rank2BB;
    static constexpr Bitboard PromotionRankBB = Us == White ? Rank8BB : Rank1BB;
    static constexpr Direction Up = pawnPush(Us);
    static constexpr Direction UpRight = Us == White ? NorthEast : SouthWest;
    static constexpr Direction UpLeft = Us == White ? NorthWest : SouthEast;
};

// The promotions of one pawn move onto `to`. The knight comes early when it checks, since
// that is the one under-promotion that is often best.
template <GenType Type, Direction D>
ScoredMove* makePromotions(ScoredMove* moveList, Square to, Square enemyKing) {
    // The callers keep only destinations, so the origin is found by stepping back: a white push to
    // e8 came from e7.
    const Square from = to - D;
    const bool knightChecks = attacksBB<Knight>(to) & enemyKing;

    // Captures and Quiets share the promotions without overlap. If the knight checks, Captures
    // gives queen and knight and Quiets gives rook and bishop; otherwise Captures gives the queen
    // and Quiets the other three. The split goes by the new piece, not by what is taken, so a
    // plain push to a queen is listed under Captures.
    if constexpr (Type == Captures) {
        *moveList++ = makeMove(Promotion, from, to, Queen);
        if (knightChecks) *moveList++ = makeMove(Promotion, from, to, Knight);
    } else if constexpr (Type == Quiets) {
        *moveList++ = makeMove(Promotion, from, to, Rook);
        *moveList++ = makeMove(Promotion, from, to, Bishop);
        if (!knightChecks) *moveList++ = makeMove(Promotion, from, to, Knight);
    } else if constexpr (Type == Evasions || Type == NonEvasions) {
        *moveList++ = makeMove(Promotion, from, to, Queen);
        // No second call completes these two kinds, so both branches write all four pieces and
        // differ only in where the knight stands.
        if (knightChecks) {
            *moveList++ = makeMove(Promotion, from, to, Knight);
            *moveList++ = makeMove(Promotion, from, to, Rook);
            *moveList++ = makeMove(Promotion, from, to, Bishop);
        } else {
            *moveList++ = makeMove(Promotion, from, to, Rook);
            *moveList++ = makeMove(Promotion, from, to, Bishop);
            *moveList++ = makeMove(Promotion, from, to, Knight);
        }
    }
    return moveList;
}

// popLsb takes the lowest square first, so one piece's moves come out in ascending order of
// destination. An empty set writes nothing.
inline ScoredMove* spreadMoves(ScoredMove* moveList, Square from, Bitboard targets) {
    while (targets) *moveList++ = makeMove(from, popLsb(targets));
    return moveList;
}

// D must be the exact step the pawns made, because the origin is rebuilt from it. Left and right
// captures therefore need separate calls, even when two pawns take on the same square.
template <Direction D> inline ScoredMove* spreadPawnMoves(ScoredMove* moveList, Bitboard targets) {
    while (targets) {
        const Square to = popLsb(targets);
        *moveList++ = makeMove(to - D, to);
    }
    return moveList;
}

// Pawn moves onto the target set (for evasions: the checker and the squares that block it).
template <Color Us, GenType Type>
ScoredMove* generatePawnMoves(const Position& pos, ScoredMove* moveList, Bitboard target) {
    using G = PawnGeometry<Us>;
    constexpr Color Them = ~Us;
    constexpr Bitboard RelativeRank7BB = G::RelativeRank7BB, RelativeRank3BB = G::RelativeRank3BB;
    constexpr Direction Up = G::Up, UpRight = G::UpRight, UpLeft = G::UpLeft;

    const Square enemyKing = pos.kingSquare(Them);
    const Bitboard emptySquares = ~pos.pieces();
    // Evasions reach this function with a single checker, and taking any other piece would leave
    // the king attacked.
    const Bitboard enemies = Type == Evasions ? pos.checkers() : pos.pieces(Them);
    const Bitboard pushTargets = Type == Evasions ? emptySquares & target : emptySquares;
    // Pawns one step from promotion are kept apart because each of their moves becomes several;
    // the rest cannot reach the last rank and get plain moves.
    const Bitboard pawnsOn7 = pos.pieces(Us, Pawn) & RelativeRank7BB;
    const Bitboard pawnsNotOn7 = pos.pieces(Us, Pawn) & ~RelativeRank7BB;

    if constexpr (Type != Captures) {
        Bitboard b1 = shift<Up>(pawnsNotOn7) & emptySquares;
        // Built before the target is applied to b1, since a double step may block a check that the
        // single step does not. With a white king on a4, a rook on h4 and a pawn on e2, b1 holds
        // e3 and b2 holds e4; the target then drops e3 and keeps e4.
        Bitboard b2 = shift<Up>(b1 & RelativeRank3BB) & emptySquares;

        if constexpr (Type == Evasions) {
            b1 &= target;
            b2 &= target;
        }

        if constexpr (Type == QuietChecks) {
            // Pushes that check, and pushes of pawns that uncover a check by leaving the line.
            const Bitboard discoverers = pos.blockersForKing(Them) & ~fileBB(enemyKing);
            // The first set holds the squares from which our pawn attacks the king, f7 and h7 for
            // White against a king on g8. The second is where the discoverers land, so it keeps
            // just their own pushes.
            b1 &= pawnAttacksBB(Them, enemyKing) | shift<Up>(discoverers);
            // After a double step the pawn is two squares from where it blocked, hence the two
            // shifts.
            b2 &= pawnAttacksBB(Them, enemyKing) | shift<Up>(shift<Up>(discoverers));
        }

        moveList = spreadPawnMoves<Up>(moveList, b1);
        moveList = spreadPawnMoves<Direction(Up + Up)>(moveList, b2);
    }

    // Quiets comes through here as well, because under-promotions belong to it even when they
    // capture.
    if constexpr (Type != QuietChecks) {
        if (pawnsOn7) {
            Bitboard b1 = shift<UpRight>(pawnsOn7) & enemies;
            Bitboard b2 = shift<UpLeft>(pawnsOn7) & enemies;
            Bitboard b3 = shift<Up>(pawnsOn7) & pushTargets;

            while (b1) moveList = makePromotions<Type, UpRight>(moveList, popLsb(b1), enemyKing);
            while (b2) moveList = makePromotions<Type, UpLeft>(moveList, popLsb(b2), enemyKing);
            while (b3) moveList = makePromotions<Type, Up>(moveList, popLsb(b3), enemyKing);
        }
    }

    if constexpr (Type == Captures || Type == Evasions || Type == NonEvasions) {
        moveList = spreadPawnMoves<UpRight>(moveList, shift<UpRight>(pawnsNotOn7) & enemies);
        moveList = spreadPawnMoves<UpLeft>(moveList, shift<UpLeft>(pawnsNotOn7) & enemies);

        if (pos.epSquare() != SquareNone) {
            // As an evasion the capture must take the checking pawn or block the check; a
            // check uncovered by the double step cannot be ended this way.
            if (Type == Evasions && !(target & ((pos.epSquare() - Up) | pos.epSquare())))
                return moveList;

            // The pawns that can capture onto a square are those an enemy pawn standing there
            // would attack: for d6, White's pawns on c5 and e5. Both may be able to, and each gets
            // its own move.
            Bitboard b = pawnsNotOn7 & pawnAttacksBB(Them, pos.epSquare());
            while (b) *moveList++ = makeMove(EnPassant, popLsb(b), pos.epSquare());
        }
    }
    return moveList;
}

// The target carries the rules of the caller: it shuts out our own pieces and, in check, leaves
// just the squares that end the check. With Checks set, the discoverers must already be listed by
// the caller, or their moves are lost.
template <Color Us, PieceType Pt, bool Checks>
ScoredMove* generatePieceMoves(const Position& pos, ScoredMove* moveList, Bitboard target) {
    for (Bitboard bb = pos.pieces(Us, Pt); bb;) {
        const Square from = popLsb(bb);
        Bitboard b = attacksBB<Pt>(from, pos.pieces()) & target;

        // Discoverers have had all their moves already.
        if constexpr (Checks) {
            if (pos.blockersForKing(~Us) & from) continue;
            b &= pos.checkSquares(Pt);
        }
        moveList = spreadMoves(moveList, from, b);
    }
    return moveList;
}

template <Color Us, bool Checks>
ScoredMove* generatePiecesMoves(const Position& pos, ScoredMove* moveList, Bitboard target) {
    moveList = generatePieceMoves<Us, Knight, Checks>(pos, moveList, target);
    moveList = generatePieceMoves<Us, Bishop, Checks>(pos, moveList, target);
    moveList = generatePieceMoves<Us, Rook, Checks>(pos, moveList, target);
    return generatePieceMoves<Us, Queen, Checks>(pos, moveList, target);
}

// A castling move is stored as the king going to its own rook's square; doCastling in Position
// derives the real destinations from that.
template <Color Us> ScoredMove* generateCastling(const Position& pos, ScoredMove* moveList) {
    const Square king = pos.kingSquare(Us);
    for (const CastlingRight cr : {Us & KingSide, Us & QueenSide})
        if (pos.canCastle(cr) && !pos.castlingImpeded(cr))
            *moveList++ = makeMove(Castling, king, pos.castlingRookSquare(cr));
    return moveList;
}

template <Color Us> ScoredMove* generateEvasions(const Position& pos, ScoredMove* moveList) {
    const Square king = pos.kingSquare(Us);

    // The king may not stay on a checking slider's line, behind itself included.
    Bitboard sliderRays = 0;
    // Knights and pawns check without a line, so they shut no squares behind the king. With the
    // king on e4 and a rook on e8, both e5 and e3 are ruled out.
    for (Bitboard sliders = pos.checkers() & ~pos.pieces(Knight, Pawn); sliders;) {
        const Square checker = popLsb(sliders);
        sliderRays |= lineBB(king, checker);
    }
    // The checker stands on its own line, so its square is given back; otherwise the king could
    // not take a checker next to it.
    sliderRays &= ~pos.checkers();

    // Squares attacked by other pieces are still in this set, so these moves need the legality
    // test later.
    moveList = spreadMoves(moveList, king, attacksBB<King>(king) & ~pos.pieces(Us) & ~sliderRays);

    // In double check only the king can move.
    if (moreThanOne(pos.checkers())) return moveList;

    const Square checker = lsb(pos.checkers());
    // Against a knight or an adjacent checker there is nothing to block, and the target comes down
    // to capturing it.
    const Bitboard target = betweenBB(king, checker) | checker;
    moveList = generatePawnMoves<Us, Evasions>(pos, moveList, target);
    return generatePiecesMoves<Us, false>(pos, moveList, target);
}

template <Color Us> ScoredMove* generateQuietChecks(const Position& pos, ScoredMove* moveList) {
    const Square enemyKing = pos.kingSquare(~Us);
    const Bitboard emptySquares = ~pos.pieces();

    // Moves that uncover a check from a piece behind the mover.
    for (Bitboard dc = pos.blockersForKing(~Us) & pos.pieces(Us) & ~pos.pieces(Pawn); dc;) {
        const Square from = popLsb(dc);
        const PieceType pt = typeOf(pos.pieceOn(from));
        // Any empty square will do for these pieces: one that could move along the blocked line
        // would already be giving check itself.
        Bitboard b = attacksBB(pt, from, pos.pieces()) & emptySquares;
        // The king is the exception, as it can step along the line and go on blocking it. Leaving
        // out the queen rays from the enemy king removes those steps.
        if (pt == King) b &= ~attacksBB<Queen>(enemyKing);
        moveList = spreadMoves(moveList, from, b);
    }

    moveList = generatePawnMoves<Us, QuietChecks>(pos, moveList, emptySquares);
    return generatePiecesMoves<Us, true>(pos, moveList, emptySquares);
}

template <Color Us, GenType Type>
ScoredMove* generateAll(const Position& pos, ScoredMove* moveList) {
    if constexpr (Type == Evasions)
        return generateEvasions<Us>(pos, moveList);
    else if constexpr (Type == QuietChecks)
        return generateQuietChecks<Us>(pos, moveList);
    else {
        // This target steers the pieces and the king. The pawn generator reads its target just for
        // evasions and otherwise derives pushes and captures from Type.
        const Bitboard target = Type == NonEvasions ? ~pos.pieces(Us)
                                : Type == Captures  ? pos.pieces(~Us)
                                                    : ~pos.pieces();
        const Square king = pos.kingSquare(Us);

        moveList = generatePawnMoves<Us, Type>(pos, moveList, target);
        moveList = generatePiecesMoves<Us, false>(pos, moveList, target);
        moveList = spreadMoves(moveList, king, attacksBB<King>(king) & target);
        if constexpr (Type != Captures) moveList = generateCastling<Us>(pos, moveList);
        return moveList;
    }
}

// Counts the legal moves without listing them: whole destination sets are counted at
// once, and only king moves, castling and en passant are tested one by one.
template <Color Us> int countLegal(const Position& pos) {
    using G = PawnGeometry<Us>;
    constexpr Color Them = ~Us;
    constexpr Bitboard RelativeRank3BB = G::RelativeRank3BB, PromotionRankBB = G::PromotionRankBB;
    constexpr Direction Up = G::Up, UpRight = G::UpRight, UpLeft = G::UpLeft;

    const Square king = pos.kingSquare(Us);
    const Bitboard occupied = pos.pieces();
    const Bitboard ours = pos.pieces(Us), theirs = pos.pieces(Them);
    const Bitboard checkers = pos.checkers();

    int count = 0;
    // The king is lifted off the board for the attack test, so a slider sees through the square it
    // leaves. With the king on e4 and a rook on e8, e3 counts as attacked and is not added.
    for (Bitboard b = attacksBB<King>(king) & ~ours; b;)
        if (!(pos.attackersTo(popLsb(b), occupied ^ king) & theirs)) ++count;

    if (moreThanOne(checkers)) return count;

    // A pinned piece keeps to the line through its king (the pin may run through the checker).
    const Bitboard pinned = pos.blockersForKing(Us) & ours;
    // With one checker a move must land between it and the king or capture it. A pinned piece has
    // to satisfy this set and its pin line together.
    const Bitboard target = checkers ? betweenBB(king, lsb(checkers)) | checkers : ~ours;
    // A destination on the last rank stands for four moves: two plain squares and one promotion
    // square give 2 + 4 = 6.
    const auto pawnCount = [&](Bitboard destinations) {
        return popcount(destinations & ~PromotionRankBB) +
               4 * popcount(destinations & PromotionRankBB);
    };

    const Bitboard freePawns = pos.pieces(Us, Pawn) & ~pinned;
    const Bitboard emptySquares = ~occupied;
    const Bitboard single = shift<Up>(freePawns) & emptySquares;
    count += pawnCount(single & target);
    // Starts from the single steps before masking, for the same reason as in generatePawnMoves. No
    // double step promotes, so a plain count is enough.
    count += popcount(shift<Up>(single & RelativeRank3BB) & emptySquares & target);
    // The two directions are counted apart because pawns on c4 and e4 may both take on d5; a union
    // of the sets would count that square once.
    count += pawnCount(shift<UpRight>(freePawns) & theirs & target);
    count += pawnCount(shift<UpLeft>(freePawns) & theirs & target);

    // Each pinned pawn has a line of its own, so they are taken singly. Pushes and captures of one
    // pawn end on different squares, so their union loses no move.
    for (Bitboard b = pos.pieces(Us, Pawn) & pinned; b;) {
        const Square from = popLsb(b);
        const Bitboard line = lineBB(king, from);
        const Bitboard step = shift<Up>(squareBB(from)) & emptySquares;
        const Bitboard twoSteps = shift<Up>(step & RelativeRank3BB) & emptySquares;
        count += pawnCount((step | twoSteps | (pawnAttacksBB(Us, from) & theirs)) & line & target);
    }

    for (Bitboard b = pos.pieces(Us, Knight); b;) {
        const Square from = popLsb(b);
        Bitboard d = attacksBB<Knight>(from) & target;
        // A knight's jump always leaves the line, so a pinned knight adds nothing.
        if (pinned & from) d &= lineBB(king, from);
        count += popcount(d);
    }
    // Queens are visited here for their diagonals and again below for ranks and files. The two
    // sets share no square, so nothing is counted twice.
    for (Bitboard b = pos.pieces(Us, Bishop, Queen); b;) {
        const Square from = popLsb(b);
        Bitboard d = attacksBB<Bishop>(from, occupied) & target;
        if (pinned & from) d &= lineBB(king, from);
        count += popcount(d);
    }
    for (Bitboard b = pos.pieces(Us, Rook, Queen); b;) {
        const Square from = popLsb(b);
        Bitboard d = attacksBB<Rook>(from, occupied) & target;
        if (pinned & from) d &= lineBB(king, from);
        count += popcount(d);
    }

    // En passant takes two pawns off one rank at once, which can open a line the pin set does not
    // show. Pinned and free pawns alike therefore go through pos.legal(), and each true result
    // adds one.
    const Square ep = pos.epSquare();
    if (ep != SquareNone && (!checkers || (((ep - Up) | ep) & target)))
        for (Bitboard b = pos.pieces(Us, Pawn) & pawnAttacksBB(Them, ep); b;)
            count += pos.legal(makeMove(EnPassant, popLsb(b), ep));

    if (!checkers)
        for (const CastlingRight cr : {Us & KingSide, Us & QueenSide})
            if (pos.canCastle(cr) && !pos.castlingImpeded(cr))
                count += pos.legal(makeMove(Castling, king, pos.castlingRookSquare(cr)));
    return count;
}

} // namespace

template <GenType Type> ScoredMove* generate(const Position& pos, ScoredMove* moveList) {
    return pos.sideToMove() == White ? generateAll<White, Type>(pos, moveList)
                                     : generateAll<Black, Type>(pos, moveList);
}

// Filters the list in place. A refused move is overwritten by the last one and the position is
// tested again, since the move brought in has not been tested yet: from A B C D with B illegal the
// result is A D C. The order after a removal is thus not the generator's.
template <> ScoredMove* generate<Legal>(const Position& pos, ScoredMove* moveList) {
    const Color us = pos.sideToMove();
    const Bitboard pinned = pos.blockersForKing(us) & pos.pieces(us);
    const Square king = pos.kingSquare(us);
    ScoredMove* cur = moveList;

    moveList =
        pos.checkers() ? generate<Evasions>(pos, moveList) : generate<NonEvasions>(pos, moveList);

    // Only pinned pieces, king moves and en passant can leave the king in check.
    while (cur != moveList)
        if (((pinned & fromSquare(*cur)) || fromSquare(*cur) == king ||
             moveKind(*cur) == EnPassant) &&
            !pos.legal(*cur))
            *cur = (--moveList)->move;
        else
            ++cur;
    return moveList;
}

int countLegalMoves(const Position& pos) {
    return pos.sideToMove() == White ? countLegal<White>(pos) : countLegal<Black>(pos);
}

// The template body is defined here and not in the header, so other files can link only to kinds
// instantiated by name. Legal needs no line, being a full specialization.
template ScoredMove* generate<Captures>(const Position&, ScoredMove*);
template ScoredMove* generate<Quiets>(const Position&, ScoredMove*);
template ScoredMove* generate<QuietChecks>(const Position&, ScoredMove*);
template ScoredMove* generate<Evasions>(const Position&, ScoredMove*);
template ScoredMove* generate<NonEvasions>(const Position&, ScoredMove*);
