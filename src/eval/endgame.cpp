#include "eval/endgame.h"

#include <algorithm>
#include <cstdlib>

#include "board/bitboard.h"
#include "board/movegen.h"
#include "board/position.h"
#include "eval/bitbase.h"

namespace {

constexpr int edgeDistance(int coordinate) { return std::min(coordinate, 7 - coordinate); }

// Drives the defending king toward the edge, and most of all toward a corner.
constexpr int pushToEdge(Square s) {
    int rd = edgeDistance(rankOf(s)), fd = edgeDistance(fileOf(s));
    return 90 - (7 * rd * rd / 2) - (7 * fd * fd / 2);
}

// Draws the attacking king toward the defending one.
inline int pushClose(Square s1, Square s2) { return 140 - 20 * distance(s1, s2); }

// Whether two squares differ in colour.
inline bool oppositeColors(Square s1, Square s2) {
    return bool(DarkSquares & s1) != bool(DarkSquares & s2);
}

// Maps a pawn ending onto the one the bitbase knows: the strong side playing up the board
// and its pawn on files a-d.
Square normalize(const Position& pos, Color strongSide, Square s) {
    Square pawn = pos.square<Pawn>(strongSide);
    if (strongSide == Black) {
        s = flipRank(s);
        pawn = flipRank(pawn);
    }
    return fileOf(pawn) >= FileE ? flipFile(s) : s;
}

// The defending king in front of a lone bishop's pawn cannot be driven away when it stands on
// a square of the other colour, nor while it is still on the sixth rank or lower.
bool kingHoldsBishopPawn(const Position& pos, Color strongSide) {
    const Square weakKing = pos.kingSquare(~strongSide);
    return (forwardFileBB(strongSide, pos.square<Pawn>(strongSide)) & weakKing) &&
           (oppositeColors(weakKing, pos.square<Bishop>(strongSide)) ||
            relativeRank(strongSide, weakKing) <= Rank6);
}

} // namespace

// Two knights cannot force mate.
template <> Value Endgame<KNNK>::operator()(const Position&) const { return ValueDraw; }

// With a pawn to move, the defender can be driven into a mate the lone king would escape.
template <> Value Endgame<KNNKP>::operator()(const Position& pos) const {
    Value r = PawnValueEg + 2 * pushToEdge(pos.kingSquare(weakSide)) -
              10 * relativeRank(weakSide, pos.square<Pawn>(weakSide));
    return strongSide == pos.sideToMove() ? r : -r;
}

// Enough material against a lone king: drive it to the edge and bring the king close.
template <> Value Endgame<BareKing>::operator()(const Position& pos) const {
    if (pos.sideToMove() == weakSide && MoveList<Legal>(pos).size() == 0) return ValueDraw;

    const Square strongKing = pos.kingSquare(strongSide);
    const Square weakKing = pos.kingSquare(weakSide);

    Value r = pos.nonPawnMaterial(strongSide) + PawnValueEg * pos.count<Pawn>(strongSide) +
              pushToEdge(weakKing) + pushClose(strongKing, weakKing);

    const Bitboard bishops = pos.pieces(strongSide, Bishop);
    if (pos.pieces(strongSide, Queen) || pos.pieces(strongSide, Rook) ||
        (bishops && pos.pieces(strongSide, Knight)) ||
        ((bishops & DarkSquares) && (bishops & ~DarkSquares)))
        r = std::min(r + ValueKnownWin, ValueTbWinInMaxPly - 1);

    return strongSide == pos.sideToMove() ? r : -r;
}

// Mate is only possible in a corner of the bishop's colour.
template <> Value Endgame<KBNK>::operator()(const Position& pos) const {
    const Square strongKing = pos.kingSquare(strongSide);
    const Square weakKing = pos.kingSquare(weakSide);
    const Square bishop = pos.square<Bishop>(strongSide);

    // Seen from a dark-squared bishop, so that the target corners are a1 and h8.
    const Square target = oppositeColors(bishop, SqA1) ? flipFile(weakKing) : weakKing;
    const int cornerCloseness = std::abs(7 - int(rankOf(target)) - int(fileOf(target)));
    Value r = ValueKnownWin + 3520 + pushClose(strongKing, weakKing) + 420 * cornerCloseness;
    return strongSide == pos.sideToMove() ? r : -r;
}

