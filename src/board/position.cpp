#include "board/position.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <utility>

#include "board/movegen.h"

namespace Zobrist {
Key pieceSquare[PieceNb][SquareNb];
Key enPassant[FileNb];
Key castling[CastlingRightNb];
Key side;
Key noPawns;
} // namespace Zobrist

namespace {

// Each reversible move of one piece, stored by the key difference it makes (side included),
// in a cuckoo table with two hash functions; a move and its reverse share one slot.
Key cycleKeys[8192];
Move cycleMoves[8192];

constexpr int cycleHash1(Key k) { return int(k & 0x1FFF); }
constexpr int cycleHash2(Key k) { return int((k >> 16) & 0x1FFF); }

constexpr const char* BoardRule = "\n +---+---+---+---+---+---+---+---+\n";

} // namespace

std::string squareText(Square s) { return {char('a' + fileOf(s)), char('1' + rankOf(s))}; }

void Position::init() {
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
        if (typeOf(pc) == Pawn) continue;
        for (Square s1 = SqA1; s1 <= SqH8; ++s1)
            for (Square s2 = Square(s1 + 1); s2 <= SqH8; ++s2) {
                if (!(attacksBB(typeOf(pc), s1, 0) & s2)) continue;
                Move move = makeMove(s1, s2);
                Key key =
                    Zobrist::pieceSquare[pc][s1] ^ Zobrist::pieceSquare[pc][s2] ^ Zobrist::side;
                int i = cycleHash1(key);
                for (;;) {
                    std::swap(cycleKeys[i], key);
                    std::swap(cycleMoves[i], move);
                    if (move == MoveNone) break;
                    i = i == cycleHash1(key) ? cycleHash2(key) : cycleHash1(key);
                }
            }
    }
}

Position& Position::set(const std::string& fenText, bool isChess960, PositionState* state,
                        ThreadContext* th) {
    std::fill(std::begin(board), std::end(board), NoPiece);
    std::fill(std::begin(byType), std::end(byType), 0);
    std::fill(std::begin(byColor), std::end(byColor), 0);
    std::fill(std::begin(pieceCount), std::end(pieceCount), 0);
    std::fill(std::begin(castlingRightsMask), std::end(castlingRightsMask), 0);
    std::fill(std::begin(castlingRookSquares), std::end(castlingRookSquares), SqA1);
    std::fill(std::begin(castlingPaths), std::end(castlingPaths), 0);
    gamePlyCount = 0;
    sideToMoveColor = White;
    psq = ScoreZero;
    thread = nullptr;
    chess960 = false;
    epRootRecord.reset();
    std::memset(static_cast<void*>(state), 0, sizeof(PositionState));
    st = state;

    std::istringstream ss(fenText);
    ss >> std::noskipws;
    unsigned char token = 0;

    Square sq = SqA8;
    while ((ss >> token) && !std::isspace(token)) {
        if (std::isdigit(token))
            sq += (token - '0') * East;
        else if (token == '/')
            sq += 2 * South;
        else if (const char* p = token != ' ' ? std::strchr(PieceLetters, token) : nullptr;
                 p && token && isOk(sq)) {
            putPiece(Piece(p - PieceLetters), sq);
            ++sq;
        }
    }

    ss >> token;
    sideToMoveColor = token == 'w' ? White : Black;
    ss >> token;

    while ((ss >> token) && !std::isspace(token)) {
        const Color c = std::islower(token) ? Black : White;
        const Piece rook = makePiece(c, Rook);
        const Square first = relativeSquare(c, SqA1), last = relativeSquare(c, SqH1);
        token = static_cast<unsigned char>(std::toupper(token));
        Square rookSquare = SquareNone;
        if (token == 'K') {
            for (Square s = last; s >= first && rookSquare == SquareNone; --s)
                if (pieceOn(s) == rook) rookSquare = s;
        } else if (token == 'Q') {
            for (Square s = first; s <= last && rookSquare == SquareNone; ++s)
                if (pieceOn(s) == rook) rookSquare = s;
        } else if (token >= 'A' && token <= 'H')
            rookSquare = makeSquare(File(token - 'A'), relativeRank(c, Rank1));
        // A letter without a rook on the back rank names no right.
        if (rookSquare != SquareNone && pieces(c, King)) setCastlingRight(c, rookSquare);
    }

    setState(st);

    unsigned char col = 0, row = 0;
    st->epSquare = SquareNone;
    if ((ss >> col) && col >= 'a' && col <= 'h' && (ss >> row) &&
        row == (sideToMove() == White ? '6' : '3')) {
        const Color us = sideToMove(), them = ~us;
        const Square ep = makeSquare(File(col - 'a'), Rank(row - '1'));
        const Square advanced = ep + pawnPush(them);
        const Square start = ep + pawnPush(us);
        const Square ourKing = kingSquare(us);
        if ((pawnAttacksBB(them, ep) & pieces(us, Pawn)) && (pieces(them, Pawn) & advanced) &&
            empty(ep) && empty(start) &&
            (!(st->blockersForKing[us] & advanced) || fileOf(ourKing) == fileOf(ep))) {
            st->epSquare = ep;
            st->key ^= Zobrist::enPassant[fileOf(ep)];

            // The record of the board before the double step, which the en passant legality
            // and check tests consult: the same board without the advanced pawn.
            epRootRecord = std::make_shared<PositionState>();
            PositionState* prev = epRootRecord.get();
            std::memset(static_cast<void*>(prev), 0, sizeof(PositionState));
            const Piece pawn = pieceOn(advanced);
            removePiece(advanced);
            board[advanced] = NoPiece;
            prev->checkers = attackersTo(kingSquare(them)) & pieces(us);
            prev->blockersForKing[White] =
                sliderBlockers(pieces(Black), kingSquare(White), prev->pinners[Black]);
            prev->blockersForKing[Black] =
                sliderBlockers(pieces(White), kingSquare(Black), prev->pinners[White]);
            prev->epSquare = SquareNone;
            putPiece(pawn, advanced);
            st->previous = prev;
        }
    }

    // A missing counter reads as 0.
    int fullMove = 0;
    ss >> std::skipws >> st->rule50 >> fullMove;
    fullMove = std::clamp(fullMove, 0, 1 << 20);
    gamePlyCount = std::max(2 * (fullMove - 1), 0) + (sideToMove() == Black);

    chess960 = isChess960;
    thread = th;
    st->accumulator.markAll(Eval::NNUE::AccumulatorStatus::FromScratch);
    return *this;
}

