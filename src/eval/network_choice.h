#pragma once

// Which evaluator answers a position while the network is enabled. The classical terms are
// cheaper and reliable where the piece-square balance alone is already large or little material
// is left; elsewhere the network, scaled by the material and the fifty-move counter, decides.

#include <atomic>
#include <cstdlib>

#include "board/position.h"
#include "eval/evaluate.h"
#include "eval/thread_context.h"

namespace Eval {

// The weight of the network's raw output in the evaluation, over NetworkScaleDivisor: more
// material gives it more, a fifty-move counter that runs up less. The tempo bonus is added after.
constexpr int NetworkScaleDivisor = 1024;
TARROWIND_TUNED_CONSTEXPR int networkScale(int pawns, int nonPawnMaterial, int rule50) {
    return (NetworkScalePawnWeight * pawns + nonPawnMaterial) / 32 + NetworkScaleBase - 4 * rule50;
}

// The chosen value before damping and clamping; network(pos) is the network's raw output from
// the side to move's point of view.
template <typename NetworkEval> Value chooseEvaluation(const Position& pos, NetworkEval&& network) {
    const int e = std::abs(egValue(pos.psqScore()));
    const int npm = pos.nonPawnMaterial();
    const int r = pos.rule50Count();
    const int pawns = pos.count<Pawn>();
    const int t = (EvalSwitchGapBase + npm / 64) * (16 + r);
    const bool bigGap = 16 * e > t;
    const bool fewPieces = npm <= 2551 && pawns <= 1;
    // Roughly one node in eight also takes the classical path where it is close.
    const bool sample = (pos.thisThread()->nodes.load(std::memory_order_relaxed) & 0xB) == 0;

    const auto scaledNetwork = [&] {
        return Value(network(pos) * networkScale(pawns, npm, r) / NetworkScaleDivisor + Tempo);
    };

    if (fewPieces) return evaluateClassical(pos);

    if (bigGap) {
        // The network still answers when the classical verdict turns out small after all.
        const Value c = evaluateClassical(pos);
        if (16 * std::abs(c) < EvalFallbackGap * (16 + r) ||
            (pos.oppositeBishops() && 16 * std::abs(c) < t && sample))
            return scaledNetwork();
        return c;
    }

    if (e >= EvalSampleMinGap && sample) return evaluateClassical(pos);

    return scaledNetwork();
}

} // namespace Eval
