#include "search/skill.h"

#include <cmath>

#include "board/bitboard.h"
#include "util/clock.h"

uint64_t nextSkillRandom() {
    static PseudoRandom generator{uint64_t(monotonicMilliseconds())};
    return generator.next();
}

double Skill::requestedLevel(const StrengthSettings& settings) {
    if (!settings.limitStrength) return settings.skillLevel;

    // Rating to level, fitted to games of the weakened engine against rated opponents.
    const double level = std::pow((settings.elo - 1346.6) / 143.4, 1 / 0.806);
    return std::clamp(level, 0.0, double(FullStrength));
}

void Skill::computeLevel(const StrengthSettings& settings) {
    const double f = requestedLevel(settings);
    const int whole = int(f);
    // Round up with the probability of the fractional part, so the level averages to f.
    PseudoRandom generator{uint64_t(monotonicMilliseconds())};
    const uint64_t r = generator.next();
    level = whole + ((f - whole) * 1024 > double(r % 1024));
    chosen = MoveNone;
}
