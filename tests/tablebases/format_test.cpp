#include <gtest/gtest.h>

#include <set>

#include "tablebase_fixture.h"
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

namespace {

// Stored DTZ values pass through the outcome's value map, then count in plies: distances
// stored in moves are doubled, and so are all cursed wins and blessed losses.
TEST(DtzValueTest, StoredValuesBecomePlies) {
    initBoardOnce();
    TablebaseTable<TableWdl> wdl("KQvK");
    TablebaseTable<TableDtz> dtz(wdl);

    // Four byte maps, one per outcome group: {5, 6}, {7, 8}, {9}, {13}, each after its count.
    const uint8_t byteMaps[] = {2, 5, 6, 2, 7, 8, 1, 9, 1, 13};
    const uint16_t byteMapIndex[4] = {1, 4, 7, 9};
    // The same with 16-bit entries: {300}, {400}, {500}, {600}.
    const uint16_t wideMaps[] = {1, 300, 1, 400, 1, 500, 1, 600};
    const uint16_t wideMapIndex[4] = {1, 3, 5, 7};

    constexpr uint8_t Map = SubTable::MappedValues, Wide = SubTable::WideValueMap;
    constexpr uint8_t WinPlies = SubTable::WinInPlies, LossPlies = SubTable::LossInPlies;
    struct Case {
        const char* name;
        uint8_t flags;
        int wdl;
        int stored;
        int plies;
    } cases[] = {
        {"win in moves", Map, 2, 1, 13},
        {"win in plies", Map | WinPlies, 2, 0, 6},
        {"loss in moves", Map, -2, 1, 17},
        {"loss in plies", Map | LossPlies, -2, 0, 8},
        {"cursed win", Map | WinPlies | LossPlies, 1, 0, 19},
        {"blessed loss", Map | WinPlies | LossPlies, -1, 0, 27},
        {"unmapped win in moves", 0, 2, 4, 9},
        {"unmapped win in plies", WinPlies, 2, 4, 5},
        {"wide map, win", Map | Wide | WinPlies, 2, 0, 301},
        {"wide map, loss", Map | Wide | LossPlies, -2, 0, 401},
        {"wide map, cursed win", Map | Wide, 1, 0, 1001},
    };
    for (const Case& c : cases) {
        SubTable sub;
        sub.flags = c.flags;
        bool wide = c.flags & Wide;
        dtz.valueMap = wide ? reinterpret_cast<const uint8_t*>(wideMaps) : byteMaps;
        for (int i = 0; i < 4; ++i) sub.valueMapIndex[i] = wide ? wideMapIndex[i] : byteMapIndex[i];
        EXPECT_EQ(dtzFromStoredValue(dtz, sub, c.stored, c.wdl), c.plies) << c.name;
    }
    dtz.valueMap = nullptr;
}

} // namespace