// The bitbase decides; a win is worth more the further the pawn has come.
template <> Value Endgame<KPK>::operator()(const Position& pos) const {
    const Square strongKing = normalize(pos, strongSide, pos.kingSquare(strongSide));
    const Square weakKing = normalize(pos, strongSide, pos.kingSquare(weakSide));
    const Square pawn = normalize(pos, strongSide, pos.square<Pawn>(strongSide));
    const Color us = strongSide == pos.sideToMove() ? White : Black;

    if (!probeKpk(strongKing, pawn, weakKing, us)) return ValueDraw;

    Value r = ValueKnownWin + PawnValueEg + rankOf(pawn);
    return strongSide == pos.sideToMove() ? r : -r;
}

// Rook against pawn: a race between the attacking king and the pawn supported by its king.
template <> Value Endgame<KRKP>::operator()(const Position& pos) const {
    const Square strongKing = pos.kingSquare(strongSide);
    const Square weakKing = pos.kingSquare(weakSide);
    const Square rook = pos.square<Rook>(strongSide);
    const Square pawn = pos.square<Pawn>(weakSide);
    const Square queening = makeSquare(fileOf(pawn), relativeRank(weakSide, Rank8));
    const Square front = pawn + pawnPush(weakSide);
    const int strongToMove = strongSide == pos.sideToMove();
    const int weakToMove = !strongToMove;

    Value r;
    // The attacking king stands in the path of the pawn.
    if (forwardFileBB(strongSide, strongKing) & pawn) r = RookValueEg - distance(strongKing, pawn);

    // The defending king is too far from both its pawn and the rook.
    else if (distance(weakKing, pawn) >= 3 + weakToMove && distance(weakKing, rook) >= 3)
        r = RookValueEg - distance(strongKing, pawn);

    // An advanced pawn escorted by its king, with the attacking king cut off.
    else if (relativeRank(strongSide, weakKing) <= Rank3 && distance(weakKing, pawn) == 1 &&
             relativeRank(strongSide, strongKing) >= Rank4 &&
             distance(strongKing, pawn) > 2 + strongToMove)
        r = 80 - 8 * distance(strongKing, pawn);

    else
        r = 200 - 8 * (distance(strongKing, front) - distance(weakKing, front) -
                       distance(pawn, queening));

    return strongSide == pos.sideToMove() ? r : -r;
}

// Rook against bishop is usually a draw; a little for pushing the king to the edge.
template <> Value Endgame<KRKB>::operator()(const Position& pos) const {
    Value r = pushToEdge(pos.kingSquare(weakSide));
    return strongSide == pos.sideToMove() ? r : -r;
}

// Rook against knight: separating the knight from its king is what gives winning chances.
template <> Value Endgame<KRKN>::operator()(const Position& pos) const {
    const Square weakKing = pos.kingSquare(weakSide);
    const Square knight = pos.square<Knight>(weakSide);
    Value r = pushToEdge(weakKing) + 20 * distance(weakKing, knight) - 20;
    return strongSide == pos.sideToMove() ? r : -r;
}

// Queen against pawn wins, except against a rook or bishop pawn on the seventh rank that
// its king supports.
template <> Value Endgame<KQKP>::operator()(const Position& pos) const {
    const Square strongKing = pos.kingSquare(strongSide);
    const Square weakKing = pos.kingSquare(weakSide);
    const Square pawn = pos.square<Pawn>(weakSide);

    Value r = pushClose(strongKing, weakKing);

    const File f = fileOf(pawn);
    const bool drawishFile = f == FileA || f == FileC || f == FileF || f == FileH;
    if (relativeRank(weakSide, pawn) != Rank7 || distance(weakKing, pawn) != 1 || !drawishFile)
        r += QueenValueEg - PawnValueEg;

    return strongSide == pos.sideToMove() ? r : -r;
}

// Queen against rook is a win: drive the king to the edge and approach it.
template <> Value Endgame<KQKR>::operator()(const Position& pos) const {
    const Square strongKing = pos.kingSquare(strongSide);
    const Square weakKing = pos.kingSquare(weakSide);
    Value r = QueenValueEg - RookValueEg + pushToEdge(weakKing) + pushClose(strongKing, weakKing);
    return strongSide == pos.sideToMove() ? r : -r;
}

