/*
 * Each test starts from a fresh table of five options whose handlers all raise one shared counter.
 * Assignments go in as text through the table's lookup and are read back as text, as a number or
 * by comparison. A refused value therefore shows twice: the option keeps its old text and the
 * counter stands still. The last tests fix the listing and the death on an unknown name.
 */
#include "util/options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// A table with one option of each kind, counting the handler calls.
class OptionRules : public ::testing::Test {
  protected:
    void SetUp() override {
        auto count = [this](const EngineOption&) { ++calls; };
        table.add("Hash", EngineOption(16, 1, 33554432, count));
        table.add("Ponder", EngineOption(false, count));
        // The first text is what the listing prints after "default", so it carries the choices
        // too; the second is the value the option starts with.
        table.add("Analysis Contempt",
                  EngineOption("Both var Off var White var Black var Both", "Both", count));
        table.add("EvalFile", EngineOption("net.nnue", count));
        table.add("Clear Hash", EngineOption(count));
    }

    OptionTable table;
    int calls = 0;
};

TEST_F(OptionRules, NamesAreComparedWithoutCase) {
    EXPECT_TRUE(table.contains("hash"));
    EXPECT_TRUE(table.contains("HASH"));
    EXPECT_TRUE(table.contains("clear hash"));
    EXPECT_FALSE(table.contains("Has"));
    table["hASh"].assign("64");
    EXPECT_EQ(table["Hash"].asText(), "64");
    EXPECT_EQ(table.size(), 5u);
}

TEST_F(OptionRules, AssignmentsAreValidatedPerKind) {
    struct Case {
        const char* option;
        const char* value;
        const char* expected; // the current value afterwards
        int handlerCalls;
    };
    // An accepted text is kept as typed, even "  8 MB", while the untouched numeric default reads
    // "16.000000", so the expected text also tells whether the old value survived.
    const Case cases[] = {
        {"Hash", "64", "64", 1},
        {"Hash", "32.5", "32.5", 1},
        {"Hash", "0", "16.000000", 0},
        {"Hash", "40000000", "16.000000", 0},
        {"Hash", "", "16.000000", 0},
        {"Hash", "nan", "16.000000", 0},
        {"Hash", "1e40", "16.000000", 0},
        {"Hash", "  8 MB", "  8 MB", 1},
        {"Ponder", "true", "true", 1},
        {"Ponder", "TRUE", "false", 0},
        {"Ponder", "yes", "false", 0},
        {"Analysis Contempt", "white", "white", 1},
        {"Analysis Contempt", "var", "Both", 0},
        {"Analysis Contempt", "Sometimes", "Both", 0},
        {"Analysis Contempt", "Whi", "Both", 0},
        {"EvalFile", "", "net.nnue", 0},
        {"EvalFile", "other net.nnue", "other net.nnue", 1},
    };
    for (const Case& c : cases) {
        // Registering the names again must bring the defaults back: "Hash" = "0" expects
        // "16.000000" although the row before it stored "32.5".
        SetUp();
        calls = 0;
        table[c.option].assign(c.value);
        EXPECT_EQ(table[c.option].asText(), c.expected) << c.option << " = '" << c.value << "'";
        EXPECT_EQ(calls, c.handlerCalls) << c.option << " = '" << c.value << "'";
    }
}

TEST_F(OptionRules, ValuesReadBackByKind) {
    EXPECT_DOUBLE_EQ(table["Hash"].asNumber(), 16.0);
    table["Hash"].assign("3.9");
    EXPECT_EQ(int(table["Hash"].asNumber()), 3);
    // The number passes through a float: 3.9f widened to double is about 3.9000001, so a
    // comparison with plain 3.9 would fail.
    EXPECT_DOUBLE_EQ(table["Hash"].asNumber(), double(3.9f));
    EXPECT_EQ(table["Ponder"].asNumber(), 0);
    table["Ponder"].assign("true");
    EXPECT_EQ(table["Ponder"].asNumber(), 1);
    table["Analysis Contempt"].assign("wHITE");
    EXPECT_TRUE(table["Analysis Contempt"].equals("White"));
    EXPECT_FALSE(table["Analysis Contempt"].equals("Black"));
}

TEST_F(OptionRules, ButtonRunsItsHandlerWithoutValue) {
    // The string option refuses an empty text, but a button must take it as a press.
    table["Clear Hash"].assign("");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(table["Clear Hash"].asText(), "");
}

// "Analysis Contempt" would come first by name; third place shows that the order of the add calls
// counts.
TEST_F(OptionRules, ListingFollowsRegistrationOrder) {
    std::ostringstream listing;
    table.writeUciListing(listing);
    EXPECT_EQ(listing.str(),
              "\noption name Hash type spin default 16 min 1 max 33554432"
              "\noption name Ponder type check default false"
              "\noption name Analysis Contempt type combo default Both var Off var White var "
              "Black var Both"
              "\noption name EvalFile type string default net.nnue"
              "\noption name Clear Hash type button");
}

// A name the table does not hold is a programming error: it must never read as a new option.
TEST_F(OptionRules, LookupOfUnknownNameFailsLoudly) {
    EXPECT_DEATH(table["Nonexistent"], "not registered");
    EXPECT_FALSE(table.contains("nonexistent"));
}

} // namespace
