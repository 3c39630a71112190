#include "search/thread.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <new>
#include <string>

#include "board/movegen.h"
#include "search/search.h"
#include "search/search_constants.h"
#include "search/timeman.h"
#include "search/transposition.h"
#include "tablebases/registry.h"
#include "tablebases/root_ranking.h"
#include "util/fatal.h"
#include "util/huge_pages.h"

ThreadPool Threads;
SearchLimits Limits;
SearchSettings Settings;

namespace {

// Search threads get a stack of their own size: the recursion keeps a position record, a move
// list and a principal variation buffer per ply.
constexpr size_t SearchThreadStackSize = 8 * 1024 * 1024;

void* runIdleLoop(void* thread) {
    static_cast<Thread*>(thread)->idleLoop();
    return nullptr;
}

} // namespace

Thread::Thread(size_t threadIndex) : index(threadIndex) {
    // The history tables are read at random at every node; clear() writes them first.
    adviseHugePages(static_cast<HistoryTables*>(this), sizeof(HistoryTables));
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, SearchThreadStackSize);
    if (pthread_create(&nativeThread, &attributes, runIdleLoop, this) != 0)
        fatalExit("Failed to create search thread " + std::to_string(threadIndex) + ".");
    pthread_attr_destroy(&attributes);
    waitForSearchFinished();
}

Thread::~Thread() {
    exitRequested = true;
    startSearching();
    pthread_join(nativeThread, nullptr);
}

void Thread::clear() { HistoryTables::clear(); }

void Thread::idleLoop() {
    while (true) {
        std::unique_lock<std::mutex> lock(mutex);
        searching = false;
        condition.notify_one();
        condition.wait(lock, [&] { return searching; });
        if (exitRequested) return;
        lock.unlock();
        search();
    }
}

void Thread::startSearching() {
    std::lock_guard<std::mutex> lock(mutex);
    searching = true;
    condition.notify_one();
}

void Thread::waitForSearchFinished() {
    std::unique_lock<std::mutex> lock(mutex);
    condition.wait(lock, [&] { return !searching; });
}

void ThreadPool::set(size_t n, size_t hashMegabytes) {
    if (!threads.empty()) {
        finishSearch();
        while (threads.size() > 1) {
            delete threads.back();
            threads.pop_back();
        }
        // The main thread is rebuilt in its own storage, so that positions it owns (the
        // command loop's) keep a valid owner across a change of the thread count.
        MainThread* mainThread = main();
        mainThread->~MainThread();
        if (n > 0)
            new (mainThread) MainThread(0);
        else {
            ::operator delete(mainThread, std::align_val_t(alignof(MainThread)));
            threads.clear();
        }
    } else if (n > 0)
        threads.push_back(new MainThread(0));

    if (n > 0) {
        while (threads.size() < n) threads.push_back(new Thread(threads.size()));
        clear();
        clearNodeMarks();
        TT.setClearWorkers(n);
        TT.resize(hashMegabytes);
        initReductions(n);
    }
}

void ThreadPool::clear() {
    for (Thread* th : threads) th->clear();
    main()->callsCount = 0;
    main()->bestPreviousScore = ValueInfinite;
    main()->previousTimeReduction = 1.0;
}

void ThreadPool::clearSearchState(const std::string& syzygyPath) {
    finishSearch();
    Time.availableNodes = 0;
    TT.clear();
    clear();
    initTablebases(syzygyPath);
}

void ThreadPool::startThinking(Position& pos, StateListPtr& states, const SearchLimits& limits,
                               const SearchSettings& settings, bool ponderMode) {
    finishSearch();
    main()->stopOnPonderhit = false;
    main()->resultWritten = false;
    stop = false;
    increaseDepth = true;
    main()->ponder = ponderMode;
    Limits = limits;
    Settings = settings;

    RootMoves rootMoves;
    for (const Move m : MoveList<Legal>(pos))
        if (limits.searchMoves.empty() ||
            std::count(limits.searchMoves.begin(), limits.searchMoves.end(), m))
            rootMoves.emplace_back(m);

    // The endgame tables rank the root moves when they cover the root position.
    if (!rootMoves.empty()) rankRootMoves(pos, rootMoves, settings.tablebases);

    if (states) {
        setupStates = std::move(states);
        setupPosition = pos;
    }

    // Each thread sets its root from the text form, then takes over the game's last record so
    // that the root keeps the game's keys and counters and repetition detection can look back.
    for (Thread* th : threads) {
        th->nodes = 0;
        th->tbHits = 0;
        th->nullMinPly = 0;
        th->bestMoveChanges = 0;
        th->rootDepth = th->completedDepth = 0;
        th->rootMoves = rootMoves;
        th->rootPosition.set(pos.fen(), pos.isChess960(), &th->rootState(), th);
        if (setupStates && !setupStates->empty()) th->rootState() = setupStates->back();
    }

    main()->startSearching();
}

uint64_t ThreadPool::nodesSearched() const {
    uint64_t sum = 0;
    for (const Thread* th : threads) sum += th->nodes.load(std::memory_order_relaxed);
    return sum;
}

uint64_t ThreadPool::tbHitsSum() const {
    uint64_t sum = 0;
    for (const Thread* th : threads) sum += th->tbHits.load(std::memory_order_relaxed);
    return sum;
}

Thread* ThreadPool::bestThread() const {
    Thread* best = threads.front();
    Value minScore = ValueNone;
    for (const Thread* th : threads) minScore = std::min(minScore, th->rootMoves[0].score);

    // Each thread votes for its move with a weight that grows with its score and depth.
    std::map<Move, int64_t> votes;
    for (Thread* th : threads) {
        const Value score = th->rootMoves[0].score;
        votes[th->rootMoves[0].pv[0]] +=
            int64_t(score - minScore + ThreadVoteScoreOffset) * th->completedDepth;

        const Value bestScore = best->rootMoves[0].score;
        if (std::abs(bestScore) >= ValueTbWinInMaxPly) {
            // The shortest mate or tablebase win, or the longest defence, wins.
            if (score > bestScore) best = th;
        } else if (score >= ValueTbWinInMaxPly ||
                   (score > -ValueTbWinInMaxPly &&
                    votes[th->rootMoves[0].pv[0]] > votes[best->rootMoves[0].pv[0]]))
            best = th;
    }
    return best;
}

void ThreadPool::startSearchingHelpers() const {
    for (size_t i = 1; i < threads.size(); ++i) threads[i]->startSearching();
}

void ThreadPool::waitForHelpersFinished() const {
    for (size_t i = 1; i < threads.size(); ++i) threads[i]->waitForSearchFinished();
}

void ThreadPool::waitForSearchFinished() const { main()->waitForSearchFinished(); }

// A search that ends only on "stop" (infinite or pondering) is stopped first: waiting for it
// would block the command loop that has to read that "stop".
void ThreadPool::finishSearch() {
    if (searchRunning() && (main()->ponder || Limits.infinite)) stop = true;
    main()->waitForSearchFinished();
}

bool ThreadPool::searchRunning() const {
    std::lock_guard<std::mutex> lock(main()->mutex);
    return main()->searching && !main()->resultWritten;
}

void refreshTunedConstants() {
#ifdef TARROWIND_TUNE
    NullMoveTempo = 2 * Eval::Tempo;
#endif
    initReductions(std::max<size_t>(Threads.size(), 1));
}
