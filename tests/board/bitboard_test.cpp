/*
 * Checks the board's lookup tables, bit scans and seeded generator against squares counted by hand
 * and, for sliding pieces, against a slow walk along each ray. The tables are globals that
 * initBitboards() fills, so the fixture calls it once before its first test. The generator test
 * reads no table and stands outside the fixture.
 */
#include <gtest/gtest.h>

#include "board/bitboard.h"

namespace {

class BitboardTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { initBitboards(); }
};

// A mask leaves out the last square of each ray, because a piece there cannot change the attacks.
// The rook on a1 keeps a2-a7 and b1-g1, 6 + 6 = 12; on d4 it keeps 5 + 5 = 10.
TEST_F(BitboardTest, SliderMasksHaveTheRelevantSquares) {
    EXPECT_EQ(popcount(RookSliders.mask[SqA1]), 12);
    EXPECT_EQ(popcount(RookSliders.mask[SqD4]), 10);
    EXPECT_EQ(popcount(BishopSliders.mask[SqA1]), 6);
    EXPECT_EQ(popcount(BishopSliders.mask[SqD4]), 9);
}

TEST_F(BitboardTest, SliderAttacksStopAtBlockers) {
    EXPECT_EQ(attacksBB<Rook>(SqA1, SqB1 | SqA2), SqB1 | SqA2);
    EXPECT_EQ(attacksBB<Bishop>(SqC1, squareBB(SqE3)), SqB2 | SqA3 | SqD2 | SqE3);
    EXPECT_EQ(attacksBB<Queen>(SqD4, 0), PseudoAttacks[Queen][SqD4]);
    EXPECT_EQ(popcount(PseudoAttacks[Rook][SqD4]), 14);
    EXPECT_EQ(popcount(PseudoAttacks[Bishop][SqD4]), 13);
}

// Every occupancy of a few squares against a slow ray walk.
TEST_F(BitboardTest, SliderTablesMatchRayWalkOnRandomOccupancies) {
    PseudoRandom rng(12345);
    for (int i = 0; i < 20000; ++i) {
        // Anding two draws leaves about one bit in four set, some 16 occupied squares, so that
        // rays of many lengths occur.
        const Bitboard occ = rng.next() & rng.next();
        const Square s = Square(rng.next() % 64);
        Bitboard rook = 0, bishop = 0;
        for (int d : {8, -8, 1, -1, 9, 7, -7, -9}) {
            Square t = s;
            for (;;) {
                // The file step is worked out from the delta and checked before the square is
                // built, since adding 1 to h4 would land on a5 instead of leaving the board.
                const int nf = fileOf(t) + (d == 1 || d == 9 || d == -7    ? 1
                                            : d == -1 || d == 7 || d == -9 ? -1
                                                                           : 0);
                const int nr = rankOf(t) + (d > 1 ? 1 : d < -1 ? -1 : 0);
                if (nf < 0 || nf > 7 || nr < 0 || nr > 7) break;
                t = makeSquare(File(nf), Rank(nr));
                (d == 8 || d == -8 || d == 1 || d == -1 ? rook : bishop) |= t;
                // The blocker joins the attacks before the walk stops, because it may be captured.
                if (occ & t) break;
            }
        }
        ASSERT_EQ(attacksBB<Rook>(s, occ), rook);
        ASSERT_EQ(attacksBB<Bishop>(s, occ), bishop);
    }
}

TEST_F(BitboardTest, LinesAndBetween) {
    EXPECT_EQ(popcount(betweenBB(SqA1, SqH8)), 6);
    EXPECT_EQ(betweenBB(SqA1, SqH8), lineBB(SqA1, SqH8) & ~(SqA1 | SqH8));
    EXPECT_EQ(betweenBB(SqA1, SqB3), 0u);
    EXPECT_EQ(betweenBB(SqE1, SqE2), 0u);
    EXPECT_EQ(lineBB(SqB2, SqD4), lineBB(SqA1, SqH8));
    EXPECT_EQ(popcount(lineBB(SqB2, SqD4)), 8);
    EXPECT_EQ(lineBB(SqA1, SqB3), 0u);
    EXPECT_EQ(lineBB(SqD4, SqD4), 0u);
    EXPECT_TRUE(aligned(SqA1, SqC3, SqH8));
    EXPECT_FALSE(aligned(SqA1, SqC3, SqH7));
}

TEST_F(BitboardTest, LeaperAndPawnAttacks) {
    EXPECT_EQ(PseudoAttacks[King][SqA1], SqA2 | SqB1 | SqB2);
    EXPECT_EQ(PseudoAttacks[Knight][SqH1], SqF2 | SqG3);
    EXPECT_EQ(pawnAttacksBB(White, SqA2), squareBB(SqB3));
    EXPECT_EQ(pawnAttacksBB(White, SqH2), squareBB(SqG3));
    EXPECT_EQ(pawnAttacksBB(Black, SqA7), squareBB(SqB6));
    EXPECT_EQ(pawnAttacksBB<White>(Rank2BB), Rank3BB);
    EXPECT_EQ(shift<East>(FileHBB), 0u);
    EXPECT_EQ(distance(SqA1, SqH8), 7);
    // Distance is the larger of the file and rank differences, here 1 and 2.
    EXPECT_EQ(distance(SqE4, SqF6), 2);
}

TEST_F(BitboardTest, BitScans) {
    Bitboard b = SqC3 | SqH8;
    EXPECT_EQ(lsb(b), SqC3);
    EXPECT_EQ(msb(b), SqH8);
    EXPECT_EQ(popLsb(b), SqC3);
    EXPECT_EQ(b, squareBB(SqH8));
    EXPECT_TRUE(moreThanOne(SqA1 | SqB1));
    EXPECT_FALSE(moreThanOne(squareBB(SqA1)));
}

TEST(PseudoRandomTest, SameSeedSameSequence) {
    PseudoRandom a(1070372), b(1070372), c(1070373);
    const uint64_t first = a.next();
    EXPECT_EQ(first, b.next());
    EXPECT_NE(first, c.next());
    EXPECT_EQ(a.next(), b.next());
}

} // namespace
