#pragma once

// Match arithmetic: the Elo difference from a score, and its 95 % margin from the results of
// game pairs (each opening is played twice with colours reversed, so a pair scores 0, 0.5, 1,
// 1.5 or 2 points for the first engine).

#include <array>
#include <cstdint>

struct MatchTally {
    int64_t wins = 0, draws = 0, losses = 0; // from the first engine's point of view
    // pairs[k]: pairs in which the first engine scored k half-points (0 .. 4).
    std::array<int64_t, 5> pairs{};

    int64_t games() const { return wins + draws + losses; }
};

// The Elo difference that the expected score s (0 < s < 1) corresponds to.
double eloFromScore(double score);
// The expected score per game of an engine `elo` stronger than its opponent.
double scoreFromElo(double elo);

struct EloEstimate {
    double elo = 0;    // difference of the first engine over the second
    double margin = 0; // half-width of the 95 % interval; infinite when it cannot be bounded
};

EloEstimate estimateElo(const MatchTally& tally);
