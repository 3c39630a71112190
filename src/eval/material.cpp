/*
 * Works out what the evaluation needs from the piece counts and stores it in a MaterialEntry.
 * Filling an entry tries the most specific knowledge first: an exact evaluation function, then a
 * bare king, then an exact scaling function, and each hit returns at once. Otherwise generic
 * scaling rules, default factors and the imbalance are set. Readers later call the stored
 * functions and fall back on the default factor when a scaling rule has no answer.
 */
#include "eval/material.h"

#include <algorithm>
#include <cstring>

#include "board/position.h"
#include "eval/endgame.h"
#include "eval/thread_context.h"
#include "eval/zones.h"

namespace {

using namespace Eval;

// The kinds counted by the imbalance, in this order: bishop pair, pawn, knight, bishop, rook,
// queen. Row i is the counted kind, column j the kind it interacts with (j <= i).
constexpr int ImbalanceKinds = 6;

// A diagonal entry is multiplied by the square of the count, which enters both the inner sum and
// the final product: two rooks give -246 * 4 = -984, or -61 in the midgame after the division by
// 16.
constexpr Score OwnPieces[ImbalanceKinds][ImbalanceKinds] = {
    {S(1419, 1455)},
    {S(101, 28), S(37, 39)},
    {S(57, 64), S(249, 187), S(-49, -62)},
    {S(0, 0), S(118, 137), S(10, 27), S(0, 0)},
    {S(-63, -68), S(-5, 3), S(100, 81), S(132, 118), S(-246, -244)},
    {S(-210, -211), S(37, 14), S(147, 141), S(161, 105), S(-158, -174), S(-9, -31)}};

// The diagonal stays zero: a kind facing its own kind would add the same amount to both sides and
// cancel in the difference.
constexpr Score TheirPieces[ImbalanceKinds][ImbalanceKinds] = {
    {},
    {S(33, 30)},
    {S(46, 18), S(106, 84)},
    {S(75, 35), S(59, 44), S(60, 15)},
    {S(26, 35), S(6, 22), S(38, 39), S(-12, -2)},
    {S(97, 93), S(100, 163), S(-58, -91), S(112, 192), S(276, 225)}};

using PieceCounts = int[ColorNb][ImbalanceKinds];

template <Color Us> Score imbalanceBonus(const PieceCounts& counts) {
    constexpr Color Them = ~Us;
    Score bonus = ScoreZero;
    for (int i = 0; i < ImbalanceKinds; ++i) {
        if (!counts[Us][i]) continue;
        Score v = ScoreZero;
        for (int j = 0; j <= i; ++j)
            v += OwnPieces[i][j] * counts[Us][j] + TheirPieces[i][j] * counts[Them][j];
        bonus += v * counts[Us][i];
    }
    return bonus;
}

Score imbalance(const Position& pos) {
    // Left uninitialised because the loop writes every slot: 0 for the pair, then Pawn to Queen,
    // which must be numbered 1 to 5.
    PieceCounts counts;
    for (Color c : {White, Black}) {
        counts[c][0] = pos.count<Bishop>(c) > 1;
        for (PieceType pt = Pawn; pt <= Queen; ++pt) counts[c][pt] = pos.count(makePiece(c, pt));
    }
    const Score diff = imbalanceBonus<White>(counts) - imbalanceBonus<Black>(counts);
    return makeScore(mgValue(diff) / 16, egValue(diff) / 16);
}

// Bishop and pawns, or a lone queen against a rook with pawns: rules that may know a draw.
template <Color Us> void setGenericScaling(const Position& pos, MaterialEntry* e) {
    constexpr Color Them = ~Us;
    if (pos.nonPawnMaterial(Us) == BishopValueMg && pos.count<Pawn>(Us) >= 1)
        e->scalingFunction[Us] = &BishopAndPawnsEndgame[Us];
    else if (!pos.count<Pawn>(Us) && pos.nonPawnMaterial(Us) == QueenValueMg &&
             pos.count<Rook>(Them) == 1 && pos.count<Pawn>(Them) >= 1)
        e->scalingFunction[Us] = &QueenVsRookAndPawnsEndgame[Us];
}

// Without pawns, a side that is not clearly ahead in material can hardly win.
template <Color Us> void setDefaultFactor(const Position& pos, MaterialEntry* e) {
    constexpr Color Them = ~Us;
    const Value ours = pos.nonPawnMaterial(Us), theirs = pos.nonPawnMaterial(Them);
    // Rook against rook gives 14, for example. The side that is behind passes the first test too,
    // so both colours can be reduced.
    if (!pos.count<Pawn>(Us) && ours - theirs <= BishopValueMg)
        e->factor[Us] = uint8_t(ours < RookValueMg        ? ScaleFactorDraw
                                : theirs <= BishopValueMg ? 4
                                                          : 14);
}

} // namespace

