#pragma once

// Shared set-up for the evaluation tests: the start-up tables once per program, and a position
// owned by a thread context of its own so that its material and pawn tables start empty.

#include <memory>
#include <mutex>
#include <string>

#include "board/bitboard.h"
#include "board/position.h"
#include "board/psqt.h"
#include "eval/bitbase.h"
#include "eval/endgame.h"
#include "eval/thread_context.h"
#include "protocol/tables.h"

inline void initEvalTables() { initTables(); }

struct EvalPosition {
    explicit EvalPosition(const std::string& fen, ThreadContext* context = nullptr,
                          bool chess960 = false)
        : thread(context ? nullptr : std::make_unique<ThreadContext>()) {
        initEvalTables();
        pos.set(fen, chess960, &state, context ? context : thread.get());
    }

    std::unique_ptr<ThreadContext> thread;
    PositionState state;
    Position pos;
};
