/*
 * Runs a UCI engine as a child process and exchanges text lines with it over two pipes. The other
 * calls use the streams that start opens, so it must succeed first. Each request sends a command
 * and reads until its closing word (uciok, readyok or bestmove), so requests must not overlap.
 */
#include "training/uci_engine.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

namespace Training {

bool UciEngine::start(const std::string& program) {
    int in[2], out[2];
    if (pipe(in) != 0) return false;
    if (pipe(out) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails; _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    close(in[0]);
    // While the parent held this write end, its reads would never see end of file after the engine
    // exits.
    close(out[1]);
    toEngine = fdopen(in[1], "w");
    fromEngine = fdopen(out[0], "r");
    send("uci");
    std::string line;
    while (readLine(line))
        if (line == "uciok") return true;
    return false;
}

UciEngine::~UciEngine() {
    if (toEngine) {
        send("quit");
        fclose(toEngine);
    }
    if (fromEngine) fclose(fromEngine);
    if (pid > 0) waitpid(pid, nullptr, 0);
}

void UciEngine::send(const std::string& line) {
    fputs(line.c_str(), toEngine);
    fputc('\n', toEngine);
    // Without the flush the command could stay in the buffer while the next read waits for its
    // answer.
    fflush(toEngine);
}

bool UciEngine::readLine(std::string& line) {
    line.clear();
    int c;
    while ((c = fgetc(fromEngine)) != EOF && c != '\n') line += char(c);
    return c != EOF || !line.empty();
}

bool UciEngine::sync() {
    send("isready");
    std::string line;
    while (readLine(line))
        if (line == "readyok") return true;
    return false;
}

bool UciEngine::search(const std::string& positionCommand, const std::string& limit,
                       SearchResult& result) {
    send(positionCommand);
    send("go " + limit);
    result = SearchResult{};
    std::string line;
    while (readLine(line)) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "bestmove") {
            words >> result.bestMove;
            return true;
        }
        if (word != "info") continue;
        while (words >> word)
            if (word == "score") {
                // "score cp 34" stores 34, "score mate -3" stores -3 with isMate; later info lines
                // overwrite earlier scores.
                std::string kind;
                int value = 0;
                if (words >> kind >> value) {
                    result.isMate = kind == "mate";
                    result.score = value;
                    result.hasScore = true;
                }
                break;
            }
    }
    return false;
}

} // namespace Training
