#pragma once

// What the evaluation derives from the material alone, cached per search thread: the game
// phase, the piece-count imbalance, the specialised endgame functions that apply and the
// default endgame scale factors.

#include <cstdint>
#include <memory>

#include "board/types.h"

class Position;
template <typename T> struct EndgameBase;

struct MaterialEntry {
    Key key;
    const EndgameBase<Value>* evaluationFunction;
    const EndgameBase<ScaleFactor>* scalingFunction[ColorNb];
    Score imbalance;
    int16_t gamePhase;
    uint8_t factor[ColorNb];

    bool specializedEvalExists() const { return evaluationFunction != nullptr; }
    Value evaluateSpecialized(const Position& pos) const;
    // The endgame scale factor for colour c as the stronger side.
    ScaleFactor scaleFactor(const Position& pos, Color c) const {
        return scalingFunction[c] ? scaleByFunction(pos, c) : ScaleFactor(factor[c]);
    }

  private:
    // The scaling function's factor, or the default factor where it knows none.
    ScaleFactor scaleByFunction(const Position& pos, Color c) const;
};

static_assert(sizeof(MaterialEntry) == 40);

class MaterialTable {
  public:
    static constexpr size_t Size = 8192;

    MaterialTable() : entries(new MaterialEntry[Size]()) {}

    MaterialEntry* operator[](Key key) { return &entries[key & (Size - 1)]; }

  private:
    std::unique_ptr<MaterialEntry[]> entries;
};

namespace Eval {

// Fills e, the thread's entry for the position's material key, with that key and its material
// (a miss of probeMaterial, in eval/thread_context.h).
MaterialEntry* fillMaterialEntry(const Position& pos, MaterialEntry* e);

} // namespace Eval
