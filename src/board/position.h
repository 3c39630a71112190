#pragma once

// The board the engine reasons about, with the per-ply record that making a move leaves behind.
// Everything the search, the evaluation and the hash tables need is kept incrementally.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "board/bitboard.h"
#include "board/psqt.h"
#include "board/types.h"
#include "nnue/accumulator.h"

struct ThreadContext;

// The pieces a move took off and put on the board, for the network's incremental update.
// SquareNone as origin means the piece enters the board, as destination that it leaves it.
struct MovedPieces {
    int count;
    Piece piece[3];
    Square from[3];
    Square to[3];
};

// One record per ply, linked to the previous ply's record. Its owner (a search frame or the
// game line) keeps it at a fixed address while later records point to it.
struct alignas(64) PositionState {
    // Copied from the previous record by a move, then updated.
    Key pawnKey;
    Key materialKey;
    Value nonPawnMaterial[ColorNb];
    int castlingRights;
    int rule50;
    int pliesFromNull;
    Square epSquare;

    // Recomputed by every move.
    Key key;
    Bitboard checkers;
    Piece capturedPiece;
    PositionState* previous;
    Bitboard blockersForKing[ColorNb];
    Bitboard pinners[ColorNb];
    // Where each piece type, Pawn to King, would give check; the other two entries are not kept.
    Bitboard checkSquares[PieceTypeNb];
    int repetition;
    Eval::NNUE::Accumulator accumulator;
    MovedPieces movedPieces;
};

class Position {
  public:
    // Builds the hash keys and the repetition-cycle tables; runs once at start-up, after the
    // bitboard tables.
    static void init();

    Position() = default;

    // Set-up and text forms. set() trusts its text: callers check outside input first.
    Position& set(const std::string& fenText, bool isChess960, PositionState* state,
                  ThreadContext* thread = nullptr);
    Position& set(const std::string& materialCode, Color strongSide, PositionState* state);
    std::string fen() const;
    void flip();
    // The board display of "d" up to the checkers line, without a final end of line. The
    // caller appends the tablebase lines (if any) and writes the whole block at once.
    std::string display() const;

    // Pieces
    Bitboard pieces(PieceType pt = AllPieces) const { return byType[pt]; }
    Bitboard pieces(PieceType pt1, PieceType pt2) const { return byType[pt1] | byType[pt2]; }
    Bitboard pieces(Color c) const { return byColor[c]; }
    Bitboard pieces(Color c, PieceType pt) const { return byColor[c] & byType[pt]; }
    Bitboard pieces(Color c, PieceType pt1, PieceType pt2) const {
        return byColor[c] & (byType[pt1] | byType[pt2]);
    }
    Piece pieceOn(Square s) const { return board[s]; }
    bool empty(Square s) const { return board[s] == NoPiece; }
    Piece movedPiece(Move m) const { return board[fromSquare(m)]; }
    int count(Piece pc) const { return pieceCount[pc]; }
    template <PieceType Pt> int count(Color c) const { return pieceCount[makePiece(c, Pt)]; }
    template <PieceType Pt> int count() const {
        return pieceCount[makePiece(White, Pt)] + pieceCount[makePiece(Black, Pt)];
    }
    // The lowest square holding a piece of that kind (for the king: its square).
    template <PieceType Pt> Square square(Color c) const { return lsb(pieces(c, Pt)); }
    Square kingSquare(Color c) const { return square<King>(c); }
    Square epSquare() const { return st->epSquare; }

    // Castling
    int castlingRights() const { return st->castlingRights; }
    int castlingRights(Color c) const { return st->castlingRights & (c & AnyCastling); }
    bool canCastle(CastlingRight cr) const { return st->castlingRights & cr; }
    bool castlingImpeded(CastlingRight cr) const { return byType[AllPieces] & castlingPaths[cr]; }
    Square castlingRookSquare(CastlingRight cr) const { return castlingRookSquares[cr]; }
    Bitboard castlingPath(CastlingRight cr) const { return castlingPaths[cr]; }
    int castlingRightsMaskOf(Square s) const { return castlingRightsMask[s]; }

    // Checking
    Bitboard checkers() const { return st->checkers; }
    Bitboard blockersForKing(Color c) const { return st->blockersForKing[c]; }
    Bitboard pinners(Color c) const { return st->pinners[c]; }
    Bitboard checkSquares(PieceType pt) const { return st->checkSquares[pt]; }

