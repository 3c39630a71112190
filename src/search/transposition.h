#pragma once

// The shared transposition table: one process-wide hash table of search results that every
// search thread reads and writes without locks. A torn or stale entry is tolerated because a
// table move is always checked for legality before it is played.

#include <cstddef>
#include <cstdint>

#include "board/types.h"

// One remembered search result, 10 bytes.
struct TableEntry {
    Move move() const { return Move(move16); }
    Value value() const { return Value(value16); }
    Value eval() const { return Value(eval16); }
    Depth depth() const { return Depth(depthByte) + DepthOffset; }
    Bound bound() const { return Bound(ageBound & 0x3); }
    bool isPv() const { return ageBound & 0x4; }

    // Writes a result for key into this entry (one returned by probe). A save without a move
    // keeps the move already stored for the same position, and a shallower result does not
    // replace a deeper one of the same position unless it is exact.
    void save(Key key, Value v, bool pv, Bound b, Depth d, Move m, Value ev);

  private:
    friend class TranspositionTable;

    uint16_t checkKey;
    uint8_t depthByte; // depth - DepthOffset; 0 marks an empty slot
    uint8_t ageBound;  // generation (bits 3..7), principal-variation flag (bit 2), bound (0..1)
    uint16_t move16;
    int16_t value16;
    int16_t eval16;
};

static_assert(sizeof(TableEntry) == 10, "a table entry is 10 bytes");

class TranspositionTable {
  public:
    static constexpr int ClusterSize = 3;

    TranspositionTable() = default;
    ~TranspositionTable();
    TranspositionTable(const TranspositionTable&) = delete;
    TranspositionTable& operator=(const TranspositionTable&) = delete;

    // Reallocates the table for the given number of megabytes and clears it. The caller makes
    // sure no search is running. A size that cannot be allocated leaves the old size, or the
    // largest half of the request that fits, and says so; only when nothing fits is it fatal.
    void resize(size_t megabytes);
    // Zeroes the table with one worker thread per search thread of the pool.
    void clear();
    // The number of workers clear() uses: the pool sets it to its size.
    void setClearWorkers(size_t workers) { clearWorkers = workers; }
    void newSearch() { generation8 += 8; }

    // The entry holding key (found = true), or else the entry that should be overwritten.
    TableEntry* probe(Key key, bool& found) const;
    // Occupancy by entries of the current search, in per mille.
    int hashfull() const;

    TableEntry* clusterOf(Key key) const {
        return &table[(unsigned __int128)key * clusterCount >> 64].entry[0];
    }

    // Start loading the cluster of a position about to be reached.
    void prefetch(Key key) const { __builtin_prefetch(clusterOf(key)); }

    uint8_t generation() const { return generation8; }
    uint64_t clusters() const { return clusterCount; }
    // Bytes actually reserved for the clusters (the requested size rounded up to 2 MiB).
    size_t allocatedBytes() const { return allocatedSize; }
    // The size in megabytes that the table was last allocated for.
    size_t megabytes() const { return tableMegabytes; }

  private:
    // Three entries share 32 bytes, so two clusters fill a cache line and none straddles one.
    struct TableCluster {
        TableEntry entry[ClusterSize];
        char padding[2];
    };
    static_assert(sizeof(TableCluster) == 32, "a cluster is 32 bytes");

    size_t clearWorkers = 1;

    // Replaces the table by a new block for the size; false (the old table kept) when the
    // block cannot be had.
    bool allocate(size_t megabytes);
    void release();

    uint64_t clusterCount = 0;
    TableCluster* table = nullptr;
    size_t allocatedSize = 0;
    size_t tableMegabytes = 0;
    uint8_t generation8 = 0;
};

extern TranspositionTable TT;

[[gnu::always_inline]] inline void TableEntry::save(Key key, Value v, bool pv, Bound b, Depth d,
                                                    Move m, Value ev) {
    uint16_t key16 = uint16_t(key);

    if (m != MoveNone || key16 != checkKey) move16 = uint16_t(m);

    if (key16 != checkKey || d - DepthOffset > depthByte - 4 || b == BoundExact) {
        checkKey = key16;
        depthByte = uint8_t(d - DepthOffset);
        ageBound = uint8_t(TT.generation() | (pv ? 0x4 : 0) | b);
        value16 = int16_t(v);
        eval16 = int16_t(ev);
    }
}

[[gnu::always_inline]] inline TableEntry* TranspositionTable::probe(Key key, bool& found) const {
    TableEntry* const first = clusterOf(key);
    const uint16_t key16 = uint16_t(key);

    for (int i = 0; i < ClusterSize; ++i)
        if (first[i].checkKey == key16 || !first[i].depthByte) {
            first[i].ageBound = uint8_t(generation8 | (first[i].ageBound & 0x7));
            found = first[i].depthByte != 0;
            return &first[i];
        }

    // Replace the shallowest entry, counting each generation of age as 8 plies of depth;
    // 263 = 256 + 7 keeps the age right across the wrap of the 8-bit generation.
    auto worth = [this](const TableEntry& e) {
        return int(e.depthByte) - ((263 + generation8 - e.ageBound) & 0xF8);
    };
    TableEntry* replace = first;
    for (int i = 1; i < ClusterSize; ++i)
        if (worth(*replace) > worth(first[i])) replace = &first[i];

    found = false;
    return replace;
}

// Mate and tablebase scores are stored relative to the node, not to the root.
constexpr Value valueToTable(Value v, int ply) {
    return v >= ValueTbWinInMaxPly ? v + ply : v <= -ValueTbWinInMaxPly ? v - ply : v;
}

// The inverse of valueToTable. A stored mate that the fifty-move rule could spoil before it is
// delivered comes back as the largest score that is not a mate.
constexpr Value valueFromTable(Value v, int ply, int rule50) {
    if (v == ValueNone) return ValueNone;
    if (v >= ValueTbWinInMaxPly) {
        if (v >= ValueMateInMaxPly && ValueMate - v > 99 - rule50) return ValueMateInMaxPly - 1;
        return v - ply;
    }
    if (v <= -ValueTbWinInMaxPly) {
        if (v <= -ValueMateInMaxPly && ValueMate + v > 99 - rule50) return -ValueMateInMaxPly + 1;
        return v + ply;
    }
    return v;
}
