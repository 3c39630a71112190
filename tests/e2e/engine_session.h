#pragma once

// A test fixture holding one running engine whose banner has been read, with the exchanges
// most tests need.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/engine_process.h"

using Lines = std::vector<std::string>;

class EngineSession : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(engine.started());
        auto banner = engine.readLine();
        ASSERT_TRUE(banner.has_value());
        bannerLine = *banner;
    }

    // Sends the commands, then "isready"; returns what they wrote before "readyok".
    Lines reply(const Lines& commands) {
        for (const std::string& c : commands) engine.send(c);
        bool answered = false;
        Lines lines = engine.sync(&answered);
        EXPECT_TRUE(answered) << "no readyok after " << commands.size() << " commands";
        return lines;
    }

    // The value of the "Fen: " line of the board display.
    std::string displayedFen() {
        for (const std::string& line : reply({"d"}))
            if (line.rfind("Fen: ", 0) == 0) return line.substr(5);
        return "";
    }

    EngineProcess engine;
    std::string bannerLine;
};
