#pragma once

// Runs the engine as a child process with pipes on its standard streams, the way an interface
// does: lines go in, lines come out with a timeout, and a child that does not finish in time
// is killed. Standard error is collected separately.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class EngineProcess {
  public:
    using Clock = std::chrono::steady_clock;
    using Milliseconds = std::chrono::milliseconds;

    // Starts the engine binary with the given arguments (none: interactive mode), its address
    // space limited to the given bytes when there is a limit.
    explicit EngineProcess(const std::vector<std::string>& arguments = {},
                           const std::string& binary = TARROWIND_BINARY,
                           rlim_t addressSpaceLimit = RLIM_INFINITY) {
        // A child that died must show up as a failed write, not end the test program.
        signal(SIGPIPE, SIG_IGN);
        int in[2], out[2], err[2];
        if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return;

        pid = fork();
        if (pid == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
            if (addressSpaceLimit != RLIM_INFINITY) {
                rlimit limit = {addressSpaceLimit, addressSpaceLimit};
                if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
            }
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(binary.c_str()));
            for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(binary.c_str(), argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        close(err[1]);
        toEngine = in[1];
        fcntl(toEngine, F_SETFL, fcntl(toEngine, F_GETFL) | O_NONBLOCK);
        fromEngine = out[0];
        errorsFromEngine = err[0];
    }

    ~EngineProcess() {
        closeInput();
        if (waitForExit(Milliseconds(5000)) == NotExited) kill();
        for (int fd : {fromEngine, errorsFromEngine})
            if (fd >= 0) close(fd);
    }

    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    bool started() const { return pid > 0; }

    // Writes the text and an end of line; false when the engine no longer reads.
    bool send(const std::string& line) { return sendRaw(line + "\n"); }

    // Writes the bytes exactly as given, reading the engine's output meanwhile so that an
    // engine busy writing a long reply cannot block us; false when the engine no longer reads
    // or does not take the bytes within the timeout.
    bool sendRaw(const std::string& bytes, Milliseconds timeout = Milliseconds(60000)) {
        auto deadline = Clock::now() + timeout;
        size_t written = 0;
        while (toEngine >= 0 && written < bytes.size()) {
            ssize_t n = write(toEngine, bytes.data() + written, bytes.size() - written);
            if (n > 0) {
                written += size_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n == 0 || errno != EAGAIN || Clock::now() >= deadline) return false;
            pump(std::min(deadline, Clock::now() + Milliseconds(50)), toEngine);
        }
        return toEngine >= 0;
    }

    // Signals the end of input, as an interface that closes the pipe.
    void closeInput() {
        if (toEngine >= 0) close(toEngine);
        toEngine = -1;
    }

    // The next line of standard output (without its end of line), or nothing when the time
    // runs out or the engine closed its output.
    std::optional<std::string> readLine(Milliseconds timeout = Milliseconds(10000)) {
        auto deadline = Clock::now() + timeout;
        while (true) {
            size_t end = output.find('\n');
            if (end != std::string::npos) {
                std::string line = output.substr(0, end);
                output.erase(0, end + 1);
                return line;
            }
            if (outputClosed || !pump(deadline)) return std::nullopt;
        }
    }

    // Reads lines until one satisfies the test; returns every line read including that one.
    // `found` tells whether it came before the timeout.
    std::vector<std::string> readUntil(const std::function<bool(const std::string&)>& test,
                                       Milliseconds timeout, bool* found = nullptr) {
        auto deadline = Clock::now() + timeout;
        std::vector<std::string> lines;
        if (found) *found = false;
        while (auto line = readLine(remaining(deadline))) {
            lines.push_back(*line);
            if (test(*line)) {
                if (found) *found = true;
                break;
            }
        }
        return lines;
    }

    // Reads lines up to and including the first one that equals `last`.
    std::vector<std::string> readUntilLine(const std::string& last,
                                           Milliseconds timeout = Milliseconds(10000),
                                           bool* found = nullptr) {
        return readUntil([&](const std::string& l) { return l == last; }, timeout, found);
    }

    // Sends "isready" and reads up to "readyok"; the lines before it are what earlier
    // commands wrote. `answered` tells whether "readyok" came in time.
    std::vector<std::string> sync(bool* answered = nullptr,
                                  Milliseconds timeout = Milliseconds(10000)) {
        bool found = false;
        std::vector<std::string> lines;
        if (send("isready")) lines = readUntilLine("readyok", timeout, &found);
        if (found) lines.pop_back();
        if (answered) *answered = found;
        return lines;
    }

    static constexpr int NotExited = -1;

    // The exit status once the engine has ended (a signal gives 128 + its number), or
    // NotExited when it is still running after the timeout. Output keeps being drained.
    int waitForExit(Milliseconds timeout = Milliseconds(10000)) {
        auto deadline = Clock::now() + timeout;
        while (exitStatus == NotExited && pid > 0) {
            int status = 0;
            pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (Clock::now() >= deadline) break;
            if (!pump(std::min(deadline, Clock::now() + Milliseconds(20))) && outputClosed)
                usleep(2000);
        }
        return exitStatus;
    }

    // Ends the engine at once.
    void kill() {
        if (pid > 0 && exitStatus == NotExited) {
            ::kill(pid, SIGKILL);
            int status = 0;
            waitpid(pid, &status, 0);
            exitStatus = 128 + SIGKILL;
        }
    }

    // Every line still to come until the engine closes its output.
    std::vector<std::string> readRemaining(Milliseconds timeout = Milliseconds(10000)) {
        auto deadline = Clock::now() + timeout;
        std::vector<std::string> lines;
        while (auto line = readLine(remaining(deadline))) lines.push_back(*line);
        if (!output.empty() && outputClosed) {
            lines.push_back(output);
            output.clear();
        }
        return lines;
    }

    // Everything written to standard error so far.
    const std::string& errors() {
        pump(Clock::now());
        return errorOutput;
    }

  private:
    static Milliseconds remaining(Clock::time_point deadline) {
        auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now());
        return left.count() > 0 ? left : Milliseconds(0);
    }

    // Waits for data on either output (or, given an input descriptor, for room to write) until
    // the deadline and appends what arrived; false when nothing arrived in time.
    bool pump(Clock::time_point deadline, int writable = -1) {
        pollfd fds[3] = {
            {fromEngine, POLLIN, 0}, {errorsFromEngine, POLLIN, 0}, {writable, POLLOUT, 0}};
        int ready = poll(fds, 3, int(remaining(deadline).count()));
        if (ready <= 0) return false;
        bool gotOutput = false;
        char buffer[65536];
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? output : errorOutput).append(buffer, size_t(n));
                gotOutput |= i == 0;
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                (i == 0 ? fromEngine : errorsFromEngine) = -1;
                if (i == 0) {
                    outputClosed = true;
                    gotOutput = true;
                }
            }
        }
        return gotOutput || fromEngine >= 0 || errorsFromEngine >= 0;
    }

    pid_t pid = -1;
    int toEngine = -1, fromEngine = -1, errorsFromEngine = -1;
    std::string output, errorOutput;
    bool outputClosed = false;
    int exitStatus = NotExited;
};
