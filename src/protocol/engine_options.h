#pragma once

// The engine's 23 options with their kinds, defaults and bounds, registered in the order of
// the "uci" listing (a tuning build adds one spin option per tunable after them). The
// reactions to changes belong to the subsystems that own them.

#include <functional>
#include <istream>

#include "search/settings.h"
#include "util/options.h"
#include "util/tunables.h"

// The change handlers of the options that take effect at once; an empty one means none yet.
struct OptionHandlers {
    EngineOption::Handler threads;    // resize the thread pool
    EngineOption::Handler hash;       // resize the transposition table
    EngineOption::Handler clearHash;  // reset the search state as "ucinewgame" does
    EngineOption::Handler syzygyPath; // re-read the tablebase files
    EngineOption::Handler useNnue;    // load the network as the options now say
    EngineOption::Handler evalFile;   // load the network as the options now say
    // A tuning build's tunable: store the option's value into it and recompute what depends on it.
    std::function<void(const TunableSpec&, double)> tunable;
};

// Fills the table with every option at its default; no handler runs.
void registerEngineOptions(OptionTable& table, const OptionHandlers& handlers);

// The settings of a search as the options stand now: the only reading of options by name
// outside the front end's own commands.
SearchSettings searchSettings();
Eval::NNUE::NetworkSettings networkSettings();

// "setoption name <name> value <value>": the rest of the line after the command word.
void handleSetOption(std::istream& tokens);