// Bishop and pawns: the wrong rook pawn, and the blocked knight pawns of a fortress.
template <> ScaleFactor Endgame<BishopAndPawns>::operator()(const Position& pos) const {
    const Bitboard strongPawns = pos.pieces(strongSide, Pawn);
    const Bitboard allPawns = pos.pieces(Pawn);
    const Square bishop = pos.square<Bishop>(strongSide);
    const Square weakKing = pos.kingSquare(weakSide);

    // A rook pawn whose queening square the bishop does not cover, with the king in front.
    if (!(strongPawns & ~FileABB) || !(strongPawns & ~FileHBB)) {
        Square queening = relativeSquare(strongSide, makeSquare(fileOf(lsb(strongPawns)), Rank8));
        if (oppositeColors(queening, bishop) && distance(queening, weakKing) <= 1)
            return ScaleFactorDraw;
    }

    // Knight pawns blocked on the seventh rank with the defending king behind them.
    if ((!(allPawns & ~FileBBB) || !(allPawns & ~FileGBB)) && pos.nonPawnMaterial(weakSide) == 0 &&
        pos.pieces(weakSide, Pawn)) {
        const Bitboard weakPawns = pos.pieces(weakSide, Pawn);
        const Square weakPawn = strongSide == White ? msb(weakPawns) : lsb(weakPawns);
        const Square strongKing = pos.kingSquare(strongSide);

        if (relativeRank(strongSide, weakPawn) == Rank7 &&
            (strongPawns & (weakPawn + pawnPush(weakSide))) &&
            (oppositeColors(bishop, weakPawn) || !moreThanOne(strongPawns))) {
            int weakKingDistance = distance(weakPawn, weakKing);
            if (relativeRank(strongSide, weakKing) >= Rank7 &&
                weakKingDistance <= std::min(distance(weakPawn, strongKing), 2))
                return ScaleFactorDraw;
        }
    }

    return ScaleFactorNone;
}

// The fortress of a rook on its third rank guarded by a pawn, with the king behind it.
template <> ScaleFactor Endgame<QueenVsRookAndPawns>::operator()(const Position& pos) const {
    const Square strongKing = pos.kingSquare(strongSide);
    const Square weakKing = pos.kingSquare(weakSide);
    const Square rook = pos.square<Rook>(weakSide);

    if (relativeRank(weakSide, weakKing) <= Rank2 && relativeRank(weakSide, strongKing) >= Rank4 &&
        relativeRank(weakSide, rook) == Rank3 &&
        (pos.pieces(weakSide, Pawn) & attacksBB(King, weakKing, 0) &
         pawnAttacksBB(strongSide, rook)))
        return ScaleFactorDraw;

    return ScaleFactorNone;
}