    // Attacks to a square, by pieces of both colours
    Bitboard attackersTo(Square s) const { return attackersTo(s, byType[AllPieces]); }
    Bitboard attackersTo(Square s, Bitboard occupied) const;
    Bitboard sliderBlockers(Bitboard sliders, Square s, Bitboard& pinnersOut) const;

    // Properties of moves
    bool legal(Move m) const;
    bool pseudoLegal(Move m) const;
    bool givesCheck(Move m) const;
    bool isCapture(Move m) const;
    bool isCaptureOrPromotion(Move m) const;
    Piece capturedPiece() const { return st->capturedPiece; }

    // Doing and undoing moves. doMove does not count nodes: the search counts before it.
    void doMove(Move m, PositionState& newState) { doMove(m, newState, givesCheck(m)); }
    void doMove(Move m, PositionState& newState, bool givesCheck);
    void undoMove(Move m);
    // Passes the turn (never while in check). The board cannot reach the transposition
    // table, so prefetching the entry of the new key() is left to the caller.
    void doNullMove(PositionState& newState);
    void undoNullMove();

    // Static exchange
    bool seeGe(Move m, Value threshold = ValueZero) const;

    // Keys
    Key key() const { return keyWithCounter(st->key, st->rule50); }
    // The key() of the position after a move, exact for moves that change neither the castling
    // rights nor the en passant square: the address to prefetch from the table.
    Key keyAfter(Move m) const;
    // The key() of the position after a null move.
    Key keyAfterNullMove() const;
    Key materialKey() const { return st->materialKey; }
    Key pawnKey() const { return st->pawnKey; }

    // Other properties of the position
    Color sideToMove() const { return sideToMoveColor; }
    int gamePly() const { return gamePlyCount; }
    bool isChess960() const { return chess960; }
    ThreadContext* thisThread() const { return thread; }
    bool isDraw(int ply) const {
        // Checkmate takes precedence over the fifty-move rule.
        if (st->rule50 > 99 && (!checkers() || hasLegalMove())) return true;

        // A repetition inside the search tree, or a second repetition anywhere on the line.
        return st->repetition && st->repetition < ply;
    }
    bool hasGameCycle(int ply) const;
    bool hasRepeated() const;
    int rule50Count() const { return st->rule50; }
    Score psqScore() const { return psq; }
    Value nonPawnMaterial(Color c) const { return st->nonPawnMaterial[c]; }
    Value nonPawnMaterial() const {
        return st->nonPawnMaterial[White] + st->nonPawnMaterial[Black];
    }
    bool oppositeBishops() const;
    PositionState* state() const { return st; }

    // Piece primitives: board, bitboards, counts and psq stay consistent. removePiece leaves
    // the board entry to the caller.
    void putPiece(Piece pc, Square s);
    void removePiece(Square s);
    void movePiece(Square from, Square to);

  private:
    // seeGe past the first capture and its recapture: swap is what the side that moved must
    // still win for the exchange to reach the threshold.
    bool seeExchange(Move m, int swap) const;
    // Varies the stored key with the fifty-move counter so that table entries of positions far
    // into a reversible phase are not reused for the same placement with fresh counters.
    static Key keyWithCounter(Key k, int rule50) {
        return rule50 < 14 ? k : k ^ makeKey(uint64_t(rule50 - 14) / 8);
    }
    bool hasLegalMove() const;
    // The current record's keys, material and check data agree with the board computed afresh.
    bool recordMatchesBoard() const;
    void setCastlingRight(Color c, Square rookFrom);
    void setState(PositionState* s) const;
    void setCheckInfo(PositionState* s) const;
    template <bool Do>
    void doCastling(Color us, Square from, Square& to, Square& rookFrom, Square& rookTo);

    Piece board[SquareNb];
    Bitboard byType[PieceTypeNb];
    Bitboard byColor[ColorNb];
    int pieceCount[PieceNb];
    int castlingRightsMask[SquareNb];
    Square castlingRookSquares[CastlingRightNb];
    Bitboard castlingPaths[CastlingRightNb];
    int gamePlyCount;
    Color sideToMoveColor;
    Score psq;
    ThreadContext* thread;
    PositionState* st;
    bool chess960;
    // The synthetic record before a root with an en passant square; shared by copies so that
    // a copied position's chain stays alive.
    std::shared_ptr<PositionState> epRootRecord;
};

