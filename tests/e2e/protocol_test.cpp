// The protocol as an interface sees it: the engine runs as a child process and every check
// reads its standard output.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/engine_session.h"

namespace {

using std::chrono::milliseconds;

const std::string StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// The fixture has already read the banner, so the first line a test reads answers its own command.
class Protocol : public EngineSession {};

TEST_F(Protocol, BannerNamesTheEngine) {
    // Searching backwards from index 0 can match only at index 0, so rfind(text, 0) == 0 means
    // "starts with". The tests use this form throughout.
    EXPECT_EQ(bannerLine.rfind("Tarrowind 160221 by ", 0), 0u) << bannerLine;
    EXPECT_GT(bannerLine.size(), std::string("Tarrowind 160221 by ").size());
}

TEST_F(Protocol, UciReplyListsEveryOptionInOrder) {
    engine.send("uci");
    bool found = false;
    // The closing "uciok" is part of the result, which is why it ends the expected list.
    Lines lines = engine.readUntilLine("uciok", milliseconds(10000), &found);
    ASSERT_TRUE(found);
    // Fatal, because the checks below read two lines and start a range at the third.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "id name Tarrowind 160221");
    // The author is whatever follows " by ", four characters long, in the banner. The two must
    // agree, whatever the name is.
    EXPECT_EQ(lines[1], "id author " + bannerLine.substr(bannerLine.find(" by ") + 4));
    // Compared as a whole, so order, defaults and ranges all count. A new option needs a line here
    // and one more in the count of 28 in RunsOneCommandAndExits.
    const Lines expected = {
        "",
        "option name Debug Log File type string default ",
        "option name Contempt type spin default 24 min -100 max 100",
        "option name Analysis Contempt type combo default Both var Off var White var Black var "
        "Both",
        "option name Threads type spin default 1 min 1 max 512",
        "option name Hash type spin default 16 min 1 max 33554432",
        "option name Clear Hash type button",
        "option name Ponder type check default false",
        "option name MultiPV type spin default 1 min 1 max 500",
        "option name Skill Level type spin default 20 min 0 max 20",
        "option name Move Overhead type spin default 10 min 0 max 5000",
        "option name Slow Mover type spin default 100 min 10 max 1000",
        "option name nodestime type spin default 0 min 0 max 10000",
        "option name UCI_Chess960 type check default false",
        "option name UCI_AnalyseMode type check default false",
        "option name UCI_LimitStrength type check default false",
        "option name UCI_Elo type spin default 1350 min 1350 max 2850",
        "option name UCI_ShowWDL type check default false",
        "option name SyzygyPath type string default <empty>",
        "option name SyzygyProbeDepth type spin default 1 min 1 max 100",
        "option name Syzygy50MoveRule type check default true",
        "option name SyzygyProbeLimit type spin default 7 min 0 max 7",
        "option name Use NNUE type check default true",
        "option name EvalFile type string default nn-62ef826d1a6d.nnue",
        "uciok",
    };
    EXPECT_EQ(Lines(lines.begin() + 2, lines.end()), expected);
}

// With no commands, reply sends just "isready", and nothing may come before "readyok".
TEST_F(Protocol, IsReadyAnswersAtOnce) { EXPECT_EQ(reply({}), Lines{}); }

// The refused values are 0 and 40000000, outside 1 to 33554432, "var", which is a keyword of the
// combo syntax and not a choice, and "abc" for a number. Since both outcomes are silent, this test
// shows only that nothing is printed.
TEST_F(Protocol, SetOptionNamesValuesAndErrors) {
    // Accepted and refused assignments are silent; only unknown names are answered.
    EXPECT_EQ(reply({"setoption name Hash value 64", "setoption name hash value 0",
                     "setoption name HASH value 40000000", "setoption name Ponder value TRUE",
                     "setoption name Analysis Contempt value white",
                     "setoption name Analysis Contempt value var", "setoption name EvalFile",
                     "setoption name Contempt value abc"}),
              Lines{});
    // The name is put together again from its words, so the two spaces in "Skill  Levels" come
    // back as one. A missing name is answered as an empty one.
    EXPECT_EQ(reply({"setoption name Hashes value 64", "setoption name Skill  Levels", "setoption",
                     "setoption name"}),
              (Lines{"No such option: Hashes", "No such option: Skill Levels",
                     "No such option: ", "No such option: "}));
}

TEST_F(Protocol, UnknownCommandsEchoTheWholeLine) {
    // Here spacing is kept, unlike in option names: three blanks are echoed after the prefix, and
    // an empty line is answered too. "Uci" shows that command words, unlike option names, depend
    // on case.
    EXPECT_EQ(reply({"foo bar  baz", "   ", "", "Uci", "isready2"}),
              (Lines{"Unknown command: foo bar  baz", "Unknown command:    ", "Unknown command: ",
                     "Unknown command: Uci", "Unknown command: isready2"}));
}

TEST_F(Protocol, CompilerDescribesTheBuild) {
    Lines lines = reply({"compiler"});
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1].rfind("Compiled by ", 0), 0u) << lines[1];
    // "Compiled by " has 12 characters and " on Linux" has 9, so more than 21 means something
    // stands between them. The size test comes first, so that size() - 9 cannot wrap on a short
    // line.
    EXPECT_TRUE(lines[1].size() > 21 && lines[1].compare(lines[1].size() - 9, 9, " on Linux") == 0)
        << lines[1];
    const std::string settings = "Compilation settings include:  64bit";
    EXPECT_EQ(lines[2].rfind(settings, 0), 0u) << lines[2];
    // After "64bit" only capitals, digits and spaces may follow; a lower-case letter anywhere in
    // the rest fails.
    EXPECT_EQ(lines[2].find_first_not_of(" ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", settings.size()),
              std::string::npos)
        << lines[2];
    EXPECT_EQ(lines[3].rfind("__VERSION__ macro expands to: ", 0), 0u);
    EXPECT_EQ(lines[4], "");
}

