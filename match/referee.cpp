/*
 * Runs one game on a board: it matches move text against the legal moves, records the game and
 * judges the position reached. `play` is the one method that advances the game, and it extends the
 * states, keys, UCI moves and SAN moves together, so there is one key more than there are moves.
 * `outcome` only reads that record, and `positionCommand` rebuilds the game from the starting FEN
 * and the moves.
 */
#include "referee.h"

#include "board/bitboard.h"
#include "board/fen_validation.h"
#include "board/movegen.h"
#include "protocol/notation.h"

// `tallyPgn` compares the Termination tag with these strings, so after a change of wording it no
// longer recognises time losses, illegal moves or crashes in files that carry the old one.
const char* terminationText(Termination t) {
    switch (t) {
    case Termination::None: return "unterminated";
    case Termination::Checkmate: return "checkmate";
    case Termination::Stalemate: return "stalemate";
    case Termination::Repetition: return "threefold repetition";
    case Termination::FiftyMoves: return "fifty-move rule";
    case Termination::InsufficientMaterial: return "insufficient material";
    case Termination::IllegalMove: return "illegal move";
    case Termination::MalformedAnswer: return "malformed answer";
    case Termination::TimeForfeit: return "loss on time";
    case Termination::Crash: return "engine crashed or hung";
    case Termination::MoveLimit: return "move limit";
    case Termination::Cut: return "cut";
    }
    return "?";
}

const char* resultText(GameResult r) {
    switch (r) {
    case GameResult::WhiteWins: return "1-0";
    case GameResult::BlackWins: return "0-1";
    case GameResult::Draw: return "1/2-1/2";
    case GameResult::Ongoing: return "*";
    }
    return "*";
}

// A refused FEN leaves `pos` unset and `keys` empty, so `valid()` has to be checked before
// anything else is asked. Otherwise `fenText` becomes the normalised text, and engines are sent
// the same position the board was set from.
Referee::Referee(const std::string& fen, bool chess960) : fenText(fen), isChess960(chess960) {
    FenCheck check = validateFen(fen);
    if (!check.valid) return;
    fenText = check.normalisedText;
    // `pos` is given the address of this element. A deque keeps its elements in place when it
    // grows at the end; a vector could move them.
    states.emplace_back();
    pos.set(fenText, chess960, &states.back());
    keys.push_back(pos.state()->key);
    isValid = true;
}

bool Referee::play(const std::string& text) {
    for (const ScoredMove& sm : MoveList<Legal>(pos)) {
        // Each legal move is written out and compared, so malformed text and illegal moves fail
        // alike, before anything has changed.
        if (formatMove(sm.move, isChess960) != text) continue;
        // The notation depends on the position before the move: the piece on its origin square and
        // its rivals for the target.
        std::string san = toSan(sm.move);
        states.emplace_back();
        pos.doMove(sm.move, states.back());
        // The opponent is now to move: in check with a reply gives "+", without one "#".
        if (pos.checkers()) san += MoveList<Legal>(pos).size() ? "+" : "#";
        sans.push_back(san);
        uciMoves.push_back(text);
        keys.push_back(pos.state()->key);
        return true;
    }
    return false;
}

std::string Referee::toSan(Move m) {
    const Square from = fromSquare(m), to = toSquare(m);
    if (moveKind(m) == Castling) return to > from ? "O-O" : "O-O-O";
    const PieceType pt = typeOf(pos.movedPiece(m));
    std::string san;
    if (pt == Pawn) {
        if (pos.isCapture(m)) san += char('a' + fileOf(from));
    } else {
        // Indexed by piece type, so the letters must follow the order of the enum, with a blank at
        // 0.
        san += " PNBRQK"[pt];
        // Name the origin's file, else its rank, else both, when another piece of the same kind
        // can reach the same square.
        bool ambiguous = false, sameFile = false, sameRank = false;
        // Only legal moves count, so a pinned piece causes no ambiguity. Knights on b1 and f3 that
        // both reach d2 differ by file and give "Nbd2"; rooks on a1 and a5 meeting on a3 share
        // theirs and give "R1a3".
        for (const ScoredMove& other : MoveList<Legal>(pos)) {
            Square f = fromSquare(other.move);
            if (f == from || toSquare(other.move) != to || moveKind(other.move) == Castling ||
                typeOf(pos.movedPiece(other.move)) != pt)
                continue;
            ambiguous = true;
            sameFile |= fileOf(f) == fileOf(from);
            sameRank |= rankOf(f) == rankOf(from);
        }
        if (ambiguous) {
            if (!sameFile)
                san += char('a' + fileOf(from));
            else if (!sameRank)
                san += char('1' + rankOf(from));
            else
                san += squareText(from);
        }
    }
    if (pos.isCapture(m)) san += 'x';
    san += squareText(to);
    if (moveKind(m) == Promotion) {
        san += '=';
        san += " PNBRQK"[promotionType(m)];
    }
    return san;
}

// A starting FEN may bring a move counter larger than the number of keys held, so the reach is
// capped at the first key. When both sides move a knight out and back twice, the matches lie 4 and
// 8 plies back and the count is 3.
int Referee::repetitions() const {
    // Only positions since the last capture or pawn move, with the same side to move.
    const int reach = std::min<int>(pos.rule50Count(), int(keys.size()) - 1);
    int count = 1;
    for (int back = 2; back <= reach; back += 2)
        if (keys[keys.size() - 1 - size_t(back)] == keys.back()) ++count;
    return count;
}

bool Referee::insufficientMaterial() const {
    if (pos.pieces(Pawn, Rook) || pos.pieces(Queen)) return false;
    const Bitboard minors = pos.pieces(Knight, Bishop);
    // Bare kings, or one knight or bishop on the whole board.
    if (popcount(minors) <= 1) return true;
    // Only bishops, all on squares of one colour: no mate is possible.
    const Bitboard bishops = pos.pieces(Bishop);
    return !pos.pieces(Knight) && (!(bishops & DarkSquares) || !(bishops & ~DarkSquares));
}

// The lack of a legal move is tested first, so a mate delivered on the hundredth quiet ply is a
// win and not a fifty-move draw. `why` stays `None` exactly when the game goes on.
GameResult Referee::outcome(Termination& why) const {
    why = Termination::None;
    if (MoveList<Legal>(pos).size() == 0) {
        if (pos.checkers()) {
            why = Termination::Checkmate;
            return pos.sideToMove() == White ? GameResult::BlackWins : GameResult::WhiteWins;
        }
        why = Termination::Stalemate;
        return GameResult::Draw;
    }
    // The counter runs in plies: 100 are fifty moves by each side.
    if (pos.rule50Count() >= 100)
        why = Termination::FiftyMoves;
    else if (repetitions() >= 3)
        why = Termination::Repetition;
    else if (insufficientMaterial())
        why = Termination::InsufficientMaterial;
    return why == Termination::None ? GameResult::Ongoing : GameResult::Draw;
}

// The whole game is sent, not just the current position, so that an engine can see repetitions.
std::string Referee::positionCommand() const {
    std::string cmd = "position fen " + fenText;
    if (!uciMoves.empty()) {
        cmd += " moves";
        for (const std::string& m : uciMoves) cmd += " " + m;
    }
    return cmd;
}
