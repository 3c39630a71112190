#pragma once

// The engine's 23 options with their kinds, defaults and bounds, registered in the order of
// the "uci" listing. The reactions to changes belong to the subsystems that own them.

#include "util/options.h"

// The change handlers of the options that take effect at once; an empty one means none yet.
struct OptionHandlers {
    EngineOption::Handler threads;    // resize the thread pool
    EngineOption::Handler hash;       // resize the transposition table
    EngineOption::Handler clearHash;  // reset the search state as "ucinewgame" does
    EngineOption::Handler syzygyPath; // re-read the tablebase files
    EngineOption::Handler useNnue;    // load the network as the options now say
    EngineOption::Handler evalFile;   // load the network as the options now say
};

// Fills the table with every option at its default; no handler runs.
void registerEngineOptions(OptionTable& table, const OptionHandlers& handlers);
