/*
 * Carries a chess position from move to move and answers the search's questions about it. The
 * caller supplies a record for a move, linked to the one before; doMove and doNullMove copy part
 * of the old record, update keys, material and check data from what changed, and leave st at the
 * new one. The repetition and cycle tests walk the same chain by key, so the records of the line
 * have to stay alive and in place. Position::init fills the random numbers and the cycle table and
 * has to run before keys are computed.
 */
#include "board/position.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

#include "board/movegen.h"

namespace Zobrist {
// Part of the key while Black is to move, so toggling it once per ply keeps it right.
Key side;
// Start value of pawnKey, so a board without pawns still has a key of its own.
Key noPawns;
} // namespace Zobrist

namespace {

// Each reversible move of one piece, stored by the key difference it makes (side included),
// in a cuckoo table with two hash functions; a move and its reverse share one slot.
Key cycleKeys[8192];
// Runs parallel to cycleKeys: a key found at an index has its move at the same index. MoveNone
// marks a free slot.
Move cycleMoves[8192];

// The indices come from separate bit ranges, 0 to 12 and 16 to 28, and stay below 8192. For
// 0x20005 they are 5 and 2.
constexpr int cycleHash1(Key k) { return int(k & 0x1FFF); }
constexpr int cycleHash2(Key k) { return int((k >> 16) & 0x1FFF); }

} // namespace

void Position::init() {
    // The draws below share one sequence, so adding or reordering one changes the keys drawn after
    // it.
    PseudoRandom rng(1070372);

    for (Piece pc : AllRealPieces)
        for (Square s = SqA1; s <= SqH8; ++s) Zobrist::pieceSquare[pc][s] = rng.next();
    for (File f = FileA; f <= FileH; ++f) Zobrist::enPassant[f] = rng.next();
    for (int cr = NoCastling; cr <= AnyCastling; ++cr) Zobrist::castling[cr] = rng.next();
    Zobrist::side = rng.next();
    Zobrist::noPawns = rng.next();

    std::fill(std::begin(cycleKeys), std::end(cycleKeys), 0);
    std::fill(std::begin(cycleMoves), std::end(cycleMoves), MoveNone);
    for (Piece pc : AllRealPieces) {
        // Pawn moves cannot be taken back by a later move, so they never close a cycle.
        if (typeOf(pc) == Pawn) continue;
        for (Square s1 = SqA1; s1 <= SqH8; ++s1)
            for (Square s2 = Square(s1 + 1); s2 <= SqH8; ++s2) {
                // Attacks are taken on an empty board; hasGameCycle tests for pieces in between
                // when it looks a move up.
                if (!(attacksBB(typeOf(pc), s1, 0) & s2)) continue;
                Move move = makeMove(s1, s2);
                Key key =
                    Zobrist::pieceSquare[pc][s1] ^ Zobrist::pieceSquare[pc][s2] ^ Zobrist::side;
                int i = cycleHash1(key);
                // The entry in hand takes the slot, and the one it pushes out moves to its other
                // slot. This ends only when a free slot is reached, which depends on the seed, the
                // hashes and the table size together.
                for (;;) {
                    std::swap(cycleKeys[i], key);
                    std::swap(cycleMoves[i], move);
                    if (move == MoveNone) break;
                    i = i == cycleHash1(key) ? cycleHash2(key) : cycleHash1(key);
                }
            }
    }
}

// Reads the side to move and the board, so both must already be those of the new position.
[[gnu::always_inline]] inline void Position::setCheckInfo(PositionState* s) const {
    s->blockersForKing[White] = sliderBlockers(pieces(Black), kingSquare(White), s->pinners[Black]);
    s->blockersForKing[Black] = sliderBlockers(pieces(White), kingSquare(Black), s->pinners[White]);

    // Squares from which the side to move would give check, found by looking outward from the
    // enemy king. The pawn set uses the king's own colour: from a black king on e8 it gives d7 and
    // f7, where a white pawn checks.
    const Square k = kingSquare(~sideToMove());
    s->checkSquares[Pawn] = pawnAttacksBB(~sideToMove(), k);
    s->checkSquares[Knight] = attacksBB<Knight>(k);
    s->checkSquares[Bishop] = attacksBB<Bishop>(k, pieces());
    s->checkSquares[Rook] = attacksBB<Rook>(k, pieces());
    s->checkSquares[Queen] = s->checkSquares[Bishop] | s->checkSquares[Rook];
    // A king gives no check of its own.
    s->checkSquares[King] = 0;
}

