/*
 * Runs a chess engine as a child process and exchanges text lines with it over two pipes. The
 * start method forks and execs the program, learning through a third pipe whether the exec worked;
 * after that, send writes whole lines, while readLine cuts incoming bytes into lines and waitFor
 * loops on it. All of them share the process id, the two descriptors and the receive buffer, where
 * -1 marks an id or descriptor as absent. Both stop and a failed start finish in kill, which
 * releases whatever is still held.
 */
#include "uci_engine.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

UciEngine::~UciEngine() { stop(); }

std::vector<std::string> UciEngine::splitCommandLine(const std::string& commandLine) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    // Holds the quote character that is open, or 0. Quotes join onto neighbouring text, so "a b"c
    // becomes the single word a bc, and setting inWord at the quote lets an empty pair "" count as
    // a word.
    char quote = 0;
    for (char c : commandLine) {
        if (quote) {
            if (c == quote)
                quote = 0;
            else
                word += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
            inWord = true;
        } else if (c == ' ' || c == '\t') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

bool UciEngine::start(const std::string& commandLine) {
    stop();
    command = commandLine;
    // Output left over from an earlier engine must not be read as coming from the new one.
    buffer.clear();
    std::vector<std::string> words = splitCommandLine(commandLine);
    if (words.empty()) return false;

    int in[2], out[2];
    // Close-on-exec keeps these descriptors out of every exec'd program, including engines started
    // later; a stray copy of a write end would prevent end-of-file from being seen. The dup2
    // copies in the child do not carry the flag, so its stdin and stdout survive.
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    // A pipe that reports exec failure: it closes unread when exec succeeds.
    int status[2];
    if (pipe2(status, O_CLOEXEC) != 0) {
        close(in[0]), close(in[1]), close(out[0]), close(out[1]);
        return false;
    }

    std::vector<char*> argv;
    // The pointers refer to the strings in words, which must stay unchanged until the exec.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    pid = fork();
    if (pid == 0) {
        // A process group of its own: a Ctrl-C at the terminal, or a signal a batch system
        // sends to our group, reaches the runner alone, which then ends its engines itself
        // rather than seeing them die in mid-game.
        setpgid(0, 0);
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        execvp(argv[0], argv.data());
        int err = errno;
        ssize_t ignored = write(status[1], &err, sizeof err);
        (void)ignored;
        // Unlike exit, this runs no exit handlers and flushes no stdio buffers copied from the
        // parent.
        _exit(127);
    }
    // The parent must drop the child's ends: while it held status[1] open, the read below would
    // never see end-of-file after a successful exec.
    close(in[0]);
    close(out[1]);
    close(status[1]);
    if (pid < 0) {
        close(in[1]), close(out[0]), close(status[0]);
        pid = -1;
        return false;
    }
    int err = 0;
    ssize_t n = read(status[0], &err, sizeof err);
    close(status[0]);
    toEngine = in[1];
    fromEngine = out[0];
    // Bytes arrive only when exec failed. The descriptors are already stored, so kill can close
    // them and reap the child.
    if (n > 0) {
        kill();
        return false;
    }
    return true;
}

bool UciEngine::send(const std::string& line) {
    if (toEngine < 0) return false;
    std::string text = line + "\n";
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        // A pipe may accept only part of the text, so the loop continues from the first unwritten
        // byte.
        ssize_t n = write(toEngine, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= size_t(n);
    }
    return true;
}

UciEngine::ReadStatus UciEngine::readLine(std::string& line, Clock::time_point deadline) {
    while (true) {
        // Buffered lines are served before the deadline and the closed state are looked at, so
        // complete lines sent just before an exit still get through.
        size_t eol = buffer.find('\n');
        if (eol != std::string::npos) {
            line = buffer.substr(0, eol);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            buffer.erase(0, eol + 1);
            return ReadStatus::Line;
        }
        if (fromEngine < 0) return ReadStatus::Closed;
        auto now = Clock::now();
        if (now >= deadline) return ReadStatus::Timeout;
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        pollfd pfd{fromEngine, POLLIN, 0};
        // The remaining time was cut to whole milliseconds; adding one stops a 0.4 ms remainder
        // from becoming a busy loop of zero waits. The cap keeps the value within int.
        int r = poll(&pfd, 1, int(std::min<long long>(wait + 1, 1 << 30)));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) continue;
        char chunk[4096];
        ssize_t n = read(fromEngine, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // End-of-file or an error closes our end; the next pass finds no newline and returns
        // Closed.
        if (n <= 0) {
            close(fromEngine);
            fromEngine = -1;
            continue;
        }
        buffer.append(chunk, size_t(n));
    }
}

UciEngine::ReadStatus UciEngine::waitFor(const std::string& token, std::string& line,
                                         Clock::time_point deadline) {
    while (true) {
        // The same absolute deadline goes to each call, so a talkative engine cannot extend the
        // wait. Lines with another first word are discarded.
        ReadStatus status = readLine(line, deadline);
        if (status != ReadStatus::Line) return status;
        std::istringstream is(line);
        std::string first;
        is >> first;
        if (first == token) return ReadStatus::Line;
    }
}

void UciEngine::kill() {
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        // Reaping avoids a zombie, and clearing pid afterwards keeps a later call from signalling
        // a reused process id.
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    if (toEngine >= 0) close(toEngine);
    if (fromEngine >= 0) close(fromEngine);
    toEngine = fromEngine = -1;
}

void UciEngine::stop() {
    if (pid <= 0) return;
    send("quit");
    // Allows about half a second, 50 polls 10 ms apart. If the engine exits in time it is reaped
    // here, and kill then only closes the pipes.
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill();
}