void Position::setCastlingRight(Color c, Square rookFrom) {
    const Square kingFrom = kingSquare(c);
    const CastlingRight cr = c & (kingFrom < rookFrom ? KingSide : QueenSide);

    st->castlingRights |= cr;
    castlingRightsMask[kingFrom] |= cr;
    castlingRightsMask[rookFrom] |= cr;
    castlingRookSquares[cr] = rookFrom;

    const Square kingTo = relativeSquare(c, cr & KingSide ? SqG1 : SqC1);
    const Square rookTo = relativeSquare(c, cr & KingSide ? SqF1 : SqD1);
    castlingPaths[cr] =
        (betweenBB(rookFrom, rookTo) | betweenBB(kingFrom, kingTo) | rookTo | kingTo) &
        ~(kingFrom | rookFrom);
}

void Position::setCheckInfo(PositionState* s) const {
    s->blockersForKing[White] = sliderBlockers(pieces(Black), kingSquare(White), s->pinners[Black]);
    s->blockersForKing[Black] = sliderBlockers(pieces(White), kingSquare(Black), s->pinners[White]);

    const Square k = kingSquare(~sideToMove());
    s->checkSquares[AllPieces] = 0;
    s->checkSquares[Pawn] = pawnAttacksBB(~sideToMove(), k);
    s->checkSquares[Knight] = attacksBB<Knight>(k);
    s->checkSquares[Bishop] = attacksBB<Bishop>(k, pieces());
    s->checkSquares[Rook] = attacksBB<Rook>(k, pieces());
    s->checkSquares[Queen] = s->checkSquares[Bishop] | s->checkSquares[Rook];
    s->checkSquares[King] = 0;
    s->checkSquares[7] = 0;
}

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

    for (Piece pc : AllRealPieces)
        for (int n = 0; n < pieceCount[pc]; ++n) s->materialKey ^= Zobrist::pieceSquare[pc][n];
}

Position& Position::set(const std::string& materialCode, Color strongSide, PositionState* state) {
    const size_t secondKing = materialCode.find('K', 1);
    std::string weak = materialCode.substr(secondKing);
    std::string strong = materialCode.substr(0, std::min(materialCode.find('v'), secondKing));

    std::string& black = strongSide == White ? weak : strong;
    std::transform(black.begin(), black.end(), black.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });

    const std::string fenText = "8/" + weak + char('0' + 8 - int(weak.length())) + "/8/8/8/8/" +
                                strong + char('0' + 8 - int(strong.length())) + "/8 w - - 0 10";
    return set(fenText, false, state, nullptr);
}

