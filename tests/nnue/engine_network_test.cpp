#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "e2e/engine_process.h"
#include "test_network.h"

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

bool contains(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

void writeNetwork(const fs::path& path, uint64_t seed) {
    std::ofstream out(path, std::ios::binary);
    Eval::NNUE::writeNetworkImage(out, NnueTest::randomNetwork(seed));
}

// Each test runs the engine from a temporary working directory of its own.
class EngineNetwork : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        previousDirectory = fs::current_path();
        fs::current_path(dir.path());
    }
    void TearDown() override { fs::current_path(previousDirectory); }

    static Lines search(EngineProcess& engine, const std::string& go = "go depth 1") {
        engine.send(go);
        return engine.readUntil([](const std::string& l) { return l.rfind("bestmove", 0) == 0; },
                                EngineProcess::Milliseconds(30000));
    }

    static std::string networkLine(EngineProcess& engine) {
        engine.send("eval");
        for (const std::string& line :
             engine.readUntil([](const std::string& l) { return l.rfind("Final", 0) == 0; },
                              EngineProcess::Milliseconds(10000)))
            if (line.rfind("NNUE evaluation:", 0) == 0) return line;
        return "";
    }

    NnueTest::TemporaryDirectory dir;
    fs::path previousDirectory;
};

} // namespace

TEST_F(EngineNetwork, EverySearchStartNamesTheEvaluationInUse) {
    EngineProcess engine;
    ASSERT_TRUE(engine.started());
    EXPECT_TRUE(
        contains(search(engine), "info string NNUE evaluation using nn-62ef826d1a6d.nnue enabled"));
    engine.send("setoption name Use NNUE value false");
    EXPECT_TRUE(contains(search(engine), "info string classical evaluation enabled"));
    engine.send("setoption name Use NNUE value true");
    EXPECT_TRUE(
        contains(search(engine), "info string NNUE evaluation using nn-62ef826d1a6d.nnue enabled"));
}

TEST_F(EngineNetwork, AMissingNetworkEndsTheEngineWithTheErrorLines) {
    EngineProcess engine;
    ASSERT_TRUE(engine.started());
    engine.send("setoption name EvalFile value missing.nnue");
    engine.send("go depth 1");
    Lines lines = engine.readRemaining();
    Lines errors;
    for (const std::string& line : lines)
        if (line.rfind("info string ERROR: ", 0) == 0) errors.push_back(line);
    ASSERT_EQ(errors.size(), 5u);
    EXPECT_EQ(errors[1], "info string ERROR: The option is set to true, but the network file "
                         "missing.nnue was not loaded successfully.");
    // The build tree's engine names its sources' copy of the default network.
    const std::string download = "info string ERROR: The default net can be downloaded from: ";
    ASSERT_EQ(errors[3].rfind(download, 0), 0u) << errors[3];
    fs::path copy = errors[3].substr(download.size());
    EXPECT_EQ(copy.filename(), "nn-62ef826d1a6d.nnue");
    EXPECT_TRUE(fs::exists(copy)) << copy;
    EXPECT_EQ(errors[4], "info string ERROR: The engine will be terminated now.");
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.rfind("bestmove", 0) == 0; }));
    EXPECT_EQ(engine.waitForExit(), 1);
}

TEST_F(EngineNetwork, FindsANetworkBesideTheProgram) {
    fs::create_directory("program");
    fs::create_directory("work");
    fs::copy_file(TARROWIND_BINARY, "program/tarrowind");
    fs::permissions("program/tarrowind", fs::perms::owner_all);
    writeNetwork("program/beside.nnue", 5);
    fs::current_path("work");
    EngineProcess engine({}, (dir.path() / "program" / "tarrowind").string());
    ASSERT_TRUE(engine.started());
    engine.send("setoption name EvalFile value beside.nnue");
    EXPECT_TRUE(contains(search(engine), "info string NNUE evaluation using beside.nnue enabled"));
}

// A network asked for while a search runs is loaded when the next search starts; the command
// loop keeps answering meanwhile.
TEST_F(EngineNetwork, AChangeDuringASearchTakesEffectAtTheNextSearch) {
    writeNetwork("during.nnue", 6);
    EngineProcess engine;
    ASSERT_TRUE(engine.started());
    engine.send("go infinite");
    engine.send("setoption name EvalFile value during.nnue");
    bool answered = false;
    engine.sync(&answered, EngineProcess::Milliseconds(5000));
    EXPECT_TRUE(answered);
    engine.send("stop");
    engine.readUntil([](const std::string& l) { return l.rfind("bestmove", 0) == 0; },
                     EngineProcess::Milliseconds(10000));
    EXPECT_TRUE(contains(search(engine), "info string NNUE evaluation using during.nnue enabled"));
}

// A failed load overwrote the parameters, so naming the earlier network again reads it again.
TEST_F(EngineNetwork, ANetworkNamedAgainAfterAFailedLoadIsReadAgain) {
    writeNetwork("first.nnue", 7);
    {
        std::ifstream in("first.nnue", std::ios::binary);
        std::string bytes(30000, '\0');
        in.read(bytes.data(), std::streamsize(bytes.size()));
        std::ofstream("broken.nnue", std::ios::binary).write(bytes.data(), 30000);
    }
    EngineProcess engine;
    ASSERT_TRUE(engine.started());
    engine.send("position fen 3qk3/pppppppp/8/8/8/8/PPPPPPPP/RN2K1NR w - - 0 1");
    engine.send("setoption name EvalFile value first.nnue");
    const std::string before = networkLine(engine);
    ASSERT_FALSE(before.empty());
    engine.send("setoption name EvalFile value broken.nnue");
    engine.send("setoption name EvalFile value first.nnue");
    EXPECT_EQ(networkLine(engine), before);
}

// The refusal ends the engine from the search thread while the command loop is still reading:
// nothing may follow the last error line, and the exit must not pull the loop's objects away
// from under it (the sanitizer build reports that on standard error). The race is rare, so the
// case runs many times, each with commands queued behind "go".
TEST_F(EngineNetwork, ADamagedNetworkEndsTheEngineBeforeTheCommandLoopGoesOn) {
    // A network whose version word has been damaged.
    std::string bytes = NnueTest::imageBytes(NnueTest::randomNetwork(8));
    bytes[0] ^= 1;
    std::ofstream("damaged.nnue", std::ios::binary)
        .write(bytes.data(), std::streamsize(bytes.size()));
    std::string queued;
    for (int i = 0; i < 200; ++i) queued += "isready\nd\n";
    const int runs = 40;
    for (int run = 0; run < runs; ++run) {
        EngineProcess engine;
        ASSERT_TRUE(engine.started());
        engine.send("setoption name EvalFile value damaged.nnue");
        engine.sendRaw("go depth 1\n" + queued);
        Lines lines = engine.readRemaining();
        ASSERT_EQ(engine.waitForExit(), 1) << "run " << run;
        ASSERT_FALSE(lines.empty()) << "run " << run;
        EXPECT_EQ(lines.back(), "info string ERROR: The engine will be terminated now.")
            << "run " << run;
        EXPECT_EQ(engine.errors(), "") << "run " << run;
        if (HasFailure()) return;
    }
}
