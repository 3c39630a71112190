/*
 * Turns a position into a static score from the side to move's point of view. evaluate takes the
 * network path or the classical one, then damps the result by the fifty-move counter and clamps
 * it. The classical path sums terms from White's side into one middlegame/endgame score, skips the
 * costlier terms when the balance is already lopsided, then scales and blends the two halves.
 * traceEvaluation runs the same template with recording switched on and prints from White's side.
 */
#include "eval/evaluate.h"

#include <algorithm>
#include <cstdlib>

#include "eval/eval_info.h"
#include "eval/king.h"
#include "eval/network_choice.h"
#include "eval/pieces.h"
#include "eval/thread_context.h"
#include "eval/threats.h"
#include "eval/trace.h"
#include "eval/zones.h"
#include "nnue/evaluate.h"
#include "nnue/network.h"

namespace {

using namespace Eval;
using namespace Eval::Trace;

// Beyond these margins (plus npm / 64) the remaining terms rarely change the verdict.
constexpr Value LazyThresholdMaterial = 1565;
constexpr Value LazyThresholdPieces = 1102;

template <bool Traced> Value classical(const Position& pos) {
    EvalInfo info(pos);

    info.material = probeMaterial(pos);
    // A specialised endgame replaces the whole sum and already answers for the side to move, so it
    // bypasses the sign flip and Tempo at the end.
    if (info.material->specializedEvalExists()) return info.material->evaluateSpecialized(pos);

    Score score = pos.psqScore() + info.material->imbalance + pos.thisThread()->contempt;

    // Needed even when the later terms are skipped: initEvalInfo and scaleFactor both read
    // info.pawns.
    info.pawns = probePawns(pos);
    score += info.pawns->scores[White] - info.pawns->scores[Black];

    const Value npm = pos.nonPawnMaterial(White) + pos.nonPawnMaterial(Black);
    // Captures score by reference, so each call tests the current total. With npm 6400 the margin
    // grows by 100: halves of 2000 and 1400 average 1700, which exceeds 1565 + 100.
    const auto farFromBalance = [&](Value threshold) {
        return std::abs(mgValue(score) + egValue(score)) / 2 > threshold + npm / 64;
    };

    if constexpr (Traced) {
        add(TermMaterial, pos.psqScore());
        add(TermImbalance, info.material->imbalance);
        add(TermPawns, info.pawns->scores[White], info.pawns->scores[Black]);
    }

    if (!farFromBalance(LazyThresholdMaterial)) {
        // Both colours must be set up before any piece loop, since each call also resets the other
        // side's king-attack counters. When this block is skipped, the attack maps stay
        // uninitialised and later code must not read them.
        initEvalInfo<White>(info);
        initEvalInfo<Black>(info);

        const auto both = [&](Term t, Score white, Score black) {
            if constexpr (Traced) add(t, white, black);
            score += white - black;
        };
        // Every piece loop fills attack maps, so all of them run before the later terms.
        both(TermKnights, evaluatePieces<White, Knight>(info), evaluatePieces<Black, Knight>(info));
        both(TermBishops, evaluatePieces<White, Bishop>(info), evaluatePieces<Black, Bishop>(info));
        both(TermRooks, evaluatePieces<White, Rook>(info), evaluatePieces<Black, Rook>(info));
        both(TermQueens, evaluatePieces<White, Queen>(info), evaluatePieces<Black, Queen>(info));
        both(TermMobility, info.mobility[White], info.mobility[Black]);
        both(TermKing, evaluateKing<White>(info), evaluateKing<Black>(info));
        both(TermPassed, evaluatePassed<White>(info), evaluatePassed<Black>(info));

        if (!farFromBalance(LazyThresholdPieces)) {
            both(TermThreats, evaluateThreats<White>(info), evaluateThreats<Black>(info));
            both(TermSpace, evaluateSpace<White>(info), evaluateSpace<Black>(info));
        }
    }

    const Value egBefore = egValue(score);
    int u = 0;
    score = evaluateWinnable(info, score, u);

    const Value mg = mgValue(score), eg = egValue(score);
    // The sign of the adjusted endgame half picks the strong side, so this follows
    // evaluateWinnable.
    const int sf = scaleFactor(info, eg);
    const int phase = info.material->gamePhase;

    // Interpolate between the middlegame and the scaled endgame by the game phase, in steps
    // of 16.
    const int x = mg * phase + (eg * (PhaseMidgame - phase) * sf) / ScaleFactorNormal;
    // Division truncates toward zero, so mirrored scores stay symmetric: 5000 gives 32 and -5000
    // gives -32.
    Value v = (x / 2048) * 16;

    if constexpr (Traced) {
        // The endgame part combines the winnable adjustment and the scaling: egBefore 90, eg 100
        // and sf 32 give 50 - 90 = -40.
        add(TermWinnable, makeScore(u, eg * sf / ScaleFactorNormal - egBefore));
        add(TermTotal, makeScore(mg, eg * sf / ScaleFactorNormal));
    }

    return (pos.sideToMove() == White ? v : -v) + Tempo;
}

} // namespace

namespace Eval {

Value evaluateClassical(const Position& pos) { return classical<false>(pos); }

Value evaluate(const Position& pos) {
    Value v =
        NNUE::nnueEnabled ? chooseEvaluation(pos, NNUE::evaluateNetwork) : evaluateClassical(pos);

    // Damp toward a draw as the fifty-move counter runs out; a counter past 100 (only possible
    // from a set-up position) damps to zero instead of flipping the sign.
    v = v * fiftyMoveDamping(pos.rule50Count()) / 100;
    // Keeps static scores strictly inside the tablebase-win bounds.
    return std::clamp(v, -ValueTbWinInMaxPly + 1, ValueTbWinInMaxPly - 1);
}

std::string traceEvaluation(const Position& pos) {
    if (pos.checkers()) return "Final evaluation: none (in check)";

    Trace::clear();
    // Must precede both evaluations below, as classical adds the thread's contempt to its score.
    pos.thisThread()->contempt = ScoreZero;

    Value v = classical<true>(pos);
    v = pos.sideToMove() == White ? v : -v;

    std::string text = Trace::formatTable();
    text += "\nClassical evaluation: " + formatPawns(v) + " (white side)\n";
    if (NNUE::nnueEnabled) {
        Value network = NNUE::evaluateNetwork(pos);
        network = pos.sideToMove() == White ? network : -network;
        text += "\nNNUE evaluation:      " + formatPawns(network) + " (white side)\n";
    }

    Value final = evaluate(pos);
    final = pos.sideToMove() == White ? final : -final;
    text += "\nFinal evaluation:     " + formatPawns(final) + " (white side)\n";
    return text;
}

} // namespace Eval
