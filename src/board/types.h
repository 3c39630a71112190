/*
 * Packs pieces, squares, moves and score pairs into integer layouts that a shift, mask or XOR can
 * take apart or mirror. Pieces combine a colour and a type, squares a rank and a file, and moves
 * two squares with a kind and a promotion type. Scores are built by makeScore, added up as single
 * integers, and split again by mgValue and egValue. The enumerators' numbers are part of this
 * arithmetic, so renumbering one breaks the helpers and the tables indexed by it.
 */
#pragma once

// The small value types shared by the whole engine. They are plain integers with fixed
// encodings: tables everywhere are indexed by them directly, and the transposition table and
// move lists store them in narrow fields.

#include <cstdint>

using Key = uint64_t;
using Bitboard = uint64_t;

// Spreads a small number over the whole key space, to vary a key by it: by the fifty-move
// counter in key(), by an excluded move in the search's key of a node.
constexpr Key makeKey(uint64_t x) { return x * 6364136223846793005ULL + 1442695040888963407ULL; }

enum Color : int { White = 0, Black = 1, ColorNb = 2 };

constexpr Color opposite(Color c) { return Color(c ^ 1); }
// Without this overload, ~White would be the built-in complement, the integer -1.
constexpr Color operator~(Color c) { return Color(c ^ 1); }

// Six real types, but the count is 8: typeOf keeps three bits, so a table with PieceTypeNb rows
// covers whatever it returns.
enum PieceType : int {
    AllPieces = 0,
    Pawn = 1,
    Knight = 2,
    Bishop = 3,
    Rook = 4,
    Queen = 5,
    King = 6,
    PieceTypeNb = 8
};

// Bit 3 is the colour and the low three bits are the type, which is why Black starts at 9 and the
// values 7, 8, 14 and 15 stay unused.
enum Piece : int {
    NoPiece = 0,
    WhitePawn = 1, WhiteKnight, WhiteBishop, WhiteRook, WhiteQueen, WhiteKing,
    BlackPawn = 9, BlackKnight, BlackBishop, BlackRook, BlackQueen, BlackKing,
    PieceNb = 16
};

// The twelve real pieces in the order used whenever all of them are enumerated.
constexpr Piece AllRealPieces[12] = {WhitePawn, WhiteKnight, WhiteBishop, WhiteRook,
                                     WhiteQueen, WhiteKing, BlackPawn, BlackKnight,
                                     BlackBishop, BlackRook, BlackQueen, BlackKing};

// Indexed by Piece, with blanks at 0, 7 and 8 to keep the black letters aligned with 9..14.
constexpr const char* PieceLetters = " PNBRQK  pnbrqk";

constexpr Piece makePiece(Color c, PieceType pt) { return Piece(c * 8 + pt); }
constexpr PieceType typeOf(Piece pc) { return PieceType(pc & 7); }
// NoPiece yields White here, so test for an empty square before relying on the colour.
constexpr Color colorOf(Piece pc) { return Color(pc >> 3); }
constexpr Piece operator~(Piece pc) { return Piece(pc ^ 8); }

enum Square : int {
    SqA1, SqB1, SqC1, SqD1, SqE1, SqF1, SqG1, SqH1,
    SqA2, SqB2, SqC2, SqD2, SqE2, SqF2, SqG2, SqH2,
    SqA3, SqB3, SqC3, SqD3, SqE3, SqF3, SqG3, SqH3,
    SqA4, SqB4, SqC4, SqD4, SqE4, SqF4, SqG4, SqH4,
    SqA5, SqB5, SqC5, SqD5, SqE5, SqF5, SqG5, SqH5,
    SqA6, SqB6, SqC6, SqD6, SqE6, SqF6, SqG6, SqH6,
    SqA7, SqB7, SqC7, SqD7, SqE7, SqF7, SqG7, SqH7,
    SqA8, SqB8, SqC8, SqD8, SqE8, SqF8, SqG8, SqH8,
    // Equal to SquareNb, so it lies one past the end of any table with SquareNb entries and must
    // not be used as an index.
    SquareNone = 64,
    SquareNb = 64
};

enum File : int { FileA, FileB, FileC, FileD, FileE, FileF, FileG, FileH, FileNb = 8 };
enum Rank : int { Rank1, Rank2, Rank3, Rank4, Rank5, Rank6, Rank7, Rank8, RankNb = 8 };

enum Direction : int {
    North = 8,
    South = -8,
    East = 1,
    West = -1,
    NorthEast = North + East,
    NorthWest = North + West,
    SouthEast = South + East,
    SouthWest = South + West
};

