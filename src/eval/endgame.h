#pragma once

// Hand-made knowledge for a fixed set of material configurations. An evaluation function
// returns the whole value of the position; a scaling function returns the factor by which the
// endgame half of the general evaluation is scaled. The material table chooses them, either by
// material key through the registry or, for the generic ones, by rules on the material.

#include <memory>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "board/types.h"

class Position;

enum EndgameCode : int {
    EvaluationFunctions = 0,
    KNNK = 1,
    KNNKP,
    BareKing,
    KBNK,
    KPK,
    KRKP,
    KRKB,
    KRKN,
    KQKP,
    KQKR,

    ScalingFunctions = 11,
    BishopAndPawns = 12,
    QueenVsRookAndPawns,
    KRPKR,
    KRPKB,
    KRPPKRP,
    PawnsVsBareKing,
    KBPKB,
    KBPPKB,
    KBPKN,
    OnePawnEach
};

template <EndgameCode E>
using EndgameResult = std::conditional_t<(E < ScalingFunctions), Value, ScaleFactor>;

// The common base of one result type. Evaluation functions answer from the side to move's
// point of view; scaling functions answer 0..255, where ScaleFactorNone means no opinion.
template <typename T> struct EndgameBase {
    explicit EndgameBase(Color strong) : strongSide(strong), weakSide(~strong) {}
    virtual ~EndgameBase() = default;
    virtual T operator()(const Position& pos) const = 0;

    const Color strongSide, weakSide;
};

template <EndgameCode E, typename T = EndgameResult<E>> struct Endgame : public EndgameBase<T> {
    explicit Endgame(Color strong) : EndgameBase<T>(strong) {}
    T operator()(const Position& pos) const override;
};

template <> Value Endgame<KNNK>::operator()(const Position& pos) const;
template <> Value Endgame<KNNKP>::operator()(const Position& pos) const;
template <> Value Endgame<BareKing>::operator()(const Position& pos) const;
template <> Value Endgame<KBNK>::operator()(const Position& pos) const;
template <> Value Endgame<KPK>::operator()(const Position& pos) const;
template <> Value Endgame<KRKP>::operator()(const Position& pos) const;
template <> Value Endgame<KRKB>::operator()(const Position& pos) const;
template <> Value Endgame<KRKN>::operator()(const Position& pos) const;
template <> Value Endgame<KQKP>::operator()(const Position& pos) const;
template <> Value Endgame<KQKR>::operator()(const Position& pos) const;
template <> ScaleFactor Endgame<BishopAndPawns>::operator()(const Position& pos) const;
template <> ScaleFactor Endgame<QueenVsRookAndPawns>::operator()(const Position& pos) const;
template <> ScaleFactor Endgame<KRPKR>::operator()(const Position& pos) const;
template <> ScaleFactor Endgame<KRPKB>::operator()(const Position& pos) const;
template <> ScaleFactor Endgame<KRPPKRP>::operator()(const Position& pos) const;
template <> ScaleFactor Endgame<PawnsVsBareKing>::operator()(const Position& pos) const;
template <> ScaleFactor Endgame<KBPKB>::operator()(const Position& pos) const;
template <> ScaleFactor Endgame<KBPPKB>::operator()(const Position& pos) const;
template <> ScaleFactor Endgame<KBPKN>::operator()(const Position& pos) const;
template <> ScaleFactor Endgame<OnePawnEach>::operator()(const Position& pos) const;

// The generic endgames are picked by rules on the material, not by key: one object per strong
// side, indexed by that side.
extern const Endgame<BareKing> BareKingEndgame[ColorNb];
extern const Endgame<BishopAndPawns> BishopAndPawnsEndgame[ColorNb];
extern const Endgame<QueenVsRookAndPawns> QueenVsRookAndPawnsEndgame[ColorNb];
extern const Endgame<PawnsVsBareKing> PawnsVsBareKingEndgame[ColorNb];
extern const Endgame<OnePawnEach> OnePawnEachEndgame[ColorNb];

// Maps material keys to the endgames named by a material code. Each code is stored twice, once
// with White and once with Black as the strong side, under the two colours' material keys.
class EndgameRegistry {
  public:
    // Builds the material code for both strong sides and stores an object under each key;
    // an object already stored under the same key is replaced.
    template <EndgameCode E> void add(std::string_view code);

    const EndgameBase<Value>* probeValueFunction(Key key) const;
    const EndgameBase<ScaleFactor>* probeScaleFunction(Key key) const;

  private:
    template <typename T>
    using Map = std::unordered_map<Key, std::unique_ptr<const EndgameBase<T>>>;

    template <typename T> Map<T>& map() {
        if constexpr (std::is_same_v<T, Value>)
            return valueFunctions;
        else
            return scaleFunctions;
    }

    Map<Value> valueFunctions;
    Map<ScaleFactor> scaleFunctions;
};

// The process-wide registry: filled once at start-up, after the hash keys, read-only afterwards.
void registerEndgames();
const EndgameBase<Value>* probeValueFunction(Key key);
const EndgameBase<ScaleFactor>* probeScaleFunction(Key key);
