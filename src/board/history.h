#pragma once

// Move statistics that each search thread learns while it searches: which quiet moves,
// captures and move pairs tend to cause cut-offs. The move orderer reads them; the search
// updates them after each node. Every table is private to its thread.

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "board/types.h"

// A small signed counter kept within [-Bound, Bound] by its update rule.
template <int Bound> class StatsEntry {
  public:
    static constexpr int Limit = Bound;

    StatsEntry& operator=(int v) {
        value = int16_t(v);
        return *this;
    }
    operator int() const { return value; }

    // Repeated equal bonuses approach the bound geometrically; callers keep |bonus| <= Bound.
    void update(int bonus) {
        assert(std::abs(bonus) <= Bound);
        int v = value;
        value = int16_t(v + bonus - v * std::abs(bonus) / Bound);
        assert(std::abs(int(value)) <= Bound);
    }

  private:
    int16_t value;
};

// A table of T with the given dimensions, indexed like a plain array.
template <typename T, int Size, int... Sizes> struct Stats {
    using Inner = Stats<T, Sizes...>;
    Inner rows[Size];

    Inner& operator[](int i) { return rows[i]; }
    const Inner& operator[](int i) const { return rows[i]; }
    void fill(const T& v) {
        for (Inner& row : rows) row.fill(v);
    }
};

template <typename T, int Size> struct Stats<T, Size> {
    T rows[Size];

    T& operator[](int i) { return rows[i]; }
    const T& operator[](int i) const { return rows[i]; }
    void fill(const T& v) { std::fill(std::begin(rows), std::end(rows), v); }
};

constexpr int FromToNb = SquareNb * SquareNb;
constexpr int EarlyPlyNb = 4;

constexpr int QuietStatsBound = 13365;
constexpr int EarlyPlyStatsBound = 10692;
constexpr int CaptureStatsBound = 10692;
constexpr int FollowUpStatsBound = 29952;

// By side to move and the move's from-to squares.
using QuietStats = Stats<StatsEntry<QuietStatsBound>, ColorNb, FromToNb>;
// By distance from the root (0..3) and from-to squares: moves that worked near the root.
using EarlyPlyStats = Stats<StatsEntry<EarlyPlyStatsBound>, EarlyPlyNb, FromToNb>;
// By moving piece, destination and captured piece type.
using CaptureStats = Stats<StatsEntry<CaptureStatsBound>, PieceNb, SquareNb, PieceTypeNb>;
// By piece and destination of a move, as a follow-up to one particular earlier move.
using PieceToStats = Stats<StatsEntry<FollowUpStatsBound>, PieceNb, SquareNb>;
// One PieceToStats per earlier move: in check, capture or promotion, piece, destination.
using FollowUpStats = Stats<PieceToStats, 2, 2, PieceNb, SquareNb>;
// The reply that refuted the opponent's last move, by its piece and destination.
using CounterMoveTable = Stats<Move, PieceNb, SquareNb>;

static_assert(sizeof(PieceToStats) == 2048, "a follow-up table is 2 KiB");
static_assert(sizeof(FollowUpStats) == 8 << 20, "the follow-up tables take 8 MiB");

// All statistics of one search thread, persisting from move to move within a game.
struct HistoryTables {
    CounterMoveTable counterMoves;
    QuietStats quietStats;
    EarlyPlyStats earlyPlyStats;
    CaptureStats captureStats;
    FollowUpStats followUpStats;

    // Plies without a real previous move (before the root, after a null move) point at the
    // sentinel table [NoPiece][SqA1] of their group, which reads -1 everywhere.
    void clear() {
        counterMoves.fill(MoveNone);
        std::memset(static_cast<void*>(&quietStats), 0, sizeof(quietStats));
        std::memset(static_cast<void*>(&earlyPlyStats), 0, sizeof(earlyPlyStats));
        std::memset(static_cast<void*>(&captureStats), 0, sizeof(captureStats));
        std::memset(static_cast<void*>(&followUpStats), 0, sizeof(followUpStats));
        for (int inCheck = 0; inCheck < 2; ++inCheck)
            for (int capture = 0; capture < 2; ++capture)
                std::memset(static_cast<void*>(&followUpStats[inCheck][capture][NoPiece][SqA1]),
                            0xFF, sizeof(PieceToStats));
    }

    // The next search starts two plies further on, so plies 2 and 3 become plies 0 and 1.
    void shiftEarlyPlyStats() {
        std::memcpy(static_cast<void*>(&earlyPlyStats[0]), &earlyPlyStats[2],
                    2 * sizeof(earlyPlyStats[0]));
        std::memset(static_cast<void*>(&earlyPlyStats[2]), 0, 2 * sizeof(earlyPlyStats[0]));
    }
};