inline void Position::putPiece(Piece pc, Square s) {
    board[s] = pc;
    byType[AllPieces] |= byType[typeOf(pc)] |= s;
    byColor[colorOf(pc)] |= s;
    pieceCount[pc]++;
    pieceCount[makePiece(colorOf(pc), AllPieces)]++;
    psq += PieceSquareTable[pc][s];
}

inline void Position::removePiece(Square s) {
    const Piece pc = board[s];
    byType[AllPieces] ^= s;
    byType[typeOf(pc)] ^= s;
    byColor[colorOf(pc)] ^= s;
    pieceCount[pc]--;
    pieceCount[makePiece(colorOf(pc), AllPieces)]--;
    psq -= PieceSquareTable[pc][s];
}

inline void Position::movePiece(Square from, Square to) {
    const Piece pc = board[from];
    const Bitboard fromTo = from | to;
    byType[AllPieces] ^= fromTo;
    byType[typeOf(pc)] ^= fromTo;
    byColor[colorOf(pc)] ^= fromTo;
    board[from] = NoPiece;
    board[to] = pc;
    psq += PieceSquareTable[pc][to] - PieceSquareTable[pc][from];
}

inline bool Position::oppositeBishops() const {
    if (count<Bishop>(White) != 1 || count<Bishop>(Black) != 1) return false;
    const Square s1 = square<Bishop>(White), s2 = square<Bishop>(Black);
    return (int(s1) + int(rankOf(s1)) + int(s2) + int(rankOf(s2))) & 1;
}

[[gnu::always_inline]] inline void Position::undoMove(Move m) {
    sideToMoveColor = ~sideToMoveColor;
    const Color us = sideToMove();
    const Square from = fromSquare(m);
    Square to = toSquare(m);

    if (moveKind(m) == Promotion) {
        removePiece(to);
        putPiece(makePiece(us, Pawn), to);
    }

    if (moveKind(m) == Castling) {
        Square rookFrom, rookTo;
        doCastling<false>(us, from, to, rookFrom, rookTo);
    } else {
        movePiece(to, from);
        if (st->capturedPiece) {
            Square captureSquare = to;
            if (moveKind(m) == EnPassant) captureSquare -= pawnPush(us);
            putPiece(st->capturedPiece, captureSquare);
        }
    }

    // The record below is the one this move was made from: it still describes the board.
    assert(st->previous);
    st = st->previous;
    --gamePlyCount;
    assert(recordMatchesBoard());
}

[[gnu::always_inline]] inline Bitboard Position::attackersTo(Square s, Bitboard occupied) const {
    return (pawnAttacksBB(Black, s) & pieces(White, Pawn)) |
           (pawnAttacksBB(White, s) & pieces(Black, Pawn)) |
           (attacksBB<Knight>(s) & pieces(Knight)) |
           (attacksBB<Rook>(s, occupied) & pieces(Rook, Queen)) |
           (attacksBB<Bishop>(s, occupied) & pieces(Bishop, Queen)) |
           (attacksBB<King>(s) & pieces(King));
}

[[gnu::always_inline]] inline Bitboard Position::sliderBlockers(Bitboard sliders, Square s,
                                                                Bitboard& pinnersOut) const {
    Bitboard blockers = 0;
    pinnersOut = 0;

    // Sliders that would attack s if nothing stood between.
    Bitboard snipers = ((attacksBB<Rook>(s) & pieces(Queen, Rook)) |
                        (attacksBB<Bishop>(s) & pieces(Queen, Bishop))) &
                       sliders;
    const Bitboard occupancy = pieces() ^ snipers;

    while (snipers) {
        const Square sniper = popLsb(snipers);
        const Bitboard b = betweenBB(s, sniper) & occupancy;
        if (b && !moreThanOne(b)) {
            blockers |= b;
            if (b & pieces(colorOf(pieceOn(s)))) pinnersOut |= sniper;
        }
    }
    return blockers;
}