// Computes the record from the board alone, except that castlingRights must be set in it
// beforehand. The en passant file is left out of the key; recordMatchesBoard adds it separately.
void Position::setState(PositionState* s) const {
    s->key = 0;
    s->materialKey = 0;
    s->pawnKey = Zobrist::noPawns;
    s->nonPawnMaterial[White] = s->nonPawnMaterial[Black] = ValueZero;
    s->checkers = attackersTo(kingSquare(sideToMove())) & pieces(~sideToMove());

    setCheckInfo(s);

    for (Bitboard b = pieces(); b;) {
        const Square sq = popLsb(b);
        const Piece pc = pieceOn(sq);
        s->key ^= Zobrist::pieceSquare[pc][sq];
        if (typeOf(pc) == Pawn)
            s->pawnKey ^= Zobrist::pieceSquare[pc][sq];
        else if (typeOf(pc) != King)
            s->nonPawnMaterial[colorOf(pc)] += PieceValue[Mg][pc];
    }

    if (sideToMove() == Black) s->key ^= Zobrist::side;
    s->key ^= Zobrist::castling[s->castlingRights];

    // The number of a piece stands in for its square: two white knights toggle entries 0 and 1.
    // Updates in doMove rely on this numbering.
    for (Piece pc : AllRealPieces)
        for (int n = 0; n < pieceCount[pc]; ++n) s->materialKey ^= Zobrist::pieceSquare[pc][n];
}

// Checks the incremental updates against a full recomputation. Castling rights and the en passant
// square are taken from the record itself, so a wrong value there goes unnoticed, as do pinners
// and check squares.
bool Position::recordMatchesBoard() const {
    PositionState fresh;
    fresh.castlingRights = st->castlingRights;
    setState(&fresh);
    if (st->epSquare != SquareNone) fresh.key ^= Zobrist::enPassant[fileOf(st->epSquare)];
    return fresh.key == st->key && fresh.pawnKey == st->pawnKey &&
           fresh.materialKey == st->materialKey &&
           fresh.nonPawnMaterial[White] == st->nonPawnMaterial[White] &&
           fresh.nonPawnMaterial[Black] == st->nonPawnMaterial[Black] &&
           fresh.checkers == st->checkers &&
           fresh.blockersForKing[White] == st->blockersForKing[White] &&
           fresh.blockersForKing[Black] == st->blockersForKing[Black];
}

// The move may stem from another position, as table moves and killers do, so nothing about it is
// assumed to fit this board. A pinned piece may still pass.
bool Position::pseudoLegal(Move m) const {
    const Color us = sideToMove();
    const Square from = fromSquare(m), to = toSquare(m);
    const Piece pc = movedPiece(m);

    if (moveKind(m) != Normal)
        return checkers() ? MoveList<Evasions>(*this).contains(m)
                          : MoveList<NonEvasions>(*this).contains(m);

    // A normal move's promotion field reads as Knight; another value means it was not built as a
    // normal move.
    if (promotionType(m) != Knight) return false;

    if (pc == NoPiece || colorOf(pc) != us) return false;
    if (pieces(us) & to) return false;

    if (typeOf(pc) == Pawn) {
        // A pawn reaching the last rank has to be a promotion, which was settled above.
        if ((Rank8BB | Rank1BB) & to) return false;
        const bool capture = pawnAttacksBB(us, from) & pieces(~us) & to;
        const bool single = from + pawnPush(us) == to && empty(to);
        const bool twoSteps = from + 2 * pawnPush(us) == to && relativeRank(us, from) == Rank2 &&
                              empty(to) && empty(to - pawnPush(us));
        if (!capture && !single && !twoSteps) return false;
    } else if (!(attacksBB(typeOf(pc), from, pieces()) & to))
        return false;

    if (checkers()) {
        // Against two checkers only the king can move; against one, another piece must capture it
        // or step in between.
        if (typeOf(pc) != King) {
            if (moreThanOne(checkers())) return false;
            if (!((betweenBB(lsb(checkers()), kingSquare(us)) | checkers()) & to)) return false;
        } else if (attackersTo(to, pieces() ^ from) & pieces(~us))
            return false;
    }
    return true;
}

