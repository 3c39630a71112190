#pragma once

// The text forms the engine speaks: moves in coordinate notation, scores in centipawns or
// moves to mate, the win/draw/loss estimate, and the pieces of the "info" lines.

#include <cstdint>
#include <string>

#include "board/types.h"

class Position;

// "cp <centipawns>" for ordinary values, "mate <moves>" (negative when getting mated).
std::string formatScore(Value v);

// The estimated chance, in thousandths, that the side with value v wins at game ply `ply`.
int winRatePermille(Value v, int ply);

// " wdl <win> <draw> <loss>" for value v at game ply `ply`.
std::string formatWdl(Value v, int ply);

// Coordinate text of a move: "e2e4", "e7e8q", "e1g1" (or king takes rook "e1h1" in Chess960),
// "(none)" for no move and "0000" for the null move.
std::string formatMove(Move m, bool chess960);

// The legal move of the position whose text is the given one ("e7e8Q" is accepted), or
// MoveNone.
Move parseMove(const Position& pos, std::string text);

// One principal variation line as the search knows it, for formatPvLine.
struct PvLineFields {
    int depth = 0;
    int selDepth = 0;
    int multiPv = 1; // 1 for the first line
    Value value = 0; // already replaced by the tablebase score where that applies
    bool showWdl = false;
    int gamePly = 0;        // for the win/draw/loss estimate
    const char* bound = ""; // " lowerbound", " upperbound" or empty
    uint64_t nodes = 0;
    uint64_t elapsed = 1; // milliseconds (or nodes with "nodestime"), never zero
    bool showHashfull = false;
    int hashfull = 0;
    uint64_t tbHits = 0;
    const Move* pv = nullptr;
    size_t pvLength = 0;
    bool chess960 = false;
};

// "info depth ... pv ..." without a final end of line.
std::string formatPvLine(const PvLineFields& line);

// "bestmove <move>" and, when a reply is known (not MoveNone), " ponder <reply>".
std::string formatBestMove(Move best, Move ponder, bool chess960);

// "info depth <depth> currmove <move> currmovenumber <number>".
std::string formatCurrentMove(int depth, Move m, int number, bool chess960);

// "info depth 0 score mate 0" when checkmated, "info depth 0 score cp 0" when stalemated.
std::string formatNoLegalMove(bool inCheck);
