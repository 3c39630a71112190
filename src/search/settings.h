#pragma once

// The settings of one "go", as typed values: the front end fills them from its options when
// the search starts, and the search, time management, weakened play, the tablebase ranking
// and the network check read them from here.

#include <cstddef>
#include <cstdint>

#include "nnue/network.h"
#include "tablebases/root_ranking.h"

// To which side contempt applies in analysis (infinite search or analysis mode).
enum class AnalysisContempt { Both, Off, White, Black };

struct TimeSettings {
    int64_t moveOverhead = 0; // milliseconds kept back per move for the transmission
    int64_t slowMover = 0;    // percent of the planned time that is used
    int64_t nodesTime = 0;    // nodes per millisecond when the clock is counted in nodes; 0 off
    bool ponder = false;      // the engine may think on the opponent's time
};

struct StrengthSettings {
    double skillLevel = 0;      // 0 to 20; a fraction is played as the next level that often
    bool limitStrength = false; // the level follows from elo instead of skillLevel
    double elo = 0;
};

struct SearchSettings {
    int contempt = 0; // in centipawns, for the side to move at the root
    AnalysisContempt analysisContempt = AnalysisContempt::Both;
    bool analyseMode = false;
    size_t multiPV = 1;
    bool showWdl = false;
    TimeSettings time;
    StrengthSettings strength;
    TablebaseSettings tablebases;
    Eval::NNUE::NetworkSettings network;
};

// The settings of the running (or last) search, copied in when it starts.
extern SearchSettings Settings;