constexpr Square makeSquare(File f, Rank r) { return Square(r * 8 + f); }
constexpr File fileOf(Square s) { return File(s & 7); }
constexpr Rank rankOf(Square s) { return Rank(s >> 3); }
constexpr bool isOk(Square s) { return s >= SqA1 && s <= SqH8; }
// XOR with 56 inverts the three rank bits and leaves the file: e2 is 12, and 12 ^ 56 = 52 is e7.
constexpr Square flipRank(Square s) { return Square(s ^ 56); }
constexpr Square flipFile(Square s) { return Square(s ^ 7); }
// The mask is 0 for White, so only Black's squares are mirrored; applying it twice gives the
// square back.
constexpr Square relativeSquare(Color c, Square s) { return Square(s ^ (c * 56)); }
constexpr Rank relativeRank(Color c, Rank r) { return Rank(r ^ (c * 7)); }
constexpr Rank relativeRank(Color c, Square s) { return relativeRank(c, rankOf(s)); }
constexpr Direction pawnPush(Color c) { return c == White ? North : South; }

// There is no check for the board's edge: SqH1 + East is 8, which is SqA2. isOk catches only steps
// past the first or last rank, so sideways steps need a file or distance test.
constexpr Square operator+(Square s, Direction d) { return Square(int(s) + int(d)); }
constexpr Square operator-(Square s, Direction d) { return Square(int(s) - int(d)); }
constexpr Square& operator+=(Square& s, Direction d) { return s = s + d; }
constexpr Square& operator-=(Square& s, Direction d) { return s = s - d; }
// Keeps the result a Direction, so that pawn + 3 * push still yields a Square.
constexpr Direction operator*(int i, Direction d) { return Direction(i * int(d)); }

// Prefix forms only. Stepping past the last enumerator is allowed because the enums have int as
// their fixed underlying type; a loop up to SqH8 ends when the square becomes 64.
#define ENABLE_INCR_OPERATORS_ON(T)                                                           \
    constexpr T& operator++(T& d) { return d = T(int(d) + 1); }                               \
    constexpr T& operator--(T& d) { return d = T(int(d) - 1); }

ENABLE_INCR_OPERATORS_ON(PieceType)
ENABLE_INCR_OPERATORS_ON(Square)
ENABLE_INCR_OPERATORS_ON(File)
ENABLE_INCR_OPERATORS_ON(Rank)

#undef ENABLE_INCR_OPERATORS_ON

enum CastlingRight : int {
    NoCastling = 0,
    WhiteKingSide = 1,
    WhiteQueenSide = 2,
    BlackKingSide = 4,
    BlackQueenSide = 8,
    KingSide = WhiteKingSide | BlackKingSide,
    QueenSide = WhiteQueenSide | BlackQueenSide,
    WhiteCastling = WhiteKingSide | WhiteQueenSide,
    BlackCastling = BlackKingSide | BlackQueenSide,
    AnyCastling = WhiteCastling | BlackCastling,
    CastlingRightNb = 16
};

// Narrows a set of rights to one colour: Black & KingSide is 12 & 5 = 4, BlackKingSide.
constexpr CastlingRight operator&(Color c, CastlingRight cr) {
    return CastlingRight((c == White ? WhiteCastling : BlackCastling) & cr);
}

// A move in 16 bits: destination (0..5), origin (6..11), promotion type - 2 (12..13) and
// kind (14..15). Castling is encoded as the king capturing its own rook.
enum Move : int { MoveNone = 0, MoveNull = 65 };

enum MoveKind : int { Normal = 0, Promotion = 1 << 14, EnPassant = 2 << 14, Castling = 3 << 14 };

constexpr Move makeMove(Square from, Square to) { return Move((from << 6) + to); }
// The promotion type counts only for the Promotion kind. For e7-e8 to a queen the sum is 16384 +
// (3 << 12) + (52 << 6) + 60 = 32060.
constexpr Move makeMove(MoveKind kind, Square from, Square to, PieceType promotion = Knight) {
    return Move(kind + (kind == Promotion ? (promotion - Knight) << 12 : 0) + (from << 6) + to);
}
constexpr Square fromSquare(Move m) { return Square((m >> 6) & 0x3F); }
// For castling this is the rook's square, not the one the king lands on.
constexpr Square toSquare(Move m) { return Square(m & 0x3F); }
// Drops kind and promotion type, so the four promotions of a pawn on the same square share one
// value in 0..4095.
constexpr int fromTo(Move m) { return m & 0xFFF; }
constexpr MoveKind moveKind(Move m) { return MoveKind(m & (3 << 14)); }
// Meaningful only when moveKind is Promotion; other moves built by makeMove have these bits clear
// and would read as Knight.
constexpr PieceType promotionType(Move m) { return PieceType(((m >> 12) & 3) + Knight); }
// Rejects MoveNone (a1 to a1) and MoveNull (65, b1 to b1), whose origin and destination coincide;
// it says nothing about legality.
constexpr bool isOk(Move m) { return fromSquare(m) != toSquare(m); }

struct ScoredMove {
    Move move;
    int value;

    operator Move() const { return move; }
    // Replaces the move alone; value keeps its earlier number until it is set separately.
    void operator=(Move m) { move = m; }
};

constexpr int MaxMoves = 256;
constexpr int MaxPly = 246;

using Value = int;

