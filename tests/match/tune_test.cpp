// tarrowind-tune as a program: a short run at fixed nodes, stopped by a signal and resumed to
// the very result of a run that was never stopped; the refusal of damaged and foreign state
// files, which stay as they were; and the one-line errors with their exit statuses.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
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

struct Outcome {
    int status = -1;
    std::string out, err;
};

// Programs started here all write to the same out.txt and err.txt in the test's folder, and start
// empties both, so a run must be finished before the next one starts.
class TuneTest : public ScratchFolderTest {
  protected:
    // The arguments of a four-iteration run of two parameters at fixed nodes.
    std::vector<std::string> shortRun(const std::string& state) const {
        // The tests change arguments by position, so the order is fixed: 1 is the engine, 4 and 5
        // the limit, 7 the iteration count, 15 the second parameter, and --state with its file
        // comes last.
        return {"--engine",      TARROWIND_TUNE_ENGINE,
                "--openings",    fixture("openings/balanced.epd"),
                "--nodes",       "1500",
                "--iterations",  "4",
                "--pairs",       "2",
                "--concurrency", "2",
                "--param",       "FutilityMarginPerDepth",
                "--param",       "Tempo=30",
                "--state",       (dir / state).string()};
    }

    pid_t start(std::vector<std::string> args) {
        args.insert(args.begin(), TARROWIND_TUNE_BINARY);
        // Emptied before the child starts, so that nothing reads the last run's output as its.
        return startProgram(args, dir / "out.txt", dir / "err.txt");
    }

    Outcome finish(pid_t pid) {
        Outcome r;
        int status = 0;
        waitpid(pid, &status, 0);
        // A death by signal becomes 128 plus the signal's number, so SIGINT (2) gives 130, the
        // same as a program that catches it and exits with 130. The output is read only after
        // waitpid, when the child can write no more.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = readFile(dir / "out.txt");
        r.err = readFile(dir / "err.txt");
        return r;
    }

    Outcome run(const std::vector<std::string>& args) { return finish(start(args)); }
};