Value MaterialEntry::evaluateSpecialized(const Position& pos) const {
    return (*evaluationFunction)(pos);
}

// Needs a non-null scalingFunction[c], which scaleFactor checks before calling.
ScaleFactor MaterialEntry::scaleByFunction(const Position& pos, Color c) const {
    const ScaleFactor sf = (*scalingFunction[c])(pos);
    return sf != ScaleFactorNone ? sf : ScaleFactor(factor[c]);
}

namespace Eval {

MaterialEntry* fillMaterialEntry(const Position& pos, MaterialEntry* e) {
    const Key key = pos.materialKey();
    // Different keys can share a slot, so pointers and imbalance left by other material must go.
    // The early returns below rely on these zeroes.
    std::memset(static_cast<void*>(e), 0, sizeof(MaterialEntry));
    e->key = key;
    e->factor[White] = e->factor[Black] = uint8_t(ScaleFactorNormal);

    const Value npmWhite = pos.nonPawnMaterial(White), npmBlack = pos.nonPawnMaterial(Black);
    const Value npm = std::clamp(npmWhite + npmBlack, EndgameLimit, MidgameLimit);
    e->gamePhase = int16_t((npm - EndgameLimit) * PhaseMidgame / (MidgameLimit - EndgameLimit));

    if ((e->evaluationFunction = probeValueFunction(key))) return e;

    // A lone king against enough material to mate.
    for (Color c : {White, Black})
        if (pos.count<AllPieces>(~c) == 1 && pos.nonPawnMaterial(c) >= RookValueMg) {
            e->evaluationFunction = &BareKingEndgame[c];
            return e;
        }

    // Only the strong side gets the function. The other keeps the normal factor, and the imbalance
    // stays zero.
    if (const EndgameBase<ScaleFactor>* sf = probeScaleFunction(key)) {
        e->scalingFunction[sf->strongSide] = sf;
        return e;
    }

    setGenericScaling<White>(pos, e);
    setGenericScaling<Black>(pos, e);

    // Pawn endings: rules for pawns against a bare king and for one pawn each.
    if (npmWhite + npmBlack == 0 && pos.pieces(Pawn)) {
        if (!pos.count<Pawn>(Black))
            e->scalingFunction[White] = &PawnsVsBareKingEndgame[White];
        else if (!pos.count<Pawn>(White))
            e->scalingFunction[Black] = &PawnsVsBareKingEndgame[Black];
        else if (pos.count<Pawn>(White) == 1 && pos.count<Pawn>(Black) == 1) {
            // Either side may turn out to be the stronger one, so both slots are filled.
            e->scalingFunction[White] = &OnePawnEachEndgame[White];
            e->scalingFunction[Black] = &OnePawnEachEndgame[Black];
        }
    }

    setDefaultFactor<White>(pos, e);
    setDefaultFactor<Black>(pos, e);

    e->imbalance = imbalance(pos);
    return e;
}

} // namespace Eval
