#include "search/search.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "board/movegen.h"
#include "board/movepick.h"
#include "board/position.h"
#include "eval/evaluate.h"
#include "nnue/network.h"
#include "protocol/notation.h"
#include "search/search_constants.h"
#include "search/skill.h"
#include "search/thread.h"
#include "search/timeman.h"
#include "search/transposition.h"
#include "tablebases/probe.h"
#include "tablebases/root_ranking.h"
#include "tools/perft.h"
#include "util/console.h"
#include "util/options.h"

NodeMark nodeMarks[NodeMarkCount];

namespace {

enum NodeKind { NonPv, Pv };

// The helpers of the search's steps are part of the node that runs them: the search is the hot
// path, and a call per step would cost more than the step.
#define TARROWIND_INLINE inline __attribute__((always_inline))

int32_t reductions[256];

constexpr Value futilityMargin(Depth d, bool improving) {
    return FutilityMarginPerDepth * (d - improving);
}

constexpr int futilityMoveCount(bool improving, Depth d) { return (3 + d * d) / (2 - improving); }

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

inline Thread* ownerOf(const Position& pos) { return static_cast<Thread*>(pos.thisThread()); }

inline int64_t elapsedTime() { return Time.elapsed(Threads.nodesSearched()); }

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

template <NodeKind Kind>
Value quiescence(Position& pos, StackEntry* ss, Value alpha, Value beta, Depth depth) {
    constexpr bool PvNode = Kind == Pv;
    assert(-ValueInfinite <= alpha && alpha < beta && beta <= ValueInfinite);
    assert(PvNode || alpha == beta - 1);
    assert(depth <= 0);

    Move pv[PvNode ? MaxPly + 1 : 1];
    PositionState st;
    const Value oldAlpha = alpha;

    if (PvNode) {
        (ss + 1)->pv = pv;
        ss->pv[0] = MoveNone;
    }

    Thread* thisThread = ownerOf(pos);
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
    TableEntry* tte = TT.probe(posKey, hit);
    ss->tableHit = hit;
    const Value ttValue =
        hit ? valueFromTable(tte->value(), ss->ply, pos.rule50Count()) : ValueNone;
    const Move ttMove = hit ? tte->move() : MoveNone;
    const bool pvHit = hit && tte->isPv();

    if (!PvNode && hit && tte->depth() >= ttDepth && ttValue != ValueNone &&
        (tte->bound() & (ttValue >= beta ? BoundLower : BoundUpper)))
        return ttValue;

    // -- Static evaluation and stand pat
    Value bestValue, futilityBase;
    if (ss->inCheck) {
        ss->staticEval = ValueNone;
        bestValue = futilityBase = -ValueInfinite;
    } else {
        if (hit) {
            ss->staticEval = bestValue = tte->eval();
            if (bestValue == ValueNone) ss->staticEval = bestValue = Eval::evaluate(pos);
            if (ttValue != ValueNone &&
                (tte->bound() & (ttValue > bestValue ? BoundLower : BoundUpper)))
                bestValue = ttValue;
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
              bestValue >= beta                ? BoundLower
              : PvNode && bestValue > oldAlpha ? BoundExact
                                               : BoundUpper,
              ttDepth, bestMove, ss->staticEval);
    return bestValue;
}

template <NodeKind Kind>
Value search(Position& pos, StackEntry* ss, Value alpha, Value beta, Depth depth, bool cutNode);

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

template <NodeKind Kind>
Value search(Position& pos, StackEntry* ss, Value alpha, Value beta, Depth depth, bool cutNode) {
    constexpr bool PvNode = Kind == Pv;
    const bool rootNode = PvNode && ss->ply == 0;
    assert(-ValueInfinite <= alpha && alpha < beta && beta <= ValueInfinite);
    assert(PvNode || alpha == beta - 1);

    // -- Upcoming repetition
    // A move that repeats an earlier position is available: the node is worth at least a draw.
    if (!rootNode && pos.rule50Count() >= UpcomingRepetitionMinRule50 && alpha < ValueDraw &&
        pos.hasGameCycle(ss->ply)) {
        alpha = valueDraw(ownerOf(pos));
        if (alpha >= beta) return alpha;
    }

    // -- Horizon
    if (depth <= 0) return quiescence<Kind>(pos, ss, alpha, beta, 0);

    // -- Node set-up
    // Only principal variation nodes keep a line of their own.
    Move pv[PvNode ? MaxPly + 1 : 1], capturesSearched[MaxCapturesSearched],
        quietsSearched[MaxQuietsSearched];
    PositionState st;
    int captureCount = 0, quietCount = 0;

    Thread* thisThread = ownerOf(pos);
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
    TableEntry* tte = TT.probe(posKey, hit);
    ss->tableHit = hit;
    const Value ttValue =
        hit ? valueFromTable(tte->value(), ss->ply, pos.rule50Count()) : ValueNone;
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
    if (!PvNode && hit && tte->depth() >= depth && ttValue != ValueNone &&
        (tte->bound() & (ttValue >= beta ? BoundLower : BoundUpper))) {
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
            // The table's bound is a better estimate than the static evaluation.
            if (ttValue != ValueNone && (tte->bound() & (ttValue > eval ? BoundLower : BoundUpper)))
                eval = ttValue;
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

    Move move;
    while ((move = mp.nextMove(moveCountPruning)) != MoveNone) {
        if (move == excludedMove) continue;

        // At the root only the moves of the current line's group are searched.
        if (rootNode ? !std::count(thisThread->rootMoves.begin() + thisThread->pvIndex,
                                   thisThread->rootMoves.begin() + thisThread->pvLast, move)
                     : !pos.legal(move))
            continue;

        ss->moveCount = ++moveCount;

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
            moveCountPruning = moveCount >= futilityMoveCount(improving, depth);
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
        prefetch(TT.clusterOf(pos.keyAfter(move)));

        ss->currentMove = move;
        ss->followUp = &thisThread->followUpStats[ss->inCheck][captureOrPromotion][movedPiece][to];

        countNode(thisThread);
        pos.doMove(move, st, givesCheck);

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
                  bestValue >= beta                ? BoundLower
                  : PvNode && bestMove != MoveNone ? BoundExact
                                                   : BoundUpper,
                  depth, bestMove, ss->staticEval);

    return bestValue;
}

void writePvInfo(const Position& pos, Depth depth, Value alpha, Value beta) {
    writeLine(formatPvInfo(pos, depth, alpha, beta));
}

} // namespace

std::string formatPvInfo(const Position& pos, Depth depth, Value alpha, Value beta) {
    const Thread* th = ownerOf(pos);
    const RootMoves& rootMoves = th->rootMoves;
    const size_t lines = std::min(size_t(Options["MultiPV"].asNumber()), rootMoves.size());
    // The endgame tables' verdict replaces the search score once they rank the root moves.
    const bool rootInTablebases = Tablebases::rootInTablebases;

    PvLineFields fields;
    fields.showWdl = Options["UCI_ShowWDL"].asNumber();
    fields.gamePly = pos.gamePly();
    fields.nodes = Threads.nodesSearched();
    fields.tbHits = Threads.tbHitsSum() + (rootInTablebases ? rootMoves.size() : 0);
    fields.elapsed = uint64_t(elapsedTime()) + 1;
    fields.showHashfull = fields.elapsed > 1000;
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
    return (r + ReductionRounding) / ReductionScale + (!improving && r > ReductionNotImprovingMin);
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

namespace {

// The contempt of the options, in the evaluation's units for the side to move at the root.
// Contempt makes the engine avoid draws against a presumably weaker opponent; in analysis it
// applies to one colour only or not at all, as configured.
int rootContempt(Color us) {
    int ct =
        int(Options["Contempt"].asNumber()) * ContemptScaleNumerator / ContemptScaleDenominator;
    if (Limits.infinite || Options["UCI_AnalyseMode"].asNumber()) {
        if (Options["Analysis Contempt"].equals("Off"))
            ct = 0;
        else if (Options["Analysis Contempt"].equals("White") && us == Black)
            ct = -ct;
        else if (Options["Analysis Contempt"].equals("Black") && us == White)
            ct = -ct;
    }
    return ct;
}

inline Score contemptScore(Color us, int ct) {
    return us == White ? makeScore(ct, ct / 2) : -makeScore(ct, ct / 2);
}

// The root search's window, which carries over from line to line and iteration to iteration.
struct AspirationWindow {
    Value alpha = -ValueInfinite, beta = ValueInfinite, delta = -ValueInfinite;
};

// Searches the thread's current line at its root depth: from AspirationMinDepth on in a window
// around the line's previous score, widened on every fail until the score falls inside it or
// the search stops. Returns the last search's value.
Value aspirationSearch(Thread& th, StackEntry* ss, AspirationWindow& w, int ct,
                       int searchAgainCounter, bool reportFails) {
    MainThread* mainThread = &th == Threads.main() ? Threads.main() : nullptr;
    const Color us = th.rootPosition.sideToMove();

    // Aspiration window around the previous score; contempt grows with it.
    if (th.rootDepth >= AspirationMinDepth) {
        const Value prev = th.rootMoves[th.pvIndex].previousScore;
        w.delta = AspirationDelta;
        w.alpha = std::max(prev - w.delta, -ValueInfinite);
        w.beta = std::min(prev + w.delta, ValueInfinite);
        const int dct =
            ct + (DynamicContemptBase - ct / 2) * prev / (std::abs(prev) + DynamicContemptScale);
        th.contempt = contemptScore(us, dct);
    }

    th.failedHighCount = 0;
    while (true) {
        // Repeated fail highs, and iterations that repeat a depth, search shallower.
        const Depth adjustedDepth =
            std::max(1, th.rootDepth - th.failedHighCount - searchAgainCounter);
        const Value bestValue =
            search<Pv>(th.rootPosition, ss, w.alpha, w.beta, adjustedDepth, false);

        std::stable_sort(th.rootMoves.begin() + th.pvIndex, th.rootMoves.begin() + th.pvLast);

        if (Threads.stop) return bestValue;

        if (reportFails && (bestValue <= w.alpha || bestValue >= w.beta) &&
            elapsedTime() > VerboseInfoAfter)
            writePvInfo(th.rootPosition, th.rootDepth, w.alpha, w.beta);

        if (bestValue <= w.alpha) {
            w.beta = (w.alpha + w.beta) / 2;
            w.alpha = std::max(bestValue - w.delta, -ValueInfinite);
            th.failedHighCount = 0;
            if (mainThread) mainThread->stopOnPonderhit = false;
        } else if (bestValue >= w.beta) {
            w.beta = std::min(bestValue + w.delta, ValueInfinite);
            ++th.failedHighCount;
        } else
            return bestValue;

        w.delta += w.delta / AspirationDeltaGrowthDivisor + AspirationDeltaStep;
    }
}

// The main thread's time check after an iteration: time for this move is spent, more so when
// the score falls or the best move keeps changing, less so when the best move has been stable
// for many iterations. Stops the search, or asks the threads to repeat the depth.
void checkIterationTime(MainThread& main, Value bestValue, int iterIdx, Depth lastBestMoveDepth,
                        double& totBestMoveChanges, double& timeReduction) {
    double fallingEval =
        (FallingEvalBase + FallingEvalWeight * (main.bestPreviousScore - bestValue) +
         FallingEvalWeight * (main.iterationValues[iterIdx] - bestValue)) /
        FallingEvalDivisor;
    fallingEval = std::clamp(fallingEval, FallingEvalMin, FallingEvalMax);

    timeReduction = lastBestMoveDepth + StableBestMoveDepth < main.completedDepth
                        ? TimeReductionStable
                        : TimeReductionUnstable;
    const double reduction =
        (TimeReductionBase + main.previousTimeReduction) / (TimeReductionScale * timeReduction);

    for (Thread* th : Threads) {
        totBestMoveChanges += th->bestMoveChanges;
        th->bestMoveChanges = 0;
    }
    const double bestMoveInstability =
        1 + BestMoveInstabilityWeight * totBestMoveChanges / Threads.size();

    double totalTime = Time.optimum() * fallingEval * reduction * bestMoveInstability;
    if (main.rootMoves.size() == 1) totalTime = std::min(SingleMoveMaxTime, totalTime);

    if (elapsedTime() > totalTime) {
        if (main.ponder)
            main.stopOnPonderhit = true;
        else
            Threads.stop = true;
    } else if (Threads.increaseDepth && !main.ponder &&
               elapsedTime() > totalTime * IncreaseDepthMaxTimeShare)
        Threads.increaseDepth = false;
    else
        Threads.increaseDepth = true;
}

} // namespace

void Thread::search() {
    StackEntry stack[StackSize];
    Move rootPv[MaxPly + 1];
    StackEntry* ss = stack + StackRoot;
    MainThread* mainThread = this == Threads.main() ? Threads.main() : nullptr;

    // -- Set-up: the sentinel plies before the root, the remembered scores, the lines, contempt
    std::memset(ss - StackRoot, 0, (StackRoot + 3) * sizeof(StackEntry));
    for (int i = StackRoot; i > 0; --i) (ss - i)->followUp = &followUpStats[0][0][NoPiece][0];
    ss->pv = rootPv;

    Value bestValue = -ValueInfinite;
    AspirationWindow window;
    Move lastBestMove = MoveNone;
    Depth lastBestMoveDepth = 0;
    double timeReduction = 1.0, totBestMoveChanges = 0;
    int iterIdx = 0, searchAgainCounter = 0;

    if (mainThread)
        for (Value& v : mainThread->iterationValues)
            v = mainThread->bestPreviousScore == ValueInfinite ? ValueZero
                                                               : mainThread->bestPreviousScore;

    shiftEarlyPlyStats();

    size_t multiPV = size_t(Options["MultiPV"].asNumber());
    Skill skill;
    skill.computeLevel();
    if (skill.enabled()) multiPV = std::max(multiPV, SkillMinMultiPv);
    multiPV = std::min(multiPV, rootMoves.size());

    tableHitAverage = TableHitWindow * TableHitWeight / 2;

    const Color us = rootPosition.sideToMove();
    const int ct = rootContempt(us);
    contempt = contemptScore(us, ct);

    // -- Iterative deepening
    size_t pvFirst = 0;
    while (++rootDepth < MaxPly && !Threads.stop &&
           !(Limits.depth && mainThread && rootDepth > Limits.depth)) {
        if (mainThread) totBestMoveChanges /= 2;

        for (RootMove& rm : rootMoves) rm.previousScore = rm.score;

        pvFirst = 0;
        pvLast = 0;

        if (!Threads.increaseDepth) searchAgainCounter++;

        // -- One search per line ("MultiPV")
        for (pvIndex = 0; pvIndex < multiPV && !Threads.stop; ++pvIndex) {
            // Moves of equal tablebase rank form one group searched together.
            if (pvIndex == pvLast) {
                pvFirst = pvLast;
                for (pvLast++; pvLast < rootMoves.size(); pvLast++)
                    if (rootMoves[pvLast].tbRank != rootMoves[pvFirst].tbRank) break;
            }

            selDepth = 0;

            bestValue = aspirationSearch(*this, ss, window, ct, searchAgainCounter,
                                         mainThread && multiPV == 1);

            std::stable_sort(rootMoves.begin() + pvFirst, rootMoves.begin() + pvIndex + 1);

            if (mainThread &&
                (Threads.stop || pvIndex + 1 == multiPV || elapsedTime() > VerboseInfoAfter))
                writePvInfo(rootPosition, rootDepth, window.alpha, window.beta);
        }

        if (!Threads.stop) completedDepth = rootDepth;

        if (rootMoves[0].pv[0] != lastBestMove) {
            lastBestMove = rootMoves[0].pv[0];
            lastBestMoveDepth = rootDepth;
        }

        // Stop once a mate within the requested distance is found.
        if (Limits.mate && bestValue >= ValueMateInMaxPly &&
            ValueMate - bestValue <= 2 * Limits.mate)
            Threads.stop = true;

        if (!mainThread) continue;

        if (skill.enabled() && skill.timeToPick(rootDepth)) skill.pickBest(rootMoves, multiPV);

        // -- Time checks
        if (Limits.useTimeManagement() && !Threads.stop && !mainThread->stopOnPonderhit)
            checkIterationTime(*mainThread, bestValue, iterIdx, lastBestMoveDepth,
                               totBestMoveChanges, timeReduction);

        mainThread->iterationValues[iterIdx] = bestValue;
        iterIdx = (iterIdx + 1) & 3;
    }

    if (!mainThread) return;

    mainThread->previousTimeReduction = timeReduction;

    // A weakened engine plays the move its skill picked, reported as the best one.
    if (skill.enabled()) {
        const Move chosen =
            skill.chosen != MoveNone ? skill.chosen : skill.pickBest(rootMoves, multiPV);
        const auto picked = std::find(rootMoves.begin(), rootMoves.end(), chosen);
        if (picked != rootMoves.end()) std::swap(rootMoves[0], *picked);
    }
}

namespace {

// Adds the reply the table remembers after the best move, for a ponder move.
bool extractPonderFromTable(RootMove& rm, Position& pos) {
    if (rm.pv[0] == MoveNone) return false;

    PositionState st;
    pos.doMove(rm.pv[0], st);
    bool hit;
    TableEntry* tte = TT.probe(pos.key(), hit);
    if (hit) {
        const Move m = tte->move();
        if (MoveList<Legal>(pos).contains(m)) rm.pv.push_back(m);
    }
    pos.undoMove(rm.pv[0]);
    return rm.pv.size() > 1;
}

} // namespace

void MainThread::search() {
    if (Limits.perft) {
        nodes = perft(rootPosition, Limits.perft);
        const std::string total = "\nNodes searched: " + std::to_string(nodes.load()) + "\n";
        resultWritten = true;
        writeLine(total);
        return;
    }

    const Color us = rootPosition.sideToMove();
    Time.init(Limits, us, rootPosition.gamePly());
    TT.newSearch();

    // The configured network is verified here, before any thread searches.
    Eval::NNUE::verifyNetwork();

    if (rootMoves.empty()) {
        rootMoves.emplace_back(MoveNone);
        writeLine(formatNoLegalMove(rootPosition.checkers()));
    } else {
        Threads.startSearchingHelpers();
        Thread::search();
    }

    // In ponder and infinite mode "bestmove" waits for "stop" or "ponderhit", even when the
    // depth loop has ended on its own.
    while (!Threads.stop && (ponder || Limits.infinite))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    Threads.stop = true;
    Threads.waitForHelpersFinished();

    if (Limits.nodesPerMs)
        Time.availableNodes += Limits.increment[us] - int64_t(Threads.nodesSearched());

    Thread* bestThread = this;
    if (int(Options["MultiPV"].asNumber()) == 1 && !Limits.depth &&
        int(Options["Skill Level"].asNumber()) > 19 && !Options["UCI_LimitStrength"].asNumber() &&
        rootMoves[0].pv[0] != MoveNone)
        bestThread = Threads.bestThread();

    bestPreviousScore = bestThread->rootMoves[0].score;

    if (bestThread != this)
        writePvInfo(bestThread->rootPosition, bestThread->completedDepth, -ValueInfinite,
                    ValueInfinite);

    RootMove& best = bestThread->rootMoves[0];
    const bool hasPonder = best.pv.size() > 1 || extractPonderFromTable(best, rootPosition);
    const std::string result =
        formatBestMove(best.pv[0], hasPonder ? best.pv[1] : MoveNone, rootPosition.isChess960());
    // Commands that follow the result must find the search over: the flag goes up first.
    resultWritten = true;
    writeLine(result);
}

void MainThread::checkTime() {
    callsCount =
        Limits.nodes
            ? int32_t(std::min<int64_t>(CheckTimeInterval, Limits.nodes / CheckTimeInterval))
            : CheckTimeInterval;

    const int64_t elapsed = elapsedTime();

    // A pondering search never stops on its own.
    if (ponder) return;

    if ((Limits.useTimeManagement() &&
         (elapsed > Time.maximum() - MaximumTimeMargin || stopOnPonderhit)) ||
        (Limits.moveTime && elapsed >= Limits.moveTime) ||
        (Limits.nodes && int64_t(Threads.nodesSearched()) >= Limits.nodes))
        Threads.stop = true;
}
