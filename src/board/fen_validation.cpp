/*
 * Checks a FEN string and rebuilds it in a normalised form. The placement is parsed into a plain
 * array first, and the material and castling checks work on that array, so a Position is set up
 * only from text that has passed them. Helpers that can refuse return a reason, with an empty
 * string meaning success. Bad placement, material or side to move refuses the text, whereas
 * unusable castling, en passant or counter fields are dropped or replaced. The last test loads the
 * rebuilt text into a scratch position to look for an illegal check.
 */
#include "board/fen_validation.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>
#include <sstream>
#include <vector>

#include "board/position.h"

namespace {

// The largest counters the engine keeps; beyond them only the draw rule and the ply matter.
constexpr long long MaxHalfmoveClock = 10000;
constexpr long long MaxFullmoveNumber = 100000;

FenCheck refuse(const std::string& reason) { return {false, reason, ""}; }

// Parses the placement into board[square]; returns a reason when it is no 8x8 board.
std::string readPlacement(const std::string& field, std::array<Piece, SquareNb>& board) {
    board.fill(NoPiece);
    std::vector<std::string> ranks;
    std::string rank;
    std::istringstream rankStream(field);
    while (std::getline(rankStream, rank, '/')) ranks.push_back(rank);
    // The getline loop yields no empty piece after a trailing slash, so it is added here; eight
    // ranks followed by "/" then count as nine and are refused.
    if (!field.empty() && field.back() == '/') ranks.push_back("");
    if (ranks.size() != 8) return "the board has " + std::to_string(ranks.size()) + " ranks";

    for (int r = 0; r < 8; ++r) {
        int file = 0;
        for (char c : ranks[r]) {
            // The offset of the letter within PieceLetters is the Piece value. Because strchr also
            // matches the terminating null, that character is excluded by hand below.
            const char* letter = std::strchr(PieceLetters, c);
            if (c >= '1' && c <= '8')
                file += c - '0';
            else if (c != ' ' && c != '\0' && letter) {
                // Without this guard a ninth piece would be written outside its rank. FEN lists
                // rank 8 first, hence Rank(7 - r).
                if (file < 8)
                    board[makeSquare(File(file), Rank(7 - r))] = Piece(letter - PieceLetters);
                ++file;
            } else
                return std::string("'") + c + "' is no piece";
            // Stops as soon as the rank is too long, which also keeps file from growing on endless
            // input; the test below then refuses it. For example, 4P3 adds 4 + 1 + 3 = 8 and
            // passes.
            if (file > 8) break;
        }
        if (file != 8) return "rank " + std::to_string(8 - r) + " does not have eight squares";
    }
    return "";
}

std::string checkMaterial(const std::array<Piece, SquareNb>& board) {
    int count[PieceNb] = {};
    for (Square s = SqA1; s <= SqH8; ++s) {
        Piece pc = board[s];
        // Empty squares are tallied too, under NoPiece.
        ++count[pc];
        if (typeOf(pc) == Pawn && (rankOf(s) == Rank1 || rankOf(s) == Rank8))
            return "pawn on " + squareText(s);
    }
    for (Color c : {White, Black}) {
        const std::string side = c == White ? "white" : "black";
        auto n = [&](PieceType pt) { return count[makePiece(c, pt)]; };
        // Exactly one king per side is needed later, when validateFen asks for the king square of
        // the side not to move.
        if (n(King) != 1) return side + " has " + std::to_string(n(King)) + " kings";
        if (n(Pawn) > 8) return side + " has more than 8 pawns";
        int pieces = 0;
        for (PieceType pt = Pawn; pt <= King; ++pt) pieces += n(pt);
        if (pieces > 16) return side + " has more than 16 pieces";
        // Pieces beyond the initial set can only come from promoted pawns.
        int promoted = std::max(n(Queen) - 1, 0) + std::max(n(Rook) - 2, 0) +
                       std::max(n(Bishop) - 2, 0) + std::max(n(Knight) - 2, 0);
        // Each extra piece must be paid for by a missing pawn. Two queens with 8 pawns give 1 > 0
        // and are refused; with 7 pawns the test is 1 > 1 and they pass.
        if (promoted > 8 - n(Pawn)) return side + " has more promoted pieces than lost pawns";
    }
    return "";
}

// Keeps the castling letters whose king stands on its first rank with a rook of its colour
// on that rank where the letter points.
std::string filterCastling(const std::string& field, const std::array<Piece, SquareNb>& board) {
    std::string kept;
    for (char c : field) {
        // Lower case means Black. The cast matters because the cctype functions are undefined for
        // negative char values.
        Color color = std::islower(static_cast<unsigned char>(c)) ? Black : White;
        char letter = char(std::toupper(static_cast<unsigned char>(c)));
        Rank backRank = relativeRank(color, Rank1);
        Piece rook = makePiece(color, Rook), king = makePiece(color, King);

        bool kingOnBackRank = false, rookFound = false;
        for (File f = FileA; f <= FileH; ++f)
            kingOnBackRank |= board[makeSquare(f, backRank)] == king;
        // K and Q are satisfied by a rook anywhere on the back rank, while a letter from A to H
        // names the one file that must hold it.
        if (letter == 'K' || letter == 'Q')
            for (File f = FileA; f <= FileH; ++f)
                rookFound |= board[makeSquare(f, backRank)] == rook;
        else if (letter >= 'A' && letter <= 'H')
            rookFound = board[makeSquare(File(letter - 'A'), backRank)] == rook;

        // Repeated letters are kept once, in input order. Other characters, including "-", never
        // set rookFound and so fall away.
        if (kingOnBackRank && rookFound && kept.find(c) == std::string::npos) kept += c;
    }
    return kept.empty() ? "-" : kept;
}

// A counter as a clamped non-negative number; false when the text is no number.
bool readCounter(const std::string& text, long long maximum, long long& value) {
    // One leading sign is skipped, since from_chars accepts no plus sign; a sign with no digits
    // after it is no number.
    size_t start = text[0] == '+' || text[0] == '-' ? 1 : 0;
    if (start == text.size() ||
        !std::all_of(text.begin() + start, text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    // Any negative number becomes 0, however long it is.
    if (text[0] == '-') {
        value = 0;
        return true;
    }
    auto [end, error] = std::from_chars(text.data() + start, text.data() + text.size(), value);
    (void)end;
    // On overflow from_chars leaves value untouched, so it has to be assigned here. With only
    // digits left, overflow is the one error possible.
    if (error == std::errc::result_out_of_range) value = maximum;
    value = std::min(value, maximum);
    return true;
}

} // namespace

FenCheck validateFen(const std::string& text) {
    // Fields are split at any whitespace. Missing ones stay empty, and text after the sixth is
    // ignored.
    std::istringstream fields(text);
    std::string placement, side, castling, enPassant, halfmove, fullmove;
    fields >> placement >> side >> castling >> enPassant >> halfmove >> fullmove;

    if (placement.empty()) return refuse("empty FEN");
    std::array<Piece, SquareNb> board;
    std::string reason = readPlacement(placement, board);
    // Material is examined only when the placement parsed, because a failed parse leaves the board
    // partly filled.
    if (reason.empty()) reason = checkMaterial(board);
    if (!reason.empty()) return refuse(reason);
    if (side != "w" && side != "b") return refuse("side to move '" + side + "' is not w or b");

    std::string normalised = placement + " " + side + " " + filterCastling(castling, board);

    // The square lies behind a pawn the opponent has just advanced two ranks, so White to move
    // needs rank 6 and Black rank 3. With White to move, e3 turns into "-".
    bool epOk = enPassant.size() == 2 && enPassant[0] >= 'a' && enPassant[0] <= 'h' &&
                enPassant[1] == (side == "w" ? '6' : '3');
    normalised += ' ';
    normalised += epOk ? enPassant : "-";

    long long halfmoves, fullmoves;
    // The move number is written only after a readable halfmove clock; otherwise it would slide
    // into the clock's place. The text may therefore end after four or five fields.
    if (!halfmove.empty() && readCounter(halfmove, MaxHalfmoveClock, halfmoves)) {
        normalised += ' ';
        normalised += std::to_string(halfmoves);
        if (!fullmove.empty() && readCounter(fullmove, MaxFullmoveNumber, fullmoves)) {
            normalised += ' ';
            normalised += std::to_string(fullmoves);
        }
    }

    // The side that has just moved cannot have left its king in check.
    PositionState state;
    Position scratch;
    // Uses the rebuilt text, never the raw input.
    scratch.set(normalised, false, &state);
    Color us = scratch.sideToMove();
    // The attackers are narrowed to the side to move, which could otherwise capture the king at
    // once. A white rook on e1 facing a black king on e8 along an open file is refused when White
    // is to move.
    if (scratch.attackersTo(scratch.kingSquare(~us)) & scratch.pieces(us))
        return refuse("the side not to move is in check");

    return {true, "", normalised};
}
