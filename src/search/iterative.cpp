// Iterative deepening and the main thread's control of a search: every thread deepens its
// root search depth by depth, each line in an aspiration window; the main thread also sets up
// the clock, decides after each depth whether to go on, checks the clock during the search,
// picks the result by vote and writes "bestmove".

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "board/movegen.h"
#include "board/position.h"
#include "nnue/network.h"
#include "protocol/notation.h"
#include "search/search.h"
#include "search/search_constants.h"
#include "search/skill.h"
#include "search/thread.h"
#include "search/timeman.h"
#include "search/transposition.h"
#include "tools/perft.h"
#include "util/console.h"

namespace {

// The contempt of the settings, in the evaluation's units for the side to move at the root.
// Contempt makes the engine avoid draws against a presumably weaker opponent; in analysis it
// applies to one colour only or not at all, as configured.
int rootContempt(Color us) {
    int ct = Settings.contempt * ContemptScaleNumerator / ContemptScaleDenominator;
    if (Limits.infinite || Settings.analyseMode) {
        if (Settings.analysisContempt == AnalysisContempt::Off)
            ct = 0;
        else if (Settings.analysisContempt == AnalysisContempt::White && us == Black)
            ct = -ct;
        else if (Settings.analysisContempt == AnalysisContempt::Black && us == White)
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
        const Value bestValue = searchRoot(th.rootPosition, ss, w.alpha, w.beta, adjustedDepth);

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

    size_t multiPV = Settings.multiPV;
    Skill skill;
    skill.computeLevel(Settings.strength);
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
    Time.init(Limits, us, rootPosition.gamePly(), Settings.time);
    TT.newSearch();

    // The configured network is verified here, before any thread searches.
    Eval::NNUE::verifyNetwork(Settings.network);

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
    if (Settings.multiPV == 1 && !Limits.depth && int(Settings.strength.skillLevel) > 19 &&
        !Settings.strength.limitStrength && rootMoves[0].pv[0] != MoveNone)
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

    // A pondering search never stops on its own.
    if (ponder) return;

    // The clock is read only for a limit that needs it: a search by nodes alone, checked every
    // few nodes, would spend a noticeable share of its time there.
    const bool timed = Limits.useTimeManagement() || Limits.moveTime;
    const int64_t elapsed = timed ? elapsedTime() : 0;

    if ((Limits.useTimeManagement() &&
         (elapsed > Time.maximum() - MaximumTimeMargin || stopOnPonderhit)) ||
        (Limits.moveTime && elapsed >= Limits.moveTime) ||
        (Limits.nodes && int64_t(Threads.nodesSearched()) >= Limits.nodes))
        Threads.stop = true;
}
