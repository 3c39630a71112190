/*
 * Exercises the transposition table through one shared instance, so SetUp sizes it to 1 MB again
 * before each fixture test, which also empties it. Tests put entries in by probing for a slot and
 * saving into it, then probe again or look at the entry itself. Crafted keys choose the cluster
 * and the check bits separately, so a test can fill the three entries of one cluster and see which
 * one is given up. The mate score test needs no table, as it only converts values on their way in
 * and out.
 */
#include "search/transposition.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "util/options.h"

namespace {

// Keys that agree in their top 15 bits share a cluster of the 1 MB table (32768 clusters);
// the low 16 bits tell the entries apart.
constexpr Key keyInCluster(uint64_t cluster, uint16_t check) { return (cluster << 49) | check; }

class TranspositionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The worker count outlives a test, so the three workers of the parallel clear test are
        // put back to one here.
        TT.setClearWorkers(1);
        TT.resize(1);
    }

    // Loops until the counter takes exactly this value, so it must be one that newSearch()
    // reaches; 248 is the last before the wrap to 0.
    static void advanceGenerationTo(uint8_t generation) {
        while (TT.generation() != generation) TT.newSearch();
    }

    static TableEntry* store(Key key, Depth depth, Move move = MoveNone, Bound bound = BoundLower) {
        bool found;
        // The slot is written whether or not the key was found. For a key already present, save()
        // applies its own rules and may keep the deeper result.
        TableEntry* e = TT.probe(key, found);
        e->save(key, Value(100), false, bound, depth, move, Value(7));
        return e;
    }
};

TEST_F(TranspositionTest, OneMegabyteGivesOneHugePageOfClusters) {
    EXPECT_EQ(TT.clusters(), 32768u);
    EXPECT_EQ(TT.allocatedBytes(), size_t(2) << 20);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(TT.clusterOf(0)) % (2 << 20), 0u);
    const auto* base = reinterpret_cast<const char*>(TT.clusterOf(0));
    // The highest key must land in the last cluster, number 32767, and clusters are 32 bytes
    // apart: 32768 * 32 is exactly 1 MB.
    EXPECT_EQ(reinterpret_cast<const char*>(TT.clusterOf(~Key(0))) - base, 32767 * 32);
}

TEST_F(TranspositionTest, ProbeFindsWhatWasSavedAndOnlyThat) {
    const Key key = keyInCluster(77, 0x1234);
    // Starts as true so that the miss has to write false.
    bool found = true;
    TableEntry* e = TT.probe(key, found);
    EXPECT_FALSE(found);
    EXPECT_EQ(e, TT.clusterOf(key));

    e->save(key, Value(-250), true, BoundExact, Depth(12), makeMove(SqE2, SqE4), Value(31));
    TableEntry* again = TT.probe(key, found);
    ASSERT_TRUE(found);
    EXPECT_EQ(again, e);
    EXPECT_EQ(again->value(), -250);
    EXPECT_EQ(again->eval(), 31);
    EXPECT_EQ(again->depth(), 12);
    EXPECT_EQ(again->bound(), BoundExact);
    EXPECT_TRUE(again->isPv());
    EXPECT_EQ(again->move(), makeMove(SqE2, SqE4));

    // Same cluster but other low 16 bits, so the entry just saved must not be taken for this
    // position.
    TT.probe(keyInCluster(77, 0x4321), found);
    EXPECT_FALSE(found);
}

TEST_F(TranspositionTest, BareEvaluationIsStoredAsOccupiedSlot) {
    const Key key = keyInCluster(5, 9);
    // With neither bound, move nor depth, the entry must still not be mistaken for an empty slot.
    store(key, DepthNone, MoveNone, BoundNone);
    bool found;
    TableEntry* e = TT.probe(key, found);
    EXPECT_TRUE(found);
    EXPECT_EQ(e->depth(), DepthNone);
}

