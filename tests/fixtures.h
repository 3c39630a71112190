#pragma once

// The fixtures the repository carries in data/ (perft suites, tablebase files and their probes,
// opening sets), found through the path the build passes to the tests. A fixture that is missing
// or empty fails the test that reads it, naming the file, rather than leaving it nothing to check.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// What is wrong with the fixture at `path` ("missing", "empty" or an empty file inside the
// folder), or nothing.
inline std::string fixtureFault(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (!fs::exists(status)) return "missing";
    if (!fs::is_directory(status)) return fs::file_size(path, error) == 0 ? "empty" : "";
    bool holdsFiles = false;
    for (const fs::directory_entry& entry : fs::directory_iterator(path, error)) {
        if (!entry.is_regular_file(error)) continue;
        if (entry.file_size(error) == 0) return "holds the empty file " + entry.path().string();
        holdsFiles = true;
    }
    return holdsFiles ? "" : "empty";
}

// The path of fixture `name` ("perft/tricky.perft", or a folder such as "syzygy"); a missing
// file, an empty file or a folder that is empty or holds an empty file is a failure of the
// calling test. Outside a test (a suite's set-up) it ends the program instead: a failure there
// would only mark the suite's tests skipped.
inline std::string fixture(const std::string& name) {
    const std::string path = std::string(TARROWIND_DATA_DIR) + "/" + name;
    const std::string fault = fixtureFault(path);
    if (fault.empty()) return path;
    if (::testing::UnitTest::GetInstance()->current_test_info()) {
        ADD_FAILURE() << "fixture " << path << ": " << fault;
    } else {
        std::fprintf(stderr, "fixture %s: %s\n", path.c_str(), fault.c_str());
        std::exit(1);
    }
    return path;
}

// The lines of fixture `name`, checked as fixture() does.
inline std::vector<std::string> fixtureLines(const std::string& name) {
    std::ifstream in(fixture(name));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A position of the tablebase probe set with the values an independent prober gives it: the
// win/draw/loss value for the side to move and the distance to zeroing, with the fifty-move rule.
struct ProbedPosition {
    std::string fen;
    int wdl;
    int dtz;
};

// The probe set, one "FEN;WDL;DTZ" line per position.
inline std::vector<ProbedPosition> probedPositions() {
    std::vector<ProbedPosition> positions;
    for (const std::string& line : fixtureLines("syzygy/probes.epd")) {
        const size_t first = line.find(';'), second = line.find(';', first + 1);
        positions.push_back({line.substr(0, first), std::stoi(line.substr(first + 1)),
                             std::stoi(line.substr(second + 1))});
    }
    return positions;
}
