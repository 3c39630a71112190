/*
 * Keeps the first layer's values of each position record current, one perspective at a time. A
 * request walks back through the records until it meets a computed one, then applies the weight
 * rows of the features changed since; when the walk ends without one, the values are rebuilt from
 * the biases and the rows of the pieces on the board. Both routes collect feature indices in lists
 * and hand them to the same row routine, which has vector and scalar forms with equal results. The
 * feature transformer must be loaded first, and the value arrays need the alignment of the vector
 * loads and stores.
 */
#include "nnue/accumulator.h"

#include <cassert>
#include <iterator>

#include "board/bitboard.h"
#include "board/position.h"
#include "nnue/features.h"
#include "nnue/network.h"
#include "nnue/wide_vectors.h"

#ifdef USE_AVX2
#include <immintrin.h>
#endif

namespace Eval::NNUE {

namespace {

using enum AccumulatorStatus;

// At most 30 non-king pieces, and the update budget keeps every change list within that.
struct IndexList {
    // Only the first size entries of values are set; the rest stay uninitialised.
    int size = 0;
    int values[30];

    void push(int index) {
        // The assert vanishes under NDEBUG, so the callers have to keep the bound themselves.
        assert(size < int(std::size(values)));
        values[size++] = index;
    }
};

// The features of one record's moved pieces that left and entered the board.
void appendChanges(const MovedPieces& moved, Color perspective, Square ownKing, IndexList& removed,
                   IndexList& added) {
    // The lists are appended to, never cleared, so that several records can be gathered into one
    // pair.
    for (int i = 0; i < moved.count; ++i) {
        Piece pc = moved.piece[i];
        // Kings have no feature of their own. A plain move of the enemy king therefore adds
        // nothing, and applying the empty lists just copies the values.
        if (typeOf(pc) == King) continue;
        // SquareNone as origin marks a piece that appears, as destination one that disappears, so
        // such a piece costs one row instead of two.
        if (moved.from[i] != SquareNone)
            removed.push(featureIndex(perspective, ownKing, pc, moved.from[i]));
        if (moved.to[i] != SquareNone)
            added.push(featureIndex(perspective, ownKing, pc, moved.to[i]));
    }
}

#ifdef USE_AVX2
// The 512-bit form of applyRows: all 256 values in eight registers.
TARROWIND_WIDE_VECTORS void applyRowsWide(const int16_t* base, int16_t* out,
                                          const IndexList& removed, const IndexList& added) {
    const auto& weights = featureTransformer->weights;
    constexpr int Vectors = TransformedSize / 32;
    __m512i acc[Vectors];
    // These loads and the stores below require 64-byte alignment of base, out and the weight rows.
    for (int i = 0; i < Vectors; ++i)
        acc[i] = _mm512_load_si512(reinterpret_cast<const __m512i*>(base) + i);
    for (int r = 0; r < removed.size; ++r) {
        const __m512i* row = reinterpret_cast<const __m512i*>(weights[removed.values[r]]);
        for (int i = 0; i < Vectors; ++i) acc[i] = _mm512_sub_epi16(acc[i], row[i]);
    }
    for (int r = 0; r < added.size; ++r) {
        const __m512i* row = reinterpret_cast<const __m512i*>(weights[added.values[r]]);
        for (int i = 0; i < Vectors; ++i) acc[i] = _mm512_add_epi16(acc[i], row[i]);
    }
    for (int i = 0; i < Vectors; ++i)
        _mm512_store_si512(reinterpret_cast<__m512i*>(out) + i, acc[i]);
}
#endif

// out = base - removed rows + added rows, in wrapping 16-bit lanes.
void applyRowsNarrow(const int16_t* base, int16_t* out, const IndexList& removed,
                     const IndexList& added) {
    const auto& weights = featureTransformer->weights;
#ifdef USE_AVX2
    // All 256 values stay in the sixteen vector registers while all rows are applied; the rows
    // are read straight from memory by the additions.
    constexpr int Vectors = 16;
    for (int part = 0; part < TransformedSize / (16 * Vectors); ++part) {
        // Counted in vectors of 16 values, not in values, because it is added to __m256i pointers.
        const int offset = part * Vectors;
        __m256i acc[Vectors];
        for (int i = 0; i < Vectors; ++i)
            acc[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(base) + offset + i);
        for (int r = 0; r < removed.size; ++r) {
            const __m256i* row =
                reinterpret_cast<const __m256i*>(weights[removed.values[r]]) + offset;
            for (int i = 0; i < Vectors; ++i) acc[i] = _mm256_sub_epi16(acc[i], row[i]);
        }
        for (int r = 0; r < added.size; ++r) {
            const __m256i* row =
                reinterpret_cast<const __m256i*>(weights[added.values[r]]) + offset;
            for (int i = 0; i < Vectors; ++i) acc[i] = _mm256_add_epi16(acc[i], row[i]);
        }
        for (int i = 0; i < Vectors; ++i)
            _mm256_store_si256(reinterpret_cast<__m256i*>(out) + offset + i, acc[i]);
    }
#else
    // A register-sized slice of the values at a time, so that it stays in registers.
    constexpr int Slice = 64;
    for (int offset = 0; offset < TransformedSize; offset += Slice) {
        int16_t acc[Slice];
        for (int j = 0; j < Slice; ++j) acc[j] = base[offset + j];
        for (int r = 0; r < removed.size; ++r) {
            const int16_t* row = weights[removed.values[r]] + offset;
            // The arithmetic is done in int and cut back to 16 bits, so it wraps like the vector
            // forms: 32767 + 1 gives -32768, and subtracting the same row later restores 32767.
            for (int j = 0; j < Slice; ++j) acc[j] = int16_t(acc[j] - row[j]);
        }
        for (int r = 0; r < added.size; ++r) {
            const int16_t* row = weights[added.values[r]] + offset;
            for (int j = 0; j < Slice; ++j) acc[j] = int16_t(acc[j] + row[j]);
        }
        for (int j = 0; j < Slice; ++j) out[offset + j] = acc[j];
    }
#endif
}

// The wide form is compiled only with USE_AVX2, so a build with USE_VNNI needs that too.
void applyRows(const int16_t* base, int16_t* out, const IndexList& removed,
               const IndexList& added) {
#ifdef USE_VNNI
    if (ProcessorWideVectors) return applyRowsWide(base, out, removed, added);
#endif
    applyRowsNarrow(base, out, removed, added);
}

IndexList activeFeatures(const Position& pos, Color perspective) {
    IndexList active;
    Square ownKing = pos.kingSquare(perspective);
    Bitboard pieces = pos.pieces() & ~pos.pieces(King);
    while (pieces) {
        Square s = popLsb(pieces);
        active.push(featureIndex(perspective, ownKing, pos.pieceOn(s), s));
    }
    return active;
}

void refresh(const Position& pos, Color perspective) {
    Accumulator& acc = pos.state()->accumulator;
    refreshValues(pos, perspective, acc.values[perspective]);
    acc.status[perspective] = Computed;
}

// base is computed; first is the oldest record after it, and the records from first's
// successor up to the current one are brought along in a single step.
void updateFrom(const Position& pos, Color perspective, const PositionState* base,
                PositionState* first) {
    // The king's present square holds for all these records, since the walk in updateAccumulator
    // stops at a move of the own king.
    PositionState* st = pos.state();
    Square ownKing = pos.kingSquare(perspective);
    IndexList removed, added;
    appendChanges(first->movedPieces, perspective, ownKing, removed, added);
    applyRows(base->accumulator.values[perspective], first->accumulator.values[perspective],
              removed, added);
    // Computing the oldest record as well gives other lines that branch off after it a near
    // starting point. Records between it and the current one stay NotComputed.
    first->accumulator.status[perspective] = Computed;
    if (first == st) return;

    IndexList laterRemoved, laterAdded;
    // Going from newest to oldest is harmless, as wrapping sums do not depend on order: a piece
    // moved twice has its middle square both added and removed, which cancels out.
    for (const PositionState* s = st; s != first; s = s->previous)
        appendChanges(s->movedPieces, perspective, ownKing, laterRemoved, laterAdded);
    applyRows(first->accumulator.values[perspective], st->accumulator.values[perspective],
              laterRemoved, laterAdded);
    st->accumulator.status[perspective] = Computed;
}

} // namespace

void refreshValues(const Position& pos, Color perspective, int16_t* out) {
    IndexList none;
    applyRows(featureTransformer->biases, out, none, activeFeatures(pos, perspective));
}

void applyFeatureRows(const int16_t* base, int16_t* out, const std::vector<int>& removed,
                      const std::vector<int>& added, [[maybe_unused]] bool wide) {
    IndexList removedList, addedList;
    for (int index : removed) removedList.push(index);
    for (int index : added) addedList.push(index);
#ifdef USE_AVX2
    assert(!wide || ProcessorWideVectors);
    if (wide) return applyRowsWide(base, out, removedList, addedList);
#else
    assert(!wide);
#endif
    // Calls the narrow form directly, because applyRows could itself choose the wide one and a
    // comparison would then prove nothing.
    applyRowsNarrow(base, out, removedList, addedList);
}

void updateAccumulator(const Position& pos, Color perspective) {
    PositionState* st = pos.state();
    const AccumulatorStatus status = st->accumulator.status[perspective];
    if (status == Computed) return;

    if (status == NotComputed) {
        // An incremental update may cost no more row operations than a refresh, counting one
        // extra for each record walked.
        int budget = popcount(pos.pieces()) - 2;
        const Piece ownKing = makePiece(perspective, King);
        for (PositionState* s = st;;) {
            // Every feature index depends on the own king's square, so values from before its move
            // cannot be reused. The test relies on the king standing in slot 0, also when a rook
            // moves with it.
            if (s->movedPieces.piece[0] == ownKing) break;
            // With 32 pieces the budget starts at 30 and a quiet move costs 2, so 15 such records
            // bring it to 0 and still pass, while a 16th forces a refresh. This also keeps each
            // change list within 30 entries.
            budget -= s->movedPieces.count + 1;
            PositionState* p = s->previous;
            if (budget < 0 || !p || p->accumulator.status[perspective] == FromScratch) break;
            if (p->accumulator.status[perspective] == Computed)
                return updateFrom(pos, perspective, p, s);
            s = p;
        }
    }
    refresh(pos, perspective);
}

} // namespace Eval::NNUE