template <bool Do>
void Position::doCastling(Color us, Square from, Square& to, Square& rookFrom, Square& rookTo) {
    // Castling is coded as the king moving onto its own rook. On return, to holds the king's real
    // destination: e1 to h1 becomes king g1, rook f1.
    const bool kingSide = to > from;
    rookFrom = to;
    rookTo = relativeSquare(us, kingSide ? SqF1 : SqD1);
    to = relativeSquare(us, kingSide ? SqG1 : SqC1);

    // King and rook may swap squares in Chess960: take both off before putting them back.
    const Piece king = makePiece(us, King), rook = makePiece(us, Rook);
    removePiece(Do ? from : to);
    removePiece(Do ? rookFrom : rookTo);
    // Must precede the puts, which may refill these squares: with king f1 and rook g1, each lands
    // where the other stood.
    board[Do ? from : to] = board[Do ? rookFrom : rookTo] = NoPiece;
    putPiece(king, Do ? to : from);
    putPiece(rook, Do ? rookTo : rookFrom);
}

// Undoing a castling move is compiled where undoMove is, in the header.
template void Position::doCastling<false>(Color, Square, Square&, Square&, Square&);

// The new record must not be the current one, and givesCheckFlag must be right, since checkers
// stays empty when it is false.
void Position::doMove(Move m, PositionState& newState, bool givesCheckFlag) {
    Key k = st->key ^ Zobrist::side;
    const PositionState* const prev = st;

    // Fields declared before key are carried over and adjusted below; those from key on must be
    // set in this function. The order of the fields in PositionState therefore matters.
    std::memcpy(static_cast<void*>(&newState), st, offsetof(PositionState, key));
    newState.previous = st;
    st = &newState;

    ++gamePlyCount;
    // The counters are read from the old record: reading them back from the copy just stored
    // would wait for the copy's stores to complete.
    st->rule50 = prev->rule50 + 1;
    st->pliesFromNull = prev->pliesFromNull + 1;
    st->accumulator.markAll(Eval::NNUE::AccumulatorStatus::NotComputed);
    // Lists what changed on the board: SquareNone as to means the piece left it, as from that it
    // came onto it. Slot 0 holds the mover.
    MovedPieces& moved = st->movedPieces;
    moved.count = 1;

    const Color us = sideToMove(), them = ~us;
    const Square from = fromSquare(m);
    Square to = toSquare(m);
    const Piece pc = pieceOn(from);
    // An en passant target square is empty, so the pawn has to be named. For castling this is the
    // own rook, cleared again below so that it is not treated as a capture.
    Piece captured = moveKind(m) == EnPassant ? makePiece(them, Pawn) : pieceOn(to);

    if (moveKind(m) == Castling) {
        Square rookFrom, rookTo;
        doCastling<true>(us, from, to, rookFrom, rookTo);
        moved.count = 2;
        moved.piece[0] = pc;
        moved.from[0] = from;
        moved.to[0] = to;
        moved.piece[1] = captured;
        moved.from[1] = rookFrom;
        moved.to[1] = rookTo;
        k ^= Zobrist::pieceSquare[captured][rookFrom] ^ Zobrist::pieceSquare[captured][rookTo];
        captured = NoPiece;
    }

    if (captured) {
        Square captureSquare = to;
        if (typeOf(captured) == Pawn) {
            // The captured pawn stands behind the target: e5 takes d6 removes the pawn on d5.
            if (moveKind(m) == EnPassant) captureSquare -= pawnPush(us);
            st->pawnKey ^= Zobrist::pieceSquare[captured][captureSquare];
        } else
            st->nonPawnMaterial[them] -= PieceValue[Mg][captured];

        moved.count = 2;
        moved.piece[1] = captured;
        moved.from[1] = captureSquare;
        moved.to[1] = SquareNone;

        removePiece(captureSquare);
        // In other captures the mover overwrites this square; here nothing does.
        if (moveKind(m) == EnPassant) board[captureSquare] = NoPiece;

        k ^= Zobrist::pieceSquare[captured][captureSquare];
        // The count is already lowered, so it is the number of the piece just lost: with one of
        // two rooks gone, entry 1 is toggled out.
        st->materialKey ^= Zobrist::pieceSquare[captured][pieceCount[captured]];
        st->rule50 = 0;
    }

    k ^= Zobrist::pieceSquare[pc][from] ^ Zobrist::pieceSquare[pc][to];

    // The right lasts one ply; it goes before a double step below can set a new one.
    if (st->epSquare != SquareNone) {
        k ^= Zobrist::enPassant[fileOf(st->epSquare)];
        st->epSquare = SquareNone;
    }

    // Looking at both squares covers a king or rook moving away and a rook captured at home.
    if (st->castlingRights && (castlingRightsMask[from] | castlingRightsMask[to])) {
        k ^= Zobrist::castling[st->castlingRights];
        st->castlingRights &= ~(castlingRightsMask[from] | castlingRightsMask[to]);
        k ^= Zobrist::castling[st->castlingRights];
    }

    if (moveKind(m) != Castling) {
        moved.piece[0] = pc;
        moved.from[0] = from;
        moved.to[0] = to;
        movePiece(from, to);
    }

    if (typeOf(pc) == Pawn) {
        // True only for a double step: e2 to e4 is 12 ^ 28 = 16, while e2 to e3 is 12 ^ 20 = 24.
        if ((int(to) ^ int(from)) == 16) {
            const Square passed = to - pawnPush(us);
            // Set only if an enemy pawn stands ready to capture; otherwise equal positions would
            // get different keys.
            if (pawnAttacksBB(us, passed) & pieces(them, Pawn)) {
                st->epSquare = passed;
                k ^= Zobrist::enPassant[fileOf(passed)];
            }
        } else if (moveKind(m) == Promotion) {
            const Piece promoted = makePiece(us, promotionType(m));
            removePiece(to);
            putPiece(promoted, to);

            moved.to[0] = SquareNone;
            // The next slot is 1 for a plain promotion and 2 when it also captures.
            moved.piece[moved.count] = promoted;
            moved.from[moved.count] = SquareNone;
            moved.to[moved.count] = to;
            ++moved.count;

            k ^= Zobrist::pieceSquare[pc][to] ^ Zobrist::pieceSquare[promoted][to];
            // Cancels the pawn on to that the line after this block toggles in, leaving only its
            // removal from the old square.
            st->pawnKey ^= Zobrist::pieceSquare[pc][to];
            // Both counts are already updated: a second queen makes the count 2 and toggles entry
            // 1 in.
            st->materialKey ^= Zobrist::pieceSquare[promoted][pieceCount[promoted] - 1] ^
                               Zobrist::pieceSquare[pc][pieceCount[pc]];
            st->nonPawnMaterial[us] += PieceValue[Mg][promoted];
        }
        st->pawnKey ^= Zobrist::pieceSquare[pc][from] ^ Zobrist::pieceSquare[pc][to];
        st->rule50 = 0;
    }

    st->capturedPiece = captured;
    st->key = k;
    st->checkers = givesCheckFlag ? attackersTo(kingSquare(them)) & pieces(us) : 0;

    // Has to change before setCheckInfo, which works for the side now to move.
    sideToMoveColor = them;
    setCheckInfo(st);

    // The distance to the same position earlier on the line, negated when that one was
    // itself a repetition; only positions with the same side to move can match.
    st->repetition = 0;
    const int end = std::min(st->rule50, st->pliesFromNull);
    if (end >= 4) {
        // Starts two plies back, so the first step in the loop reaches four, the shortest return.
        // If a position recurs at plies 4 and 8, they store 4 and -4.
        const PositionState* stp = st->previous->previous;
        for (int i = 4; i <= end; i += 2) {
            stp = stp->previous->previous;
            if (stp->key == st->key) {
                st->repetition = stp->repetition ? -i : i;
                break;
            }
        }
    }
    assert(recordMatchesBoard());
}

