/*
 * Checks the arithmetic of the history entries and the upkeep of the tables built from them.
 * Updates must hold an entry within its bound, clear() must reset every table checked here
 * whatever it held before, and shiftEarlyPlyStats() must carry the deeper plies to the root.
 */
#include "board/history.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

template <int Bound> int updated(int start, int bonus) {
    StatsEntry<Bound> e;
    e = start;
    e.update(bonus);
    return e;
}

TEST(HistoryStats, BoundedUpdateStaysWithinTheBound) {
    EXPECT_EQ(updated<QuietStatsBound>(0, 13365), 13365);
    // Plain addition would give 0. The result of -93 shows that an update also pulls the old value
    // towards zero, which is what keeps entries bounded.
    EXPECT_EQ(updated<CaptureStatsBound>(1000, -1000), -93);
    EXPECT_EQ(updated<FollowUpStatsBound>(-1, 100), 99);
    for (int bonus : {0, 1, 4204, 13365}) {
        EXPECT_EQ(updated<QuietStatsBound>(13365, bonus), 13365) << bonus;
        EXPECT_EQ(updated<QuietStatsBound>(-13365, -bonus), -13365) << bonus;
    }

    // Repeated equal bonuses creep up to the bound without passing it.
    StatsEntry<EarlyPlyStatsBound> e;
    e = 0;
    int previous = 0;
    for (int i = 0; i < 2000; ++i) {
        e.update(4204);
        ASSERT_GE(int(e), previous);
        ASSERT_LE(int(e), EarlyPlyStatsBound);
        previous = e;
    }
    // Integer rounding can end the climb just short of the bound, so up to 3 below it is accepted.
    EXPECT_GT(int(e), EarlyPlyStatsBound - 4);
}

TEST(HistoryStats, ClearLeavesOnlyTheSentinelsNegative) {
    auto h = std::make_unique<HistoryTables>();
    // Filling the memory with a non-zero pattern first makes a table that clear() skipped show up.
    std::memset(static_cast<void*>(h.get()), 0x35, sizeof(HistoryTables));
    h->clear();

    EXPECT_EQ(h->counterMoves[WhiteKnight][SqF3], MoveNone);
    EXPECT_EQ(h->counterMoves[BlackKing][SqH8], MoveNone);
    EXPECT_EQ(int(h->quietStats[Black][4095]), 0);
    EXPECT_EQ(int(h->earlyPlyStats[3][100]), 0);
    EXPECT_EQ(int(h->captureStats[WhiteQueen][SqD8][Rook]), 0);
    int sentinelEntries = 0, otherNonZero = 0;
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 2; ++k)
            for (int pc = 0; pc < PieceNb; ++pc)
                for (int s = 0; s < SquareNb; ++s) {
                    const bool sentinel = pc == NoPiece && s == SqA1;
                    for (int p = 0; p < PieceNb; ++p)
                        for (int to = 0; to < SquareNb; ++to) {
                            int v = h->followUpStats[c][k][pc][s][p][to];
                            sentinelEntries += sentinel && v == -1;
                            otherNonZero += !sentinel && v != 0;
                        }
                }
    // One sentinel table for each of the 2 × 2 pairs of c and k.
    EXPECT_EQ(sentinelEntries, 4 * PieceNb * SquareNb);
    EXPECT_EQ(otherNonZero, 0);
}

TEST(HistoryStats, ShiftMovesPliesTwoAndThreeToTheRoot) {
    auto h = std::make_unique<HistoryTables>();
    h->clear();
    // Each ply gets its own value, so that 102 at ply 0 can only have come from ply 2.
    for (int ply = 0; ply < EarlyPlyNb; ++ply) h->earlyPlyStats[ply][1234] = 100 + ply;
    h->shiftEarlyPlyStats();
    EXPECT_EQ(int(h->earlyPlyStats[0][1234]), 102);
    EXPECT_EQ(int(h->earlyPlyStats[1][1234]), 103);
    EXPECT_EQ(int(h->earlyPlyStats[2][1234]), 0);
    EXPECT_EQ(int(h->earlyPlyStats[3][1234]), 0);
}

} // namespace
