#pragma once

// The command interpreter: UCI commands and the console commands for development, read one
// per line from standard input, or one command given on the command line.

#include <istream>

#include "search/state_list.h"

class Position;

// With "--help" or "--version" as the only argument, writes the usage or the identity line and
// returns true: the program then ends without starting the engine. False for any other
// command line.
bool answerProgramFlag(int argc, char* argv[]);

// Runs until "quit" or the end of input; with arguments, runs them as one command.
void runCommandLoop(int argc, char* argv[]);

// "position startpos|fen <fen> [moves ...]": the rest of the line after the command word.
void handlePosition(Position& pos, std::istream& tokens, StateListPtr& states);

// "go ...": fills the search limits and starts the search (or counts perft).
void handleGo(Position& pos, std::istream& tokens, StateListPtr& states);