// Rook and pawn against rook: the known drawing set-ups and the clear wins.
template <> ScaleFactor Endgame<KRPKR>::operator()(const Position& pos) const {
    const Square strongKing = normalize(pos, strongSide, pos.kingSquare(strongSide));
    const Square strongRook = normalize(pos, strongSide, pos.square<Rook>(strongSide));
    const Square pawn = normalize(pos, strongSide, pos.square<Pawn>(strongSide));
    const Square weakKing = normalize(pos, strongSide, pos.kingSquare(weakSide));
    const Square weakRook = normalize(pos, strongSide, pos.square<Rook>(weakSide));

    const File f = fileOf(pawn);
    const Rank r = rankOf(pawn);
    const Square queening = makeSquare(f, Rank8);
    const int tempo = strongSide == pos.sideToMove();

    // The defending king on the queening square and the rook on the sixth: the third-rank
    // defence.
    if (r <= Rank5 && distance(weakKing, queening) <= 1 && rankOf(strongKing) <= Rank5 &&
        (rankOf(weakRook) == Rank6 || (r <= Rank3 && rankOf(strongRook) != Rank6)))
        return ScaleFactorDraw;

    // After the pawn reaches the sixth, the defending rook checks from behind.
    if (r == Rank6 && distance(weakKing, queening) <= 1 && rankOf(strongKing) + tempo <= Rank6 &&
        (rankOf(weakRook) == Rank1 || (!tempo && fileDistance(weakRook, pawn) >= 3)))
        return ScaleFactorDraw;

    if (r >= Rank6 && weakKing == queening && rankOf(weakRook) == Rank1 &&
        (!tempo || distance(strongKing, pawn) >= 2))
        return ScaleFactorDraw;

    // A rook pawn on the seventh with the rook in front of it, and the defending rook behind.
    if (pawn == SqA7 && strongRook == SqA8 && (weakKing == SqH7 || weakKing == SqG7) &&
        fileOf(weakRook) == FileA &&
        (rankOf(weakRook) <= Rank3 || fileOf(strongKing) >= FileD || rankOf(strongKing) <= Rank5))
        return ScaleFactorDraw;

    // The defending king blockades the pawn and the attacking king is far away.
    if (r <= Rank5 && weakKing == pawn + North && distance(strongKing, pawn) - tempo >= 2 &&
        distance(strongKing, weakRook) - tempo >= 2)
        return ScaleFactorDraw;

    // The pawn on the seventh, the rook behind it and the king closer to the queening square.
    if (r == Rank7 && f != FileA && fileOf(strongRook) == f && strongRook != queening &&
        distance(strongKing, queening) < distance(weakKing, queening) - 2 + tempo &&
        distance(strongKing, queening) < distance(weakKing, strongRook) + tempo)
        return ScaleFactor(128 - 2 * distance(strongKing, queening));

    // The rook behind the pawn and the king ahead of the defending one.
    if (f != FileA && fileOf(strongRook) == f && strongRook < pawn &&
        distance(strongKing, queening) < distance(weakKing, queening) - 2 + tempo &&
        distance(strongKing, pawn + North) < distance(weakKing, pawn + North) - 2 + tempo &&
        (distance(weakKing, strongRook) + tempo >= 3 ||
         (distance(strongKing, queening) < distance(weakKing, strongRook) + tempo &&
          distance(strongKing, pawn + North) < distance(weakKing, pawn) + tempo)))
        return ScaleFactor(128 - 8 * distance(pawn, queening) - 2 * distance(strongKing, queening));

    // A pawn far back with the defending king in front of it.
    if (r <= Rank4 && weakKing > pawn) {
        if (fileOf(weakKing) == f) return ScaleFactor(10);
        if (fileDistance(weakKing, pawn) == 1 && distance(strongKing, weakKing) > 2)
            return ScaleFactor(24 - 2 * distance(strongKing, weakKing));
    }

    return ScaleFactorNone;
}

// Rook and rook pawn against bishop: drawish when the bishop controls the pawn's path.
template <> ScaleFactor Endgame<KRPKB>::operator()(const Position& pos) const {
    if (!(pos.pieces(Pawn) & (FileABB | FileHBB))) return ScaleFactorNone;

    const Square weakKing = pos.kingSquare(weakSide);
    const Square strongKing = pos.kingSquare(strongSide);
    const Square bishop = pos.square<Bishop>(weakSide);
    const Square pawn = pos.square<Pawn>(strongSide);
    const Rank r = relativeRank(strongSide, pawn);
    const Direction push = pawnPush(strongSide);

    if (r == Rank5 && !oppositeColors(bishop, pawn)) {
        int d = distance(pawn + 3 * push, weakKing);
        if (d <= 2 && !(d == 0 && weakKing == strongKing + 2 * push)) return ScaleFactor(24);
        return ScaleFactor(48);
    }

    if (r == Rank6 && distance(pawn + 2 * push, weakKing) <= 1 &&
        (attacksBB(Bishop, bishop, 0) & (pawn + push)) && fileDistance(bishop, pawn) >= 2)
        return ScaleFactor(8);

    return ScaleFactorNone;
}

// Two pawns against one with rooks: without a passed pawn and with the king in front, drawish.
template <> ScaleFactor Endgame<KRPPKRP>::operator()(const Position& pos) const {
    const Bitboard strongPawns = pos.pieces(strongSide, Pawn);
    const Bitboard weakPawns = pos.pieces(weakSide, Pawn);
    const Square pawn1 = lsb(strongPawns);
    const Square pawn2 = msb(strongPawns);
    const Square weakKing = pos.kingSquare(weakSide);

    if (!(weakPawns & passedPawnSpan(strongSide, pawn1)) ||
        !(weakPawns & passedPawnSpan(strongSide, pawn2)))
        return ScaleFactorNone;

    const int y = std::max(relativeRank(strongSide, pawn1), relativeRank(strongSide, pawn2));
    if (fileDistance(weakKing, pawn1) <= 1 && fileDistance(weakKing, pawn2) <= 1 &&
        relativeRank(strongSide, weakKing) > y)
        return ScaleFactor(7 * y);

    return ScaleFactorNone;
}

