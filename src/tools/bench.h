#pragma once

// The benchmark: a fixed list of searches whose total node count is the engine's signature, and
// whose speed is the engine's speed.

#include <sstream>
#include <string>
#include <vector>

#include "search/thread.h"

class Position;

// The command lines "bench" runs for its arguments (hash, threads, limit, positions, limit
// type, evaluation), each replaced by its default when absent.
std::vector<std::string> buildBenchmarkCommands(const Position& current, std::istream& args);

// Runs the benchmark on the command loop's position and state list; the totals go to standard
// error.
void runBenchmark(Position& pos, std::istream& args, StateListPtr& states);
