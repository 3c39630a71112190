// The tunable list: every range holds its default and leaves the tuner room to move, and no
// value in the ranges breaks what the search relies on.

#include "util/tunables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

#include "board/history.h"
#include "protocol/engine_options.h"
#include "search/search_constants.h"

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

const TunableSpec& tunable(const std::string& name) {
    size_t count = 0;
    const TunableSpec* list = tunableList(count);
    const TunableSpec* end = list + count;
    const TunableSpec* found =
        std::find_if(list, end, [&](const TunableSpec& t) { return t.name == name; });
    EXPECT_NE(found, end) << name;
    return found == end ? list[0] : *found;
}

TEST(Tunables, RangesHoldTheDefaultsAndRoomToMove) {
    size_t count = 0;
    const TunableSpec* list = tunableList(count);
    ASSERT_GE(count, 20u);
    ASSERT_LE(count, 60u);
    // The names share the option table with the engine's own options.
    OptionTable engineOptions;
    registerEngineOptions(engineOptions, {});
    std::set<std::string> names;
    for (size_t i = 0; i < count; ++i) {
        const TunableSpec& t = list[i];
        SCOPED_TRACE(t.name);
        EXPECT_LT(t.minValue, t.defaultValue);
        EXPECT_LT(t.defaultValue, t.maxValue);
        EXPECT_GE(t.scale, 1);
        // The perturbation fits into the range several times over; the step is a small one.
        EXPECT_GT(t.cEnd, 0);
        EXPECT_LE(4 * t.cEnd, t.maxValue - t.minValue);
        EXPECT_GT(t.rEnd, 0);
        EXPECT_LE(t.rEnd, 0.01);
        // A divisor never reaches zero.
        if (std::string(t.name).find("Divisor") != std::string::npos) {
            EXPECT_GT(t.minValue, 0);
        }
        EXPECT_TRUE(names.insert(lower(t.name)).second) << "twice in the list";
        EXPECT_EQ(TunableBuild, engineOptions.contains(t.name)) << "an engine option's name";
        EXPECT_EQ(t.set == nullptr, !TunableBuild);
    }
}

// The history update needs |bonus| within the tables' bounds; the bonus must stay a reward for
// every search of two plies or more whatever the tuner does with its two tunables.
TEST(Tunables, HistoryBonusStaysWithinTheBoundsOverTheRanges) {
    const TunableSpec& linear = tunable("StatBonusLinear");
    const TunableSpec& offset = tunable("StatBonusOffset");
    const int smallestBound = std::min({QuietStatsBound, EarlyPlyStatsBound, CaptureStatsBound});
    for (int a : {linear.minValue, linear.maxValue})
        for (int b : {offset.minValue, offset.maxValue})
            for (int d = 1; d <= StatBonusMaxDepth; ++d) {
                const int bonus = StatBonusQuadratic * d * d + a * d - b;
                EXPECT_LE(std::abs(bonus), smallestBound) << a << " " << b << " " << d;
                if (d >= 2) {
                    EXPECT_GT(bonus, 0) << a << " " << b << " " << d;
                }
            }
}

} // namespace
