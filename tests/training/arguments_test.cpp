#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

// Runs a shell command and returns what it wrote to standard output, with its wait status.
std::string runCommand(const std::string& command, int& status) {
    std::string output;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        status = -1;
        return output;
    }
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    status = pclose(pipe);
    return output;
}

// A command line the training programs cannot use ends them with one line on standard error
// and status 2, before any work.
TEST(TrainingArguments, AWrongCommandLineEndsWithOneLineAndStatusTwo) {
    struct Case {
        const char* program;
        const char* arguments;
        const char* message;
    };
    const Case cases[] = {
        {TARROWIND_DATAGEN, "--nodes abc", "bad value for --nodes: abc"},
        {TARROWIND_DATAGEN, "--threads 0", "bad value for --threads: 0"},
        {TARROWIND_DATAGEN, "--random-plies 9-3", "--random-plies wants MIN-MAX"},
        {TARROWIND_DATAGEN, "--minutes", "missing value after --minutes"},
        {TARROWIND_DATAGEN, "--option Hsh=16", "no engine option Hsh"},
        {TARROWIND_TRAIN, "--batch 0", "bad value for --batch: 0"},
        {TARROWIND_TRAIN, "--lambda 1.5", "bad value for --lambda: 1.5"},
        {TARROWIND_TRAIN, "--seed 12abc", "bad value for --seed: 12abc"},
        {TARROWIND_TRAIN, "--lr-end-ratio 0.1 --gamma 0.5", "choose one"},
        {TARROWIND_TRAIN, "--lambda-end 0.5", "--lambda-end and --lambda-plies go together"},
        {TARROWIND_TRAIN, "--epochs", "missing value after --epochs"},
        {TARROWIND_TRAIN, "--epoch 3", "unknown argument --epoch"},
        {TARROWIND_AUGMENT, "--children many", "bad value for --children: many"},
    };
    for (const Case& c : cases) {
        const std::string command =
            std::string(c.program) + " " + c.arguments + " 2>&1 >/dev/null </dev/null";
        int status = 0;
        const std::string output = runCommand(command, status);
        ASSERT_TRUE(WIFEXITED(status)) << command;
        EXPECT_EQ(WEXITSTATUS(status), 2) << command;
        EXPECT_NE(output.find(c.message), std::string::npos) << command << ": " << output;
        EXPECT_EQ(output.find('\n'), output.size() - 1) << command << ": " << output;
    }
}

// --help and -h print the usage, naming the program, on standard output and end with status 0,
// whatever follows them.
TEST(TrainingArguments, HelpPrintsTheUsageWithStatusZero) {
    struct Case {
        const char* program;
        const char* arguments;
        const char* name;
    };
    const Case cases[] = {
        {TARROWIND_TRAIN, "--help", "tarrowind-train --data"},
        {TARROWIND_TRAIN, "--threads 2 -h --bogus", "tarrowind-train --data"},
        {TARROWIND_DATAGEN, "-h", "tarrowind-datagen --output"},
        {TARROWIND_AUGMENT, "--help", "tarrowind-augment --data"},
    };
    for (const Case& c : cases) {
        const std::string command =
            std::string(c.program) + " " + c.arguments + " 2>/dev/null </dev/null";
        int status = 0;
        const std::string output = runCommand(command, status);
        ASSERT_TRUE(WIFEXITED(status)) << command;
        EXPECT_EQ(WEXITSTATUS(status), 0) << command;
        EXPECT_NE(output.find(c.name), std::string::npos) << command << ": " << output;
    }
}

// A data file that is missing is named as such, not as a file without records; an empty one
// has no records. Both end the trainer before any work, with status 1.
TEST(TrainingArguments, AMissingOrEmptyDataFileIsNamedForWhatItIs) {
    const std::string empty = ::testing::TempDir() + "empty-shard.bin";
    std::FILE* file = std::fopen(empty.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    struct Case {
        std::string path;
        const char* message;
    };
    const Case cases[] = {
        {"/nonexistent/shard.bin", "Cannot read /nonexistent/shard.bin: No such file or directory"},
        {empty, "No records in "},
    };
    for (const Case& c : cases) {
        const std::string command = std::string(TARROWIND_TRAIN) + " --data " + c.path +
                                    " --output /dev/null 2>&1 >/dev/null </dev/null";
        int status = 0;
        const std::string output = runCommand(command, status);
        ASSERT_TRUE(WIFEXITED(status)) << command;
        EXPECT_EQ(WEXITSTATUS(status), 1) << command;
        EXPECT_NE(output.find(c.message), std::string::npos) << command << ": " << output;
    }
    std::remove(empty.c_str());
}

} // namespace
