/*
 * Gives each root move a rank for ordering and a score for display or search, then decides whether
 * the search itself may still probe. DTZ ranking is tried first, and WDL ranking replaces it
 * completely if one DTZ probe fails. Both make each move, probe from the opponent's side, negate
 * the answer and undo the move before looking at the status, so the position is restored on
 * failure too.
 */
#include "tablebases/root_ranking.h"

#include "board/movegen.h"
#include "board/position.h"
#include "tablebases/probe.h"
#include "tablebases/registry.h"

namespace Tablebases {

int probeLimit = 0;
int probeDepth = 0;
bool useRule50 = true;
bool rootInTablebases = false;

} // namespace Tablebases

namespace {

constexpr Value TablebaseWinScore = ValueMateInMaxPly - 1;

// Ranks by distance to zeroing: a win that the fifty-move counter allows ranks 1000, one it
// may spoil less the longer it takes; losses mirror that.
bool rootProbeDtz(Position& pos, const std::vector<Move>& moves,
                  std::vector<TablebaseRanking>& rankings) {
    const PositionState* root = pos.state();
    int c50 = root->rule50;

    bool repeated = false;
    const PositionState* st = root;
    // Looks back no further than the last zeroing or null move. After a repetition there, a win is
    // ranked by its length and no longer gets a flat 1000.
    for (int n = std::min(c50, root->pliesFromNull); n >= 4 && st; --n, st = st->previous)
        if (st->repetition) {
            repeated = true;
            break;
        }

    // Without the fifty-move rule, a rank of 1 already scores as a full win and -1 as a full loss.
    int bound = Tablebases::useRule50 ? 900 : 1;
    PositionState childState;
    for (size_t i = 0; i < moves.size(); ++i) {
        ProbeStatus status;
        pos.doMove(moves[i], childState);
        int dtz;
        if (pos.state()->rule50 == 0)
            dtz = dtzBeforeZeroing(WdlScore(-probeWdl(pos, status)));
        else {
            // The root move adds one ply away from zero: a child value of -5 becomes 5, then 6.
            dtz = -probeDtz(pos, status);
            dtz += dtz > 0 ? 1 : dtz < 0 ? -1 : 0;
            // A mating move ends the game at once, so it counts one ply, not two.
            if (dtz == 2 && pos.checkers() && MoveList<Legal>(pos).size() == 0) dtz = 1;
        }
        pos.undoMove(moves[i]);
        if (status == ProbeFail) return false;

        // With c50 = 95, dtz = 10 ranks 1000 - 105 = 895, below the bound of 900, and scores 95 *
        // 208 / 200 = 98. With c50 = 30, dtz = -20 gives 40 + 30 < 100 and ranks -1000.
        int r = dtz > 0   ? (dtz + c50 <= 99 && !repeated ? 1000 : 1000 - (dtz + c50))
                : dtz < 0 ? (-2 * dtz + c50 < 100 ? -1000 : -1000 + (-dtz + c50))
                          : 0;
        rankings[i].tbRank = r;
        rankings[i].tbScore = r >= bound   ? TablebaseWinScore
                              : r > 0      ? std::max(3, r - 800) * 208 / 200
                              : r == 0     ? 0
                              : r > -bound ? std::min(-3, r + 800) * 208 / 200
                                           : -TablebaseWinScore;
    }
    return true;
}

bool rootProbeWdl(Position& pos, const std::vector<Move>& moves,
                  std::vector<TablebaseRanking>& rankings) {
    constexpr int Ranks[5] = {-1000, -899, 0, 899, 1000};
    constexpr Value Scores[5] = {-TablebaseWinScore, -2, 0, 2, TablebaseWinScore};

    PositionState childState;
    for (size_t i = 0; i < moves.size(); ++i) {
        ProbeStatus status;
        pos.doMove(moves[i], childState);
        int wdl = -probeWdl(pos, status);
        pos.undoMove(moves[i]);
        if (status == ProbeFail) return false;

        rankings[i].tbRank = Ranks[wdl + 2];
        // The rank is stored before this, so a cursed win still sorts below a clean one even when
        // both score as wins.
        if (!Tablebases::useRule50) wdl = wdl > 0 ? WdlWin : wdl < 0 ? WdlLoss : WdlDraw;
        rankings[i].tbScore = Scores[wdl + 2];
    }
    return true;
}

} // namespace

bool rankRootPosition(Position& pos, const std::vector<Move>& moves,
                      std::vector<TablebaseRanking>& rankings, const TablebaseSettings& settings) {
    using namespace Tablebases;
    rootInTablebases = false;
    useRule50 = settings.useRule50;
    probeDepth = settings.probeDepth;
    probeLimit = settings.probeLimit;

    // A limit of 7 with tables of up to 5 pieces becomes 5, and the depth condition is dropped.
    if (probeLimit > largestTablebase) {
        probeLimit = largestTablebase;
        probeDepth = 0;
    }

    bool dtzAvailable = true;
    if (!moves.empty() && probeLimit >= popcount(pos.pieces()) && !pos.castlingRights()) {
        rootInTablebases = rootProbeDtz(pos, moves, rankings);
        if (!rootInTablebases) {
            dtzAvailable = false;
            rootInTablebases = rootProbeWdl(pos, moves, rankings);
        }
    }

    if (rootInTablebases) {
        // The search probes only when the ranking had to fall back to WDL and the root is won.
        const TablebaseRanking* best = &rankings[0];
        for (const TablebaseRanking& r : rankings)
            if (r.tbRank > best->tbRank) best = &r;
        if (dtzAvailable || best->tbScore <= 0) probeLimit = 0;
    }
    return rootInTablebases;
}