// Must not be called in check: checkers is carried over unchanged and would be wrong for the other
// side.
void Position::doNullMove(PositionState& newState) {
    std::memcpy(static_cast<void*>(&newState), st, offsetof(PositionState, accumulator));
    newState.previous = st;
    st = &newState;

    st->movedPieces.count = 0;
    st->movedPieces.piece[0] = NoPiece;
    st->accumulator.markAll(Eval::NNUE::AccumulatorStatus::NotComputed);

    if (st->epSquare != SquareNone) {
        st->key ^= Zobrist::enPassant[fileOf(st->epSquare)];
        st->epSquare = SquareNone;
    }
    st->key ^= Zobrist::side;

    ++st->rule50;
    // Keeps the repetition and cycle tests from looking back across the null move.
    st->pliesFromNull = 0;
    sideToMoveColor = ~sideToMoveColor;
    setCheckInfo(st);
    st->repetition = 0;
    assert(recordMatchesBoard());
}

// Valid only while the last record came from doNullMove, since no piece is put back.
void Position::undoNullMove() {
    assert(st->previous);
    st = st->previous;
    sideToMoveColor = ~sideToMoveColor;
    assert(recordMatchesBoard());
}

// Plays out captures on one square. res is the answer if the exchange stopped now, and swap the
// balance still to be overcome. If a pawn were worth 100 and swap came in as 200, a pawn recapture
// gives -100, below res 0, and the answer is false.
bool Position::seeExchange(Move m, int swap) const {
    const Square from = fromSquare(m), to = toSquare(m);
    // On a capture this clears to, so a captured pinner no longer holds anything back.
    Bitboard occupied = pieces() ^ from ^ to;
    Color stm = colorOf(pieceOn(from));
    Bitboard attackers = attackersTo(to, occupied);
    Bitboard stmAttackers, bb;
    int res = 1;

    for (;;) {
        stm = ~stm;
        attackers &= occupied;
        if (!(stmAttackers = attackers & pieces(stm))) break;

        // Pinned pieces stay out of the exchange while their pinner is on the board.
        if (pinners(~stm) & occupied) {
            stmAttackers &= ~blockersForKing(stm);
            if (!stmAttackers) break;
        }

        // Flipped as if the side captures. Comparing swap with res then settles ties for the side
        // that made the first move.
        res ^= 1;

        // The least valuable attacker recaptures; sliders behind it join in.
        if ((bb = stmAttackers & pieces(Pawn))) {
            if ((swap = PawnValueMg - swap) < res) break;
            occupied ^= lsb(bb);
            attackers |= attacksBB<Bishop>(to, occupied) & pieces(Bishop, Queen);
        } else if ((bb = stmAttackers & pieces(Knight))) {
            // A knight never stands on a line through the target, so its leaving uncovers no
            // slider.
            if ((swap = KnightValueMg - swap) < res) break;
            occupied ^= lsb(bb);
        } else if ((bb = stmAttackers & pieces(Bishop))) {
            if ((swap = BishopValueMg - swap) < res) break;
            occupied ^= lsb(bb);
            attackers |= attacksBB<Bishop>(to, occupied) & pieces(Bishop, Queen);
        } else if ((bb = stmAttackers & pieces(Rook))) {
            if ((swap = RookValueMg - swap) < res) break;
            occupied ^= lsb(bb);
            attackers |= attacksBB<Rook>(to, occupied) & pieces(Rook, Queen);
        } else if ((bb = stmAttackers & pieces(Queen))) {
            if ((swap = QueenValueMg - swap) < res) break;
            occupied ^= lsb(bb);
            attackers |= (attacksBB<Bishop>(to, occupied) & pieces(Bishop, Queen)) |
                         (attacksBB<Rook>(to, occupied) & pieces(Rook, Queen));
        } else
            // Only the king is left: it may not capture into a defended square.
            return (attackers & ~pieces(stm)) ? res ^ 1 : res;
    }
    return bool(res);
}

