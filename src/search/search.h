#pragma once

// The alpha-beta search shared by all search threads: its per-ply record and the formulas that
// the search, the quiescence search and the move loop have in common.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "board/history.h"
#include "board/types.h"
#include "search/search_constants.h"

class Position;
class Thread;

// One ply of a thread's search; a thread keeps 256 of them with the root at index 7, so that the
// seven entries before the root exist as sentinels.
struct StackEntry {
    Move* pv;
    PieceToStats* followUp;
    int32_t ply;
    Move currentMove;
    Move excludedMove;
    Move killers[2];
    Value staticEval;
    int32_t statScore;
    int32_t moveCount;
    bool inCheck;
    bool onPv;
    bool tableHit;
};

constexpr int StackSize = MaxPly + 10;
constexpr int StackRoot = 7;

// The history bonus of a search of depth d (a small malus-free constant beyond a depth).
TARROWIND_TUNED_CONSTEXPR int statBonus(Depth d) {
    return d > StatBonusMaxDepth
               ? StatBonusBeyondMaxDepth
               : StatBonusQuadratic * d * d + StatBonusLinear * d - StatBonusOffset;
}

// Rebuilds the late-move-reduction table for the given number of search threads.
void initReductions(size_t threadCount);

// Recomputes what the search derives from its tunables (the reduction table for the pool's
// threads, the null move's tempo) after one of them changed in a tuning build.
void refreshTunedConstants();

// The late-move reduction, in plies, of the move with the given number at depth d.
int reduction(bool improving, Depth d, int moveNumber);

// A draw score of -1 or +1, varied with the node count so that the search does not settle on
// the first of several equal draws.
Value valueDraw(const Thread* thread);

// Marks of the positions near the root being searched right now, one per slot: a thread that
// meets a position another thread is already searching reduces more.
struct NodeMark {
    std::atomic<const Thread*> owner{nullptr};
    std::atomic<Key> key{0};
};

constexpr size_t NodeMarkCount = 1024;
extern NodeMark nodeMarks[NodeMarkCount];

// Empties every node mark (when a new set of threads starts).
void clearNodeMarks();

// The search of one line at the root: a principal variation node of the given depth and window.
Value searchRoot(Position& pos, StackEntry* ss, Value alpha, Value beta, Depth depth);

// Writes the "info" lines of formatPvInfo as one block.
void writePvInfo(const Position& pos, Depth depth, Value alpha, Value beta);

// The "info" lines of the principal variations of the position's thread, one per line searched
// ("MultiPV"), without a final end of line.
std::string formatPvInfo(const Position& pos, Depth depth, Value alpha, Value beta);
