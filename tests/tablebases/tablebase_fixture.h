#pragma once

// Shared set-up of the tablebase tests: the board tables, the tablebase options with their
// defaults, the real tables of the shared fixtures and their list of probed positions.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board/bitboard.h"
#include "board/position.h"
#include "board/psqt.h"
#include "tablebases/registry.h"
#include "util/options.h"

inline const std::string SyzygyDir = std::string(TARROWIND_SHARED_DIR) + "/syzygy";

struct ProbedPosition {
    std::string fen;
    int wdl;
    int dtz;
};

inline void initBoardOnce() {
    static bool done = [] {
        initPieceSquareTable();
        initBitboards();
        Position::init();
        return true;
    }();
    (void)done;
}

// Registers the tablebase options as the engine has them, unless they already exist.
inline void setTablebaseOptions(int probeLimit = 7, int probeDepth = 1, bool rule50 = true) {
    if (!Options.contains("SyzygyProbeLimit")) {
        Options.add("SyzygyProbeDepth", EngineOption(1.0, 1, 100));
        Options.add("Syzygy50MoveRule", EngineOption(true));
        Options.add("SyzygyProbeLimit", EngineOption(7.0, 0, 7));
    }
    Options["SyzygyProbeLimit"].assign(std::to_string(probeLimit));
    Options["SyzygyProbeDepth"].assign(std::to_string(probeDepth));
    Options["Syzygy50MoveRule"].assign(rule50 ? "true" : "false");
}

inline std::vector<ProbedPosition> loadProbedPositions() {
    std::vector<ProbedPosition> positions;
    std::ifstream in(SyzygyDir + "/probes.epd");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        ProbedPosition p;
        std::string wdl, dtz;
        std::getline(fields, p.fen, ';');
        std::getline(fields, wdl, ';');
        std::getline(fields, dtz, ';');
        p.wdl = std::stoi(wdl);
        p.dtz = std::stoi(dtz);
        positions.push_back(p);
    }
    return positions;
}

// Quiet registry loading: the "Found" line goes to standard output.
inline void loadTablebases(const std::string& paths) {
    ::testing::internal::CaptureStdout();
    initTablebases(paths);
    ::testing::internal::GetCapturedStdout();
}
