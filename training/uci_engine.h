#pragma once

// One engine process driven over its UCI pipes: the data generator runs one per worker, so
// that every game has a search of its own with nothing shared.

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace Training {

struct SearchResult {
    std::string bestMove;
    // The last reported score: in centipawns, or a mate distance when isMate.
    int score = 0;
    bool isMate = false;
    bool hasScore = false;
};

class UciEngine {
  public:
    // Starts the program; false when it could not be started.
    bool start(const std::string& program);
    ~UciEngine();

    void send(const std::string& line);
    // The next line of output without its end of line; false at end of output.
    bool readLine(std::string& line);
    // Sends "isready" and waits for "readyok".
    bool sync();
    // Runs "go <limit>" on the position and reads until "bestmove".
    bool search(const std::string& positionCommand, const std::string& limit, SearchResult& result);

  private:
    pid_t pid = -1;
    FILE* toEngine = nullptr;
    FILE* fromEngine = nullptr;
};

} // namespace Training
