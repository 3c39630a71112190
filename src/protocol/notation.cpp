/*
 * Turns moves and scores into UCI text, and move text back into moves. The functions return
 * strings and leave the writing to their callers. parseMove compares against the output of
 * formatMove, so a change to the printed form of moves also changes which input is accepted.
 */
#include "protocol/notation.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "board/movegen.h"
#include "board/position.h"

namespace {

// The pawn's endgame value is the unit of centipawn output.
constexpr int CentipawnUnit = PawnValueEg;

} // namespace

std::string formatScore(Value v) {
    if (v > -ValueMateInMaxPly && v < ValueMateInMaxPly)
        return "cp " + std::to_string(v * 100 / CentipawnUnit);
    // Plies become moves, rounded up for the winning side: a mate 3 plies away gives (3 + 1) / 2 =
    // 2, and being mated in 4 plies gives -4 / 2 = -2.
    int moves = v > 0 ? (ValueMate + 1 - v) / 2 : (-ValueMate - v) / 2;
    return "mate " + std::to_string(moves);
}

int winRatePermille(Value v, int ply) {
    // The model's coefficients were fitted as a cubic in the game phase m (plies / 64).
    double m = std::min(ply, 240) / 64.0;
    // Both cubics are evaluated in nested form. a is the score at which the win rate is one half,
    // since x = a gives 1000 / (1 + 1), and b sets how gradually the rate rises around it.
    double a = ((-8.24404295 * m + 64.23892342) * m - 95.73056462) * m + 153.86478679;
    double b = ((-3.37154371 * m + 28.44489198) * m - 56.67657741) * m + 72.05858751;
    double x = std::clamp(double(100 * v) / 208.0, -1000.0, 1000.0);
    return int(0.5 + 1000 / (1 + std::exp((a - x) / b)));
}

std::string formatWdl(Value v, int ply) {
    int win = winRatePermille(v, ply);
    // A loss is a win seen from the other side, and the draw takes the remainder, so the three sum
    // to 1000: v = 0 at ply 0 gives 106, 788 and 106.
    int loss = winRatePermille(-v, ply);
    return " wdl " + std::to_string(win) + " " + std::to_string(1000 - win - loss) + " " +
           std::to_string(loss);
}

std::string formatMove(Move m, bool chess960) {
    if (m == MoveNone) return "(none)";
    if (m == MoveNull) return "0000";

    Square from = fromSquare(m), to = toSquare(m);
    // Castling is stored as king takes rook; standard notation names the king's destination.
    if (moveKind(m) == Castling && !chess960)
        to = makeSquare(to > from ? FileG : FileC, rankOf(from));

    std::string text = squareText(from) + squareText(to);
    // The leading blank shifts the letters so that the piece type serves directly as the index.
    if (moveKind(m) == Promotion) text += " pnbrqk"[promotionType(m)];
    return text;
}

Move parseMove(const Position& pos, std::string text) {
    // Interfaces send the promotion piece in either case.
    if (text.size() == 5) text[4] = char(std::tolower(static_cast<unsigned char>(text[4])));

    // Matching against legal moves only means that "(none)", "0000" and malformed text all end in
    // MoveNone.
    for (const ScoredMove& m : MoveList<Legal>(pos))
        if (text == formatMove(m.move, pos.isChess960())) return m.move;
    return MoveNone;
}

std::string formatPvLine(const PvLineFields& line) {
    std::string text = "info depth " + std::to_string(line.depth) + " seldepth " +
                       std::to_string(line.selDepth) + " multipv " + std::to_string(line.multiPv) +
                       " score " + formatScore(line.value);
    if (line.showWdl) text += formatWdl(line.value, line.gamePly);
    text += line.bound;
    // Multiplying first keeps the precision, and the lower bound of 1 prevents a division by zero.
    text += " nodes " + std::to_string(line.nodes) + " nps " +
            std::to_string(line.nodes * 1000 / std::max<uint64_t>(line.elapsed, 1));
    if (line.showHashfull) text += " hashfull " + std::to_string(line.hashfull);
    text +=
        " tbhits " + std::to_string(line.tbHits) + " time " + std::to_string(line.elapsed) + " pv";
    for (size_t i = 0; i < line.pvLength; ++i) {
        text += ' ';
        text += formatMove(line.pv[i], line.chess960);
    }
    return text;
}

std::string formatBestMove(Move best, Move ponder, bool chess960) {
    std::string text = "bestmove " + formatMove(best, chess960);
    if (ponder != MoveNone) text += " ponder " + formatMove(ponder, chess960);
    return text;
}

std::string formatCurrentMove(int depth, Move m, int number, bool chess960) {
    return "info depth " + std::to_string(depth) + " currmove " + formatMove(m, chess960) +
           " currmovenumber " + std::to_string(number);
}

std::string formatNoLegalMove(bool inCheck) {
    // -ValueMate is a mate zero plies away, which formatScore prints as "mate 0".
    return "info depth 0 score " + formatScore(inCheck ? -ValueMate : ValueDraw);
}
