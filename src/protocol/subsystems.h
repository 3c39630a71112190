#pragma once

// Where the front end hands work to the rest of the engine: the thread pool, the search
// state, the network and the benchmark (the start-up tables are in protocol/tables.h). Each
// function is the one place its subsystem is called from the command loop.

#include <cstddef>
#include <istream>
#include <string>

#include "protocol/engine_options.h"
#include "search/limits.h"
#include "search/state_list.h"

// The reactions of "Threads", "Hash", "Clear Hash", "SyzygyPath", "Use NNUE" and "EvalFile".
OptionHandlers subsystemOptionHandlers();

// Resizes the thread pool; 0 before exit, after a running search has finished.
void sizeThreadPool(size_t threads);

// "ucinewgame": waits for a running search, clears the transposition table and the threads'
// statistics, and re-reads the tablebases.
void clearSearchState();

// Loads the network named by the options.
void loadNetwork();

// The thread that owns the positions of the game line (none until the pool exists).
ThreadContext* mainSearchThread();

// Hands the search to the pool; the state list passes to the pool when the handle holds one.
void startSearch(Position& pos, StateListPtr& states, const SearchLimits& limits, bool ponderMode);

// "stop" and "quit": the running search finishes; nothing waits for it.
void stopSearch();

// "ponderhit": the pondering search continues as a normal one.
void ponderHit();

// Whether a search is running on the pool.
bool searchRunning();

// Blocks until the running search (if any) has finished; one that would only end on "stop"
// (infinite or pondering) is stopped, since the command loop cannot read that "stop" meanwhile.
void waitForSearchFinished();

// The tablebase lines of the "d" display ("" when no tables cover the position).
std::string tablebaseDisplayLines(const Position& pos);

// "eval": the evaluation breakdown of the position.
void writeEvaluation(const Position& pos);

// "bench" with the rest of the line.
void runBenchmark(Position& pos, std::istream& arguments, StateListPtr& states);
