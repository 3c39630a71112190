// The position in text: set-up from FEN text and from a material code, FEN output, colour
// flipping and the board display of "d".

#include "board/position.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iomanip>
#include <memory>
#include <sstream>

namespace {

// Begins and ends with a newline, so it closes the row of squares above it and opens the next;
// display() adds no line breaks of its own between ranks.
constexpr const char* BoardRule = "\n +---+---+---+---+---+---+---+---+\n";

} // namespace

std::string squareText(Square s) { return {char('a' + fileOf(s)), char('1' + rankOf(s))}; }

// The steps depend on each other. The pieces must stand before castling rights are read, since
// those look up kings and rooks, and setState() must run before the en passant part, which reads
// its king blockers and changes its key. The caller keeps ownership of the record, whose old
// contents are lost.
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

    // After eight files the cursor stands one past the H-file, which is the A-file of the rank
    // above, so a slash steps two ranks south: from past H8 to A7.
    Square sq = SqA8;
    while ((ss >> token) && !std::isspace(token)) {
        // A digit skips files: '3' read on the A-file moves on to the D-file. For letters,
        // strchr() also matches the terminator of its string, hence the test that the token is not
        // zero, and isOk() keeps a malformed rank from writing off the board.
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
        // K and Q take the outermost rook, scanning from the corner inward: with H1 empty and a
        // rook on G1, K means G1. A dash matches no branch and leaves no right.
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
    // A dash fails the column test before the row is read, so the stream then stands at the
    // counters.
    if ((ss >> col) && col >= 'a' && col <= 'h' && (ss >> row) &&
        row == (sideToMove() == White ? '6' : '3')) {
        const Color us = sideToMove(), them = ~us;
        const Square ep = makeSquare(File(col - 'a'), Rank(row - '1'));
        // With White to move and "e6", the pawn to be captured stands on e5 and came from e7.
        const Square advanced = ep + pawnPush(them);
        const Square start = ep + pawnPush(us);
        const Square ourKing = kingSquare(us);
        // The square is kept, and hashed, only if one of our pawns attacks it and the double step
        // was possible. A pawn shielding our king along another line than its own file would have
        // left that king in check before the step, with the opponent to move.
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
            // Example: king a5, our pawn d5, advanced pawn e5, enemy rook h5. With both pawns
            // present neither is a sole blocker; without e5, d5 is, and legal() then rejects the
            // capture.
            const Piece pawn = pieceOn(advanced);
            removePiece(advanced);
            // removePiece() does not clear the board entry; putPiece() below restores everything
            // once the record is filled.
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
    // Plies from the start of the game: move 3 with Black to move gives 5, which fen() turns back
    // into 3. The clamp keeps the doubling from overflowing.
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
    // Masks accumulate, so a king with two rights has both on its square while each rook's square
    // carries just its own.
    castlingRightsMask[kingFrom] |= cr;
    castlingRightsMask[rookFrom] |= cr;
    castlingRookSquares[cr] = rookFrom;

    const Square kingTo = relativeSquare(c, cr & KingSide ? SqG1 : SqC1);
    const Square rookTo = relativeSquare(c, cr & KingSide ? SqF1 : SqD1);
    // Squares that must be empty, for castlingImpeded(). King and rook are taken out because they
    // may stand on each other's target: king F1 and rook G1 leave an empty path.
    castlingPaths[cr] =
        (betweenBB(rookFrom, rookTo) | betweenBB(kingFrom, kingTo) | rookTo | kingTo) &
        ~(kingFrom | rookFrom);
}

// Expects the strong side first and a second K, where the weak side starts; without it substr()
// throws. "KRKP" with White strong becomes "8/kp6/8/8/8/8/KR6/8 w - - 0 10". White is to move
// whichever side is strong.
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
            // Advances the outer loop's file, so the run may end past the H-file; the test before
            // printing a piece covers that.
            for (; f <= FileH && empty(makeSquare(File(f), Rank(r))); ++f) ++emptyCount;
            if (emptyCount) ss << emptyCount;
            if (f <= FileH) ss << PieceLetters[pieceOn(makeSquare(File(f), Rank(r)))];
        }
        if (r > Rank1) ss << '/';
    }

    ss << (sideToMove() == White ? " w " : " b ");

    const auto castlingLetter = [&](CastlingRight cr, char standard) {
        if (!canCastle(cr)) return;
        // In Chess960 the rook's file letter is written, which set() reads back without searching
        // for a rook.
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

// Mirrors the ranks and swaps the colours in the text, then sets the position up again in the same
// record, which drops its link to earlier ones.
void Position::flip() {
    std::string f, token;
    std::istringstream ss(fen());

    for (int r = Rank8; r >= Rank1; --r) {
        std::getline(ss, token, r > Rank1 ? '/' : ' ');
        // Each rank goes in front of those already read, so the eighth ends up last, followed by
        // the space that closes the field.
        f.insert(0, token + (f.empty() ? " " : "/"));
    }

    ss >> token;
    // Written in upper case because the case swap below also covers this field.
    f += token == "w" ? "B " : "W ";
    ss >> token;
    f += token + " ";
    std::transform(f.begin(), f.end(), f.begin(), [](unsigned char c) {
        return char(std::islower(c) ? std::toupper(c) : std::tolower(c));
    });

    ss >> token;
    // Added after the case swap, so the file letter stays lower case; only the rank is mirrored.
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
    // The key shown is key(), which includes the fifty-move adjustment, so from a counter of 14 it
    // can differ from the stored one.
    os << "   a   b   c   d   e   f   g   h\n"
       << "\nFen: " << fen() << "\nKey: " << std::hex << std::uppercase << std::setfill('0')
       << std::setw(16) << key() << std::setfill(' ') << std::dec << std::nouppercase
       << "\nCheckers: ";
    for (Bitboard b = checkers(); b;) os << squareText(popLsb(b)) << " ";
    return os.str();
}