TEST_F(TranspositionTest, SaveKeepsDeeperResultsAndMovesOfTheSamePosition) {
    const Move stored = makeMove(SqG1, SqF3), other = makeMove(SqB1, SqC3);
    struct Case {
        const char* name;
        bool samePosition;
        Depth depth;
        Bound bound;
        Move move;
        Depth expectDepth;
        Move expectMove;
    };
    const Case cases[] = {
        {"at least stored depth minus three overwrites", true, 11, BoundUpper, other, 11, other},
        {"four shallower keeps the result, takes the move", true, 10, BoundUpper, other, 14, other},
        {"shallower upper bound keeps everything but the move", true, 9, BoundUpper, MoveNone, 14,
         stored},
        {"exact bound always overwrites", true, 9, BoundExact, MoveNone, 9, stored},
        {"another position overwrites and clears the move", false, 1, BoundUpper, MoveNone, 1,
         MoveNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Key key = keyInCluster(3, 0xABCD);
        TableEntry* e = store(key, 14, stored);
        // The two keys differ only in the highest four of their 16 check bits, so a comparison of
        // fewer bits would take them for one position.
        const Key writer = c.samePosition ? key : keyInCluster(3, 0x0BCD);
        // Saves straight into the slot instead of probing, because a probe for the other position
        // would pick an empty entry of the cluster.
        e->save(writer, Value(5), false, c.bound, c.depth, c.move, Value(0));
        EXPECT_EQ(e->depth(), c.expectDepth);
        EXPECT_EQ(e->move(), c.expectMove);
        TT.clear();
    }
}

TEST_F(TranspositionTest, ReplacesTheShallowestOldestEntry) {
    const uint64_t cluster = 900;
    TableEntry* first = TT.clusterOf(keyInCluster(cluster, 0));
    bool found;

    store(keyInCluster(cluster, 1), 20);
    store(keyInCluster(cluster, 2), 8);
    store(keyInCluster(cluster, 3), 8);
    // Depths 20, 8 and 8 fill the cluster, so the fourth key has to be offered an occupied slot.
    EXPECT_EQ(TT.probe(keyInCluster(cluster, 4), found), first + 1) << "ties keep the earlier";

    // Two generations of age weigh as 16 plies of depth.
    TT.clear();
    store(keyInCluster(cluster, 1), 20);
    TT.newSearch();
    TT.newSearch();
    store(keyInCluster(cluster, 2), 5);
    store(keyInCluster(cluster, 3), 5);
    // The old entry counts as 20 - 16 = 4, just below the fresh ones of depth 5, so the deepest
    // entry is the one to go.
    EXPECT_EQ(TT.probe(keyInCluster(cluster, 4), found), first);
    EXPECT_FALSE(found);
}

TEST_F(TranspositionTest, AgeIsRightAcrossTheGenerationWrap) {
    const uint64_t cluster = 4000;
    TableEntry* first = TT.clusterOf(keyInCluster(cluster, 0));
    bool found;

    advanceGenerationTo(248);
    // Depth 10 is worth 17 while fresh: worth is depth plus 7, less 8 for each generation of age.
    store(keyInCluster(cluster, 1), 10);
    TT.newSearch();
    ASSERT_EQ(TT.generation(), 0);
    // One generation old: worth 17 - 8 = 9, which beats depth 1 (worth 8) but not depth 3.
    store(keyInCluster(cluster, 2), 1);
    store(keyInCluster(cluster, 3), 3);
    EXPECT_EQ(TT.probe(keyInCluster(cluster, 4), found), first + 1);
}

TEST_F(TranspositionTest, HashfullCountsEntriesOfTheCurrentSearchInTheFirstClusters) {
    EXPECT_EQ(TT.hashfull(), 0);
    for (uint64_t c = 0; c < 500; ++c)
        for (uint16_t i = 1; i <= 3; ++i) store(keyInCluster(c, i), 1);
    store(keyInCluster(20000, 1), 1);
    // 500 clusters of three entries make 1500, and the result is a third of the entries counted.
    EXPECT_EQ(TT.hashfull(), 500);

    TT.newSearch();
    EXPECT_EQ(TT.hashfull(), 0);
    // Check value 9 is new to these full clusters, so one old entry in each is replaced: 100
    // current entries give 100 / 3 = 33.
    for (uint64_t c = 0; c < 100; ++c) store(keyInCluster(c, 9), 1);
    EXPECT_EQ(TT.hashfull(), 33);
    // A probe that finds an entry makes it part of the current search.
    bool found;
    for (uint64_t c = 100; c < 200; ++c)
        for (uint16_t i = 1; i <= 3; ++i) TT.probe(keyInCluster(c, i), found);
    // The 300 refreshed entries join the 100 new ones: 400 / 3 = 133.
    EXPECT_EQ(TT.hashfull(), 133);
}

TEST_F(TranspositionTest, ParallelClearEmptiesEveryCluster) {
    TT.setClearWorkers(3);
    TT.resize(3);
    ASSERT_EQ(TT.clusters(), 3u * 32768);
    auto* bytes = reinterpret_cast<unsigned char*>(TT.clusterOf(0));
    // Dirties the whole table, so a stretch that no worker clears shows up as nonzero bytes.
    std::memset(bytes, 0xFF, TT.clusters() * 32);
    TT.clear();
    size_t nonZero = 0;
    for (size_t i = 0; i < TT.clusters() * 32; ++i) nonZero += bytes[i] != 0;
    EXPECT_EQ(nonZero, 0u);
}

TEST(TranspositionValues, MateScoresAreStoredRelativeToTheNode) {
    struct Case {
        Value v;
        int ply, rule50;
        Value stored, loaded;
    };
    // Wins grow by the ply when stored and losses shrink by it: mate in 7 from the root, seen at
    // ply 3, is stored as mate in 4. At counter 97 only 3 plies remain, so mate in 5 is lowered to
    // just below the mate range while mate in 2 stays.
    const Case cases[] = {
        {Value(100), 9, 0, Value(100), Value(100)},
        {mateIn(7), 3, 0, mateIn(4), mateIn(7)},
        {matedIn(6), 2, 10, matedIn(4), matedIn(6)},
        {ValueTbWinInMaxPly, 4, 0, ValueTbWinInMaxPly + 4, ValueTbWinInMaxPly},
        // A mate in 5 with the fifty-move counter at 97 might be spoilt by the rule.
        {mateIn(5), 0, 97, mateIn(5), ValueMateInMaxPly - 1},
        {matedIn(5), 0, 97, matedIn(5), -ValueMateInMaxPly + 1},
        {mateIn(2), 0, 97, mateIn(2), mateIn(2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.v) + " at ply " + std::to_string(c.ply));
        Value stored = valueToTable(c.v, c.ply);
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(valueFromTable(stored, c.ply, c.rule50), c.loaded);
    }
    // The marker for no value must come back without a ply correction.
    EXPECT_EQ(valueFromTable(ValueNone, 5, 0), ValueNone);
}

TEST_F(TranspositionTest, UnallocatableSizeKeepsTheOldSize) {
    // A size other than the 1 MB of SetUp shows that the fallback is the previous size and not a
    // default.
    TT.resize(3);
    store(keyInCluster(5, 1), 4);
    // 2^40 MB lies beyond any address space: the request fails before a page is touched.
    ::testing::internal::CaptureStdout();
    TT.resize(size_t(1) << 40);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "info string Failed to allocate 1099511627776MB for transposition table. "
              "Using 3MB.\n");
    EXPECT_EQ(TT.megabytes(), 3u);
    EXPECT_EQ(TT.clusters(), 3u * 32768);
    // What the table held is gone, as after any resize.
    bool found;
    TT.probe(keyInCluster(5, 1), found);
    EXPECT_FALSE(found);
}

} // namespace
