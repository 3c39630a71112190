#pragma once

// The record of one traced classical evaluation: every term's middlegame and endgame values
// per colour, and the text table the "eval" command prints from it.

#include <string>

#include "board/types.h"

namespace Eval::Trace {

enum Term : int {
    TermPawns = 1,
    TermKnights = 2,
    TermBishops = 3,
    TermRooks = 4,
    TermQueens = 5,
    TermKing = 6,
    TermMaterial = 8,
    TermImbalance = 9,
    TermMobility = 10,
    TermThreats = 11,
    TermPassed = 12,
    TermSpace = 13,
    TermWinnable = 14,
    TermTotal = 15,
    TermNb = 16
};

void clear();
void add(Term t, Color c, Score s);
void add(Term t, Score white, Score black = ScoreZero);
Score get(Term t, Color c);

// The term table with its header and total row, in pawn units.
std::string formatTable();

// A value in pawn units with two decimals, as every number of the trace is written.
std::string formatPawns(Value v);

} // namespace Eval::Trace
