#pragma once

// A match between two UCI engines: openings played twice with colours reversed, K games at a
// time each with its own pair of engine processes, clocks kept by the runner, every game
// refereed on our own board, results tallied by game and by game pair.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "elo.h"
#include "referee.h"
#include "sprt.h"
#include "uci_engine.h"

struct EngineConfig {
    std::string command;
    std::string name; // shown in the PGN and the progress lines; the command when empty
    std::vector<std::pair<std::string, std::string>> options;
};

struct TimeControl {
    enum Kind { Clock, Nodes, Depth } kind = Clock;
    int64_t baseMs = 10000, incrementMs = 100;
    int64_t nodes = 0;
    int depth = 0;

    // "10+0.1" (seconds); returns false if the text is no time control.
    static bool parse(const std::string& text, TimeControl& tc);
};

struct MatchConfig {
    EngineConfig engines[2];
    std::string openingsFile;
    int games = 2;
    TimeControl tc;
    int concurrency = 1;
    std::string pgnFile;
    uint64_t seed = 1;
    int64_t timeMarginMs = 0;      // lateness tolerated before a loss on time
    int64_t hangTimeoutMs = 60000; // an engine silent this long past its time has hung
    int maxPlies = 0;              // adjudicate a draw after this many plies; 0 = never
    bool chess960 = false;
    bool quiet = false;
    // With a sequential test the match stops once it has decided (or after `games`).
    std::optional<SprtConfig> sprt;
    int updatePairs = 10; // a test's progress line after every this many whole pairs
};

struct GameRecord {
    int number = 0; // 1-based
    int pairIndex = 0;
    bool firstEngineWhite = true;
    std::string white, black, fen;
    std::vector<std::string> sanMoves;
    GameResult result = GameResult::Draw;
    Termination termination = Termination::None;
    std::string detail; // what the forfeit was, in words, for the PGN and the progress line
    int loser = -1;     // engine index (0 first, 1 second) that lost by forfeit, or -1
    // Ended after the sequential test had decided: written to the PGN, counted nowhere.
    bool afterDecision = false;

    // How the game ended, for the PGN's last comment and the progress line.
    std::string endText() const;
    // Points for the first engine: 2 win, 1 draw, 0 loss (half-points).
    int firstEngineHalfPoints() const;
};

struct MatchSummary {
    MatchTally tally;
    int64_t timeLosses = 0, illegalMoves = 0, crashes = 0;
    SprtDecision decision = SprtDecision::None;
    double llr = 0; // of the whole pairs counted, when a sequential test runs

    std::string finalLine() const;
    // Games, W/D/L, the pair counts, the ratio with its bounds, and the Elo estimate.
    std::string sprtProgressLine(const SprtConfig& sprt) const;
};

// One engine process with its handshake state; restarted when it crashed or hung.
class EngineSlot {
  public:
    explicit EngineSlot(const EngineConfig& config) : cfg(config) {}
    // Starts (if needed) and handshakes the engine; false when it does not answer.
    bool ensureReady();
    bool newGame();
    UciEngine& engine() { return process; }
    const EngineConfig& config() const { return cfg; }
    // The name the engine gave in its "id name" line (empty until it has answered "uci").
    const std::string& idName() const { return engineName; }
    void discard() {
        process.kill();
        ready = false;
    }

  private:
    EngineConfig cfg;
    UciEngine process;
    std::string engineName;
    bool ready = false;
};

// Plays one game between the two slots (slot 0 is the first engine). Once `cut` is set the
// game stops, unfinished, within a fraction of a second.
GameRecord playGame(EngineSlot* slots[2], const std::string& fen, bool firstEngineWhite,
                    const MatchConfig& config, const std::atomic<bool>* cut = nullptr);

std::string pgnText(const GameRecord& game, const MatchConfig& config);

std::vector<std::string> readOpenings(const std::string& path);

class Match {
  public:
    explicit Match(MatchConfig config) : cfg(std::move(config)) {}
    // Runs all games, or until the sequential test decides; returns false (with a message in
    // `error`) if it could not start.
    bool run(std::ostream& progress, std::string& error);
    const MatchSummary& summary() const { return sum; }

  private:
    void record(GameRecord& game, std::ostream& progress, std::ostream* pgn);

    MatchConfig cfg;
    MatchSummary sum;
    std::mutex resultLock;
    std::atomic<bool> decided{false};
    std::vector<int> pairHalfPoints, pairGames;
};
