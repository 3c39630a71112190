// The tuning build: its tunables are spin options after the engine's own, at the defaults it
// plays exactly like the ordinary build, and each option reaches the code that reads it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/engine_process.h"
#include "util/tunables.h"

namespace {

using Lines = std::vector<std::string>;
using std::chrono::milliseconds;

// The "Nodes searched" line of a short bench after the commands (bench writes its totals to
// standard error).
std::string benchNodes(const std::string& binary, const Lines& commands) {
    EngineProcess engine({}, binary);
    for (const std::string& c : commands) engine.send(c);
    engine.send("bench 16 1 7");
    engine.send("quit");
    if (engine.waitForExit(milliseconds(120000)) != 0) return "bench did not finish";
    const std::string& errors = engine.errors();
    const size_t at = errors.find("Nodes searched");
    return at == std::string::npos ? "no bench result"
                                   : errors.substr(at, errors.find('\n', at) - at);
}

TEST(TuneEngine, ListsEveryTunableAfterTheEngineOptions) {
    EngineProcess engine({}, TARROWIND_TUNE_ENGINE);
    engine.send("uci");
    bool found = false;
    const Lines lines = engine.readUntilLine("uciok", milliseconds(10000), &found);
    ASSERT_TRUE(found);
    Lines options;
    for (const std::string& l : lines)
        if (l.rfind("option ", 0) == 0) options.push_back(l);
    size_t count = 0;
    const TunableSpec* list = tunableList(count);
    ASSERT_EQ(options.size(), 23 + count);
    EXPECT_EQ(options[22], "option name EvalFile type string default nn-62ef826d1a6d.nnue");
    for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(options[23 + i], "option name " + std::string(list[i].name) +
                                       " type spin default " +
                                       std::to_string(list[i].defaultValue) + " min " +
                                       std::to_string(list[i].minValue) + " max " +
                                       std::to_string(list[i].maxValue));
}

// One tunable of each kind of reader: a search margin, the reduction table built from it at
// start-up, the evaluation driver's switch, and the tempo that the null move's constant is
// derived from.
TEST(TuneEngine, EachOptionChangesTheSearchAndItsDefaultRestoresIt) {
    const std::string plain = benchNodes(TARROWIND_BINARY, {});
    ASSERT_EQ(plain.rfind("Nodes searched", 0), 0u) << plain;
    EXPECT_EQ(benchNodes(TARROWIND_TUNE_ENGINE, {}), plain);
    struct Case {
        const char* name;
        int changed, original;
    };
    for (const Case& c : {Case{"FutilityMarginPerDepth", 150, 234}, Case{"ReductionBase", 250, 213},
                          Case{"EvalSwitchGapBase", 500, 682}, Case{"Tempo", 45, 28}}) {
        const std::string set = "setoption name " + std::string(c.name) + " value ";
        EXPECT_NE(benchNodes(TARROWIND_TUNE_ENGINE, {set + std::to_string(c.changed)}), plain)
            << c.name;
        EXPECT_EQ(benchNodes(TARROWIND_TUNE_ENGINE,
                             {set + std::to_string(c.changed), set + std::to_string(c.original)}),
                  plain)
            << c.name;
    }
}

} // namespace
