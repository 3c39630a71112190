#include "protocol/subsystems.h"

#include <memory>

#include "board/position.h"
#include "eval/evaluate.h"
#include "eval/thread_context.h"
#include "nnue/network.h"
#include "search/search.h"
#include "search/thread.h"
#include "search/transposition.h"
#include "tablebases/probe.h"
#include "tablebases/registry.h"
#include "util/console.h"

OptionHandlers subsystemOptionHandlers() {
    OptionHandlers handlers;
    handlers.threads = [](const EngineOption& o) { sizeThreadPool(size_t(o.asNumber())); };
    handlers.hash = [](const EngineOption& o) {
        Threads.waitForSearchFinished();
        TT.resize(size_t(o.asNumber()));
    };
    handlers.clearHash = [](const EngineOption&) { clearSearchState(); };
    // The network's parameters are read by every search thread: a change during a search
    // takes effect when the next one starts (waiting here could outlast "go infinite").
    handlers.useNnue = handlers.evalFile = [](const EngineOption&) {
        Threads.searchRunning() ? Eval::NNUE::deferInit() : Eval::NNUE::init(networkSettings());
    };
    // So are the tablebase records.
    handlers.syzygyPath = [](const EngineOption& o) {
        waitForSearchFinished();
        initTablebases(o.asText());
    };
    // The search reads the tunables at every node: a change waits for the search to end.
    handlers.tunable = [](const TunableSpec& t, double value) {
        waitForSearchFinished();
        t.set(value);
        refreshTunedConstants();
    };
    return handlers;
}

void sizeThreadPool(size_t threads) { Threads.set(threads, size_t(Options["Hash"].asNumber())); }

void clearSearchState() { Threads.clearSearchState(Options["SyzygyPath"].asText()); }

void loadNetwork() { Eval::NNUE::init(networkSettings()); }

ThreadContext* mainSearchThread() { return Threads.size() ? Threads.main() : nullptr; }

void startSearch(Position& pos, StateListPtr& states, const SearchLimits& limits, bool ponderMode) {
    Threads.startThinking(pos, states, limits, searchSettings(), ponderMode);
}

void stopSearch() { Threads.stop = true; }

void ponderHit() { Threads.main()->ponder = false; }

bool searchRunning() { return Threads.size() && Threads.searchRunning(); }

void waitForSearchFinished() { Threads.finishSearch(); }

void writeEvaluation(const Position& pos) {
    // The trace runs on a scratch copy owned by the main search thread (its tables and
    // contempt); before the pool exists, or while that thread searches with them, a context of
    // its own stands in.
    static std::unique_ptr<ThreadContext> standIn;
    ThreadContext* thread = searchRunning() ? nullptr : mainSearchThread();
    if (!thread) {
        if (!standIn) standIn = std::make_unique<ThreadContext>();
        thread = standIn.get();
    }
    PositionState state;
    Position scratch;
    scratch.set(pos.fen(), Options["UCI_Chess960"].asNumber() != 0, &state, thread);
    Eval::NNUE::verifyNetwork(networkSettings());
    std::string text = "\n";
    text += Eval::traceEvaluation(scratch);
    writeLine(text);
}
