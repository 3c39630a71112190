#include "board/movepick.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <utility>

#include "board/movegen.h"
#include "board/position.h"

namespace {

// Non-captures among the evasions sort after every capturing evasion.
constexpr int QuietEvasionPenalty = 1 << 28;

// Sorts the moves scoring at least limit to the front, best first (stable); the rest follow
// in no particular order. The first move counts as sorted whatever its score. The slot before
// begin is borrowed for a score above every other, which ends each shift at begin without a
// test of its own, and is given back.
void partialInsertionSort(ScoredMove* begin, ScoredMove* end, int limit) {
    const ScoredMove borrowed = begin[-1];
    begin[-1].value = std::numeric_limits<int>::max();
    for (ScoredMove *sortedEnd = begin, *p = begin + 1; p < end; ++p)
        if (p->value >= limit) {
            ScoredMove saved = *p, *q;
            assert(saved.value < begin[-1].value);
            *p = *++sortedEnd;
            for (q = sortedEnd; (q - 1)->value < saved.value; --q) *q = *(q - 1);
            *q = saved;
        }
    begin[-1] = borrowed;
}

} // namespace

MoveOrderer::MoveOrderer(const Position& p, Move ttm, Depth d, const QuietStats* quiet,
                         const CaptureStats* capture, const PieceToStats* const* followUpTables,
                         Square recapture)
    : pos(p), quietTable(quiet), captureTable(capture), followUps(followUpTables), ttMove(ttm),
      recaptureSquare(recapture), depth(d) {
    if (pos.checkers())
        stage = EvasionTt + !(ttm && pos.pseudoLegal(ttm));
    else
        stage = QSearchTt + !(ttm && (depth > DepthQsRecaptures || toSquare(ttm) == recapture) &&
                              pos.pseudoLegal(ttm));
}

MoveOrderer::MoveOrderer(const Position& p, Move ttm, Value th, const CaptureStats* capture)
    : pos(p), captureTable(capture), ttMove(ttm), threshold(th) {
    stage = ProbCutTt +
            !(ttm && pos.isCapture(ttm) && pos.pseudoLegal(ttm) && pos.seeGe(ttm, threshold));
}

template <MoveOrderer::ScoreKind Kind> void MoveOrderer::score() {
    const Color us = pos.sideToMove();
    // Near the root, moves that worked in earlier searches of this game count more.
    const int earlyPlyWeight = ply < EarlyPlyNb ? std::min(depth / 3, 4) : 0;

    for (ScoredMove& m : *this) {
        const Square to = toSquare(m.move);
        const Piece moved = pos.movedPiece(m.move);
        const Piece captured = pos.pieceOn(to);

        if constexpr (Kind == ScoreCaptures)
            m.value = 6 * PieceValue[Mg][captured] + (*captureTable)[moved][to][typeOf(captured)];

        else if constexpr (Kind == ScoreQuiets) {
            m.value = (*quietTable)[us][fromTo(m.move)] + 2 * (*followUps[0])[moved][to] +
                      (*followUps[1])[moved][to] + (*followUps[3])[moved][to] +
                      (*followUps[5])[moved][to];
            if (earlyPlyWeight) m.value += earlyPlyWeight * (*earlyPlyTable)[ply][fromTo(m.move)];
        }

        else if (pos.isCapture(m.move))
            m.value = PieceValue[Mg][captured] - typeOf(moved);
        else
            m.value = (*quietTable)[us][fromTo(m.move)] + 2 * (*followUps[0])[moved][to] -
                      QuietEvasionPenalty;
    }
}

// Takes the best of the remaining moves (the first of equals) until one is accepted.
namespace {

// The first of the highest-scored moves in [first, last), which is not empty. Which move leads
// is unpredictable, so the scan selects without a branch per move.
[[gnu::always_inline]] inline ScoredMove* firstBest(ScoredMove* first, ScoredMove* last) {
    ScoredMove* best = first;
    int bestValue = first->value;
    for (ScoredMove* it = first + 1; it < last; ++it) {
        const bool better = it->value > bestValue;
        best = better ? it : best;
        bestValue = better ? it->value : bestValue;
    }
    return best;
}

} // namespace

