#pragma once

// Weakened play: a level below 20 (from "Skill Level", or from "UCI_Elo" when
// "UCI_LimitStrength" is set) makes the search look at several principal variations and then
// play a move chosen among them with a deterministic penalty and a random term, both larger
// at lower levels.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "board/types.h"
#include "search/settings.h"

// The next output of the process-wide generator of weakened play, seeded from the clock at
// its first use and kept from one search to the next.
uint64_t nextSkillRandom();

struct Skill {
    static constexpr int FullStrength = 20;

    int level = FullStrength;
    Move chosen = MoveNone;

    // The level asked for, as a real number: the skill level, or the level that corresponds
    // to the rating when the strength is limited.
    static double requestedLevel(const StrengthSettings& settings);
    // Sets level from the settings, rounding the fractional part up with that probability.
    void computeLevel(const StrengthSettings& settings);

    bool enabled() const { return level < FullStrength; }
    bool timeToPick(int depth) const { return depth == 1 + level; }

    // Chooses among the first multiPV root moves, sorted best first: anything indexable whose
    // elements have a Value `score` and a move list `pv` starting with the root move.
    template <typename RootMoveList> Move pickBest(const RootMoveList& rootMoves, size_t multiPV);
};

template <typename RootMoveList>
Move Skill::pickBest(const RootMoveList& rootMoves, size_t multiPV) {
    multiPV = std::min(multiPV, size_t(rootMoves.size()));
    if (!multiPV) return chosen = MoveNone;

    const int top = rootMoves[0].score;
    const int delta = std::min(top - int(rootMoves[multiPV - 1].score), 126);
    const int weakness = 120 - 2 * level;
    int maxScore = -ValueInfinite;

    // A weaker level narrows the gap to the best move and adds a larger random push; on equal
    // totals the later move wins.
    for (size_t i = 0; i < multiPV; ++i) {
        const int score = rootMoves[i].score;
        const int rnd = int(uint32_t(nextSkillRandom()) % uint32_t(weakness));
        const int push = ((top - score) * weakness + delta * rnd) / 128;
        if (score + push >= maxScore) {
            maxScore = score + push;
            chosen = rootMoves[i].pv[0];
        }
    }
    return chosen;
}
