#include "elo.h"

#include <algorithm>
#include <cmath>
#include <limits>

double eloFromScore(double score) {
    if (score <= 0) return -std::numeric_limits<double>::infinity();
    if (score >= 1) return std::numeric_limits<double>::infinity();
    return -400.0 * std::log10(1.0 / score - 1.0);
}

double scoreFromElo(double elo) { return 1.0 / (1.0 + std::pow(10.0, -elo / 400.0)); }

EloEstimate estimateElo(const MatchTally& tally) {
    EloEstimate estimate;
    const int64_t games = tally.games();
    if (games == 0) return estimate;
    const double score = (tally.wins + 0.5 * tally.draws) / double(games);
    estimate.elo = eloFromScore(score);

    int64_t pairCount = 0;
    for (int64_t n : tally.pairs) pairCount += n;
    if (pairCount < 2) {
        estimate.margin = std::numeric_limits<double>::infinity();
        return estimate;
    }

    // Each pair is one sample of the per-game score (0, 0.25, ..., 1); the samples are
    // independent while the two games of a pair are not, which is why the variance is taken
    // over pairs.
    double mean = 0;
    for (int k = 0; k < 5; ++k) mean += tally.pairs[k] * (k / 4.0);
    mean /= pairCount;
    double variance = 0;
    for (int k = 0; k < 5; ++k) variance += tally.pairs[k] * std::pow(k / 4.0 - mean, 2);
    variance /= pairCount;
    const double stdError = std::sqrt(variance / pairCount);
    const double z95 = 1.959963984540054;
    const double low = std::clamp(mean - z95 * stdError, 0.0, 1.0);
    const double high = std::clamp(mean + z95 * stdError, 0.0, 1.0);
    // An interval that reaches a certain result has no finite Elo bound.
    estimate.margin = low <= 0 || high >= 1 ? std::numeric_limits<double>::infinity()
                                            : (eloFromScore(high) - eloFromScore(low)) / 2.0;
    return estimate;
}
