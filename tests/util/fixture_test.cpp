// The check the tests make of their fixtures: a missing or empty one must fail the test that
// reads it, naming the file, rather than leave it nothing to compare.

#include "fixtures.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(FixtureCheck, NamesWhatIsWrong) {
    const fs::path dir =
        fs::temp_directory_path() / ("tarrowind-fixtures-" + std::to_string(getpid()));
    fs::create_directories(dir / "hollow");
    fs::create_directories(dir / "tables");
    fs::create_directories(dir / "sound");
    std::ofstream(dir / "file") << "8/8/8/8/8/8/8/K1k5 w - - 0 1\n";
    std::ofstream(dir / "blank");
    std::ofstream(dir / "tables" / "KQvK.rtbw") << "x";
    std::ofstream(dir / "tables" / "KQvK.rtbz");
    std::ofstream(dir / "sound" / "KQvK.rtbw") << "x";

    const struct {
        const char* name;
        std::string fault;
    } cases[] = {
        {"file", ""},
        {"sound", ""},
        {"none", "missing"},
        {"blank", "empty"},
        {"hollow", "empty"},
        {"tables", "holds the empty file " + (dir / "tables" / "KQvK.rtbz").string()},
    };
    for (const auto& c : cases) EXPECT_EQ(fixtureFault((dir / c.name).string()), c.fault) << c.name;
    fs::remove_all(dir);
}

TEST(FixtureCheck, FailsTheTestThatReadsAMissingFile) {
    EXPECT_NONFATAL_FAILURE(fixtureLines("perft/none.perft"), "data/perft/none.perft: missing");
}

} // namespace
