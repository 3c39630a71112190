#include "board/movegen.h"

#include "board/position.h"

template <GenType Type> ScoredMove* generate(const Position&, ScoredMove* moveList) {
    return moveList;
}

template ScoredMove* generate<Captures>(const Position&, ScoredMove*);
template ScoredMove* generate<Quiets>(const Position&, ScoredMove*);
template ScoredMove* generate<QuietChecks>(const Position&, ScoredMove*);
template ScoredMove* generate<Evasions>(const Position&, ScoredMove*);
template ScoredMove* generate<NonEvasions>(const Position&, ScoredMove*);
template ScoredMove* generate<Legal>(const Position&, ScoredMove*);
