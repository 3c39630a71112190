/*
 * Finds the outcome and the distance to zeroing of a position by combining table lookups with a
 * small search. wdlSearch recurses through captures and uses probeTable for what they do not
 * settle; probeDtz takes its outcome from there, then reads the distance or recurses one ply when
 * the table stores only the other side. The status is shared by all levels: the public probes set
 * it to ProbeOk, and a ProbeFail makes each level give up. Moves are played on the caller's
 * position and undone before every return.
 */
#include "tablebases/probe.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "board/movegen.h"
#include "board/position.h"
#include "tablebases/format.h"
#include "tablebases/registry.h"

namespace {

int sign(int x) { return (x > 0) - (x < 0); }

bool isZeroing(const Position& pos, Move m) {
    return pos.isCapture(m) || typeOf(pos.movedPiece(m)) == Pawn;
}

bool isMated(const Position& pos) { return pos.checkers() && MoveList<Legal>(pos).size() == 0; }

// The stored value of the position: WDL -2..2, DTZ in plies for the given outcome.
template <TableKind Kind>
int probeTable(const Position& pos, ProbeStatus& status, WdlScore wdl = WdlDraw) {
    // Two pieces are the bare kings, a draw for which no table is looked up.
    if (popcount(pos.pieces()) == 2) return 0;

    const TablebaseSlot* slot = findTablebase(pos.materialKey());
    if (!slot) {
        status = ProbeFail;
        return 0;
    }
    TablebaseTable<Kind>* table;
    if constexpr (Kind == TableWdl)
        table = slot->wdl;
    else
        table = slot->dtz;
    if (!mapTable(*table, pos)) {
        status = ProbeFail;
        return 0;
    }

    // The table's first side is White; a symmetric table stores only White to move.
    bool blackStronger = pos.materialKey() != table->key;
    // Flipping turns the board over by ranks (a2, 8 ^ 56 = 48, becomes a7) and swaps the colours,
    // so that one stored side serves both.
    bool flip = blackStronger || (table->key == table->key2 && pos.sideToMove() == Black);
    int squareFlip = flip ? 56 : 0;
    int colorFlip = flip ? 8 : 0;
    Color stm = Color(pos.sideToMove() ^ int(flip));

    Square squares[TablebaseMaxPieces];
    Piece pieces[TablebaseMaxPieces];
    int size = 0;
    int leadPawnCount = 0;
    Bitboard leadPawns = 0;
    int file = 0;
    if (table->hasPawns) {
        Piece leadPiece = Piece(table->items[0][0].pieces[0]);
        // The table names its lead piece in its own orientation, so the colour is flipped back to
        // find those pawns on the real board.
        leadPawns = pos.pieces(Color(colorOf(leadPiece) ^ int(flip)), Pawn);
        for (Bitboard b = leadPawns; b; b &= b - 1) {
            squares[size] = Square(int(lsb(b)) ^ squareFlip);
            pieces[size++] = leadPiece;
        }
        leadPawnCount = size;
        // positionIndex needs the pawn with the greatest map value in front. Its file, folded onto
        // a-d, picks the sub-table: file g (6) gives min(6, 1) = 1.
        std::swap(squares[0], *std::max_element(squares, squares + size, [](Square a, Square b) {
                      return Encoding.pawnMap[a] < Encoding.pawnMap[b];
                  }));
        file = std::min(int(fileOf(squares[0])), 7 - int(fileOf(squares[0])));
    }
    const SubTable& sub = table->items[Kind == TableWdl ? stm : 0][file];

    // A DTZ table holds one side to move. For the other, ProbeOtherSide tells probeDtz to look a
    // ply ahead; a symmetric table without pawns is exempt because the flip covers both sides.
    if constexpr (Kind == TableDtz)
        if ((sub.flags & SubTable::StoredBlackToMove) != stm &&
            !(table->key == table->key2 && !table->hasPawns)) {
            status = ProbeOtherSide;
            return 0;
        }

    for (Bitboard b = pos.pieces() ^ leadPawns; b; b &= b - 1) {
        Square s = lsb(b);
        squares[size] = Square(int(s) ^ squareFlip);
        pieces[size++] = Piece(pos.pieceOn(s) ^ colorFlip);
    }

    int value = decodeValue(sub, positionIndex(*table, sub, squares, pieces, size, leadPawnCount));
    if constexpr (Kind == TableWdl)
        return value - 2;
    else
        return dtzFromStoredValue(*table, sub, value, wdl);
}

// Searches the captures (and, when asked, the pawn moves) before trusting the table, which
// does not know en passant and may hold a worse value than the best capture.
WdlScore wdlSearch(Position& pos, ProbeStatus& status, bool zeroingToo) {
    // A loss is the floor: moves that lose never raise it, so it also stands when every move has
    // been searched and lost.
    WdlScore best = WdlLoss;
    int counted = 0;
    MoveList<Legal> moves(pos);
    PositionState st;

    for (Move m : moves) {
        if (zeroingToo ? !isZeroing(pos, m) : !pos.isCapture(m)) continue;
        ++counted;
        pos.doMove(m, st);
        // Deeper levels try captures only, and each one removes a piece, so the recursion ends.
        WdlScore v = WdlScore(-wdlSearch(pos, status, false));
        pos.undoMove(m);
        if (status == ProbeFail) return WdlDraw;
        if (v > best) {
            best = v;
            if (v >= WdlWin) {
                status = ProbeZeroingBest;
                return v;
            }
        }
    }

    // If every legal move was searched, their best is the answer and the table is not needed.
    // Requiring at least one keeps positions without moves on the table path.
    bool noMoreMoves = counted > 0 && counted == int(moves.size());
    WdlScore v;
    if (noMoreMoves)
        v = best;
    else {
        v = WdlScore(probeTable<TableWdl>(pos, status));
        if (status == ProbeFail) return WdlDraw;
    }

    if (best >= v) {
        // A winning best move, or having no other moves, means that zeroing is the best play. A
        // mere tie at a draw or loss leaves the status ProbeOk.
        status = best > WdlDraw || noMoreMoves ? ProbeZeroingBest : ProbeOk;
        return best;
    }
    status = ProbeOk;
    return v;
}

} // namespace

