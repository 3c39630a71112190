// The runner as a program: stopped by a signal in mid-match (the games in flight are dropped,
// the finished ones stay in the PGN and the result lines are printed, with the signal's exit
// status), a cluster match that Slurm will not take, and matches added up from their PGN files.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "fixtures.h"
#include "match/test_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Counts occurrences by searching again one character past each hit, so overlapping ones count
// too.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Starts the runner with its output (both streams) into `output`; `path` replaces PATH.
pid_t startRunner(std::vector<std::string> args, const fs::path& output,
                  const char* path = nullptr) {
    // The program's own path goes first, as its argv[0]. The vector is taken by value, so the
    // caller's list stays as it was.
    args.insert(args.begin(), TARROWIND_MATCH_BINARY);
    return startProgram(args, output, {}, path);
}

using RunnerTest = ScratchFolderTest;

struct InterruptCase {
    const char* name;
    int signal;
    // The shell's convention of 128 plus the signal number: SIGINT is 2, giving 130, and SIGTERM
    // is 15, giving 143.
    int status;
};

class InterruptTest : public RunnerTest, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(InterruptTest, KeepsTheFinishedGamesAndReports) {
    const fs::path pgn = dir / "games.pgn", output = dir / "output.txt";
    // A thousand games are far more than get played before the signal, while the node and ply
    // limits keep each one short enough for the first few to finish soon. Two run at once, so the
    // signal is likely to find games under way.
    std::vector<std::string> args = {"--engine1",
                                     TARROWIND_BINARY,
                                     "--engine2",
                                     TARROWIND_BINARY,
                                     "--openings",
                                     fixture("openings/balanced.epd"),
                                     "--games",
                                     "1000",
                                     "--nodes",
                                     "1000",
                                     "--maxplies",
                                     "80",
                                     "--concurrency",
                                     "2",
                                     "--sprt",
                                     "0",
                                     "50",
                                     "--pgn",
                                     pgn.string()};
    pid_t pid = startRunner(args, output);
    // This has to stop the test on failure: kill with a pid of 0 or -1 would signal the test's own
    // process group or every process it may reach.
    ASSERT_GT(pid, 0);
    // A few whole games first, and some more under way.
    for (auto until = Clock::now() + std::chrono::seconds(120);
         count(readFile(pgn), "[Event ") < 3 && Clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(pid, GetParam().signal);
    const auto signalled = Clock::now();
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the runner still lives. Once it has ended, the call
    // returns its pid, reaps it and fills in the status, which ends the loop.
    while (waitpid(pid, &status, WNOHANG) == 0 &&
           Clock::now() - signalled < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // If the loop already reaped the runner, this call returns -1, not 0, and the status from the
    // loop stays. Only a runner that outlived the five seconds gets into the branch.
    if (waitpid(pid, &status, WNOHANG) == 0) {
        // SIGKILL cannot be caught, so the blocking wait that follows is sure to end and no runner
        // is left behind when FAIL leaves the test.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "still running 5 s after the signal";
    }
    // The runner has to end by its own exit. A process killed by the raw signal would fail here,
    // even though a shell would show the same number for it.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), GetParam().status);

    const std::string text = readFile(output), games = readFile(pgn);
    EXPECT_NE(text.find("SPRT: no decision, LLR "), std::string::npos) << text;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(\nElo: .*, W/D/L: (\d+)/(\d+)/(\d+),)")))
        << text;
    // Wins, draws and losses add up to the games the runner counted. At least three are due
    // because the signal was held back until the PGN showed three, unless the two minutes ran out.
    const size_t counted = std::stoul(m[1]) + std::stoul(m[2]) + std::stoul(m[3]);
    EXPECT_GE(counted, 3u);
    // Every game in the PGN is whole, and every one is counted.
    EXPECT_EQ(count(games, "[Event "), counted);
    // An unfinished game would carry the result * or the termination "cut"; neither may be in the
    // file.
    EXPECT_EQ(count(games, "[Result \"*\"]"), 0u);
    EXPECT_EQ(count(games, "[Termination \"cut\"]"), 0u);
}

const InterruptCase Interrupts[] = {
    {"ctrl_c", SIGINT, 130},
    {"terminate", SIGTERM, 143},
};

INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest, ::testing::ValuesIn(Interrupts),
                         [](const auto& p) { return std::string(p.param.name); });

struct SubmitCase {
    const char* name;
    const char* sbatch; // the script put on PATH as sbatch, or none
    const char* message;
};

const SubmitCase Submits[] = {
    {"sbatch_missing", nullptr, "sbatch: No such file or directory"},
    {"job_refused", "echo 'sbatch: error: invalid partition specified: none' >&2; exit 1",
     "sbatch: error: invalid partition specified: none"},
};

class SubmitTest : public RunnerTest, public ::testing::WithParamInterface<SubmitCase> {};

TEST_P(SubmitTest, SaysSoInOneLineAndFails) {
    // This folder becomes the runner's whole PATH, so an sbatch installed on the machine cannot be
    // found. It is made in both cases and stays empty when the script is null.
    fs::create_directory(dir / "bin");
    if (GetParam().sbatch) {
        // The stream is a temporary that closes with the statement. The script is complete before
        // it is made executable and run, and it needs no PATH itself: the shell is named in full,
        // and echo and exit are built into it.
        std::ofstream(dir / "bin" / "sbatch") << "#!/bin/sh\n" << GetParam().sbatch << "\n";
        fs::permissions(dir / "bin" / "sbatch", fs::perms::owner_all);
    }
    const fs::path output = dir / "output.txt";
    pid_t pid =
        startRunner({"--engine1", TARROWIND_BINARY, "--engine2", TARROWIND_BINARY, "--openings",
                     fixture("openings/balanced.epd"), "--games", "8", "--nodes", "1000", "--slurm",
                     "4", "--work-dir", (dir / "work").string()},
                    output, (dir / "bin").c_str());
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string text = readFile(output);
    // Compares the whole output, both streams together, so any further line from the runner fails
    // the test as well.
    EXPECT_EQ(text, std::string("tarrowind-match: sbatch did not take the job: ") +
                        GetParam().message + "\n");
}

INSTANTIATE_TEST_SUITE_P(Slurm, SubmitTest, ::testing::ValuesIn(Submits),
                         [](const auto& p) { return std::string(p.param.name); });

// Two screens of one pairing added up: a line for each file, then the sum and its test.
TEST_F(RunnerTest, TalliesPgnFilesAsOneMatch) {
    // Writes the least a tally needs: the round number, both names and the result, which stands in
    // the tag and again after the moves.
    auto pgnGame = [](int number, const char* white, const char* black, const char* result) {
        return std::string("[Event \"tarrowind-match\"]\n[Round \"") + std::to_string(number) +
               "\"]\n[White \"" + white + "\"]\n[Black \"" + black + "\"]\n[Result \"" + result +
               "\"]\n\n1. e4 {checkmate} " + result + "\n\n";
    };
    // From the side of "new" this file is a win as White and a draw as Black: 1.5 points, the
    // fourth of the five pair classes.
    std::ofstream(dir / "a.pgn") << pgnGame(1, "new", "old", "1-0")
                                 << pgnGame(2, "old", "new", "1/2-1/2");
    // Game 2 stands before game 1, so pairing has to go by number and not by place in the file.
    // "new" wins both, 2 points, which lands in the last class.
    std::ofstream(dir / "b.pgn") << pgnGame(2, "old", "new", "0-1")
                                 << pgnGame(1, "new", "old", "1-0");
    const fs::path output = dir / "output.txt";
    // Gives the exit status, or -1 if a signal ended the runner. All runs share one output file,
    // so a test reads it before the next run starts.
    auto run = [&](std::vector<std::string> args) {
        int status = 0;
        pid_t pid = startRunner(std::move(args), output);
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const std::string a = (dir / "a.pgn").string(), b = (dir / "b.pgn").string();
    ASSERT_EQ(run({"--tally", "new", a, b, "--sprt", "0", "10"}), 0) << readFile(output);
    const std::string text = readFile(output);
    EXPECT_NE(text.find(a + ": Games: 2, W/D/L: 1/1/0, pairs 0/0.5/1/1.5/2: 0/0/0/1/0"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nGames: 4, W/D/L: 3/1/0, pairs 0/0.5/1/1.5/2: 0/0/0/1/1"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("SPRT: no decision"), std::string::npos) << text;
    EXPECT_NE(text.find("W/D/L: 3/1/0, time losses: 0"), std::string::npos) << text;

    // A file that cannot be read ends with status 1, even though the one before it is good. The
    // call further down names no file at all, which is a usage error with status 2.
    EXPECT_EQ(run({"--tally", "new", a, (dir / "none.pgn").string()}), 1);
    EXPECT_NE(readFile(output).find("cannot read"), std::string::npos) << readFile(output);
    EXPECT_EQ(run({"--tally", "new", "--sprt", "0", "10"}), 2);
}

// An engine whose name and move try to end the tag and the comment early and to slip control
// bytes into the files: the PGN keeps one tag per line with the name intact behind its escapes,
// one comment per game, no control byte, and adds up again under the engine's own name.
TEST_F(RunnerTest, EngineTextCannotBreakThePgnOrTheConsole) {
    const std::string evilName = "evil} [Result \"1-0\"] \\";
    // The text is unescaped twice, by C++ and then by the shell's printf. So the six backslashes
    // and n in the name line end as one backslash and a newline, and \\001 and \\033 become the
    // control bytes 1 and 27.
    std::ofstream(dir / "evil.sh") << "#!/bin/sh\n"
                                      "while read -r line; do case \"$line\" in\n"
                                      "uci) printf 'id name evil} [Result \"1-0\"] \\\\\\n'; "
                                      "echo uciok;;\n"
                                      "isready) echo readyok;;\n"
                                      "go*) printf 'bestmove e2e4}\\001\\033[Event \"x\"] {\\n';;\n"
                                      "quit) exit 0;;\n"
                                      "esac; done\n";
    // An engine that answers each search with e2e4, which is legal for White on the first move.
    // That is enough, since the other engine loses at its first turn in both games.
    std::ofstream(dir / "plain.sh") << "#!/bin/sh\n"
                                       "while read -r line; do case \"$line\" in\n"
                                       "uci) echo id name plain; echo uciok;;\n"
                                       "isready) echo readyok;; go*) echo bestmove e2e4;;\n"
                                       "quit) exit 0;;\n"
                                       "esac; done\n";
    for (const char* script : {"evil.sh", "plain.sh"})
        fs::permissions(dir / script, fs::perms::owner_all);
    std::ofstream(dir / "openings.epd")
        << "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1\n";
    const fs::path pgn = dir / "games.pgn", output = dir / "output.txt";
    auto run = [&](std::vector<std::string> args) {
        int status = 0;
        pid_t pid = startRunner(std::move(args), output);
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    ASSERT_EQ(run({"--engine1", (dir / "evil.sh").string(), "--engine2",
                   (dir / "plain.sh").string(), "--openings", (dir / "openings.epd").string(),
                   "--games", "2", "--nodes", "1", "--pgn", pgn.string()}),
              0)
        << readFile(output);

    // Newline is the one control character let through. The cast keeps bytes of 128 and above from
    // turning negative where char is signed, which would count them as below 32.
    auto controlFree = [](const std::string& text) {
        return std::none_of(text.begin(), text.end(), [](char c) {
            return c != '\n' && (static_cast<unsigned char>(c) < 32 || c == 127);
        });
    };
    const std::string games = readFile(pgn), console = readFile(output);
    EXPECT_TRUE(controlFree(games)) << games;
    EXPECT_TRUE(controlFree(console)) << console;

    // Inside the quotes it takes either a character that is neither quote nor backslash, or a
    // backslash with the character after it. Since the whole line has to match, a bare quote
    // within a value or a second tag on the line fails.
    const std::regex tagLine(R"re(\[([A-Za-z]+) "((?:[^"\\]|\\.)*)"\])re");
    std::istringstream lines(games);
    std::vector<std::string> whiteNames, results;
    size_t comments = 0;
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!line.empty() && line[0] == '[') {
            ASSERT_TRUE(std::regex_match(line, m, tagLine)) << line;
            if (m[1] == "White") whiteNames.push_back(m[2]);
            if (m[1] == "Result") results.push_back(m[2]);
        } else {
            // Lines that are not tags hold the moves. A brace let through from the engine's move
            // would upset the balance here or the count of comments below.
            EXPECT_EQ(count(line, "{"), count(line, "}")) << line;
            comments += count(line, "{");
        }
    }
    // The evil engine loses both games by its illegal move.
    EXPECT_EQ(results, (std::vector<std::string>{"0-1", "1-0"}));
    ASSERT_EQ(whiteNames.size(), 2u);
    EXPECT_EQ(whiteNames[0], "evil} [Result \\\"1-0\\\"] \\\\");
    EXPECT_EQ(comments, 2u);
    // The brace and the two control bytes each turn into a question mark, which gives the three
    // after e2e4. The move ends at the first space, so the rest of the engine's line is not
    // quoted.
    EXPECT_NE(games.find("{illegal move: e2e4???[Event} 0-1"), std::string::npos) << games;

    // On the console the name is changed in another way than in the PGN: its brace becomes a
    // question mark, as the comment in braces follows on the same line, while quotes and backslash
    // stay without escapes.
    for (const char* game : {"Game 1 (evil? [Result \"1-0\"] \\ vs plain): 0-1 {illegal move: "
                             "e2e4???[Event}",
                             "Game 2 (plain vs evil? [Result \"1-0\"] \\): 1-0 {illegal move: "
                             "e2e4???[Event}"})
        EXPECT_NE(console.find(game), std::string::npos) << console;

    // The name is passed without escapes, so it matches only if reading the PGN undoes them. Both
    // games are found for it, as losses by illegal move.
    ASSERT_EQ(run({"--tally", evilName, pgn.string()}), 0) << readFile(output);
    EXPECT_NE(readFile(output).find("W/D/L: 0/0/2, time losses: 0, illegal moves: 2"),
              std::string::npos)
        << readFile(output);
}

} // namespace
