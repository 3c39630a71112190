#include "protocol/subsystems.h"

#include "board/bitboard.h"
#include "board/position.h"
#include "board/psqt.h"
#include "eval/bitbase.h"
#include "eval/endgame.h"
#include "nnue/network.h"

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
    handlers.clearHash = [](const EngineOption&) { clearSearchState(); };
    // The network's parameters are read by every search thread: replace them only when idle.
    handlers.useNnue = handlers.evalFile = [](const EngineOption&) {
        waitForSearchFinished();
        Eval::NNUE::init();
    };
    return handlers;
}

void sizeThreadPool(size_t) {}

void clearSearchState() {}

void loadNetwork() { Eval::NNUE::init(); }

ThreadContext* mainSearchThread() { return nullptr; }

void startSearch(Position&, StateListPtr& states, const SearchLimits&, bool) {
    // Until the pool exists the game line simply stays with the loop.
    (void)states;
}

void stopSearch() {}

void ponderHit() {}

void waitForSearchFinished() {}

std::string tablebaseDisplayLines(const Position&) { return ""; }

void writeEvaluation(const Position&) {}

void runBenchmark(Position&, std::istream&, StateListPtr&) {}
