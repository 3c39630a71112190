#pragma once

// Shared set-up of the tablebase tests: the board tables, the tablebase options with their
// defaults, and the quiet loading of the real tables.

#include <gtest/gtest.h>

#include <string>

#include "board/bitboard.h"
#include "board/position.h"
#include "board/psqt.h"
#include "fixtures.h"
#include "protocol/tables.h"
#include "tablebases/registry.h"
#include "tablebases/root_ranking.h"

inline void initBoardOnce() { initTables(); }

// Registers the tablebase options as the engine has them, unless they already exist.
inline TablebaseSettings tablebaseSettings(int probeLimit = 7, int probeDepth = 1,
                                           bool rule50 = true) {
    return {rule50, probeDepth, probeLimit};
}

// Quiet registry loading: the "Found" line goes to standard output.
inline void loadTablebases(const std::string& paths) {
    ::testing::internal::CaptureStdout();
    initTablebases(paths);
    ::testing::internal::GetCapturedStdout();
}
