#pragma once

// A match between two UCI engines: openings played twice with colours reversed, K games at a
// time each with its own pair of engine processes, clocks kept by the runner, every game
// refereed on our own board, results tallied by game and by game pair.

#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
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

    // Played by an array job of this many tasks on a Slurm cluster instead of here (0: here).
    int slurmTasks = 0;
    std::vector<std::string> slurmOptions; // handed to sbatch as they are
    std::string workDir; // seen by every node: the tasks' records, logs and job script
    // What a task runs: this program with the match's own arguments, and whether we are one.
    std::vector<std::string> taskCommand;
    bool slurmTask = false;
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
    int64_t durationMs = 0; // from the first "ucinewgame" to the end (0 when played elsewhere)

    // How the game ended, for the PGN's last comment and the progress line.
    std::string endText() const;
    // Points for the first engine: 2 win, 1 draw, 0 loss (half-points).
    int firstEngineHalfPoints() const;
};

struct MatchSummary {
    MatchTally tally;
    int64_t timeLosses = 0, illegalMoves = 0, crashes = 0;
    SprtDecision decision = SprtDecision::None;
    double llr = 0;           // of the whole pairs counted, when a sequential test runs
    bool interrupted = false; // stopped by a signal before its games were played
    int64_t gameMs = 0;       // the games' durations added up: how busy the slots were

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

// Text from outside (an engine's name or move, an opening) made safe for what we write. In
// both forms each control byte becomes '?'. A PGN tag value also has a backslash before every
// quote and every backslash; a PGN comment, and the console's game lines, get '?' for every
// '}' instead.
std::string pgnTagValue(const std::string& text);
std::string pgnCommentText(const std::string& text);

// "Game N (white vs black): result {how it ended}" for the console, cleaned as a comment is.
std::string gameProgressText(const GameRecord& game);

std::vector<std::string> readOpenings(const std::string& path);

class Match {
  public:
    explicit Match(MatchConfig config) : cfg(std::move(config)) {}
    // Runs all games, or until the sequential test decides or `interrupt` is set (the games
    // in flight are then dropped); returns false (with a message in `error`) if it could not
    // start. On a cluster the tasks play and this process adds up what they send.
    bool run(std::ostream& progress, std::string& error,
             const std::atomic<bool>* interrupt = nullptr);
    const MatchSummary& summary() const { return sum; }

    int pairCount() const { return (cfg.games + 1) / 2; }

  private:
    // The shuffled openings, checked, and the engines' names from a first handshake.
    bool prepare(std::vector<std::string>& openings, std::string& error);
    bool openPgn(std::unique_ptr<std::ofstream>& pgn, std::string& error) const;
    bool runHere(std::ostream& progress, std::string& error, const std::atomic<bool>* interrupt);
    // Both defined beside the cluster's plumbing.
    bool runOnSlurm(std::ostream& progress, std::string& error, const std::atomic<bool>* interrupt);
    bool runSlurmTask(std::ostream& progress, std::string& error,
                      const std::atomic<bool>* interrupt);
    // Counts a finished game and writes its PGN text and progress lines.
    void record(GameRecord& game, const std::string& pgn, std::ostream& progress,
                std::ostream* pgnFile);

    MatchConfig cfg;
    MatchSummary sum;
    std::mutex resultLock;
    std::atomic<bool> decided{false};
    // Set once the games in flight are to stop: the test has decided or a signal came.
    std::atomic<bool> cut{false};
    std::vector<int> pairHalfPoints, pairGames;
};
