#include <gtest/gtest.h>

#include <set>

#include "tablebases/format.h"

namespace {

class EncodingTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { initEncodingTables(); }
    const TablebaseEncoding& e = Encoding;
};

TEST_F(EncodingTest, KingPairsNumberEveryNonAdjacentPlacementOnce) {
    std::set<int> codes;
    int pairs = 0;
    constexpr Square Triangle[10] = {SqB1, SqC1, SqD1, SqC2, SqD2, SqD3, SqA1, SqB2, SqC3, SqD4};
    for (int idx = 0; idx < 10; ++idx)
        for (Square s2 = SqA1; s2 <= SqH8; ++s2) {
            Square s1 = Triangle[idx];
            bool adjacent =
                std::abs(fileOf(s1) - fileOf(s2)) <= 1 && std::abs(rankOf(s1) - rankOf(s2)) <= 1;
            bool diagonal = int(fileOf(s1)) == int(rankOf(s1));
            if (adjacent || (diagonal && int(rankOf(s2)) > int(fileOf(s2)))) continue;
            codes.insert(e.kingPair[idx][s2]);
            ++pairs;
        }
    EXPECT_EQ(pairs, 462);
    EXPECT_EQ(codes.size(), 462u);
    EXPECT_EQ(*codes.rbegin(), 461);

    // b1 leads and a1, b1, c1 are skipped: the first code goes to d1.
    EXPECT_EQ(e.kingPair[e.triangle[SqB1]][SqD1], 0);
    // Both kings on the diagonal are numbered after every other pair.
    EXPECT_GE(e.kingPair[e.triangle[SqA1]][SqC3], 441);
}

TEST_F(EncodingTest, SmallTablesHoldTheirFixedValues) {
    EXPECT_EQ(e.offDiagonal[SqB1], 0);
    EXPECT_EQ(e.offDiagonal[SqH7], 27);
    EXPECT_EQ(e.binomial[5][63], 7028847u);
    EXPECT_EQ(e.binomial[0][0], 1u);
    EXPECT_EQ(e.binomial[3][2], 0u);

    struct {
        Square s;
        int value;
    } pawnMapCases[] = {{SqA2, 47}, {SqH2, 46}, {SqA3, 45}, {SqA7, 37}, {SqH7, 36},
                        {SqB2, 35}, {SqG2, 34}, {SqD7, 1},  {SqE7, 0}};
    for (auto c : pawnMapCases) EXPECT_EQ(e.pawnMap[c.s], c.value) << int(c.s);

    // One lead pawn: every square of the file is its own index.
    EXPECT_EQ(e.leadSize[1][FileA], 6u);
    EXPECT_EQ(e.leadIndex[1][SqA5], 3u);
}

TEST(DecodeValueTest, SingleValueSubTableAnswersItsValueEverywhere) {
    SubTable sub;
    sub.flags = SubTable::SingleValue;
    sub.minSymLen = 3;
    for (uint64_t index : {uint64_t(0), uint64_t(12345), ~uint64_t(0)})
        EXPECT_EQ(decodeValue(sub, index), 3);
}

} // namespace