TEST_F(Protocol, MalformedGoNumberLeavesTheLimitAtZero) {
    // A perft depth that does not fit is no perft at all: an unlimited search starts, and the
    // keywords after it are not read.
    engine.send("go perft 99999999999 depth 1");
    // The search has no limit, so without "stop" no "bestmove" could be expected.
    engine.send("stop");
    bool found = false;
    Lines lines =
        engine.readUntil([](const std::string& l) { return l.rfind("bestmove ", 0) == 0; },
                         milliseconds(20000), &found);
    EXPECT_TRUE(found);
    // The total that ends a perft must not appear.
    for (const std::string& line : lines) EXPECT_EQ(line.find("Nodes searched"), std::string::npos);
}

TEST_F(Protocol, EndOfInputEndsTheProgram) {
    // No "quit" is sent: the end of standard input alone must lead to a normal exit.
    engine.closeInput();
    EXPECT_EQ(engine.waitForExit(), 0);
}

TEST_F(Protocol, QuitEndsTheProgram) {
    engine.send("quit");
    EXPECT_EQ(engine.waitForExit(), 0);
}

// A scratch directory for files the engine writes.
std::filesystem::path scratchDirectory(const std::string& name) {
    // The process id keeps test runs going on at the same time out of each other's files. The
    // caller removes the directory.
    auto dir = std::filesystem::temp_directory_path() /
               ("tarrowind-" + name + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

// A file that cannot be opened reads as empty text, so a missing log shows up as a failed
// comparison.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(Protocol, DebugLogCopiesTheTraffic) {
    auto dir = scratchDirectory("log");
    auto first = dir / "io.log", second = dir / "other.log";
    // The log opens while this command is being handled, so the command is not in it. The first
    // entry is the "isready" that reply adds.
    reply({"setoption name Debug Log File value " + first.string()});
    // With a log already open, another file name is ignored. The command is recorded in the first
    // log like any other input.
    reply({"setoption name Debug Log File value " + second.string(), "foo"});
    engine.send("quit");
    // Waiting for the exit before reading means that the engine has finished writing.
    EXPECT_EQ(engine.waitForExit(), 0);

    // ">>" marks what the engine read and "<<" what it wrote.
    EXPECT_EQ(fileText(first), ">> isready\n<< readyok\n"
                               ">> setoption name Debug Log File value " +
                                   second.string() +
                                   "\n>> foo\n<< Unknown command: foo\n>> isready\n<< "
                                   "readyok\n>> quit\n");
    // The ignored name must not even create a file.
    EXPECT_FALSE(std::filesystem::exists(second));
    std::filesystem::remove_all(dir);
}

TEST_F(Protocol, DebugLogThatCannotBeOpenedStaysOff) {
    auto dir = scratchDirectory("unopenable-log");
    // The parent directories do not exist, so the file cannot be created.
    std::string path = (dir / "no/such/dir/x.log").string();
    EXPECT_EQ(reply({"setoption name Debug Log File value " + path}),
              Lines{"info string Unable to open debug log file " + path});
    // A search after the failed opening shows that the engine still writes its output normally.
    engine.send("go depth 3");
    bool found = false;
    engine.readUntil([](const std::string& l) { return l.rfind("bestmove ", 0) == 0; },
                     milliseconds(20000), &found);
    EXPECT_TRUE(found);
    EXPECT_EQ(engine.errors(), "");
    std::filesystem::remove_all(dir);
}

TEST_F(Protocol, DebugLogStopsOnEmptyMarker) {
    auto dir = scratchDirectory("log-off");
    auto first = dir / "first.log", second = dir / "second.log";
    reply({"setoption name Debug Log File value " + first.string()});
    // An empty value is ignored like any other; "<empty>" names no file.
    reply({"setoption name Debug Log File value", "setoption name Debug Log File value <empty>",
           "foo"});
    // Works only because "<empty>" closed the first log; a file named while one is open would be
    // ignored.
    reply({"setoption name Debug Log File value " + second.string(), "bar"});
    engine.send("quit");
    EXPECT_EQ(engine.waitForExit(), 0);

    // Input is logged before it is carried out, so the command that stops the log is its last
    // entry. The "foo" after it is missing. The assignment without a value is recorded, but
    // logging goes on.
    EXPECT_EQ(fileText(first), ">> isready\n<< readyok\n"
                               ">> setoption name Debug Log File value\n"
                               ">> setoption name Debug Log File value <empty>\n");
    EXPECT_EQ(fileText(second), ">> bar\n<< Unknown command: bar\n>> isready\n<< readyok\n"
                                ">> quit\n");
    std::filesystem::remove_all(dir);
}

// A table far larger than the machine ("Hash" allows 32 TiB) must be refused at once, without a
// page touched. An address-space limit makes sure of that; the sanitizers' shadow memory rules
// such a limit out, and there only the kernel's overcommit check stands in the way.
TEST(EngineFailures, ImpossibleHashSizeKeepsTheTable) {
    // 4 GiB, against the 32 TiB requested below. The cast comes before the shift because 4 << 30
    // does not fit in an int.
    rlim_t limit = rlim_t(4) << 30;
#if defined(__SANITIZE_ADDRESS__)
    limit = RLIM_INFINITY;
    // Keeps the value 1 if the file cannot be opened, and then the test is skipped. On Linux 1
    // means that requests are granted without a check.
    int overcommit = 1;
    std::ifstream("/proc/sys/vm/overcommit_memory") >> overcommit;
    if (overcommit == 1) GTEST_SKIP() << "the kernel would grant any size";
#endif
    EngineProcess engine({}, TARROWIND_BINARY, limit);
    ASSERT_TRUE(engine.readLine().has_value());
    // 32 differs from the default of 16, so "Using 32MB" proves that the table in use was kept and
    // not replaced by a default one.
    engine.send("setoption name Hash value 32");
    engine.send("setoption name Hash value 33554432");
    bool answered = false;
    EXPECT_EQ(engine.sync(&answered),
              Lines{"info string Failed to allocate 33554432MB for transposition table. "
                    "Using 32MB."});
    EXPECT_TRUE(answered);
    // The kept table must still serve a search.
    engine.send("go depth 5");
    bool found = false;
    engine.readUntil([](const std::string& l) { return l.rfind("bestmove ", 0) == 0; },
                     milliseconds(20000), &found);
    EXPECT_TRUE(found);
    engine.send("quit");
    EXPECT_EQ(engine.waitForExit(), 0);
    EXPECT_EQ(engine.errors(), "");
}

TEST(CommandLine, RunsOneCommandAndExits) {
    EngineProcess uci({"uci"});
    Lines lines = uci.readRemaining();
    EXPECT_EQ(uci.waitForExit(), 0);
    // The banner, two "id" lines, an empty line, 23 options and "uciok".
    ASSERT_EQ(lines.size(), 28u);
    EXPECT_EQ(lines[1], "id name Tarrowind 160221");
    EXPECT_EQ(lines.back(), "uciok");

    EngineProcess unknown({"hello", "world"});
    lines = unknown.readRemaining();
    EXPECT_EQ(unknown.waitForExit(), 0);
    // Each argument is followed by a space when the command line is joined, so the echo ends with
    // one.
    EXPECT_EQ(lines.back(), "Unknown command: hello world ");
}

// "--help" and "--version" answer without starting the engine; with anything beside them the
// command line is one command as always.
TEST(CommandLine, HelpAndVersionAnswerAndExit) {
    EngineProcess interactive;
    // Taken from a normal start, so the "--version" check follows the banner whatever it says.
    const std::string banner = interactive.readLine().value_or("");
    ASSERT_EQ(banner.rfind("Tarrowind ", 0), 0u) << banner;

    EngineProcess version({"--version"});
    // The banner must be the only line.
    EXPECT_EQ(version.readRemaining(), Lines{banner});
    EXPECT_EQ(version.waitForExit(), 0);
    EXPECT_EQ(version.errors(), "");

    EngineProcess help({"--help"});
    Lines lines = help.readRemaining();
    EXPECT_EQ(help.waitForExit(), 0);
    EXPECT_EQ(help.errors(), "");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().rfind("Usage: tarrowind ", 0), 0u) << lines.front();
    // Each part may stand in any line, so the help text can be rearranged freely.
    for (const char* part : {"UCI", "go perft", "bench", "man 6 tarrowind"})
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(part) != l.npos;
        })) << part;

    // A second argument turns "--help" into an ordinary unknown command, answered after the
    // banner.
    EngineProcess withMore({"--help", "me"});
    lines = withMore.readRemaining();
    EXPECT_EQ(withMore.waitForExit(), 0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], banner);
    EXPECT_EQ(lines[1], "Unknown command: --help me ");
}

} // namespace
