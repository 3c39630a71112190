#pragma once

// Win/draw/loss and distance-to-zero probes. A small capture search in front of the tables
// covers what they do not store: en passant, and positions where a capture or pawn move is
// the best move.

#include <string>

#include "board/types.h"

class Position;

enum WdlScore : int {
    WdlLoss = -2,        // loss
    WdlBlessedLoss = -1, // loss that the fifty-move rule turns into a draw
    WdlDraw = 0,
    WdlCursedWin = 1, // win that the fifty-move rule spoils
    WdlWin = 2
};

enum ProbeStatus : int {
    ProbeOtherSide = -1, // the DTZ table holds only the other side to move
    ProbeFail = 0,       // no answer: table missing, unmapped or rejected
    ProbeOk = 1,
    ProbeZeroingBest = 2 // the best move is a capture or pawn move, whose DTZ is not stored
};

// Both need a position with no more pieces than the largest registered table; they make and
// unmake moves on it and leave it as it was. The answer is meaningful unless the status is
// ProbeFail afterwards.
WdlScore probeWdl(Position& pos, ProbeStatus& status);
// Plies to the next zeroing move on an optimal path: positive when the side to move wins,
// negative when it loses, 0 for a draw or a failed probe.
int probeDtz(Position& pos, ProbeStatus& status);

// The DTZ of a position whose best move zeroes the counter, by its outcome.
int dtzBeforeZeroing(WdlScore wdl);

std::string wdlText(WdlScore wdl);
std::string probeStatusText(ProbeStatus status);

// The "Tablebases WDL" and "Tablebases DTZ" lines of the board display, each starting with a
// line end; empty when the tables do not cover the position.
std::string tablebaseDisplayLines(const Position& pos);
