/*
 * Each try restarts from the record's FEN and walks forward on its own, so no move is taken back;
 * a failed try is skipped, not repeated, and two tries may append the same position.
 */
#include "training/neighbours.h"

#include <cstdlib>
#include <string>

#include "board/movegen.h"
#include "board/position.h"
#include "eval/evaluate.h"
#include "eval/thread_context.h"

namespace Training {

namespace {

bool quiet(const Position& pos) {
    if (pos.checkers()) return false;
    // A threshold of 1 lets even exchanges count as quiet; only a legal capture that gains
    // material rejects the position.
    for (const ScoredMove& m : MoveList<Captures>(pos))
        if (pos.legal(m.move) && pos.seeGe(m.move, Value(1))) return false;
    return true;
}

} // namespace

void addNeighbours(const TrainingRecord& record, int count, std::mt19937_64& rng,
                   ThreadContext* thread, std::vector<TrainingRecord>& out) {
    const std::string fen = recordFen(record);
    for (int n = 0; n < count; ++n) {
        // One state for the start and one for each of at most two plies.
        PositionState states[3];
        Position pos;
        pos.set(fen, false, &states[0], thread);
        const int plies = 1 + int(rng() % 2);
        bool played = true;
        for (int ply = 0; ply < plies && played; ++ply) {
            Move candidates[MaxMoves];
            int moves = 0;
            for (const ScoredMove& m : MoveList<Legal>(pos))
                if (!pos.isCaptureOrPromotion(m.move) && pos.seeGe(m.move, ValueZero))
                    candidates[moves++] = m.move;
            // Without a candidate the whole try is dropped, even after a first ply, and the modulo
            // by zero is avoided.
            played = moves > 0;
            if (played) pos.doMove(candidates[rng() % uint64_t(moves)], states[ply + 1]);
        }
        if (!played || !quiet(pos)) continue;
        Value label = Eval::evaluateClassical(pos);
        if (std::abs(int(label)) > LargestNeighbourLabel) continue;
        // After one ply the other side is to move, so a win, 1, becomes -1; after two it stays 1.
        int result = plies % 2 ? -record.result : record.result;
        out.push_back(packPosition(pos, label, result));
    }
}

} // namespace Training
