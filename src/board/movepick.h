#pragma once

// Staged move ordering: a search node gets its moves one at a time, best first, and each
// batch is generated only when the node gets that far, so a node that is cut off after its
// first move never pays for generating or sorting the rest. Main search: table move, winning
// captures, killers and counter move, quiets by history, losing captures. Nodes in check,
// the quiescence search and the probcut test have sequences of their own.

#include "board/history.h"
#include "board/position.h"
#include "board/types.h"

enum OrdererStage : int {
    MainTt,
    CaptureInit,
    GoodCapture,
    Refutation,
    QuietInit,
    Quiet,
    BadCapture,
    EvasionTt,
    EvasionInit,
    Evasion,
    ProbCutTt,
    ProbCutInit,
    ProbCut,
    QSearchTt,
    QCaptureInit,
    QCapture,
    QCheckInit,
    QCheck
};

class MoveOrderer {
  public:
    // followUps: the follow-up tables of the moves 1, 2, 4 and 6 plies back in slots 0, 1, 3
    // and 5 (slots 2 and 4 are not read). killers: the two killers of this ply.
    MoveOrderer(const Position& pos, Move ttMove, Depth depth, const QuietStats* quietTable,
                const EarlyPlyStats* earlyPlyTable, const CaptureStats* captureTable,
                const PieceToStats* const* followUps, Move counterMove, const Move* killers,
                int ply);
    // Quiescence search: below DepthQsRecaptures only recaptures on recaptureSquare.
    MoveOrderer(const Position& pos, Move ttMove, Depth depth, const QuietStats* quietTable,
                const CaptureStats* captureTable, const PieceToStats* const* followUps,
                Square recaptureSquare);
    // Probcut: captures whose exchange gains at least threshold.
    MoveOrderer(const Position& pos, Move ttMove, Value threshold,
                const CaptureStats* captureTable);

    MoveOrderer(const MoveOrderer&) = delete;
    MoveOrderer& operator=(const MoveOrderer&) = delete;

    // The next move (possibly illegal: the caller tests legality), or MoveNone at the end.
    // skipQuiets suppresses the quiet moves from then on.
    Move nextMove(bool skipQuiets = false) {
        // Most calls hand out the next quiet move, which needs no trip through the stages.
        if (stage == Quiet && !skipQuiets)
            while (cur < endMoves) {
                const Move m = (cur++)->move;
                if (!handedOutBeforeQuiets(m)) return m;
            }
        return nextStagedMove(skipQuiets);
    }

    int currentStage() const { return stage; }

  private:
    enum ScoreKind { ScoreCaptures, ScoreQuiets, ScoreEvasions };

    Move nextStagedMove(bool skipQuiets);
    // Generates and scores the captures, for the main search, the quiescence search and probcut.
    void initCaptures();
    // The table move and the refutations come before the quiets, which skip them.
    bool handedOutBeforeQuiets(Move m) const {
        return m == ttMove || m == refutations[0].move || m == refutations[1].move ||
               m == refutations[2].move;
    }
    template <ScoreKind Kind> void score();
    template <typename Accept> Move selectBest(Accept accept);
    template <typename Accept> Move selectNext(Accept accept);
    ScoredMove* begin() { return cur; }
    ScoredMove* end() { return endMoves; }
    // The generated moves start one slot into the array: the sort borrows the slot before.
    ScoredMove* list() { return moves + 1; }

    const Position& pos;
    const QuietStats* quietTable = nullptr;
    const EarlyPlyStats* earlyPlyTable = nullptr;
    const CaptureStats* captureTable = nullptr;
    const PieceToStats* const* followUps = nullptr;
    Move ttMove;
    ScoredMove refutations[3] = {};
    ScoredMove *cur = nullptr, *endMoves = nullptr, *endBadCaptures = nullptr;
    int stage;
    Square recaptureSquare = SquareNone;
    Value threshold = ValueZero;
    Depth depth = 0;
    int ply = 0;
    ScoredMove moves[MaxMoves + 1];
};

// Compiled into the search node that makes it: most of its arguments go straight into fields.
inline MoveOrderer::MoveOrderer(const Position& p, Move ttm, Depth d, const QuietStats* quiet,
                                const EarlyPlyStats* earlyPly, const CaptureStats* capture,
                                const PieceToStats* const* followUpTables, Move counterMove,
                                const Move* killers, int distanceFromRoot)
    : pos(p), quietTable(quiet), earlyPlyTable(earlyPly), captureTable(capture),
      followUps(followUpTables),
      ttMove(ttm), refutations{{killers[0], 0}, {killers[1], 0}, {counterMove, 0}}, depth(d),
      ply(distanceFromRoot) {
    stage = (pos.checkers() ? EvasionTt : MainTt) + !(ttm && pos.pseudoLegal(ttm));
}
