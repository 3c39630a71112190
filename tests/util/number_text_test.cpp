/*
 * Feeds texts to parseInt and parseDouble with fixed bounds and checks both the verdict and the
 * output variable, which a refused text must leave untouched.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "util/number_text.h"

namespace {

TEST(NumberText, OnlyAWholeNumberWithinTheBoundsIsRead) {
    struct Case {
        const char* text;
        bool accepted;
        int64_t value;
    };
    const Case integers[] = {
        {"42", true, 42},     {"-7", true, -7},
        {"1000", true, 1000}, {"1001", false, 0},
        {"-8", false, 0},     {"", false, 0},
        {"abc", false, 0},    {"12x", false, 0},
        {"1.5", false, 0},    {"99999999999999999999", false, 0},
    };
    for (const Case& c : integers) {
        // -1 lies within the bounds but is no row's accepted value, so a parser that wrote
        // anything for a refused text, even 0, would show.
        int64_t value = -1;
        EXPECT_EQ(parseInt(c.text, value, -7, 1000), c.accepted) << c.text;
        EXPECT_EQ(value, c.accepted ? c.value : -1) << c.text;
    }
    struct RealCase {
        const char* text;
        bool accepted;
        double value;
    };
    const RealCase reals[] = {
        {"0.25", true, 0.25}, {"1", true, 1.0},    {"1e-3", true, 0.001}, {"1.01", false, 0},
        {"-0.1", false, 0},   {"nan", false, 0},   {"inf", false, 0},     {"0.5x", false, 0},
        {"", false, 0},       {"1e999", false, 0},
    };
    for (const RealCase& c : reals) {
        // -1 lies outside 0 to 1, so no accepted value can be mistaken for the untouched one.
        double value = -1;
        EXPECT_EQ(parseDouble(c.text, value, 0, 1), c.accepted) << c.text;
        EXPECT_EQ(value, c.accepted ? c.value : -1) << c.text;
    }
}

} // namespace
