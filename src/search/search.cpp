#include "search/search.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board/movepick.h"
#include "board/position.h"
#include "eval/evaluate.h"
#include "protocol/notation.h"
#include "search/search_constants.h"
#include "search/thread.h"
#include "search/timeman.h"
#include "search/transposition.h"
#include "tablebases/probe.h"
#include "tablebases/root_ranking.h"
#include "util/console.h"

NodeMark nodeMarks[NodeMarkCount];

namespace {

enum NodeKind { NonPv, Pv };

// The helpers of the search's steps are part of the node that runs them: the search is the hot
// path, and a call per step would cost more than the step.
#define TARROWIND_INLINE inline __attribute__((always_inline))

int32_t reductions[256];

TARROWIND_TUNED_CONSTEXPR Value futilityMargin(Depth d, bool improving) {
    return FutilityMarginPerDepth * (d - improving);
}

constexpr int futilityMoveCount(bool improving, Depth d) {
    return (FutilityMoveCountBase + d * d) / (2 - improving);
}

inline bool isRealMove(Move m) { return isOk(m); }

inline Move reverseMove(Move m) { return makeMove(toSquare(m), fromSquare(m)); }

inline void prefetch(const void* address) { __builtin_prefetch(address); }

// The key under which a node is stored: a search that excludes a move is a different node.
inline Key searchKey(const Position& pos, Move excludedMove) {
    return excludedMove == MoveNone ? pos.key() : pos.key() ^ makeKey(excludedMove);
}

// The node counter has one writer, its own thread, so a plain read and write suffice.
inline void countNode(Thread* th) {
    th->nodes.store(th->nodes.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// Through a reference: a searched position always has its thread, and the pointer cast
// would test for null at every node.
inline Thread* ownerOf(const Position& pos) { return &static_cast<Thread&>(*pos.thisThread()); }

// The record a node makes its moves with: the one after its own position's record.
inline PositionState& nodeState(const Position& pos, [[maybe_unused]] Thread* th,
                                [[maybe_unused]] const StackEntry* ss) {
    assert(pos.state() == &th->lineStates[ss->ply]);
    return pos.state()[1];
}

// After a pawn move or a capture of a pawn the child's pawn entry is another one: it starts
// loading now, alongside the child's table probe.
inline void prefetchPawnEntry(const Position& pos, Thread* th) {
    if (pos.pawnKey() != pos.state()->previous->pawnKey) prefetch(th->pawnTable[pos.pawnKey()]);
}

inline bool stopRequested() { return Threads.stop.load(std::memory_order_relaxed); }

// Claims the mark of a position near the root for the lifetime of a move loop.
class NodeMarkGuard {
  public:
    NodeMarkGuard(const Thread* th, Key key, int ply) {
        if (ply >= NodeMarkMaxPly) return;
        NodeMark& m = nodeMarks[key & (NodeMarkCount - 1)];
        const Thread* owner = m.owner.load(std::memory_order_relaxed);
        if (!owner) {
            m.owner.store(th, std::memory_order_relaxed);
            m.key.store(key, std::memory_order_relaxed);
            mark = &m;
        } else if (owner != th && m.key.load(std::memory_order_relaxed) == key)
            markedByOther = true;
    }
    ~NodeMarkGuard() {
        if (mark) mark->owner.store(nullptr, std::memory_order_relaxed);
    }
    NodeMarkGuard(const NodeMarkGuard&) = delete;
    NodeMarkGuard& operator=(const NodeMarkGuard&) = delete;

    bool markedByOther = false;

  private:
    NodeMark* mark = nullptr;
};

void updatePv(Move* pv, Move move, const Move* childPv) {
    *pv++ = move;
    while (childPv && *childPv != MoveNone) *pv++ = *childPv++;
    *pv = MoveNone;
}

// The continuation statistics of the moves 1, 2, 4 and 6 plies back learn about the reply
// (pc, s); a player in check only relates it to the last two moves.
void updateFollowUps(StackEntry* e, Piece pc, Square s, int bonus) {
    for (int i : {1, 2, 4, 6}) {
        if (e->inCheck && i > 2) break;
        if (isRealMove((e - i)->currentMove)) (*(e - i)->followUp)[pc][s].update(bonus);
    }
}

void updateQuietStats(const Position& pos, StackEntry* ss, Move move, int bonus, Depth depth) {
    if (ss->killers[0] != move) {
        ss->killers[1] = ss->killers[0];
        ss->killers[0] = move;
    }

    Thread* th = ownerOf(pos);
    const Color us = pos.sideToMove();
    th->quietStats[us][fromTo(move)].update(bonus);
    updateFollowUps(ss, pos.movedPiece(move), toSquare(move), bonus);

    // Moving a piece back where it came from is rarely the answer to the same position.
    if (typeOf(pos.movedPiece(move)) != Pawn)
        th->quietStats[us][fromTo(reverseMove(move))].update(-bonus);

    if (isRealMove((ss - 1)->currentMove)) {
        const Square prevSq = toSquare((ss - 1)->currentMove);
        th->counterMoves[pos.pieceOn(prevSq)][prevSq] = move;
    }

    if (depth > EarlyPlyQuietDepth && ss->ply < EarlyPlyNb)
        th->earlyPlyStats[ss->ply][fromTo(move)].update(statBonus(depth - EarlyPlyQuietBonusLoss));
}

void updateAllStats(const Position& pos, StackEntry* ss, Move bestMove, Value bestValue, Value beta,
                    Square prevSq, const Move* quiets, int quietCount, const Move* captures,
                    int captureCount, Depth depth) {
    Thread* th = ownerOf(pos);
    const Color us = pos.sideToMove();
    const int bonus1 = statBonus(depth + 1);
    const int bonus2 =
        bestValue > beta + StatsBonusMargin ? bonus1 : std::min(bonus1, statBonus(depth));

    if (!pos.isCaptureOrPromotion(bestMove)) {
        updateQuietStats(pos, ss, bestMove, bonus2, depth);
        for (int i = 0; i < quietCount; ++i) {
            th->quietStats[us][fromTo(quiets[i])].update(-bonus2);
            updateFollowUps(ss, pos.movedPiece(quiets[i]), toSquare(quiets[i]), -bonus2);
        }
    } else {
        const Piece moved = pos.movedPiece(bestMove);
        th->captureStats[moved][toSquare(bestMove)][typeOf(pos.pieceOn(toSquare(bestMove)))].update(
            bonus1);
    }

    // The previous move was refuted early, and it was a quiet one: it loses credit.
    if (((ss - 1)->moveCount == 1 + (ss - 1)->tableHit ||
         (ss - 1)->currentMove == (ss - 1)->killers[0]) &&
        pos.capturedPiece() == NoPiece)
        updateFollowUps(ss - 1, pos.pieceOn(prevSq), prevSq, -bonus1);

    for (int i = 0; i < captureCount; ++i) {
        const Piece moved = pos.movedPiece(captures[i]);
        const Square to = toSquare(captures[i]);
        th->captureStats[moved][to][typeOf(pos.pieceOn(to))].update(-bonus1);
    }
}

// ---- The table at a node: one probe, cutoff, evaluation and store for both searches ----------

// Probes the table for the node's key: the slot, whether it held this position (also noted in
// the stack), and its value read back from this ply.
[[gnu::always_inline]] inline TableEntry* probeTable(const Position& pos, Key key, StackEntry* ss,
                                                     bool& hit, Value& value) {
    TableEntry* tte = TT.probe(key, hit);
    ss->tableHit = hit;
    value = hit ? valueFromTable(tte->value(), ss->ply, pos.rule50Count()) : ValueNone;
    return tte;
}

// A stored result at least `depth` deep whose bound lies on beta's side decides a zero-window
// node at once.
[[gnu::always_inline]] inline bool tableDecides(const TableEntry* tte, bool hit, Value ttValue,
                                                Depth depth, Value beta) {
    return hit && tte->depth() >= depth && ttValue != ValueNone &&
           (tte->bound() & (ttValue >= beta ? BoundLower : BoundUpper));
}

// The stored value where its bound says the true score lies beyond the static evaluation on
// that side, a better estimate than the evaluation alone; else the evaluation.
[[gnu::always_inline]] inline Value tableRefinedEval(const TableEntry* tte, Value ttValue,
                                                     Value eval) {
    return ttValue != ValueNone && (tte->bound() & (ttValue > eval ? BoundLower : BoundUpper))
               ? ttValue
               : eval;
}

// The bound a finished node stores: lower after a fail high, exact where a principal variation
// node found its score inside the window, upper otherwise.
constexpr Bound nodeBound(Value bestValue, Value beta, bool exact) {
    return bestValue >= beta ? BoundLower : exact ? BoundExact : BoundUpper;
}

// One copy serves the horizon and the search's own recursion: a copy specialised for depth 0
// would save a few instructions and cost more in the instruction cache.
template <NodeKind Kind>
[[gnu::noclone]] Value quiescence(Position& pos, StackEntry* ss, Value alpha, Value beta,
                                  Depth depth) {
    constexpr bool PvNode = Kind == Pv;
    assert(-ValueInfinite <= alpha && alpha < beta && beta <= ValueInfinite);
    assert(PvNode || alpha == beta - 1);
    assert(depth <= 0);

    Move pv[PvNode ? MaxPly + 1 : 1];
    Thread* thisThread = ownerOf(pos);
    PositionState& st = nodeState(pos, thisThread, ss);
    const Value oldAlpha = alpha;

    if (PvNode) {
        (ss + 1)->pv = pv;
        ss->pv[0] = MoveNone;
    }

    (ss + 1)->ply = ss->ply + 1;
    Move bestMove = MoveNone;
    ss->inCheck = pos.checkers();
    int moveCount = 0;

    // -- Draws and the ply limit
    if (pos.isDraw(ss->ply) || ss->ply >= MaxPly)
        return (ss->ply >= MaxPly && !ss->inCheck) ? Eval::evaluate(pos) : ValueDraw;

    // -- Table probe and cutoff
    // Only two depths are distinguished in the table: with and without quiet checks.
    const Depth ttDepth = ss->inCheck || depth >= DepthQsChecks ? DepthQsChecks : DepthQsNoChecks;
    const Key posKey = pos.key();
    bool hit;
    Value ttValue;
    TableEntry* tte = probeTable(pos, posKey, ss, hit, ttValue);
    const Move ttMove = hit ? tte->move() : MoveNone;
    const bool pvHit = hit && tte->isPv();

    if (!PvNode && tableDecides(tte, hit, ttValue, ttDepth, beta)) return ttValue;
    // The table move is searched first: its child's slot starts loading during the evaluation.
    if (ttMove != MoveNone) prefetch(TT.clusterOf(pos.keyAfter(ttMove)));

    // -- Static evaluation and stand pat
    Value bestValue, futilityBase;
    if (ss->inCheck) {
        ss->staticEval = ValueNone;
        bestValue = futilityBase = -ValueInfinite;
    } else {
        if (hit) {
            ss->staticEval = bestValue = tte->eval();
            if (bestValue == ValueNone) ss->staticEval = bestValue = Eval::evaluate(pos);
            bestValue = tableRefinedEval(tte, ttValue, bestValue);
        } else
            ss->staticEval = bestValue = (ss - 1)->currentMove != MoveNull
                                             ? Eval::evaluate(pos)
                                             : NullMoveTempo - (ss - 1)->staticEval;

        // Stand pat: the side to move need not capture at all.
        if (bestValue >= beta) {
            if (!hit)
                tte->save(posKey, valueToTable(bestValue, ss->ply), false, BoundLower, DepthNone,
                          MoveNone, ss->staticEval);
            return bestValue;
        }
        if (PvNode && bestValue > alpha) alpha = bestValue;
        futilityBase = bestValue + QsFutilityMargin;
    }

    // -- Move loop
    const PieceToStats* followUps[] = {
        (ss - 1)->followUp, (ss - 2)->followUp, nullptr, (ss - 4)->followUp, nullptr,
        (ss - 6)->followUp};
    MoveOrderer mp(pos, ttMove, depth, &thisThread->quietStats, &thisThread->captureStats,
                   followUps, toSquare((ss - 1)->currentMove));

    Move move;
    while ((move = mp.nextMove()) != MoveNone) {
        const bool givesCheck = pos.givesCheck(move);
        const bool captureOrPromotion = pos.isCaptureOrPromotion(move);
        const Piece movedPiece = pos.movedPiece(move);
        ++moveCount;

        // Futility: a capture that cannot lift the score above alpha is not worth searching.
        if (bestValue > -ValueTbWinInMaxPly && !givesCheck && futilityBase > -ValueKnownWin &&
            !(typeOf(movedPiece) == Pawn &&
              relativeRank(pos.sideToMove(), toSquare(move)) >= Rank6)) {
            if (moveCount > QsFutilityMaxMoves) continue;
            const Value futilityValue = futilityBase + PieceValue[Eg][pos.pieceOn(toSquare(move))];
            if (futilityValue <= alpha) {
                bestValue = std::max(bestValue, futilityValue);
                continue;
            }
            if (futilityBase <= alpha && !pos.seeGe(move, 1)) {
                bestValue = std::max(bestValue, futilityBase);
                continue;
            }
        }

        if (bestValue > -ValueTbWinInMaxPly && !pos.seeGe(move, 0)) continue;

        prefetch(TT.clusterOf(pos.keyAfter(move)));

        if (!pos.legal(move)) {
            --moveCount;
            continue;
        }

        ss->currentMove = move;
        ss->followUp =
            &thisThread->followUpStats[ss->inCheck][captureOrPromotion][movedPiece][toSquare(move)];

        // Quiet evasions that both previous moves' statistics dislike are not tried.
        if (!captureOrPromotion && bestValue > -ValueTbWinInMaxPly &&
            (*followUps[0])[movedPiece][toSquare(move)] < 0 &&
            (*followUps[1])[movedPiece][toSquare(move)] < 0)
            continue;

        countNode(thisThread);
        pos.doMove(move, st, givesCheck);
        prefetchPawnEntry(pos, thisThread);
        const Value value = -quiescence<Kind>(pos, ss + 1, -beta, -alpha, depth - 1);
        pos.undoMove(move);

        if (value > bestValue) {
            bestValue = value;
            if (value > alpha) {
                bestMove = move;
                if (PvNode) updatePv(ss->pv, move, (ss + 1)->pv);
                if (PvNode && value < beta)
                    alpha = value;
                else
                    break;
            }
        }
    }

    // -- Node exit
    if (ss->inCheck && bestValue == -ValueInfinite) return matedIn(ss->ply);

    tte->save(posKey, valueToTable(bestValue, ss->ply), pvHit,
              nodeBound(bestValue, beta, PvNode && bestValue > oldAlpha), ttDepth, bestMove,
              ss->staticEval);
    return bestValue;
}

template <NodeKind Kind>
[[gnu::noinline]] Value search(Position& pos, StackEntry* ss, Value alpha, Value beta, Depth depth,
                               bool cutNode);

// Null move: if passing still leaves the side to move above beta, a real move will too. Returns
// the value that refutes the node, or ValueNone.
template <NodeKind Kind>
TARROWIND_INLINE Value nullMoveSearch(Position& pos, StackEntry* ss, Thread* thisThread,
                                      PositionState& st, Value beta, Depth depth, bool cutNode,
                                      Value eval, bool improving) {
    const Color us = pos.sideToMove();
    const bool tried = Kind == NonPv && (ss - 1)->currentMove != MoveNull &&
                       (ss - 1)->statScore <= NullMoveMaxPriorStatScore && eval >= beta &&
                       eval >= ss->staticEval &&
                       ss->staticEval >= beta - NullMoveEvalMarginPerDepth * depth -
                                             NullMoveEvalMarginImproving * improving +
                                             NullMoveEvalMarginPv * ss->onPv +
                                             NullMoveEvalMarginBase &&
                       ss->excludedMove == MoveNone && pos.nonPawnMaterial(us) &&
                       (ss->ply >= thisThread->nullMinPly || us != thisThread->nullColor);
    if (!tried) return ValueNone;

    const Depth R =
        (NullMoveReductionBase + NullMoveReductionPerDepth * depth) / NullMoveReductionScale +
        std::min((eval - beta) / NullMoveReductionEvalStep, NullMoveReductionEvalMax);

    ss->currentMove = MoveNull;
    ss->followUp = &thisThread->followUpStats[0][0][NoPiece][0];

    pos.doNullMove(st);
    Value nullValue = -search<NonPv>(pos, ss + 1, -beta, -beta + 1, depth - R, !cutNode);
    pos.undoNullMove();

    if (nullValue < beta) return ValueNone;

    // An unproven mate is not returned.
    if (nullValue >= ValueTbWinInMaxPly) nullValue = beta;

    if (thisThread->nullMinPly ||
        (std::abs(beta) < ValueKnownWin && depth < NullMoveVerifyMinDepth))
        return nullValue;

    // At high depth, verify with a reduced search in which this side cannot pass.
    thisThread->nullMinPly =
        ss->ply + NullMoveVerifyPlyNumerator * (depth - R) / NullMoveVerifyPlyDenominator;
    thisThread->nullColor = us;
    const Value v = search<NonPv>(pos, ss, beta - 1, beta, depth - R, false);
    thisThread->nullMinPly = 0;
    return v >= beta ? nullValue : ValueNone;
}

// ProbCut: a good capture that beats a raised beta at reduced depth refutes the node. Returns
// the refuting value, or ValueNone.
template <NodeKind Kind>
TARROWIND_INLINE Value probCut(Position& pos, StackEntry* ss, Thread* thisThread, PositionState& st,
                               Value beta, Depth depth, bool cutNode, bool improving, Key posKey,
                               TableEntry* tte, bool hit, Value ttValue, Move ttMove) {
    if (Kind == Pv || depth <= ProbCutDepth || std::abs(beta) >= ValueTbWinInMaxPly)
        return ValueNone;

    const Value probCutBeta = beta + ProbCutMargin - ProbCutMarginImproving * improving;
    // A stored result deep enough decides without a search.
    const bool deepTtValue =
        hit && tte->depth() >= depth - ProbCutTtDepthLoss && ttValue != ValueNone;
    if (deepTtValue && ttValue < probCutBeta) return ValueNone;
    if (deepTtValue && ttValue >= probCutBeta && ttMove != MoveNone &&
        pos.isCaptureOrPromotion(ttMove))
        return probCutBeta;

    MoveOrderer mp(pos, ttMove, probCutBeta - ss->staticEval, &thisThread->captureStats);
    int probCutCount = 0;
    const bool ttPvSaved = ss->onPv;
    ss->onPv = false;

    Move move;
    while (probCutCount < ProbCutMoveBase + ProbCutMoveCutNode * cutNode &&
           (move = mp.nextMove()) != MoveNone) {
        if (move == ss->excludedMove || !pos.legal(move)) continue;
        prefetch(TT.clusterOf(pos.keyAfter(move)));
        ++probCutCount;
        ss->currentMove = move;
        ss->followUp =
            &thisThread->followUpStats[ss->inCheck][1][pos.movedPiece(move)][toSquare(move)];
        countNode(thisThread);
        pos.doMove(move, st);
        // The quiescence search sorts out the captures that fail at once.
        Value value = -quiescence<NonPv>(pos, ss + 1, -probCutBeta, -probCutBeta + 1, 0);
        if (value >= probCutBeta)
            value = -search<NonPv>(pos, ss + 1, -probCutBeta, -probCutBeta + 1,
                                   depth - ProbCutDepthReduction, !cutNode);
        pos.undoMove(move);

        if (value >= probCutBeta) {
            if (!deepTtValue)
                tte->save(posKey, valueToTable(value, ss->ply), ttPvSaved, BoundLower,
                          depth - ProbCutTtDepthLoss, move, ss->staticEval);
            return value;
        }
    }
    ss->onPv = ttPvSaved;
    return ValueNone;
}

// What the singular extension's test found of the table move: whether it ran, the plies it
// extends by, and the value with which a multi-cut ends the node (else ValueNone).
struct SingularTest {
    bool tested;
    int extension;
    Value cutoff;
};

// Singular extension: the table move is much better than every other move, tested by a search
// of the others against a margin below its stored value.
template <NodeKind Kind>
TARROWIND_INLINE SingularTest singularExtension(Position& pos, StackEntry* ss, Move move,
                                                Move ttMove, Value beta, Depth depth, bool cutNode,
                                                const TableEntry* tte, Value ttValue,
                                                bool formerPv) {
    const bool rootNode = Kind == Pv && ss->ply == 0;
    const bool tested = depth >= SingularMinDepth && move == ttMove && !rootNode &&
                        ss->excludedMove == MoveNone && std::abs(ttValue) < ValueKnownWin &&
                        (tte->bound() & BoundLower) && tte->depth() >= depth - SingularTtDepthLoss;
    if (!tested) return {false, 0, ValueNone};

    const Value singularBeta = ttValue - ((formerPv + SingularMarginPerDepth) * depth) / 2;
    const Depth singularDepth = (depth - 1 + 3 * formerPv) / 2;
    ss->excludedMove = move;
    Value value = search<NonPv>(pos, ss, singularBeta - 1, singularBeta, singularDepth, cutNode);
    ss->excludedMove = MoveNone;

    if (value < singularBeta) return {true, 1, ValueNone};

    // Multi-cut: several moves beat beta, so the node fails high without the table move.
    if (singularBeta >= beta) return {true, 0, singularBeta};
    if (ttValue >= beta) {
        ss->excludedMove = move;
        value = search<NonPv>(pos, ss, beta - 1, beta, (depth + MultiCutDepthBonus) / 2, cutNode);
        ss->excludedMove = MoveNone;
        if (value >= beta) return {true, 0, beta};
    }
    return {true, 0, ValueNone};
}

// The facts of the move loop, fixed for the node, that its late-move reductions read.
struct LoopState {
    const PieceToStats* const* followUps;
    Color us;
    bool improving;
    bool cutNode;
    bool formerPv;
    bool ttCapture;
    bool markedByOther;
};

// One move of the move loop as its late-move reduction sees it, with the loop's flags as they
// stand at that move.
struct LoopMove {
    Move move;
    Piece movedPiece;
    Square to;
    int moveCount;
    bool captureOrPromotion;
    bool givesCheck;
    bool moveCountPruning;
    bool singularQuietLMR;
    bool likelyFailLow;
};

// Late-move reduction: how many plies less than the full depth a late move is first searched
// (it may be negative). Runs with the move made; sets the move's statistics score.
template <NodeKind Kind>
TARROWIND_INLINE Depth lateMoveReduction(const Position& pos, StackEntry* ss,
                                         const Thread* thisThread, Value alpha, Depth depth,
                                         const LoopState& loop, const LoopMove& m) {
    constexpr bool PvNode = Kind == Pv;
    const bool rootNode = PvNode && ss->ply == 0;
    const PieceToStats* const* followUps = loop.followUps;
    const Piece movedPiece = m.movedPiece;
    const Square to = m.to;

    Depth r = reduction(loop.improving, depth, m.moveCount);

    if (thisThread->tableHitAverage > uint64_t(LmrHighTableHits) * TableHitWindow) r--;
    if (loop.markedByOther) r++;
    if (ss->onPv && !m.likelyFailLow) r -= 2;
    if ((rootNode || !PvNode) && thisThread->rootDepth > LmrStableRootDepth &&
        thisThread->bestMoveChanges.load(std::memory_order_relaxed) <= LmrStableMaxBestMoveChanges)
        r++;
    if (m.moveCountPruning && !loop.formerPv) r++;
    if ((ss - 1)->moveCount > LmrLatePriorMoveCount) r--;
    if (m.singularQuietLMR) r--;

    if (!m.captureOrPromotion) {
        if (loop.ttCapture) r++;
        if (rootNode)
            r += thisThread->failedHighCount * thisThread->failedHighCount * m.moveCount /
                 LmrFailHighDivisor;

        // A piece that moves out of a capture is reduced less.
        if (loop.cutNode)
            r += 2;
        else if (moveKind(m.move) == Normal && !pos.seeGe(reverseMove(m.move), 0))
            r -= 2 + ss->onPv - (typeOf(movedPiece) == Pawn);

        const int quietScore = thisThread->quietStats[loop.us][fromTo(m.move)];
        ss->statScore = quietScore + (*followUps[0])[movedPiece][to] +
                        (*followUps[1])[movedPiece][to] + (*followUps[3])[movedPiece][to] -
                        LmrStatScoreOffset;

        if (ss->statScore >= LmrStatScoreGood && (ss - 1)->statScore < LmrPriorStatScorePoor)
            r--;
        else if ((ss - 1)->statScore >= LmrPriorStatScoreFair && ss->statScore < LmrStatScorePoor)
            r++;

        if (ss->inCheck)
            r -= (quietScore + (*followUps[0])[movedPiece][to] - LmrInCheckStatsOffset) /
                 LmrInCheckStatsDivisor;
        else
            r -= ss->statScore / LmrStatScoreDivisor;
    } else if (!m.givesCheck && ss->staticEval + PieceValue[Eg][pos.capturedPiece()] +
                                        LmrCaptureMarginPerDepth * depth <=
                                    alpha)
        r++;

    return r;
}

// A move that repeats an earlier position is available: the node is worth at least a draw.
// Returns true, with the node's value in alpha, when that alone decides the node.
template <NodeKind Kind>
[[gnu::always_inline]] inline bool upcomingRepetition(Position& pos, StackEntry* ss, Value& alpha,
                                                      Value beta) {
    constexpr bool PvNode = Kind == Pv;
    const bool rootNode = PvNode && ss->ply == 0;
    if (!rootNode && pos.rule50Count() >= UpcomingRepetitionMinRule50 && alpha < ValueDraw &&
        pos.hasGameCycle(ss->ply)) {
        alpha = valueDraw(ownerOf(pos));
        return alpha >= beta;
    }
    return false;
}

// A node above the horizon.
template <NodeKind Kind>
[[gnu::noinline]] Value searchNode(Position& pos, StackEntry* ss, Value alpha, Value beta,
                                   Depth depth, bool cutNode) {
    constexpr bool PvNode = Kind == Pv;
    const bool rootNode = PvNode && ss->ply == 0;
    assert(-ValueInfinite <= alpha && alpha < beta && beta <= ValueInfinite);
    assert(PvNode || alpha == beta - 1);
    assert(depth > 0);

    // -- Upcoming repetition
    if (upcomingRepetition<Kind>(pos, ss, alpha, beta)) return alpha;

    // -- Node set-up
    // Only principal variation nodes keep a line of their own.
    Move pv[PvNode ? MaxPly + 1 : 1], capturesSearched[MaxCapturesSearched],
        quietsSearched[MaxQuietsSearched];
    int captureCount = 0, quietCount = 0;

    Thread* thisThread = ownerOf(pos);
    PositionState& st = nodeState(pos, thisThread, ss);
    ss->inCheck = pos.checkers();
    const Piece priorCapture = pos.capturedPiece();
    const Color us = pos.sideToMove();
    ss->moveCount = 0;
    Value bestValue = -ValueInfinite, maxValue = ValueInfinite;
    Value value, eval;
    bool improving;

    if (thisThread == Threads.main()) {
        MainThread* mainThread = Threads.main();
        if (--mainThread->callsCount <= 0) mainThread->checkTime();
    }

    if (PvNode && thisThread->selDepth < ss->ply + 1) thisThread->selDepth = ss->ply + 1;

    // -- Stop, draws and mate distance
    if (!rootNode) {
        if (stopRequested() || pos.isDraw(ss->ply) || ss->ply >= MaxPly)
            return (ss->ply >= MaxPly && !ss->inCheck) ? Eval::evaluate(pos)
                                                       : valueDraw(thisThread);

        // Mate distance pruning: no line from here can beat a mate already found nearer the root.
        alpha = std::max(matedIn(ss->ply), alpha);
        beta = std::min(mateIn(ss->ply + 1), beta);
        if (alpha >= beta) return alpha;
    }

    (ss + 1)->ply = ss->ply + 1;
    (ss + 1)->onPv = false;
    (ss + 1)->excludedMove = MoveNone;
    Move bestMove = MoveNone;
    (ss + 2)->killers[0] = (ss + 2)->killers[1] = MoveNone;
    (ss + 2)->statScore = 0;
    const Square prevSq = toSquare((ss - 1)->currentMove);

    // -- Table probe
    const Move excludedMove = ss->excludedMove;
    const Key posKey = searchKey(pos, excludedMove);
    bool hit;
    Value ttValue;
    TableEntry* tte = probeTable(pos, posKey, ss, hit, ttValue);
    const Move ttMove = rootNode ? thisThread->rootMoves[thisThread->pvIndex].pv[0]
                        : hit    ? tte->move()
                                 : MoveNone;
    if (excludedMove == MoveNone) ss->onPv = PvNode || (hit && tte->isPv());

    // The move that led to this principal variation node is remembered for the next searches.
    if (ss->onPv && depth > EarlyPlyPvDepth && ss->ply - 1 < EarlyPlyNb &&
        priorCapture == NoPiece && isRealMove((ss - 1)->currentMove))
        thisThread->earlyPlyStats[ss->ply - 1][fromTo((ss - 1)->currentMove)].update(
            statBonus(depth - EarlyPlyPvBonusLoss));

    thisThread->tableHitAverage =
        thisThread->tableHitAverage * (TableHitWindow - 1) / TableHitWindow +
        (hit ? TableHitWeight : 0);

    // -- Table cutoff
    // A deep enough table result decides a zero-window node at once.
    if (!PvNode && tableDecides(tte, hit, ttValue, depth, beta)) {
        if (ttMove != MoveNone) {
            if (ttValue >= beta) {
                if (!pos.isCaptureOrPromotion(ttMove))
                    updateQuietStats(pos, ss, ttMove, statBonus(depth), depth);
                if ((ss - 1)->moveCount <= TtCutoffEarlyMoveCount && priorCapture == NoPiece)
                    updateFollowUps(ss - 1, pos.pieceOn(prevSq), prevSq, -statBonus(depth + 1));
            } else if (!pos.isCaptureOrPromotion(ttMove)) {
                const int penalty = -statBonus(depth);
                thisThread->quietStats[us][fromTo(ttMove)].update(penalty);
                updateFollowUps(ss, pos.movedPiece(ttMove), toSquare(ttMove), penalty);
            }
        }
        // Close to the fifty-move limit the stored result may no longer hold.
        if (pos.rule50Count() < TtCutoffMaxRule50) return ttValue;
    }

    // The table move is searched first and a null move is tried before it: their children's
    // slots start loading now, while the node is evaluated.
    if (ttMove != MoveNone) prefetch(TT.clusterOf(pos.keyAfter(ttMove)));
    if (Kind == NonPv && !ss->inCheck && (ss - 1)->currentMove != MoveNull &&
        excludedMove == MoveNone)
        prefetch(TT.clusterOf(pos.keyAfterNullMove()));

    // -- Tablebase probe
    // Few pieces left: the endgame tables know the outcome.
    if (!rootNode && Tablebases::probeLimit) {
        const int pieces = popcount(pos.pieces());
        if (pieces <= Tablebases::probeLimit &&
            (pieces < Tablebases::probeLimit || depth >= Tablebases::probeDepth) &&
            pos.rule50Count() == 0 && !pos.castlingRights()) {
            ProbeStatus status;
            const WdlScore wdl = probeWdl(pos, status);
            // The probe may have taken a while: look at the clock at the next node.
            if (thisThread == Threads.main()) Threads.main()->callsCount = 0;
            if (status != ProbeFail) {
                thisThread->tbHits.fetch_add(1, std::memory_order_relaxed);
                const int drawScore = Tablebases::useRule50 ? 1 : 0;
                const Value tbValue = wdl < -drawScore  ? ss->ply - ValueMateInMaxPly + 1
                                      : wdl > drawScore ? ValueMateInMaxPly - 1 - ss->ply
                                                        : 2 * wdl * drawScore;
                const Bound bound = wdl < -drawScore  ? BoundUpper
                                    : wdl > drawScore ? BoundLower
                                                      : BoundExact;
                if (bound == BoundExact ||
                    (bound == BoundLower ? tbValue >= beta : tbValue <= alpha)) {
                    tte->save(posKey, valueToTable(tbValue, ss->ply), ss->onPv, bound,
                              std::min(MaxPly - 1, depth + TbStoreExtraDepth), MoveNone, ValueNone);
                    return tbValue;
                }
                if (PvNode) {
                    if (bound == BoundLower) {
                        bestValue = tbValue;
                        alpha = std::max(alpha, tbValue);
                    } else
                        maxValue = tbValue;
                }
            }
        }
    }

    // -- Static evaluation
    if (ss->inCheck) {
        ss->staticEval = eval = ValueNone;
        improving = false;
    } else {
        if (hit) {
            ss->staticEval = eval = tte->eval();
            if (eval == ValueNone) ss->staticEval = eval = Eval::evaluate(pos);
            if (eval == ValueDraw) eval = valueDraw(thisThread);
            eval = tableRefinedEval(tte, ttValue, eval);
        } else {
            ss->staticEval = eval = (ss - 1)->currentMove != MoveNull
                                        ? Eval::evaluate(pos)
                                        : NullMoveTempo - (ss - 1)->staticEval;
            tte->save(posKey, ValueNone, ss->onPv, BoundNone, DepthNone, MoveNone, eval);
        }

        // A quiet move that swung the evaluation against its side is remembered as a bad one.
        if (isRealMove((ss - 1)->currentMove) && !(ss - 1)->inCheck && priorCapture == NoPiece) {
            const int bonus =
                std::clamp(-depth * EvalSwingBonusPerDepth *
                               ((ss - 1)->staticEval + ss->staticEval - NullMoveTempo),
                           -EvalSwingBonusLimit, EvalSwingBonusLimit);
            thisThread->quietStats[~us][fromTo((ss - 1)->currentMove)].update(bonus);
        }

        improving = (ss - 2)->staticEval == ValueNone
                        ? ss->staticEval > (ss - 4)->staticEval || (ss - 4)->staticEval == ValueNone
                        : ss->staticEval > (ss - 2)->staticEval;

        // -- Child futility
        // The evaluation is so far above beta that a shallow search won't fall below it.
        if (!PvNode && depth < FutilityDepthLimit &&
            eval - futilityMargin(depth, improving) >= beta && eval < ValueKnownWin)
            return eval;

        // -- Null move
        const Value nullValue =
            nullMoveSearch<Kind>(pos, ss, thisThread, st, beta, depth, cutNode, eval, improving);
        if (nullValue != ValueNone) return nullValue;

        // -- ProbCut
        const Value probCutValue = probCut<Kind>(pos, ss, thisThread, st, beta, depth, cutNode,
                                                 improving, posKey, tte, hit, ttValue, ttMove);
        if (probCutValue != ValueNone) return probCutValue;

        // -- Principal variation without a table move
        // It is first searched shallower.
        if (PvNode && depth >= PvNoTtMoveMinDepth && ttMove == MoveNone)
            depth -= PvNoTtMoveReduction;
    }

    // -- Move loop
    const PieceToStats* followUps[] = {
        (ss - 1)->followUp, (ss - 2)->followUp, nullptr, (ss - 4)->followUp, nullptr,
        (ss - 6)->followUp};
    const Move counterMove = thisThread->counterMoves[pos.pieceOn(prevSq)][prevSq];
    MoveOrderer mp(pos, ttMove, depth, &thisThread->quietStats, &thisThread->earlyPlyStats,
                   &thisThread->captureStats, followUps, counterMove, ss->killers, ss->ply);

    value = bestValue;
    bool moveCountPruning = false, singularQuietLMR = false;
    const bool ttCapture = ttMove != MoveNone && pos.isCaptureOrPromotion(ttMove);
    const bool formerPv = ss->onPv && !PvNode;
    int moveCount = 0;

    NodeMarkGuard nodeMark(thisThread, posKey, ss->ply);
    const LoopState loop{.followUps = followUps,
                         .us = us,
                         .improving = improving,
                         .cutNode = cutNode,
                         .formerPv = formerPv,
                         .ttCapture = ttCapture,
                         .markedByOther = nodeMark.markedByOther};

    const int futilityMoves = futilityMoveCount(improving, depth);
    Move move;
    while ((move = mp.nextMove(moveCountPruning)) != MoveNone) {
        if (move == excludedMove) continue;

        // At the root only the moves of the current line's group are searched.
        if (rootNode ? !std::count(thisThread->rootMoves.begin() + thisThread->pvIndex,
                                   thisThread->rootMoves.begin() + thisThread->pvLast, move)
                     : !pos.legal(move))
            continue;

        ss->moveCount = ++moveCount;
        // The child's slot starts loading before the pruning tests: a move they drop costs a
        // wasted load, one they keep is searched with its slot nearer at hand.
        prefetch(TT.clusterOf(pos.keyAfter(move)));

        if (rootNode && thisThread == Threads.main() && elapsedTime() > VerboseInfoAfter)
            writeLine(formatCurrentMove(depth, move, moveCount + int(thisThread->pvIndex),
                                        pos.isChess960()));
        if (PvNode) (ss + 1)->pv = nullptr;

        int extension = 0;
        const bool captureOrPromotion = pos.isCaptureOrPromotion(move);
        const Piece movedPiece = pos.movedPiece(move);
        const Square to = toSquare(move);
        const bool givesCheck = pos.givesCheck(move);
        Depth newDepth = depth - 1;

        // -- Shallow-depth pruning of moves that are very unlikely to matter
        if (!rootNode && pos.nonPawnMaterial(us) && bestValue > -ValueTbWinInMaxPly) {
            moveCountPruning = moveCount >= futilityMoves;
            const int lmrDepth = std::max(newDepth - reduction(improving, depth, moveCount), 0);

            if (!captureOrPromotion && !givesCheck) {
                // Counter-move pruning: both previous moves' statistics dislike the reply.
                if (lmrDepth < CounterMovePruneMaxDepth +
                                   ((ss - 1)->statScore > 0 || (ss - 1)->moveCount == 1 ? 1 : 0) &&
                    (*followUps[0])[movedPiece][to] < 0 && (*followUps[1])[movedPiece][to] < 0)
                    continue;

                // Parent futility: even a good quiet move will not reach alpha.
                if (lmrDepth < ParentFutilityMaxDepth && !ss->inCheck &&
                    ss->staticEval + ParentFutilityMarginBase +
                            ParentFutilityMarginPerDepth * lmrDepth <=
                        alpha &&
                    (*followUps[0])[movedPiece][to] + (*followUps[1])[movedPiece][to] +
                            (*followUps[3])[movedPiece][to] +
                            (*followUps[5])[movedPiece][to] / ParentFutilityFarStatsDivisor <=
                        ParentFutilityMaxStats)
                    continue;

                // The move loses too much material in the exchange on its square.
                if (!pos.seeGe(move, -(QuietSeeMarginBase - std::min(lmrDepth, QuietSeeMaxDepth)) *
                                         lmrDepth * lmrDepth))
                    continue;
            } else {
                if (!givesCheck && lmrDepth == 0 &&
                    thisThread->captureStats[movedPiece][to][typeOf(pos.pieceOn(to))] < 0)
                    continue;

                if (!pos.seeGe(move, -TacticalSeeMarginPerDepth * depth)) continue;
            }
        }

        // -- Extensions
        const SingularTest singular = singularExtension<Kind>(pos, ss, move, ttMove, beta, depth,
                                                              cutNode, tte, ttValue, formerPv);
        if (singular.cutoff != ValueNone) return singular.cutoff;
        if (singular.tested) {
            extension = singular.extension;
            if (extension) singularQuietLMR = !ttCapture;
        }
        // Check extension for discovered checks and checks that do not lose material.
        else if (givesCheck &&
                 ((pos.blockersForKing(~us) & squareBB(fromSquare(move))) || pos.seeGe(move, 0)))
            extension = 1;
        // Last-capture extension: a recapture into a simple endgame.
        else if (PieceValue[Eg][pos.capturedPiece()] > PawnValueEg &&
                 pos.nonPawnMaterial(White) + pos.nonPawnMaterial(Black) <= LastCaptureMaxMaterial)
            extension = 1;

        newDepth += extension;

        // -- Make the move
        ss->currentMove = move;
        ss->followUp = &thisThread->followUpStats[ss->inCheck][captureOrPromotion][movedPiece][to];

        countNode(thisThread);
        pos.doMove(move, st, givesCheck);
        prefetchPawnEntry(pos, thisThread);

        const bool likelyFailLow =
            PvNode && ttMove != MoveNone && (tte->bound() & BoundUpper) &&
            ttValue < alpha + LikelyFailLowMarginBase + LikelyFailLowMarginPerDepth * depth &&
            tte->depth() >= depth;

        // -- Late-move reduction: later moves are searched shallower first
        bool doFullDepth, didLMR;
        if (depth >= LmrMinDepth && moveCount > 1 + 2 * rootNode &&
            (!captureOrPromotion || moveCountPruning ||
             ss->staticEval + PieceValue[Eg][pos.capturedPiece()] <= alpha || cutNode ||
             (!PvNode && !formerPv &&
              thisThread->captureStats[movedPiece][to][typeOf(pos.capturedPiece())] <
                  LmrCaptureMaxStats) ||
             thisThread->tableHitAverage < uint64_t(LmrLowTableHits) * TableHitWindow)) {
            const Depth r = lateMoveReduction<Kind>(pos, ss, thisThread, alpha, depth, loop,
                                                    {.move = move,
                                                     .movedPiece = movedPiece,
                                                     .to = to,
                                                     .moveCount = moveCount,
                                                     .captureOrPromotion = captureOrPromotion,
                                                     .givesCheck = givesCheck,
                                                     .moveCountPruning = moveCountPruning,
                                                     .singularQuietLMR = singularQuietLMR,
                                                     .likelyFailLow = likelyFailLow});
            const Depth d = std::clamp(newDepth - r, 1, newDepth);
            value = -search<NonPv>(pos, ss + 1, -(alpha + 1), -alpha, d, true);
            doFullDepth = value > alpha && d != newDepth;
            didLMR = true;
        } else {
            doFullDepth = !PvNode || moveCount > 1;
            didLMR = false;
        }

        // -- Full-depth zero-window search
        if (doFullDepth) {
            value = -search<NonPv>(pos, ss + 1, -(alpha + 1), -alpha, newDepth, !cutNode);
            if (didLMR && !captureOrPromotion) {
                const int bonus = value > alpha ? statBonus(newDepth) : -statBonus(newDepth);
                updateFollowUps(ss, movedPiece, to, bonus);
            }
        }

        // -- Principal variation search
        // Principal variation nodes search the first move, and every move that raises alpha,
        // with the full window.
        if (PvNode && (moveCount == 1 || (value > alpha && (rootNode || value < beta)))) {
            (ss + 1)->pv = pv;
            (ss + 1)->pv[0] = MoveNone;
            const Depth maxNextDepth = rootNode ? depth : depth + 1;
            value =
                -search<Pv>(pos, ss + 1, -beta, -alpha, std::min(maxNextDepth, newDepth), false);
        }

        pos.undoMove(move);

        // A stopped search returns nothing usable: no statistics, no table store.
        if (stopRequested()) return ValueZero;

        // -- Root bookkeeping
        if (rootNode) {
            RootMove& rm =
                *std::find(thisThread->rootMoves.begin(), thisThread->rootMoves.end(), move);
            if (moveCount == 1 || value > alpha) {
                rm.score = value;
                rm.selDepth = thisThread->selDepth;
                rm.pv.resize(1);
                for (const Move* m = (ss + 1)->pv; *m != MoveNone; ++m) rm.pv.push_back(*m);
                if (moveCount > 1)
                    thisThread->bestMoveChanges.fetch_add(1, std::memory_order_relaxed);
            } else
                // Unimproved moves keep their relative order in the stable sort.
                rm.score = -ValueInfinite;
        }

        // -- Best move so far
        if (value > bestValue) {
            bestValue = value;
            if (value > alpha) {
                bestMove = move;
                if (PvNode && !rootNode) updatePv(ss->pv, move, (ss + 1)->pv);
                if (PvNode && value < beta)
                    alpha = value;
                else {
                    ss->statScore = 0;
                    break;
                }
            }
        }

        if (move != bestMove) {
            if (captureOrPromotion && captureCount < MaxCapturesSearched)
                capturesSearched[captureCount++] = move;
            else if (!captureOrPromotion && quietCount < MaxQuietsSearched)
                quietsSearched[quietCount++] = move;
        }
    }

    // -- Node exit: mate and stalemate, statistics, table store
    if (moveCount == 0)
        bestValue = excludedMove != MoveNone ? alpha : ss->inCheck ? matedIn(ss->ply) : ValueDraw;
    else if (bestMove != MoveNone)
        updateAllStats(pos, ss, bestMove, bestValue, beta, prevSq, quietsSearched, quietCount,
                       capturesSearched, captureCount, depth);
    // The previous move is rewarded for refuting every reply.
    else if ((depth >= PriorRewardMinDepth || PvNode) && priorCapture == NoPiece)
        updateFollowUps(ss - 1, pos.pieceOn(prevSq), prevSq, statBonus(depth));

    if (PvNode) bestValue = std::min(bestValue, maxValue);

    if (bestValue <= alpha)
        ss->onPv = ss->onPv || ((ss - 1)->onPv && depth > PvFlagDepth);
    else if (depth > PvFlagDepth)
        ss->onPv = ss->onPv && (ss + 1)->onPv;

    if (excludedMove == MoveNone && !(rootNode && thisThread->pvIndex))
        tte->save(posKey, valueToTable(bestValue, ss->ply), ss->onPv,
                  nodeBound(bestValue, beta, PvNode && bestMove != MoveNone), depth, bestMove,
                  ss->staticEval);

    return bestValue;
}

// A node at the horizon that may repeat an earlier position.
template <NodeKind Kind>
[[gnu::noinline]] Value horizonWithCycle(Position& pos, StackEntry* ss, Value alpha, Value beta) {
    if (upcomingRepetition<Kind>(pos, ss, alpha, beta)) return alpha;
    return quiescence<Kind>(pos, ss, alpha, beta, 0);
}

// Nodes at the horizon go to the quiescence search before the main search's node sets up its
// frame: a test or two and a jump either way.
template <NodeKind Kind>
[[gnu::noinline]] Value search(Position& pos, StackEntry* ss, Value alpha, Value beta, Depth depth,
                               bool cutNode) {
    if (depth > 0) return searchNode<Kind>(pos, ss, alpha, beta, depth, cutNode);
    if (pos.rule50Count() >= UpcomingRepetitionMinRule50 && alpha < ValueDraw)
        return horizonWithCycle<Kind>(pos, ss, alpha, beta);
    return quiescence<Kind>(pos, ss, alpha, beta, 0);
}

} // namespace

Value searchRoot(Position& pos, StackEntry* ss, Value alpha, Value beta, Depth depth) {
    return search<Pv>(pos, ss, alpha, beta, depth, false);
}

void writePvInfo(const Position& pos, Depth depth, Value alpha, Value beta) {
    writeLine(formatPvInfo(pos, depth, alpha, beta));
}

std::string formatPvInfo(const Position& pos, Depth depth, Value alpha, Value beta) {
    const Thread* th = ownerOf(pos);
    const RootMoves& rootMoves = th->rootMoves;
    const size_t lines = std::min(Settings.multiPV, rootMoves.size());
    // The endgame tables' verdict replaces the search score once they rank the root moves.
    const bool rootInTablebases = Tablebases::rootInTablebases;

    PvLineFields fields;
    fields.showWdl = Settings.showWdl;
    fields.gamePly = pos.gamePly();
    fields.nodes = Threads.nodesSearched();
    fields.tbHits = Threads.tbHitsSum() + (rootInTablebases ? rootMoves.size() : 0);
    fields.elapsed = uint64_t(elapsedTime()) + 1;
    fields.showHashfull = fields.elapsed > HashfullShowAfter;
    fields.hashfull = fields.showHashfull ? TT.hashfull() : 0;
    fields.chess960 = pos.isChess960();

    std::string text;
    for (size_t i = 0; i < lines; ++i) {
        const RootMove& rm = rootMoves[i];
        const bool updated = rm.score != -ValueInfinite;
        if (depth == 1 && !updated && i > 0) continue;

        Value v = updated ? rm.score : rm.previousScore;
        if (v == -ValueInfinite) v = ValueZero;
        const bool tb = rootInTablebases && std::abs(v) < ValueMateInMaxPly;
        if (tb) v = rm.tbScore;

        fields.depth = updated ? depth : std::max(1, depth - 1);
        fields.selDepth = rm.selDepth;
        fields.multiPv = int(i) + 1;
        fields.value = v;
        fields.bound = !tb && i == th->pvIndex ? (v >= beta    ? " lowerbound"
                                                  : v <= alpha ? " upperbound"
                                                               : "")
                                               : "";
        fields.pv = rm.pv.data();
        fields.pvLength = rm.pv.size();

        if (!text.empty()) text += "\n";
        text += formatPvLine(fields);
    }
    return text;
}

void initReductions(size_t threadCount) {
    reductions[0] = 0;
    for (int i = 1; i < 256; ++i)
        reductions[i] =
            int32_t((ReductionBase + ReductionPerThreadLog * std::log(double(threadCount))) *
                    std::log(i + std::log(double(i)) / ReductionTableMoveLogDivisor));
}

int reduction(bool improving, Depth d, int moveNumber) {
    const int r = reductions[d] * reductions[moveNumber];
    // Both factors are logarithms of at least one: the quotient needs no rounding toward zero.
    assert(r >= 0 && r + ReductionRounding >= 0);
    return int(unsigned(r + ReductionRounding) / ReductionScale) +
           (!improving && r > ReductionNotImprovingMin);
}

Value valueDraw(const Thread* thread) {
    return Value(2 * (thread->nodes.load(std::memory_order_relaxed) & 1) - 1);
}

void clearNodeMarks() {
    for (NodeMark& m : nodeMarks) {
        m.owner.store(nullptr, std::memory_order_relaxed);
        m.key.store(0, std::memory_order_relaxed);
    }
}
