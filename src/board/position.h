#pragma once

// The board the engine reasons about, with the per-ply record that making a move leaves behind.
// Everything the search, the evaluation and the hash tables need is kept incrementally.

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
    Key key() const;
    Key keyAfter(Move m) const;
    Key materialKey() const { return st->materialKey; }
    Key pawnKey() const { return st->pawnKey; }

    // Other properties of the position
    Color sideToMove() const { return sideToMoveColor; }
    int gamePly() const { return gamePlyCount; }
    bool isChess960() const { return chess960; }
    ThreadContext* thisThread() const { return thread; }
    bool isDraw(int ply) const;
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

inline bool Position::isCapture(Move m) const {
    return (!empty(toSquare(m)) && moveKind(m) != Castling) || moveKind(m) == EnPassant;
}

inline bool Position::isCaptureOrPromotion(Move m) const {
    return moveKind(m) != Normal ? moveKind(m) != Castling : !empty(toSquare(m));
}

// Hash keys: one per piece and square, per en passant file, per castling-right set, and for
// Black to move. The material key uses the piece-square key of (piece, n) for the n-th piece.
namespace Zobrist {
extern Key pieceSquare[PieceNb][SquareNb];
extern Key enPassant[FileNb];
extern Key castling[CastlingRightNb];
extern Key side;
extern Key noPawns;
} // namespace Zobrist

// Text form of a square ("e4").
std::string squareText(Square s);