constexpr Value ValueZero = 0;
constexpr Value ValueDraw = 0;
constexpr Value ValueKnownWin = 10000;
constexpr Value ValueMate = 32000;
constexpr Value ValueInfinite = 32001;
// Lies outside the range -ValueInfinite..ValueInfinite, so it cannot be confused with a real
// score, and still fits in 16 signed bits.
constexpr Value ValueNone = 32002;
constexpr Value ValueMateInMaxPly = ValueMate - MaxPly;
// The bands do not overlap: mates within MaxPly start at 31754 and this one at 31508. The
// bare-king evaluation caps its score just below, at 31507.
constexpr Value ValueTbWinInMaxPly = ValueMateInMaxPly - MaxPly;

constexpr Value PawnValueMg = 126, PawnValueEg = 208;
constexpr Value KnightValueMg = 781, KnightValueEg = 854;
constexpr Value BishopValueMg = 825, BishopValueEg = 915;
constexpr Value RookValueMg = 1276, RookValueEg = 1380;
constexpr Value QueenValueMg = 2538, QueenValueEg = 2682;

constexpr Value EndgameLimit = 3915;
constexpr Value MidgameLimit = 15258;

// Holds two separate scales: 0..128 for the phase and Mg/Eg as array indexes. Mg and PhaseEndgame
// are both 0, so they must not be mixed.
enum Phase : int { PhaseEndgame = 0, PhaseMidgame = 128, Mg = 0, Eg = 1, PhaseNb = 2 };

// Indexed by phase (Mg, Eg) and piece; the black entries repeat the white ones.
constexpr Value PieceValue[PhaseNb][PieceNb] = {
    {0, PawnValueMg, KnightValueMg, BishopValueMg, RookValueMg, QueenValueMg, 0, 0,
     0, PawnValueMg, KnightValueMg, BishopValueMg, RookValueMg, QueenValueMg, 0, 0},
    {0, PawnValueEg, KnightValueEg, BishopValueEg, RookValueEg, QueenValueEg, 0, 0,
     0, PawnValueEg, KnightValueEg, BishopValueEg, RookValueEg, QueenValueEg, 0, 0}};

// Nearer mates score higher: mateIn(3) is 31997, mateIn(5) 31995.
constexpr Value mateIn(int ply) { return ValueMate - ply; }
constexpr Value matedIn(int ply) { return -ValueMate + ply; }

// A middlegame and an endgame value packed in one signed 32-bit word.
enum Score : int { ScoreZero = 0 };

// The endgame value is shifted as unsigned because it may be negative. A negative middlegame value
// borrows one from the upper half, which egValue has to undo. Both values must fit in 16 signed
// bits.
constexpr Score makeScore(int mg, int eg) { return Score(int(unsigned(eg) << 16) + mg); }

inline Value mgValue(Score s) {
    union {
        uint16_t u;
        int16_t s;
    } v = {uint16_t(unsigned(s))};
    return Value(v.s);
}

// Adding 0x8000 returns the borrow before the shift. S(-175, -96) is stored as 0xFF9FFF51, whose
// upper half alone reads -97; with the addition it becomes 0xFFA0, which is -96.
inline Value egValue(Score s) {
    union {
        uint16_t u;
        int16_t s;
    } v = {uint16_t(unsigned(s + 0x8000) >> 16)};
    return Value(v.s);
}

constexpr Score operator+(Score a, Score b) { return Score(int(a) + int(b)); }
constexpr Score operator-(Score a, Score b) { return Score(int(a) - int(b)); }
constexpr Score operator-(Score s) { return Score(-int(s)); }
constexpr Score& operator+=(Score& a, Score b) { return a = a + b; }
constexpr Score& operator-=(Score& a, Score b) { return a = a - b; }
// One multiplication scales both halves, provided each product still fits in 16 signed bits.
constexpr Score operator*(Score s, int i) { return Score(int(unsigned(s) * unsigned(i))); }
constexpr Score operator*(int i, Score s) { return s * i; }
constexpr Score& operator*=(Score& s, int i) { return s = s * i; }
// The halves are divided separately, since dividing the word would spill the endgame remainder
// into the middlegame half: (0, 3) / 2 would give a middlegame value of -32768 instead of 0.
inline Score operator/(Score s, int i) { return makeScore(mgValue(s) / i, egValue(s) / i); }
Score operator*(Score, Score) = delete;

using Depth = int;

constexpr Depth DepthQsChecks = 0;
constexpr Depth DepthQsNoChecks = -1;
constexpr Depth DepthQsRecaptures = -5;
constexpr Depth DepthNone = -6;
// One below DepthNone, so subtracting it turns each depth from DepthNone upward into a positive
// number: -6 - (-7) = 1.
constexpr Depth DepthOffset = -7;

// BoundExact is both bits together, so testing for BoundLower or BoundUpper also accepts an exact
// value.
enum Bound : int { BoundNone = 0, BoundUpper = 1, BoundLower = 2, BoundExact = 3 };

// ScaleFactorNone means that an endgame rule reached no verdict, so a computed factor must never
// come out as 255.
enum ScaleFactor : int { ScaleFactorDraw = 0, ScaleFactorNormal = 64, ScaleFactorNone = 255 };
