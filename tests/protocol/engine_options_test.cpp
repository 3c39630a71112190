/*
 * Checks the path from a setoption command to the settings the search reads. handleSetOption
 * parses the command into the global Options table, and searchSettings turns that table into a
 * typed struct whose fields the tests compare. The table is shared by the whole process, so the
 * fixture rebuilds it before each test and empties it afterwards.
 */
#include "protocol/engine_options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// The engine's own table, at its defaults before each test.
class EngineOptions : public ::testing::Test {
  protected:
    void SetUp() override {
        // Clearing first drops the values and handlers left by earlier commands, which matters
        // because a test also calls SetUp between its cases.
        Options.clear();
        registerEngineOptions(Options, OptionHandlers{});
    }
    // Also drops a handler that still refers to a local variable of the finished test.
    void TearDown() override { Options.clear(); }

    static void set(const std::string& command) {
        std::istringstream tokens(command);
        handleSetOption(tokens);
    }
};

TEST_F(EngineOptions, SetOptionSplitsNameAndValue) {
    std::string seen;
    // Runs when the option is set, so seen shows the value as stored: its words joined by single
    // spaces, with the double space before d reduced to one.
    Options["SyzygyPath"].setHandler([&](const EngineOption& o) { seen = o.asText(); });

    set("name skill   level value 7");
    // The name's words are joined in the same way and matched without regard to case, so the
    // lower-case, widely spaced name finds Skill Level.
    EXPECT_EQ(Options["Skill Level"].asText(), "7");

    set("name SyzygyPath value /a b/c  d");
    EXPECT_EQ(seen, "/a b/c d");
}

TEST_F(EngineOptions, DefaultsReachTheSettings) {
    const SearchSettings s = searchSettings();
    EXPECT_EQ(s.contempt, 24);
    EXPECT_EQ(s.analysisContempt, AnalysisContempt::Both);
    EXPECT_FALSE(s.analyseMode);
    EXPECT_EQ(s.multiPV, 1u);
    EXPECT_FALSE(s.showWdl);
    EXPECT_EQ(s.time.moveOverhead, 10);
    EXPECT_EQ(s.time.slowMover, 100);
    EXPECT_EQ(s.time.nodesTime, 0);
    EXPECT_FALSE(s.time.ponder);
    EXPECT_EQ(s.strength.skillLevel, 20);
    EXPECT_FALSE(s.strength.limitStrength);
    EXPECT_EQ(s.strength.elo, 1350);
    EXPECT_TRUE(s.tablebases.useRule50);
    EXPECT_EQ(s.tablebases.probeDepth, 1);
    EXPECT_EQ(s.tablebases.probeLimit, 7);
    EXPECT_TRUE(s.network.useNnue);
    EXPECT_EQ(s.network.evalFile, Options["EvalFile"].asText());
}

// Each option lands in its own field, converted as the search reads it.
TEST_F(EngineOptions, EachOptionReachesItsSetting) {
    struct Case {
        const char* command;
        bool (*holds)(const SearchSettings&);
    };
    // Conversion depends on the field: 3.9 for MultiPV arrives as 3, while 6.5 for Skill Level
    // keeps its fraction. The numbers and flags differ from the defaults tested above, so a
    // command without effect would fail.
    const Case cases[] = {
        {"name Contempt value -37", [](const SearchSettings& s) { return s.contempt == -37; }},
        {"name Analysis Contempt value white",
         [](const SearchSettings& s) { return s.analysisContempt == AnalysisContempt::White; }},
        {"name Analysis Contempt value BLACK",
         [](const SearchSettings& s) { return s.analysisContempt == AnalysisContempt::Black; }},
        {"name Analysis Contempt value off",
         [](const SearchSettings& s) { return s.analysisContempt == AnalysisContempt::Off; }},
        {"name UCI_AnalyseMode value true", [](const SearchSettings& s) { return s.analyseMode; }},
        {"name MultiPV value 3.9", [](const SearchSettings& s) { return s.multiPV == 3; }},
        {"name UCI_ShowWDL value true", [](const SearchSettings& s) { return s.showWdl; }},
        {"name Move Overhead value 250",
         [](const SearchSettings& s) { return s.time.moveOverhead == 250; }},
        {"name Slow Mover value 55",
         [](const SearchSettings& s) { return s.time.slowMover == 55; }},
        {"name nodestime value 600",
         [](const SearchSettings& s) { return s.time.nodesTime == 600; }},
        {"name Ponder value true", [](const SearchSettings& s) { return s.time.ponder; }},
        {"name Skill Level value 6.5",
         [](const SearchSettings& s) { return s.strength.skillLevel == 6.5; }},
        {"name UCI_LimitStrength value true",
         [](const SearchSettings& s) { return s.strength.limitStrength; }},
        {"name UCI_Elo value 2000", [](const SearchSettings& s) { return s.strength.elo == 2000; }},
        {"name Syzygy50MoveRule value false",
         [](const SearchSettings& s) { return !s.tablebases.useRule50; }},
        {"name SyzygyProbeDepth value 12",
         [](const SearchSettings& s) { return s.tablebases.probeDepth == 12; }},
        {"name SyzygyProbeLimit value 5",
         [](const SearchSettings& s) { return s.tablebases.probeLimit == 5; }},
        {"name EvalFile value other.nnue",
         [](const SearchSettings& s) { return s.network.evalFile == "other.nnue"; }},
        {"name Use NNUE value false", [](const SearchSettings& s) { return !s.network.useNnue; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Back to the defaults, so each case shows the effect of its command alone.
        SetUp();
        set(c.command);
        EXPECT_TRUE(c.holds(searchSettings()));
    }
}

} // namespace
