#include "board/position.h"

namespace Zobrist {
Key pieceSquare[PieceNb][SquareNb];
Key enPassant[FileNb];
Key castling[CastlingRightNb];
Key side;
Key noPawns;
} // namespace Zobrist

void Position::init() {}

Position& Position::set(const std::string&, bool, PositionState* state, ThreadContext* th) {
    *state = PositionState{};
    st = state;
    thread = th;
    return *this;
}

Position& Position::set(const std::string&, Color, PositionState* state) {
    *state = PositionState{};
    st = state;
    return *this;
}

std::string Position::fen() const { return {}; }
void Position::flip() {}
std::string Position::display() const { return {}; }
Bitboard Position::attackersTo(Square, Bitboard) const { return 0; }
Bitboard Position::sliderBlockers(Bitboard, Square, Bitboard& p) const { return p = 0; }
bool Position::legal(Move) const { return false; }
bool Position::pseudoLegal(Move) const { return false; }
bool Position::givesCheck(Move) const { return false; }
void Position::doMove(Move, PositionState&, bool) {}
void Position::undoMove(Move) {}
void Position::doNullMove(PositionState&) {}
void Position::undoNullMove() {}
bool Position::seeGe(Move, Value) const { return false; }
Key Position::key() const { return st->key; }
Key Position::keyAfter(Move) const { return st->key; }
bool Position::isDraw(int) const { return false; }
bool Position::hasGameCycle(int) const { return false; }
bool Position::hasRepeated() const { return false; }
bool Position::oppositeBishops() const { return false; }
std::string squareText(Square s) { return {char('a' + fileOf(s)), char('1' + rankOf(s))}; }