WdlScore probeWdl(Position& pos, ProbeStatus& status) {
    status = ProbeOk;
    return wdlSearch(pos, status, false);
}

// The distance just before a zeroing move; outcomes affected by the fifty-move rule are shifted by
// 100 plies.
int dtzBeforeZeroing(WdlScore wdl) {
    switch (wdl) {
    case WdlWin: return 1;
    case WdlCursedWin: return 101;
    case WdlBlessedLoss: return -101;
    case WdlLoss: return -1;
    default: return 0;
    }
}

int probeDtz(Position& pos, ProbeStatus& status) {
    status = ProbeOk;
    // Pawn moves are searched as well, since they zero the counter too; if one is best, the
    // distance follows from the outcome without a DTZ lookup.
    WdlScore wdl = wdlSearch(pos, status, true);
    if (status == ProbeFail || wdl == WdlDraw) return 0;
    if (status == ProbeZeroingBest) return dtzBeforeZeroing(wdl);

    int dtz = probeTable<TableDtz>(pos, status, wdl);
    if (status == ProbeFail) return 0;
    if (status != ProbeOtherSide) {
        bool fiftyMoveOutcome = wdl == WdlCursedWin || wdl == WdlBlessedLoss;
        // The table gives a distance without sign: 5 becomes 105 for a cursed win and -105 for a
        // blessed loss.
        return (dtz + (fiftyMoveOutcome ? 100 : 0)) * sign(wdl);
    }

    // The table stores only the other side to move: take the best reply one ply down.
    int minDtz = 65535;
    PositionState st;
    for (Move m : MoveList<Legal>(pos)) {
        bool zeroing = isZeroing(pos, m);
        pos.doMove(m, st);
        int d = zeroing ? -dtzBeforeZeroing(wdlSearch(pos, status, false)) : -probeDtz(pos, status);
        // A mating move counts as 1 even when it is quiet, so this comes before the ply added
        // below.
        if (d == 1 && isMated(pos)) minDtz = 1;
        if (!zeroing) d += sign(d);
        // The minimum suits both signs: of wins in 5 and 9 it takes 5, and of losses -5 and -9 it
        // takes -9, the longest defence.
        if (d < minDtz && sign(d) == sign(wdl)) minDtz = d;
        pos.undoMove(m);
        if (status == ProbeFail) return 0;
    }
    // With no legal move there is nothing to compare, and a mated side gets -1.
    return minDtz == 65535 ? -1 : minDtz;
}

std::string wdlText(WdlScore wdl) {
    switch (wdl) {
    case WdlLoss: return "Loss";
    case WdlBlessedLoss: return "Blessed loss";
    case WdlDraw: return "Draw";
    case WdlCursedWin: return "Cursed win";
    case WdlWin: return "Win";
    default: return "None";
    }
}

std::string probeStatusText(ProbeStatus status) {
    switch (status) {
    case ProbeFail: return "Failed";
    case ProbeOk: return "Success";
    case ProbeOtherSide: return "Probed opponent side";
    case ProbeZeroingBest: return "Best move zeroes DTZ";
    default: return "None";
    }
}

std::string tablebaseDisplayLines(const Position& pos) {
    if (largestTablebase < popcount(pos.pieces()) || pos.castlingRights()) return "";

    PositionState st;
    Position copy;
    // The probes play moves, so they work on a copy built from the FEN and leave the constant
    // position alone.
    copy.set(pos.fen(), pos.isChess960(), &st, nullptr);
    ProbeStatus wdlStatus, dtzStatus;
    WdlScore wdl = probeWdl(copy, wdlStatus);
    int dtz = probeDtz(copy, dtzStatus);

    std::ostringstream os;
    os << "\nTablebases WDL: " << std::setw(4) << wdlText(wdl) << " (" << probeStatusText(wdlStatus)
       << ")"
       << "\nTablebases DTZ: " << std::setw(4) << dtz << " (" << probeStatusText(dtzStatus) << ")";
    return os.str();
}
