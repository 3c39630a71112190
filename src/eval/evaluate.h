#pragma once

// The static evaluation: one entry for the search that chooses per position between the
// classical terms and the network, and the classical evaluation with its term-by-term trace.
// Every value is from the side to move's point of view.

#include <string>

#include "board/types.h"
#include "util/tunables.h"

class Position;

namespace Eval {

// The tempo bonus of the side to move (tunable, declared in util/tunable_list.h).
using ::Tempo;

// The share in percent of an evaluation that is left as the fifty-move counter runs out (a
// counter past 100, only possible from a set-up position, leaves none).
constexpr int fiftyMoveDamping(int rule50) { return 100 - (rule50 < 100 ? rule50 : 100); }

// The evaluation the search uses: classical or network, damped toward zero as the fifty-move
// counter grows, and kept inside the band of proven wins.
Value evaluate(const Position& pos);

// The hand-written evaluation alone (tempo included unless a specialised endgame answers).
Value evaluateClassical(const Position& pos);

// The "eval" breakdown of a position, term by term and colour by colour (a single line when the
// side to move is in check). Resets the owning thread's contempt to zero first.
std::string traceEvaluation(const Position& pos);

} // namespace Eval
