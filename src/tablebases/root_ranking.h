#pragma once

// Ranking the root moves by the tablebases before a search, and the probing limits that the
// search keeps to for the rest of it.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "board/types.h"

class Position;

namespace Tablebases {

// Largest piece count probed inside the search; 0 turns probing in the search off.
extern int probeLimit;
// Minimum remaining depth for a probe when the piece count equals probeLimit.
extern int probeDepth;
// Cursed wins and blessed losses count as draws.
extern bool useRule50;
// The root moves carry valid tablebase ranks.
extern bool rootInTablebases;

} // namespace Tablebases

// What the tablebase options ask of one search.
struct TablebaseSettings {
    bool useRule50 = true; // cursed wins and blessed losses count as draws
    int probeDepth = 1;    // minimum remaining depth of a probe at the largest piece count
    int probeLimit = 0;    // largest piece count probed in the search (capped by the tables)
};

struct TablebaseRanking {
    int32_t tbRank = 0;
    Value tbScore = ValueZero;
};

// Sets the probing limits of this search from the settings and ranks the given root moves
// (rankings[i] for moves[i]); returns whether the root is in the tablebases.
bool rankRootPosition(Position& pos, const std::vector<Move>& moves,
                      std::vector<TablebaseRanking>& rankings, const TablebaseSettings& settings);

// The ranking step of a search start for any root move list whose elements hold pv, tbRank
// and tbScore: ranks the moves and reorders them, best group first (stable).
template <typename RootMoveList>
void rankRootMoves(Position& pos, RootMoveList& rootMoves, const TablebaseSettings& settings) {
    std::vector<Move> moves;
    for (const auto& rm : rootMoves) moves.push_back(rm.pv[0]);
    std::vector<TablebaseRanking> rankings(moves.size());

    bool ranked = rankRootPosition(pos, moves, rankings, settings);
    for (size_t i = 0; i < moves.size(); ++i) {
        rootMoves[i].tbRank = ranked ? rankings[i].tbRank : 0;
        if (ranked) rootMoves[i].tbScore = rankings[i].tbScore;
    }
    if (ranked)
        std::stable_sort(rootMoves.begin(), rootMoves.end(),
                         [](const auto& a, const auto& b) { return a.tbRank > b.tbRank; });
}