std::string Position::fen() const {
    std::ostringstream ss;
    for (int r = Rank8; r >= Rank1; --r) {
        for (int f = FileA; f <= FileH; ++f) {
            int emptyCount = 0;
            for (; f <= FileH && empty(makeSquare(File(f), Rank(r))); ++f) ++emptyCount;
            if (emptyCount) ss << emptyCount;
            if (f <= FileH) ss << PieceLetters[pieceOn(makeSquare(File(f), Rank(r)))];
        }
        if (r > Rank1) ss << '/';
    }

    ss << (sideToMove() == White ? " w " : " b ");

    const auto castlingLetter = [&](CastlingRight cr, char standard) {
        if (!canCastle(cr)) return;
        if (chess960)
            ss << char((cr & WhiteCastling ? 'A' : 'a') + fileOf(castlingRookSquare(cr)));
        else
            ss << standard;
    };
    castlingLetter(WhiteKingSide, 'K');
    castlingLetter(WhiteQueenSide, 'Q');
    castlingLetter(BlackKingSide, 'k');
    castlingLetter(BlackQueenSide, 'q');
    if (!castlingRights()) ss << '-';

    if (epSquare() == SquareNone)
        ss << " - ";
    else
        ss << ' ' << squareText(epSquare()) << ' ';
    ss << st->rule50 << " " << 1 + (gamePly() - (sideToMove() == Black)) / 2;
    return ss.str();
}

void Position::flip() {
    std::string f, token;
    std::istringstream ss(fen());

    for (int r = Rank8; r >= Rank1; --r) {
        std::getline(ss, token, r > Rank1 ? '/' : ' ');
        f.insert(0, token + (f.empty() ? " " : "/"));
    }

    ss >> token;
    f += token == "w" ? "B " : "W ";
    ss >> token;
    f += token + " ";
    std::transform(f.begin(), f.end(), f.begin(), [](unsigned char c) {
        return char(std::islower(c) ? std::toupper(c) : std::tolower(c));
    });

    ss >> token;
    if (token != "-") token[1] = token[1] == '3' ? '6' : '3';
    f += token;

    std::getline(ss, token);
    f += token;

    set(f, isChess960(), st, thisThread());
}

std::string Position::display() const {
    std::ostringstream os;
    os << BoardRule;
    for (int r = Rank8; r >= Rank1; --r) {
        for (int f = FileA; f <= FileH; ++f)
            os << " | " << PieceLetters[pieceOn(makeSquare(File(f), Rank(r)))];
        os << " | " << (1 + r) << BoardRule;
    }
    os << "   a   b   c   d   e   f   g   h\n"
       << "\nFen: " << fen() << "\nKey: " << std::hex << std::uppercase << std::setfill('0')
       << std::setw(16) << key() << std::setfill(' ') << std::dec << std::nouppercase
       << "\nCheckers: ";
    for (Bitboard b = checkers(); b;) os << squareText(popLsb(b)) << " ";
    return os.str();
}

Bitboard Position::attackersTo(Square s, Bitboard occupied) const {
    return (pawnAttacksBB(Black, s) & pieces(White, Pawn)) |
           (pawnAttacksBB(White, s) & pieces(Black, Pawn)) |
           (attacksBB<Knight>(s) & pieces(Knight)) |
           (attacksBB<Rook>(s, occupied) & pieces(Rook, Queen)) |
           (attacksBB<Bishop>(s, occupied) & pieces(Bishop, Queen)) |
           (attacksBB<King>(s) & pieces(King));
}

