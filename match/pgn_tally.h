#pragma once

// Adds up finished matches from the PGN files the runner wrote, as if they were one match:
// several screens of one pairing played at once with different opening orders, or the halves
// of an opening book played side by side. Games are counted as the runner counted them (whole
// games only; a game that ended after the sequential test had decided is left out), from the
// named engine's point of view, and paired within each file by their game numbers: games
// 2k-1 and 2k of a match share an opening with colours reversed.

#include <istream>
#include <string>

#include "match.h"

// Adds the games of one PGN file, read from `in` (`source` names it in messages), to `sum`.
// False, with a message in `error` and `sum` unchanged, when a game does not name
// `firstEngine` as a player, has no usable game number or result, or repeats a game number
// (two matches appended to one file cannot be paired).
bool tallyPgn(std::istream& in, const std::string& source, const std::string& firstEngine,
              MatchSummary& sum, std::string& error);