TEST_F(TuneTest, StoppedAndResumedRunEndsWhereAStraightRunEnds) {
    const Outcome straight = run(shortRun("straight.state"));
    ASSERT_EQ(straight.status, 0) << straight.err;
    EXPECT_NE(straight.out.find("Iteration 4/4: "), std::string::npos) << straight.out;
    EXPECT_NE(straight.out.find("TARROWIND_TUNABLE(FutilityMarginPerDepth, "), std::string::npos);
    EXPECT_NE(straight.out.find("setoption name Tempo value "), std::string::npos);

    // A signal after the first iteration's line stops the run at the end of an iteration.
    const pid_t pid = start(shortRun("stopped.state"));
    // The wait is bounded: after 120 seconds the signal is sent anyway and the checks below
    // decide.
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (readFile(dir / "out.txt").find("Iteration 1/4") == std::string::npos &&
           Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(pid, SIGINT);
    const Outcome stopped = finish(pid);
    ASSERT_EQ(stopped.status, 130) << stopped.out << stopped.err;
    const std::string partial = readFile(dir / "stopped.state");
    // A line "k 4" would mean that all four iterations were played before the signal took effect,
    // and the resumed run would then prove nothing.
    EXPECT_EQ(partial.find("\nk 4\n"), std::string::npos) << "not stopped early";

    const Outcome resumed = run(shortRun("stopped.state"));
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_NE(resumed.out.find("Resuming at iteration "), std::string::npos) << resumed.out;
    // The same games were played from the same signs: the states and the paths agree.
    EXPECT_EQ(readFile(dir / "stopped.state"), readFile(dir / "straight.state"));
    EXPECT_EQ(readFile(dir / "stopped.state.csv"), readFile(dir / "straight.state.csv"));
    std::istringstream csv(readFile(dir / "straight.state.csv"));
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ(line, "iteration,games,FutilityMarginPerDepth,Tempo");
    // Two pairs are four games an iteration, so row k begins with k and 4k, row 3 with "3,12"; row
    // 0 stands before any game. The substr keeps the text up to the second comma, leaving out the
    // parameter values.
    for (int k = 0; k <= 4; ++k) {
        ASSERT_TRUE(std::getline(csv, line));
        EXPECT_EQ(line.substr(0, line.find(',', line.find(',') + 1)),
                  std::to_string(k) + "," + std::to_string(4 * k));
    }
    // There is no sixth row. As the two csv files are equal, this also shows that resuming wrote
    // no iteration twice.
    EXPECT_FALSE(std::getline(csv, line));

    // A report is given neither engine nor openings, only the state, and must print the same text
    // as the run did from the first TARROWIND_TUNABLE( to the end.
    const Outcome report = run({"--report", "--state", (dir / "straight.state").string()});
    EXPECT_EQ(report.status, 0);
    EXPECT_EQ(report.out.substr(report.out.find("TARROWIND_TUNABLE(")),
              straight.out.substr(straight.out.find("TARROWIND_TUNABLE(")));
}

TEST_F(TuneTest, DamagedOrForeignStateIsRefusedAndKept) {
    std::vector<std::string> args = shortRun("run.state");
    args[7] = "1"; // one iteration
    ASSERT_EQ(run(args).status, 0);
    const std::string good = readFile(dir / "run.state");

    struct Case {
        const char* name;
        std::string contents;
        std::vector<std::string> args;
        const char* message;
    };
    // Each copy differs in one setting from the run that wrote the state, so only comparing the
    // intact state with the command line can refuse it.
    std::vector<std::string> longer = args, otherParam = args, otherTc = args;
    longer[7] = "3";
    otherParam[15] = "Tempo=31";
    otherTc[4] = "--depth";
    otherTc[5] = "3";
    std::string flipped = good;
    // Flips the lowest bit of the second character after "theta ". The length stays the same, so
    // the checksum has to catch it, not the check for cut text.
    flipped[flipped.find("theta ") + 7] ^= 1;
    const Case cases[] = {
        {"MorePlannedIterations", good, longer, "belongs to another run"},
        {"OtherStart", good, otherParam, "belongs to another run"},
        {"OtherLimit", good, otherTc, "belongs to another run"},
        {"ByteFlipped", flipped, args, "checksum does not match"},
        {"Truncated", good.substr(0, good.size() / 2), args, "truncated"},
        {"NotAState", "hello\n", args, "not a tarrowind-tune state file"},
    };
    for (const Case& c : cases) {
        // The temporary stream is closed at the end of this statement, so the child finds the full
        // contents. Each case writes the file anew and does not depend on the one before.
        std::ofstream(dir / "run.state", std::ios::binary | std::ios::trunc) << c.contents;
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
        EXPECT_EQ(readFile(dir / "run.state"), c.contents) << c.name;
    }
}

TEST_F(TuneTest, ErrorsAreOneLineWithTheirStatus) {
    const std::vector<std::string> base = shortRun("errors.state");
    // Appends to a complete command line, so "--pairs 0" comes after the valid "--pairs 2" and
    // must still be refused.
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    std::vector<std::string> badEngine = base, plainEngine = base, noState = base;
    badEngine[1] = "/nonexistent/engine";
    plainEngine[1] = TARROWIND_BINARY;
    // Drops --state and its file, which shortRun puts last.
    noState.resize(noState.size() - 2);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"UnknownFlag", with({"--fast"}), 2, "unknown argument: --fast"},
        {"BadNumber", with({"--pairs", "0"}), 2, "bad value for --pairs"},
        {"NoState", noState, 2, "--state FILE is needed"},
        {"StartOutOfRange", with({"--param", "QsFutilityMargin=999"}), 2, "outside its range"},
        {"ParameterNotOffered", with({"--param", "NoSuchThing"}), 1, "offers no spin option"},
        {"EngineDoesNotStart", badEngine, 1, "does not start"},
        {"ParameterOfAPlainBuild", plainEngine, 1, "offers no spin option"},
        {"ReportWithoutState",
         {"--report", "--state", (dir / "none").string()},
         1,
         "no state file"},
    };
    for (const Case& c : cases) {
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
        // A refused run must leave no state behind. The cases share this name, so a file created
        // by one would make the later ones fail here too.
        EXPECT_FALSE(fs::exists(dir / "errors.state")) << c.name;
    }
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: tarrowind-tune"), std::string::npos);
}

} // namespace
