#pragma once

// A UCI engine run as a child process: its standard input and output are pipes, lines are read
// with a deadline, and a crashed or hung engine is noticed and can be killed and restarted.

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

class UciEngine {
  public:
    using Clock = std::chrono::steady_clock;

    enum class ReadStatus { Line, Timeout, Closed };

    UciEngine() = default;
    UciEngine(const UciEngine&) = delete;
    UciEngine& operator=(const UciEngine&) = delete;
    ~UciEngine();

    // Splits the command line into words (double or single quotes group words; no shell is
    // involved) and starts it. Returns false if the program could not be started.
    bool start(const std::string& commandLine);
    // Ends the process: "quit", a short grace period, then SIGKILL.
    void stop();
    void kill();
    bool running() const { return pid > 0; }

    bool send(const std::string& line);
    ReadStatus readLine(std::string& line, Clock::time_point deadline);
    // Reads until a line whose first word is `token`; every line read is passed to `onLine`
    // if given. The line found is stored in `line`.
    ReadStatus waitFor(const std::string& token, std::string& line, Clock::time_point deadline);

    const std::string& commandLine() const { return command; }

    static std::vector<std::string> splitCommandLine(const std::string& commandLine);

  private:
    std::string command;
    pid_t pid = -1;
    int toEngine = -1, fromEngine = -1;
    std::string buffer;
};
