#include "protocol/subsystems.h"

#include "board/bitboard.h"
#include "board/position.h"
#include "board/psqt.h"
#include "eval/bitbase.h"
#include "eval/endgame.h"
#include "nnue/network.h"
#include "search/thread.h"
#include "search/transposition.h"

void initTables() {
    initPieceSquareTable();
    initBitboards();
    Position::init();
    initKpkBitbase();
    registerEndgames();
}

OptionHandlers subsystemOptionHandlers() {
    OptionHandlers handlers;
    handlers.threads = [](const EngineOption& o) { sizeThreadPool(size_t(o.asNumber())); };
    handlers.hash = [](const EngineOption& o) {
        Threads.waitForSearchFinished();
        TT.resize(size_t(o.asNumber()));
    };
    handlers.clearHash = [](const EngineOption&) { clearSearchState(); };
    // The network's parameters are read by every search thread: replace them only when idle.
    handlers.useNnue = handlers.evalFile = [](const EngineOption&) {
        waitForSearchFinished();
        Eval::NNUE::init();
    };
    return handlers;
}

void sizeThreadPool(size_t threads) { Threads.set(threads); }

void clearSearchState() { Threads.clearSearchState(); }

void loadNetwork() { Eval::NNUE::init(); }

ThreadContext* mainSearchThread() { return Threads.size() ? Threads.main() : nullptr; }

void startSearch(Position& pos, StateListPtr& states, const SearchLimits& limits, bool ponderMode) {
    Threads.startThinking(pos, states, limits, ponderMode);
}

void stopSearch() { Threads.stop = true; }

void ponderHit() { Threads.main()->ponder = false; }

bool searchRunning() { return Threads.size() && Threads.searchRunning(); }

void waitForSearchFinished() { Threads.waitForSearchFinished(); }

std::string tablebaseDisplayLines(const Position&) { return ""; }

void writeEvaluation(const Position&) {}
