#pragma once

// The search threads and their pool. Every thread searches the same root position on its own
// copy; they cooperate only through the transposition table, the node marks and the stop flag.
// Thread 0 is the main thread: it starts the others, watches the clock and reports the result.

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "board/history.h"
#include "board/position.h"
#include "board/types.h"
#include "eval/thread_context.h"
#include "search/limits.h"
#include "search/settings.h"
#include "search/state_list.h"
#include "search/timeman.h"

// One legal move at the root, with its score and principal variation; each thread keeps its own
// list.
struct RootMove {
    explicit RootMove(Move m) : pv(1, m) {}

    bool operator==(Move m) const { return pv[0] == m; }
    // Sort order: best score first, the previous iteration's score breaking ties.
    bool operator<(const RootMove& other) const {
        return other.score != score ? other.score < score : other.previousScore < previousScore;
    }

    Value score = -ValueInfinite;
    Value previousScore = -ValueInfinite;
    int32_t selDepth = 0;
    int32_t tbRank = 0;
    Value tbScore = 0;
    std::vector<Move> pv;
};

using RootMoves = std::vector<RootMove>;

class alignas(64) Thread : public ThreadContext, public HistoryTables {
  public:
    explicit Thread(size_t threadIndex);
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // The iterative deepening of one search on this thread's root position.
    virtual void search();

    void clear();
    void idleLoop();
    void startSearching();
    void waitForSearchFinished();

    std::mutex mutex;
    std::condition_variable condition;
    size_t index;
    bool exitRequested = false;
    bool searching = true;
    pthread_t nativeThread{};

    size_t pvIndex = 0, pvLast = 0;
    uint64_t tableHitAverage = 0;
    int32_t selDepth = 0, nullMinPly = 0;
    Color nullColor = White;
    std::atomic<uint64_t> tbHits{0}, bestMoveChanges{0};

    Position rootPosition;
    // The root's record, followed by the record of the moves a search node at each distance
    // from the root makes: the node at ply p moves with lineStates[p + 1], the record right
    // after its own position's. Held here rather than in the node's frame: the record's
    // alignment would make every node realign its stack and keep a frame pointer. A record is
    // free again once its move is taken back, so the searches a node starts at its own ply
    // (quiescence at the horizon, the null-move verification, the singular test) share it.
    PositionState& rootState() { return lineStates[0]; }
    RootMoves rootMoves;
    Depth rootDepth = 0, completedDepth = 0;
    PositionState lineStates[MaxPly + 2];

    int32_t failedHighCount = 0;
};

class MainThread : public Thread {
  public:
    using Thread::Thread;

    // The control of one "go": clock, helpers, vote and the "bestmove" line.
    void search() override;
    // The periodic test of the search limits, run from the main thread's search.
    void checkTime();

    double previousTimeReduction = 1.0;
    Value bestPreviousScore = ValueInfinite;
    Value iterationValues[4] = {0, 0, 0, 0};
    int32_t callsCount = 0;
    std::atomic<bool> stopOnPonderhit{false};
    std::atomic<bool> ponder{false};
    // Raised just before the result line goes out: for the interface the search is over then.
    std::atomic<bool> resultWritten{false};
};

class ThreadPool {
  public:
    // Resizes the pool to n threads (0 before exit) and reallocates the table for the
    // megabytes; waits for a running search first.
    void set(size_t n, size_t hashMegabytes);
    // Resets every thread's statistics and the main thread's remembered values.
    void clear();
    // The reset of "ucinewgame" and "Clear Hash": table, statistics, node budget, and the
    // tablebases read again from the path.
    void clearSearchState(const std::string& syzygyPath);
    // Starts a search of the position; returns once the main thread has been woken. A non-empty
    // state list handle passes its list to the pool, which keeps it alive until the next search.
    // Like set() and clearSearchState() it first lets a running search end, stopping one that
    // would only end on "stop".
    void startThinking(Position& pos, StateListPtr& states, const SearchLimits& limits,
                       const SearchSettings& settings, bool ponderMode);

    MainThread* main() const { return static_cast<MainThread*>(threads.front()); }
    size_t size() const { return threads.size(); }
    Thread* operator[](size_t i) const { return threads[i]; }
    auto begin() const { return threads.begin(); }
    auto end() const { return threads.end(); }

    uint64_t nodesSearched() const;
    uint64_t tbHitsSum() const;
    // The thread whose result is played, chosen by a vote weighted by score and depth.
    Thread* bestThread() const;

    void startSearchingHelpers() const;
    void waitForHelpersFinished() const;
    // Waits until no search runs on the pool.
    void waitForSearchFinished() const;
    // Whether a search runs that has not yet written its result.
    bool searchRunning() const;

    std::atomic<bool> stop{false};
    std::atomic<bool> increaseDepth{true};

    // Waits for the running search to end, stopping one that would only end on "stop".
    void finishSearch();

  private:
    StateListPtr setupStates;
    // A copy of the position the game line was set up on: it keeps the record before an en
    // passant root alive while the search may still look back to it.
    Position setupPosition;
    std::vector<Thread*> threads;
};

extern ThreadPool Threads;

// The limits of the running (or last) search, copied at its start.
extern SearchLimits Limits;

// The time since "go" as time management counts it (in nodes when the clock counts nodes).
inline int64_t elapsedTime() { return Time.elapsed(Threads.nodesSearched()); }