[[gnu::always_inline]] inline bool Position::legal(Move m) const {
    const Color us = sideToMove();
    const Square from = fromSquare(m), to = toSquare(m);
    const Square k = kingSquare(us);

    // The record before the opponent's double step shows the pins with the captured pawn
    // absent from its square, which covers both pawns leaving the same rank.
    if (moveKind(m) == EnPassant)
        return !(st->previous->blockersForKing[us] & from) || aligned(from, to, k);

    if (moveKind(m) == Castling) {
        const Square kingTo = relativeSquare(us, to > from ? SqG1 : SqC1);
        const Direction step = kingTo > from ? West : East;
        for (Square s = kingTo; s != from; s += step)
            if (attackersTo(s) & pieces(~us)) return false;
        // In Chess960 the castling rook may be what shields the king's destination.
        return !chess960 || !(blockersForKing(us) & to);
    }

    // The king's own square is left empty: a slider checking along the line keeps
    // attacking the squares behind the king.
    if (typeOf(pieceOn(from)) == King) return !(attackersTo(to, pieces() ^ from) & pieces(~us));

    // A pinned piece may only move along the line through its king.
    return !(blockersForKing(us) & from) || aligned(from, to, k);
}

[[gnu::always_inline]] inline bool Position::givesCheck(Move m) const {
    const Color us = sideToMove(), them = ~us;
    const Square from = fromSquare(m), to = toSquare(m);
    const Square k = kingSquare(them);

    if (checkSquares(typeOf(pieceOn(from))) & to) return true;

    // A discovered check by the piece behind the moving one.
    if ((blockersForKing(them) & from) && !aligned(from, to, k)) return true;

    switch (moveKind(m)) {
    case Normal: return false;
    case Promotion: return attacksBB(promotionType(m), to, pieces() ^ from) & k;
    case EnPassant:
        if (st->previous->checkers) return true;
        if (rankOf(from) == rankOf(k)) return st->previous->blockersForKing[them] & from;
        return false;
    default: {
        const Square kingTo = relativeSquare(us, from < to ? SqG1 : SqC1);
        const Square rookTo = relativeSquare(us, from < to ? SqF1 : SqD1);
        // The king on its destination may stand between the rook and the enemy king.
        return (attacksBB<Rook>(rookTo) & k) &&
               (attacksBB<Rook>(rookTo, (pieces() ^ from ^ to) | kingTo | rookTo) & k);
    }
    }
}

// The exchanges that the two first captures already decide are settled inline.
inline bool Position::seeGe(Move m, Value threshold) const {
    if (moveKind(m) != Normal) return ValueZero >= threshold;

    int swap = PieceValue[Mg][pieceOn(toSquare(m))] - threshold;
    if (swap < 0) return false;

    swap = PieceValue[Mg][pieceOn(fromSquare(m))] - swap;
    if (swap <= 0) return true;

    return seeExchange(m, swap);
}

inline bool Position::isCapture(Move m) const {
    return (!empty(toSquare(m)) && moveKind(m) != Castling) || moveKind(m) == EnPassant;
}

inline bool Position::isCaptureOrPromotion(Move m) const {
    return moveKind(m) != Normal ? moveKind(m) != Castling : !empty(toSquare(m));
}

// Hash keys: one per piece and square, per en passant file, per castling-right set, and for
// Black to move. The material key uses the piece-square key of (piece, n) for the n-th piece.
namespace Zobrist {
inline constexpr auto& pieceSquare = Tables.pieceSquareKeys;
inline constexpr auto& enPassant = Tables.enPassantKeys;
inline constexpr auto& castling = Tables.castlingKeys;
extern Key side;
extern Key noPawns;
} // namespace Zobrist

inline Key Position::keyAfter(Move m) const {
    const Square from = fromSquare(m), to = toSquare(m);
    const Piece pc = pieceOn(from), captured = pieceOn(to);
    Key k = st->key ^ Zobrist::side ^ Zobrist::pieceSquare[pc][from] ^ Zobrist::pieceSquare[pc][to];
    if (captured) k ^= Zobrist::pieceSquare[captured][to];
    // The fifty-move counter that key() folds in, as the move leaves it.
    return keyWithCounter(k, captured || typeOf(pc) == Pawn ? 0 : st->rule50 + 1);
}

inline Key Position::keyAfterNullMove() const {
    Key k = st->key ^ Zobrist::side;
    if (st->epSquare != SquareNone) k ^= Zobrist::enPassant[fileOf(st->epSquare)];
    return keyWithCounter(k, st->rule50 + 1);
}

// Text form of a square ("e4").
std::string squareText(Square s);