Bitboard Position::sliderBlockers(Bitboard sliders, Square s, Bitboard& pinnersOut) const {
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

bool Position::legal(Move m) const {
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

bool Position::pseudoLegal(Move m) const {
    const Color us = sideToMove();
    const Square from = fromSquare(m), to = toSquare(m);
    const Piece pc = movedPiece(m);

    if (moveKind(m) != Normal)
        return checkers() ? MoveList<Evasions>(*this).contains(m)
                          : MoveList<NonEvasions>(*this).contains(m);

    if (promotionType(m) != Knight) return false;

    if (pc == NoPiece || colorOf(pc) != us) return false;
    if (pieces(us) & to) return false;

    if (typeOf(pc) == Pawn) {
        if ((Rank8BB | Rank1BB) & to) return false;
        const bool capture = pawnAttacksBB(us, from) & pieces(~us) & to;
        const bool single = from + pawnPush(us) == to && empty(to);
        const bool twoSteps = from + 2 * pawnPush(us) == to && relativeRank(us, from) == Rank2 &&
                              empty(to) && empty(to - pawnPush(us));
        if (!capture && !single && !twoSteps) return false;
    } else if (!(attacksBB(typeOf(pc), from, pieces()) & to))
        return false;

    if (checkers()) {
        if (typeOf(pc) != King) {
            if (moreThanOne(checkers())) return false;
            if (!((betweenBB(lsb(checkers()), kingSquare(us)) | checkers()) & to)) return false;
        } else if (attackersTo(to, pieces() ^ from) & pieces(~us))
            return false;
    }
    return true;
}

bool Position::givesCheck(Move m) const {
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

template <bool Do>
void Position::doCastling(Color us, Square from, Square& to, Square& rookFrom, Square& rookTo) {
    const bool kingSide = to > from;
    rookFrom = to;
    rookTo = relativeSquare(us, kingSide ? SqF1 : SqD1);
    to = relativeSquare(us, kingSide ? SqG1 : SqC1);

    // King and rook may swap squares in Chess960: take both off before putting them back.
    const Piece king = makePiece(us, King), rook = makePiece(us, Rook);
    removePiece(Do ? from : to);
    removePiece(Do ? rookFrom : rookTo);
    board[Do ? from : to] = board[Do ? rookFrom : rookTo] = NoPiece;
    putPiece(king, Do ? to : from);
    putPiece(rook, Do ? rookTo : rookFrom);
}

void Position::doMove(Move m, PositionState& newState, bool givesCheckFlag) {
    Key k = st->key ^ Zobrist::side;

    std::memcpy(static_cast<void*>(&newState), st, offsetof(PositionState, key));
    newState.previous = st;
    st = &newState;

    ++gamePlyCount;
    ++st->rule50;
    ++st->pliesFromNull;
    st->accumulator.markAll(Eval::NNUE::AccumulatorStatus::NotComputed);
    MovedPieces& moved = st->movedPieces;
    moved.count = 1;

    const Color us = sideToMove(), them = ~us;
    const Square from = fromSquare(m);
    Square to = toSquare(m);
    const Piece pc = pieceOn(from);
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
            if (moveKind(m) == EnPassant) captureSquare -= pawnPush(us);
            st->pawnKey ^= Zobrist::pieceSquare[captured][captureSquare];
        } else
            st->nonPawnMaterial[them] -= PieceValue[Mg][captured];

        moved.count = 2;
        moved.piece[1] = captured;
        moved.from[1] = captureSquare;
        moved.to[1] = SquareNone;

        removePiece(captureSquare);
        if (moveKind(m) == EnPassant) board[captureSquare] = NoPiece;

        k ^= Zobrist::pieceSquare[captured][captureSquare];
        st->materialKey ^= Zobrist::pieceSquare[captured][pieceCount[captured]];
        st->rule50 = 0;
    }

    k ^= Zobrist::pieceSquare[pc][from] ^ Zobrist::pieceSquare[pc][to];

    if (st->epSquare != SquareNone) {
        k ^= Zobrist::enPassant[fileOf(st->epSquare)];
        st->epSquare = SquareNone;
    }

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
        if ((int(to) ^ int(from)) == 16) {
            const Square passed = to - pawnPush(us);
            if (pawnAttacksBB(us, passed) & pieces(them, Pawn)) {
                st->epSquare = passed;
                k ^= Zobrist::enPassant[fileOf(passed)];
            }
        } else if (moveKind(m) == Promotion) {
            const Piece promoted = makePiece(us, promotionType(m));
            removePiece(to);
            putPiece(promoted, to);

            moved.to[0] = SquareNone;
            moved.piece[moved.count] = promoted;
            moved.from[moved.count] = SquareNone;
            moved.to[moved.count] = to;
            ++moved.count;

            k ^= Zobrist::pieceSquare[pc][to] ^ Zobrist::pieceSquare[promoted][to];
            st->pawnKey ^= Zobrist::pieceSquare[pc][to];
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

    sideToMoveColor = them;
    setCheckInfo(st);

    // The distance to the same position earlier on the line, negated when that one was
    // itself a repetition; only positions with the same side to move can match.
    st->repetition = 0;
    const int end = std::min(st->rule50, st->pliesFromNull);
    if (end >= 4) {
        const PositionState* stp = st->previous->previous;
        for (int i = 4; i <= end; i += 2) {
            stp = stp->previous->previous;
            if (stp->key == st->key) {
                st->repetition = stp->repetition ? -i : i;
                break;
            }
        }
    }
}

void Position::undoMove(Move m) {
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

    st = st->previous;
    --gamePlyCount;
}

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
    st->pliesFromNull = 0;
    sideToMoveColor = ~sideToMoveColor;
    setCheckInfo(st);
    st->repetition = 0;
}

void Position::undoNullMove() {
    st = st->previous;
    sideToMoveColor = ~sideToMoveColor;
}

// Varies the stored key with the fifty-move counter so that table entries of positions far
// into a reversible phase are not reused for the same placement with fresh counters.
Key Position::key() const {
    return st->rule50 < 14 ? st->key : st->key ^ makeKey(uint64_t(st->rule50 - 14) / 8);
}

Key Position::keyAfter(Move m) const {
    const Square from = fromSquare(m), to = toSquare(m);
    const Piece pc = pieceOn(from), captured = pieceOn(to);
    Key k = st->key ^ Zobrist::side ^ Zobrist::pieceSquare[pc][from] ^ Zobrist::pieceSquare[pc][to];
    if (captured) k ^= Zobrist::pieceSquare[captured][to];
    return k;
}

bool Position::seeGe(Move m, Value threshold) const {
    if (moveKind(m) != Normal) return ValueZero >= threshold;

    const Square from = fromSquare(m), to = toSquare(m);

    int swap = PieceValue[Mg][pieceOn(to)] - threshold;
    if (swap < 0) return false;

    swap = PieceValue[Mg][pieceOn(from)] - swap;
    if (swap <= 0) return true;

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

        res ^= 1;

        // The least valuable attacker recaptures; sliders behind it join in.
        if ((bb = stmAttackers & pieces(Pawn))) {
            if ((swap = PawnValueMg - swap) < res) break;
            occupied ^= lsb(bb);
            attackers |= attacksBB<Bishop>(to, occupied) & pieces(Bishop, Queen);
        } else if ((bb = stmAttackers & pieces(Knight))) {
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

bool Position::isDraw(int ply) const {
    // Checkmate takes precedence over the fifty-move rule.
    if (st->rule50 > 99 && (!checkers() || MoveList<Legal>(*this).size())) return true;

    // A repetition inside the search tree, or a second repetition anywhere on the line.
    return st->repetition && st->repetition < ply;
}

bool Position::hasRepeated() const {
    const PositionState* stc = st;
    for (int end = std::min(st->rule50, st->pliesFromNull); end >= 4; --end) {
        if (stc->repetition) return true;
        stc = stc->previous;
    }
    return false;
}

bool Position::hasGameCycle(int ply) const {
    const int end = std::min(st->rule50, st->pliesFromNull);
    if (end < 3) return false;

    const Key originalKey = st->key;
    const PositionState* stp = st->previous;

    for (int i = 3; i <= end; i += 2) {
        stp = stp->previous->previous;

        const Key moveKey = originalKey ^ stp->key;
        int j = cycleHash1(moveKey);
        if (cycleKeys[j] != moveKey) {
            j = cycleHash2(moveKey);
            if (cycleKeys[j] != moveKey) continue;
        }

        const Move move = cycleMoves[j];
        const Square s1 = fromSquare(move), s2 = toSquare(move);
        if (betweenBB(s1, s2) & pieces()) continue;

        if (ply > i) return true;

        // A repetition at or before the root counts only when it repeats a second time,
        // and only if the side to move is the one that can play the move.
        const Square s = empty(s1) ? s2 : s1;
        if (colorOf(pieceOn(s)) != sideToMove()) continue;
        if (stp->repetition) return true;
    }
    return false;
}

bool Position::oppositeBishops() const {
    if (count<Bishop>(White) != 1 || count<Bishop>(Black) != 1) return false;
    const Square s1 = square<Bishop>(White), s2 = square<Bishop>(Black);
    return (int(s1) + int(rankOf(s1)) + int(s2) + int(rankOf(s2))) & 1;
}