// Rook pawns against a lone king standing in front of them cannot be forced through.
template <> ScaleFactor Endgame<PawnsVsBareKing>::operator()(const Position& pos) const {
    const Bitboard strongPawns = pos.pieces(strongSide, Pawn);
    const Square weakKing = pos.kingSquare(weakSide);

    if (!(strongPawns & ~(FileABB | FileHBB)) &&
        !(strongPawns & ~passedPawnSpan(weakSide, weakKing)))
        return ScaleFactorDraw;

    return ScaleFactorNone;
}

// Same-coloured bishops with the king blocking the pawn, or opposite-coloured bishops.
template <> ScaleFactor Endgame<KBPKB>::operator()(const Position& pos) const {
    if (kingHoldsBishopPawn(pos, strongSide)) return ScaleFactorDraw;

    if (oppositeColors(pos.square<Bishop>(strongSide), pos.square<Bishop>(weakSide)))
        return ScaleFactorDraw;

    return ScaleFactorNone;
}

// Opposite-coloured bishops with two pawns: the king on a square of the other colour in front
// of the pawns holds.
template <> ScaleFactor Endgame<KBPPKB>::operator()(const Position& pos) const {
    const Square strongBishop = pos.square<Bishop>(strongSide);
    const Square weakBishop = pos.square<Bishop>(weakSide);

    if (!oppositeColors(strongBishop, weakBishop)) return ScaleFactorNone;

    const Bitboard strongPawns = pos.pieces(strongSide, Pawn);
    const Square weakKing = pos.kingSquare(weakSide);
    Square pawn1 = lsb(strongPawns), pawn2 = msb(strongPawns);
    if (relativeRank(strongSide, pawn2) > relativeRank(strongSide, pawn1)) std::swap(pawn1, pawn2);

    const Square block1 = pawn1 + pawnPush(strongSide);
    const Square block2 = makeSquare(fileOf(pawn2), rankOf(pawn1));
    const Bitboard weakBishops = pos.pieces(weakSide, Bishop);
    const bool kingOnOtherColor = oppositeColors(weakKing, strongBishop);

    switch (fileDistance(pawn1, pawn2)) {
    case 0:
        if (fileOf(weakKing) == fileOf(block1) &&
            relativeRank(strongSide, weakKing) >= relativeRank(strongSide, block1) &&
            kingOnOtherColor)
            return ScaleFactorDraw;
        return ScaleFactorNone;

    case 1:
        if (weakKing == block1 && kingOnOtherColor) {
            if (weakBishop == block2 || (attacksBB(Bishop, block2, pos.pieces()) & weakBishops) ||
                rankDistance(pawn1, pawn2) >= 2)
                return ScaleFactorDraw;
            return ScaleFactorNone;
        }
        if (weakKing == block2 && kingOnOtherColor) {
            if (weakBishop == block1 || (attacksBB(Bishop, block1, pos.pieces()) & weakBishops))
                return ScaleFactorDraw;
            return ScaleFactorNone;
        }
        return ScaleFactorNone;

    default: return ScaleFactorNone;
    }
}

// Bishop and pawn against knight: the king in front of the pawn on a square the bishop
// cannot reach draws.
template <> ScaleFactor Endgame<KBPKN>::operator()(const Position& pos) const {
    if (kingHoldsBishopPawn(pos, strongSide)) return ScaleFactorDraw;

    return ScaleFactorNone;
}

// One pawn each: without the defending pawn, is it a won king and pawn ending?
template <> ScaleFactor Endgame<OnePawnEach>::operator()(const Position& pos) const {
    const Square strongKing = normalize(pos, strongSide, pos.kingSquare(strongSide));
    const Square weakKing = normalize(pos, strongSide, pos.kingSquare(weakSide));
    const Square pawn = normalize(pos, strongSide, pos.square<Pawn>(strongSide));
    const Color us = strongSide == pos.sideToMove() ? White : Black;

    // An advanced pawn off the rook file may win even when the plain ending would not.
    if (rankOf(pawn) >= Rank5 && fileOf(pawn) != FileA) return ScaleFactorNone;

    return probeKpk(strongKing, pawn, weakKing, us) ? ScaleFactorNone : ScaleFactorDraw;
}