// False means checkmate or stalemate, which checkers() tells apart.
bool Position::hasLegalMove() const { return MoveList<Legal>(*this).size(); }

bool Position::hasRepeated() const {
    const PositionState* stc = st;
    // A record with fewer than four reversible plies behind it cannot be a repetition: with end 5,
    // only the current record and the one before are looked at.
    for (int end = std::min(st->rule50, st->pliesFromNull); end >= 4; --end) {
        if (stc->repetition) return true;
        stc = stc->previous;
    }
    return false;
}

// Tells whether one reversible move leads back to an earlier position, without generating moves.
bool Position::hasGameCycle(int ply) const {
    const int end = std::min(st->rule50, st->pliesFromNull);
    if (end < 3) return false;

    const Key originalKey = st->key;
    const PositionState* stp = st->previous;

    // Odd distances only: the other side was to move there, so a single move can bridge the gap.
    for (int i = 3; i <= end; i += 2) {
        stp = stp->previous->previous;

        // If the positions differ by one piece's move, this is exactly the key that init stored
        // for it.
        const Key moveKey = originalKey ^ stp->key;
        int j = cycleHash1(moveKey);
        if (cycleKeys[j] != moveKey) {
            j = cycleHash2(moveKey);
            if (cycleKeys[j] != moveKey) continue;
        }

        const Move move = cycleMoves[j];
        const Square s1 = fromSquare(move), s2 = toSquare(move);
        if (betweenBB(s1, s2) & pieces()) continue;

        // With ply 5 and i 3 the earlier position is at ply 2, inside the search; with ply 3 it is
        // the root.
        if (ply > i) return true;

        // A repetition at or before the root counts only when it repeats a second time,
        // and only if the side to move is the one that can play the move.
        const Square s = empty(s1) ? s2 : s1;
        // The table keeps no direction, so the piece is on whichever of the two squares is
        // occupied.
        if (colorOf(pieceOn(s)) != sideToMove()) continue;
        if (stp->repetition) return true;
    }
    return false;
}