template <typename Accept> Move MoveOrderer::selectBest(Accept accept) {
    for (; cur < endMoves; ++cur) {
        std::swap(*cur, *firstBest(cur, endMoves));
        if (accept(*cur)) return *cur++;
    }
    return MoveNone;
}

// Takes the remaining moves in their order until one is accepted.
template <typename Accept> Move MoveOrderer::selectNext(Accept accept) {
    while (cur < endMoves) {
        const Move m = (cur++)->move;
        if (accept(m)) return m;
    }
    return MoveNone;
}

void MoveOrderer::initCaptures() {
    cur = endBadCaptures = list();
    endMoves = generate<Captures>(pos, cur);
    score<ScoreCaptures>();
}

// Each stage that does not hand out a move falls through to the next stage of its sequence,
// which follows it here, so one call dispatches on the stage once.
Move MoveOrderer::nextStagedMove(bool skipQuiets) {
    // The stages run forward within their sequence; the evasions belong to positions in check
    // and every other sequence to positions out of it.
    assert(stage >= MainTt && stage <= QCheck);
    assert((stage >= EvasionTt && stage <= Evasion) == bool(pos.checkers()));
    assert(cur <= endMoves);
    switch (stage) {
    case MainTt:
    case EvasionTt:
    case ProbCutTt:
    case QSearchTt: ++stage; return ttMove;

    case CaptureInit:
        initCaptures();
        ++stage;
        [[fallthrough]];

    case GoodCapture:
        // Captures that lose more material than their history excuses wait behind the
        // quiets, at the front of the array.
        if (Move m = selectBest([this](const ScoredMove& sm) {
                if (sm.move == ttMove) return false;
                if (pos.seeGe(sm.move, -69 * sm.value / 1024)) return true;
                // The losing captures gather behind the ones already taken.
                assert(endBadCaptures <= cur);
                *endBadCaptures++ = sm;
                return false;
            }))
            return m;

        cur = refutations;
        endMoves = refutations + 3;
        if (refutations[2].move == refutations[0].move ||
            refutations[2].move == refutations[1].move)
            endMoves = refutations + 2;
        ++stage;
        [[fallthrough]];

    case Refutation:
        if (Move m = selectNext([this](Move r) {
                return r != ttMove && r != MoveNone && !pos.isCapture(r) && pos.pseudoLegal(r);
            }))
            return m;
        ++stage;
        [[fallthrough]];

    case QuietInit:
        if (!skipQuiets) {
            cur = endBadCaptures;
            endMoves = generate<Quiets>(pos, cur);
            score<ScoreQuiets>();
            partialInsertionSort(cur, endMoves, -3000 * depth);
        }
        ++stage;
        [[fallthrough]];

    case Quiet:
        assert(skipQuiets || cur == endMoves || (list() <= cur && endMoves <= list() + MaxMoves));
        if (!skipQuiets)
            if (Move m = selectNext([this](Move q) { return !handedOutBeforeQuiets(q); })) return m;
        cur = list();
        endMoves = endBadCaptures;
        ++stage;
        [[fallthrough]];

    case BadCapture: return selectNext([this](Move m) { return m != ttMove; });

    case EvasionInit:
        cur = list();
        endMoves = generate<Evasions>(pos, cur);
        score<ScoreEvasions>();
        ++stage;
        [[fallthrough]];

    case Evasion: return selectBest([this](const ScoredMove& sm) { return sm.move != ttMove; });

    case ProbCutInit:
        initCaptures();
        ++stage;
        [[fallthrough]];

    case ProbCut:
        return selectBest([this](const ScoredMove& sm) {
            return sm.move != ttMove && pos.seeGe(sm.move, threshold);
        });

    case QCaptureInit:
        initCaptures();
        ++stage;
        [[fallthrough]];

    case QCapture:
        if (Move m = selectBest([this](const ScoredMove& sm) {
                return sm.move != ttMove &&
                       (depth > DepthQsRecaptures || toSquare(sm.move) == recaptureSquare);
            }))
            return m;
        // Quiet checks only at the first ply of the quiescence search.
        if (depth != DepthQsChecks) return MoveNone;
        ++stage;
        [[fallthrough]];

    case QCheckInit:
        cur = list();
        endMoves = generate<QuietChecks>(pos, cur);
        ++stage;
        [[fallthrough]];

    case QCheck: return selectNext([this](Move m) { return m != ttMove; });
    }
    return MoveNone;
}