const Endgame<BareKing> BareKingEndgame[ColorNb] = {Endgame<BareKing>(White),
                                                    Endgame<BareKing>(Black)};
const Endgame<BishopAndPawns> BishopAndPawnsEndgame[ColorNb] = {Endgame<BishopAndPawns>(White),
                                                                Endgame<BishopAndPawns>(Black)};
const Endgame<QueenVsRookAndPawns> QueenVsRookAndPawnsEndgame[ColorNb] = {
    Endgame<QueenVsRookAndPawns>(White), Endgame<QueenVsRookAndPawns>(Black)};
const Endgame<PawnsVsBareKing> PawnsVsBareKingEndgame[ColorNb] = {Endgame<PawnsVsBareKing>(White),
                                                                  Endgame<PawnsVsBareKing>(Black)};
const Endgame<OnePawnEach> OnePawnEachEndgame[ColorNb] = {Endgame<OnePawnEach>(White),
                                                          Endgame<OnePawnEach>(Black)};

template <EndgameCode E> void EndgameRegistry::add(std::string_view code) {
    using T = EndgameResult<E>;
    for (Color strong : {White, Black}) {
        PositionState st;
        Position pos;
        pos.set(std::string(code), strong, &st);
        map<T>().insert_or_assign(pos.materialKey(), std::make_unique<Endgame<E>>(strong));
    }
}

template void EndgameRegistry::add<KNNK>(std::string_view);
template void EndgameRegistry::add<KNNKP>(std::string_view);
template void EndgameRegistry::add<KBNK>(std::string_view);
template void EndgameRegistry::add<KPK>(std::string_view);
template void EndgameRegistry::add<KRKP>(std::string_view);
template void EndgameRegistry::add<KRKB>(std::string_view);
template void EndgameRegistry::add<KRKN>(std::string_view);
template void EndgameRegistry::add<KQKP>(std::string_view);
template void EndgameRegistry::add<KQKR>(std::string_view);
template void EndgameRegistry::add<KRPKR>(std::string_view);
template void EndgameRegistry::add<KRPKB>(std::string_view);
template void EndgameRegistry::add<KRPPKRP>(std::string_view);
template void EndgameRegistry::add<KBPKB>(std::string_view);
template void EndgameRegistry::add<KBPPKB>(std::string_view);
template void EndgameRegistry::add<KBPKN>(std::string_view);

const EndgameBase<Value>* EndgameRegistry::probeValueFunction(Key key) const {
    auto it = valueFunctions.find(key);
    return it == valueFunctions.end() ? nullptr : it->second.get();
}

const EndgameBase<ScaleFactor>* EndgameRegistry::probeScaleFunction(Key key) const {
    auto it = scaleFunctions.find(key);
    return it == scaleFunctions.end() ? nullptr : it->second.get();
}

namespace {
EndgameRegistry Registry;
}

void registerEndgames() {
    Registry.add<KPK>("KPK");
    Registry.add<KNNK>("KNNK");
    Registry.add<KBNK>("KBNK");
    Registry.add<KRKP>("KRKP");
    Registry.add<KRKB>("KRKB");
    Registry.add<KRKN>("KRKN");
    Registry.add<KQKP>("KQKP");
    Registry.add<KQKR>("KQKR");
    Registry.add<KNNKP>("KNNKP");

    Registry.add<KRPKR>("KRPKR");
    Registry.add<KRPKB>("KRPKB");
    Registry.add<KBPKB>("KBPKB");
    Registry.add<KBPKN>("KBPKN");
    Registry.add<KBPPKB>("KBPPKB");
    Registry.add<KRPPKRP>("KRPPKRP");
}

const EndgameBase<Value>* probeValueFunction(Key key) { return Registry.probeValueFunction(key); }

const EndgameBase<ScaleFactor>* probeScaleFunction(Key key) {
    return Registry.probeScaleFunction(key);
}
