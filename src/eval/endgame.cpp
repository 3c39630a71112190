#include "eval/endgame.h"

// Interim definitions: every endgame answers "no knowledge" until the rules are in.
#define NO_OPINION_VALUE(E)                                                                        \
    template <> Value Endgame<E>::operator()(const Position&) const { return ValueNone; }
#define NO_OPINION_SCALE(E)                                                                        \
    template <> ScaleFactor Endgame<E>::operator()(const Position&) const {                        \
        return ScaleFactorNone;                                                                    \
    }

NO_OPINION_VALUE(KNNK)
NO_OPINION_VALUE(KNNKP)
NO_OPINION_VALUE(BareKing)
NO_OPINION_VALUE(KBNK)
NO_OPINION_VALUE(KPK)
NO_OPINION_VALUE(KRKP)
NO_OPINION_VALUE(KRKB)
NO_OPINION_VALUE(KRKN)
NO_OPINION_VALUE(KQKP)
NO_OPINION_VALUE(KQKR)
NO_OPINION_SCALE(BishopAndPawns)
NO_OPINION_SCALE(QueenVsRookAndPawns)
NO_OPINION_SCALE(KRPKR)
NO_OPINION_SCALE(KRPKB)
NO_OPINION_SCALE(KRPPKRP)
NO_OPINION_SCALE(PawnsVsBareKing)
NO_OPINION_SCALE(KBPKB)
NO_OPINION_SCALE(KBPPKB)
NO_OPINION_SCALE(KBPKN)
NO_OPINION_SCALE(OnePawnEach)

const Endgame<BareKing> BareKingEndgame[ColorNb] = {Endgame<BareKing>(White),
                                                    Endgame<BareKing>(Black)};
const Endgame<BishopAndPawns> BishopAndPawnsEndgame[ColorNb] = {Endgame<BishopAndPawns>(White),
                                                                Endgame<BishopAndPawns>(Black)};
const Endgame<QueenVsRookAndPawns> QueenVsRookAndPawnsEndgame[ColorNb] = {
    Endgame<QueenVsRookAndPawns>(White), Endgame<QueenVsRookAndPawns>(Black)};
const Endgame<PawnsVsBareKing> PawnsVsBareKingEndgame[ColorNb] = {Endgame<PawnsVsBareKing>(White),
                                                                  Endgame<PawnsVsBareKing>(Black)};
const Endgame<OnePawnEach> OnePawnEachEndgame[ColorNb] = {Endgame<OnePawnEach>(White),
                                                          Endgame<OnePawnEach>(Black)};

namespace {
EndgameRegistry Registry;
}

const EndgameBase<Value>* EndgameRegistry::probeValueFunction(Key key) const {
    auto it = valueFunctions.find(key);
    return it == valueFunctions.end() ? nullptr : it->second.get();
}

const EndgameBase<ScaleFactor>* EndgameRegistry::probeScaleFunction(Key key) const {
    auto it = scaleFunctions.find(key);
    return it == scaleFunctions.end() ? nullptr : it->second.get();
}

void registerEndgames() {}

const EndgameBase<Value>* probeValueFunction(Key key) { return Registry.probeValueFunction(key); }

const EndgameBase<ScaleFactor>* probeScaleFunction(Key key) {
    return Registry.probeScaleFunction(key);
}
