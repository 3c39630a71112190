/*
 * Runs the endgame rules on fixed positions and checks the registry that finds them by material. A
 * position reaches its rule in one of two ways: generic rules are objects picked by code and
 * strong side, while the others are looked up through the material key, in one lookup for
 * evaluations and another for scale factors. callEndgame hides this choice, so one table of
 * positions can test both kinds. Later tests build positions from piece codes and check which
 * object, if any, a key leads to and which colour it treats as the strong side.
 */
#include "eval/endgame.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <typeinfo>

#include "board/bitboard.h"
#include "board/position.h"
#include "board/psqt.h"
#include "eval/bitbase.h"
#include "protocol/tables.h"

namespace {

class EndgameTest : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite; setting up positions and calling the rules
    // both depend on these tables.
    static void SetUpTestSuite() { initTables(); }
};

// Calls the endgame that the material rules pick for this code and strong side: the registered
// one through the position's material key, or the generic object.
int callEndgame(EndgameCode code, Color strong, const Position& pos) {
    // The generic codes must be handled before the key lookup, since their material has no
    // registered entry and the lookup would return null. King and rook against king, for example,
    // is reached through BareKing and not through a key.
    switch (code) {
    case BareKing: return BareKingEndgame[strong](pos);
    case BishopAndPawns: return BishopAndPawnsEndgame[strong](pos);
    case QueenVsRookAndPawns: return QueenVsRookAndPawnsEndgame[strong](pos);
    case PawnsVsBareKing: return PawnsVsBareKingEndgame[strong](pos);
    case OnePawnEach: return OnePawnEachEndgame[strong](pos);
    default: break;
    }
    // The order of the codes carries meaning: those below ScalingFunctions give an evaluation, the
    // later ones a scale factor. A new code placed on the wrong side of this mark would be
    // searched for in the wrong lookup.
    if (code < ScalingFunctions) {
        const EndgameBase<Value>* e = probeValueFunction(pos.materialKey());
        // An ASSERT needs a function returning void, so a missing entry is reported with EXPECT
        // and the null pointer is then caught by hand before it is used.
        EXPECT_NE(e, nullptr);
        if (!e) return ValueNone;
        // Confirms that the key told the colours apart: the same material with colours swapped
        // must lead to the object built for the other strong side.
        EXPECT_EQ(e->strongSide, strong);
        return (*e)(pos);
    }
    const EndgameBase<ScaleFactor>* e = probeScaleFunction(pos.materialKey());
    EXPECT_NE(e, nullptr);
    if (!e) return ValueNone;
    EXPECT_EQ(e->strongSide, strong);
    return (*e)(pos);
}

// One position with the rule to run on it and the exact number that rule must return.
struct EndgameCase {
    const char* name;
    // Decides both how callEndgame finds the rule and how expected is to be read.
    EndgameCode code;
    const char* fen;
    // For an evaluation, the value from the side to move's view: two knights against a pawn give
    // 338 with White to move and -338 with Black to move. For a scaling rule it is the scale
    // factor, which does not change sign with the move.
    int expected;
};

// White is the strong side in every position; each is also checked with the colours flipped.
const EndgameCase Cases[] = {
    {"two knights draw", KNNK, "8/8/4k3/8/8/8/8/KNN5 w - - 0 1", 0},
    {"two knights draw, Black to move", KNNK, "8/8/4k3/8/8/8/8/KNN5 b - - 0 1", 0},
    {"knights against pawn", KNNKP, "7k/8/8/8/8/4p3/8/K1NN4 w - - 0 1", 338},
    {"knights against pawn, Black to move", KNNKP, "7k/8/8/8/8/4p3/8/K1NN4 b - - 0 1", -338},

    {"rook against bare king", BareKing, "8/8/8/3k4/8/8/8/R3K3 w - - 0 1", 11364},
    {"rook against bare king, Black to move", BareKing, "8/8/8/3k4/8/8/8/R3K3 b - - 0 1", -11364},
    {"queen stalemates the bare king", BareKing, "k7/2Q5/1K6/8/8/8/8/8 b - - 0 1", 0},
    {"rook stalemates the bare king", BareKing, "k7/1R6/1K6/8/8/8/8/8 b - - 0 1", 0},
    {"rook against cornered king, not stalemated", BareKing, "k7/8/1K6/8/8/8/8/2R5 b - - 0 1",
     -11466},
    {"bishops on both colours", BareKing, "8/8/8/8/4k3/8/8/2B1KB2 w - - 0 1", 11758},
    {"bishops on one colour", BareKing, "8/8/8/7k/8/4B3/8/2B1K3 w - - 0 1", 1769},
    {"bishop, knight and pawn", BareKing, "8/8/8/4k3/8/8/7P/1NB1K3 w - - 0 1", 11902},
    {"many queens stay below the proven wins", BareKing, "QQQQQQQQ/1Q6/8/8/8/8/7k/K7 w - - 0 1",
     31507},

    {"bishop and knight, king in the bishop's corner", KBNK, "7k/8/5K2/8/8/8/8/2B1N3 w - - 0 1",
     16560},
    {"bishop and knight, light bishop's corner", KBNK, "k7/8/2K5/8/8/8/8/3BN3 w - - 0 1", 16560},
    {"bishop and knight, wrong corner", KBNK, "k7/8/2K5/8/8/8/8/2B1N3 w - - 0 1", 13620},
    {"bishop and knight, Black to move", KBNK, "7k/8/5K2/8/8/8/8/2B1N3 b - - 0 1", -16560},

    {"king on the sixth in front of the pawn", KPK, "4k3/8/4K3/4P3/8/8/8/8 w - - 0 1", 10212},
    {"king on the sixth in front, Black to move", KPK, "4k3/8/4K3/4P3/8/8/8/8 b - - 0 1", -10212},
    {"pawn blockaded on the sixth", KPK, "8/4k3/4P3/4K3/8/8/8/8 w - - 0 1", 0},
    {"pawn blockaded on the sixth, Black to move", KPK, "8/4k3/4P3/4K3/8/8/8/8 b - - 0 1", 0},

    {"rook: king in front of the pawn", KRKP, "8/8/8/k7/4p3/8/4K3/7R w - - 0 1", 1378},
    {"rook: defender far from pawn and rook", KRKP, "8/8/8/k7/8/4p3/8/1K5R w - - 0 1", 1377},
    {"rook: defender far, Black to move", KRKP, "8/8/8/k7/8/4p3/8/1K5R b - - 0 1", -1377},
    {"rook: escorted pawn, king cut off", KRKP, "7R/8/8/6K1/8/2p5/3k4/8 w - - 0 1", 48},
    {"rook: escorted pawn, Black to move", KRKP, "7R/8/8/6K1/8/2p5/3k4/8 b - - 0 1", -48},
    {"rook: race for the pawn", KRKP, "8/8/8/8/8/2p5/3k4/6KR w - - 0 1", 192},

    {"rook against bishop", KRKB, "k7/8/8/8/8/8/1b6/4K2R w - - 0 1", 90},
    {"rook against bishop, Black to move", KRKB, "k7/8/8/8/8/8/1b6/4K2R b - - 0 1", -90},
    {"rook against distant knight", KRKN, "4k3/8/8/8/8/8/8/n3K2R w - - 0 1", 179},

    {"queen against bishop pawn on the seventh", KQKP, "8/8/8/8/8/4K3/1kp5/7Q w - - 0 1", 80},
    {"queen against centre pawn on the seventh", KQKP, "7Q/8/8/8/8/4K3/3p4/2k5 w - - 0 1", 2574},
    {"queen against rook", KQKR, "k7/8/2K5/8/8/8/r6Q/8 w - - 0 1", 1492},
    {"queen against rook, Black to move", KQKR, "k7/8/2K5/8/8/8/r6Q/8 b - - 0 1", -1492},

    {"wrong rook pawn", BishopAndPawns, "1k6/8/8/P7/8/8/8/2B1K3 w - - 0 1", 0},
    {"right rook pawn", BishopAndPawns, "1k6/8/8/P7/8/8/8/3BK3 w - - 0 1", 255},
    {"wrong rook pawn, king too far", BishopAndPawns, "4k3/8/8/P7/8/8/8/2B1K3 w - - 0 1", 255},
    {"blocked knight pawns", BishopAndPawns, "2k5/1p6/1P6/8/8/8/8/2B1K3 w - - 0 1", 0},
    {"blocked knight pawns, king away", BishopAndPawns, "5k2/1p6/1P6/8/8/8/8/2B1K3 w - - 0 1", 255},

    {"rook fortress on the third rank", QueenVsRookAndPawns, "4k3/5p2/4r3/8/8/8/4K3/Q7 w - - 0 1",
     0},
    {"rook off the third rank", QueenVsRookAndPawns, "4k3/5p2/8/4r3/8/8/4K3/Q7 w - - 0 1", 255},

    {"third-rank defence", KRPKR, "3k4/8/r7/8/3P4/3K4/8/7R w - - 0 1", 0},
    {"checks from behind after the pawn reaches the sixth", KRPKR,
     "3k4/8/3P4/3K4/8/8/7R/r7 w - - 0 1", 0},
    {"king on the queening square, rook on the first", KRPKR, "3k4/3P4/5K2/8/8/8/7R/r7 b - - 0 1",
     0},
    {"king on the queening square, attacker close and to move", KRPKR,
     "3k4/3P4/4K3/8/8/8/7R/r7 w - - 0 1", 255},
    {"rook in front of the rook pawn", KRPKR, "R7/P5k1/8/8/8/8/r7/1K6 w - - 0 1", 0},
    {"defender blockades, attacker far", KRPKR, "r7/8/8/2k5/2P5/8/7R/7K w - - 0 1", 0},
    {"pawn on the seventh supported", KRPKR, "7k/2P5/1K6/8/8/8/8/2R4r w - - 0 1", 124},
    {"rook behind the pawn, king ahead", KRPKR, "7k/8/1K6/2P5/8/8/8/2R4r w - - 0 1", 100},
    {"defender on the pawn's file ahead", KRPKR, "r7/8/2k5/8/8/2P5/8/K6R w - - 0 1", 10},
    {"defender on the adjacent file ahead", KRPKR, "r7/8/3k4/8/8/2P5/8/K6R w - - 0 1", 14},
    {"defender ahead of a king-side pawn", KRPKR, "7r/8/5k2/8/8/5P2/8/R6K w - - 0 1", 10},

    {"rook pawn on the fifth, bishop of its colour", KRPKB, "k7/2b5/8/P7/8/8/8/4K2R w - - 0 1", 24},
    {"rook pawn on the fifth, defender boxed by the king", KRPKB, "k7/2b5/K7/P7/8/8/8/7R w - - 0 1",
     48},
    {"rook pawn on the fifth, defender far", KRPKB, "7k/2b5/8/P7/8/8/8/4K2R w - - 0 1", 48},
    {"rook pawn on the sixth, bishop guards its path", KRPKB, "1k6/8/P7/2b5/8/8/8/4K2R w - - 0 1",
     8},
    {"no rook pawn", KRPKB, "1k6/8/1P6/2b5/8/8/8/4K2R w - - 0 1", 255},

    {"no passed pawn, king in front", KRPPKRP, "6kr/8/6p1/6P1/5P2/8/8/R3K3 w - - 0 1", 28},
    {"a passed pawn", KRPPKRP, "6kr/8/6p1/6P1/P7/8/8/R3K3 w - - 0 1", 255},
    {"king off the pawns' files", KRPPKRP, "4k2r/8/6p1/6P1/5P2/8/8/R3K3 w - - 0 1", 255},

    {"rook pawns with the king in front", PawnsVsBareKing, "1k6/8/8/P7/8/8/P7/4K3 w - - 0 1", 0},
    {"rook pawns on both wings", PawnsVsBareKing, "1k6/8/8/P6P/8/8/8/4K3 w - - 0 1", 255},
    {"a knight pawn beside the rook pawn", PawnsVsBareKing, "1k6/8/8/1P6/8/8/P7/4K3 w - - 0 1",
     255},
    {"king behind the rook pawn", PawnsVsBareKing, "8/8/8/P7/k7/8/8/4K3 w - - 0 1", 255},

    {"king blockades, bishop of the other colour", KBPKB, "8/3k4/7b/3P4/8/8/8/2B1K3 w - - 0 1", 0},
    {"king blockades on the bishop's colour", KBPKB, "8/3k4/6b1/3P4/8/8/8/3BK3 w - - 0 1", 255},
    {"opposite-coloured bishops", KBPKB, "7k/8/6b1/3P4/8/8/8/2B1K3 w - - 0 1", 0},
    {"king blockades on the sixth", KBPKB, "8/8/3k3b/8/3P4/8/8/2B1K3 w - - 0 1", 0},

    {"doubled pawns blockaded", KBPPKB, "8/3k4/6b1/3P4/3P4/8/8/2B1K3 w - - 0 1", 0},
    {"doubled pawns, king on the bishop's colour", KBPPKB, "8/3k4/7b/3P4/3P4/8/8/3BK3 w - - 0 1",
     255},
    {"king before the leading pawn, bishop covers the other", KBPPKB,
     "7b/8/3k4/3P4/4P3/8/8/3BK3 w - - 0 1", 0},
    {"king before the leading pawn, other pawn free", KBPPKB, "8/8/3k4/3P4/4P3/b7/8/3BK3 w - - 0 1",
     255},
    {"king before the trailing pawn, bishop covers the leader", KBPPKB,
     "1b6/8/8/3Pk3/4P3/8/8/3BK3 w - - 0 1", 0},
    {"pawns far apart", KBPPKB, "8/8/3k4/1P6/4P3/b7/8/3BK3 w - - 0 1", 255},

    {"knight side's king blockades", KBPKN, "7n/3k4/8/3P4/8/8/8/2B1K3 w - - 0 1", 0},
    {"knight side's king on the bishop's colour", KBPKN, "7n/3k4/8/3P4/8/8/8/3BK3 w - - 0 1", 255},

    {"one pawn each, won without the defending pawn", OnePawnEach,
     "4k3/7p/4K3/8/4P3/8/8/8 w - - 0 1", 255},
    {"one pawn each, rook pawn held", OnePawnEach, "k7/8/8/8/8/8/PK5p/8 w - - 0 1", 0},
    {"one pawn each, advanced pawn left to the evaluation", OnePawnEach,
     "8/4k2p/4P3/4K3/8/8/8/8 w - - 0 1", 255},
    {"one pawn each, advanced rook pawn still probed", OnePawnEach,
     "1k6/7p/P7/8/8/8/8/4K3 w - - 0 1", 0},
};

// Runs each position twice, so every rule is exercised with White and then with Black as the
// strong side.
TEST_F(EndgameTest, RulesForBothStrongSides) {
    for (const EndgameCase& c : Cases) {
        // Declared before the position and handed to it by pointer, so it stays alive for as long
        // as the position is used.
        PositionState st;
        Position pos;
        pos.set(c.fen, false, &st);
        EXPECT_EQ(callEndgame(c.code, White, pos), c.expected) << c.name;

        // Flipping swaps the colours and the side to move together, so a result relative to the
        // mover stays the same. A position worth -1377 with Black to move becomes one with White
        // to move and Black holding the rook, still -1377.
        pos.flip();
        EXPECT_EQ(callEndgame(c.code, Black, pos), c.expected) << c.name << " (colours flipped)";
    }
}

// Ties a piece code to the exact class that its material key must lead to.
struct Registration {
    const char* code;
    // A reference is enough because type_info objects live until the program ends.
    const std::type_info& type;
    // True when the code belongs to the evaluation lookup, false when it belongs to the scaling
    // lookup.
    bool evaluation;
};

// Nine evaluations and six scaling rules. A newly registered code needs a row here, or neither its
// type nor its colours are checked by this test.
const Registration Registered[] = {
    {"KPK", typeid(Endgame<KPK>), true},          {"KNNK", typeid(Endgame<KNNK>), true},
    {"KBNK", typeid(Endgame<KBNK>), true},        {"KRKP", typeid(Endgame<KRKP>), true},
    {"KRKB", typeid(Endgame<KRKB>), true},        {"KRKN", typeid(Endgame<KRKN>), true},
    {"KQKP", typeid(Endgame<KQKP>), true},        {"KQKR", typeid(Endgame<KQKR>), true},
    {"KNNKP", typeid(Endgame<KNNKP>), true},      {"KRPKR", typeid(Endgame<KRPKR>), false},
    {"KRPKB", typeid(Endgame<KRPKB>), false},     {"KBPKB", typeid(Endgame<KBPKB>), false},
    {"KBPKN", typeid(Endgame<KBPKN>), false},     {"KBPPKB", typeid(Endgame<KBPPKB>), false},
    {"KRPPKRP", typeid(Endgame<KRPPKRP>), false},
};

TEST_F(EndgameTest, EveryCodeIsRegisteredForBothColours) {
    for (const Registration& r : Registered) {
        // Kept for both colours so that they can be compared after the inner loop.
        Key keys[ColorNb];
        for (Color strong : {White, Black}) {
            PositionState st;
            Position pos;
            // This form of set takes a piece code instead of a FEN and gives the first group of
            // pieces to the strong colour: "KRKN" with Black puts the rook on Black's side.
            pos.set(r.code, strong, &st);
            keys[strong] = pos.materialKey();

            const EndgameBase<Value>* value = probeValueFunction(keys[strong]);
            const EndgameBase<ScaleFactor>* scale = probeScaleFunction(keys[strong]);
            // The two assertions together demand that exactly one lookup knows the key. They stop
            // the test on failure, so the branches below do not dereference a null pointer.
            ASSERT_EQ(value != nullptr, r.evaluation) << r.code;
            ASSERT_EQ(scale != nullptr, !r.evaluation) << r.code;
            if (value) {
                // Applied to the object and not to the pointer, typeid reports the class of the
                // rule behind the base type, which tells one specialisation from another.
                EXPECT_EQ(typeid(*value), r.type) << r.code;
                EXPECT_EQ(value->strongSide, strong) << r.code;
                EXPECT_EQ(value->weakSide, ~strong) << r.code;
            } else {
                EXPECT_EQ(typeid(*scale), r.type) << r.code;
                EXPECT_EQ(scale->strongSide, strong) << r.code;
                EXPECT_EQ(scale->weakSide, ~strong) << r.code;
            }
        }
        // Equal keys would leave a lookup unable to tell which side is the strong one, and one
        // colour's object would take the place of the other's.
        EXPECT_NE(keys[White], keys[Black]) << r.code;
    }
}

// The generic endgames are chosen by material rules, never by key.
TEST_F(EndgameTest, GenericMaterialIsNotRegistered) {
    // Material that generic rules serve, such as KRK for BareKing, KBPK for BishopAndPawns and
    // KQKRP for QueenVsRookAndPawns, together with bare kings. Both lookups must return null for
    // each of them, with either colour as the strong side.
    for (const char* code : {"KRK", "KQK", "KBPK", "KPPK", "KPKP", "KQKRP", "KK"}) {
        for (Color strong : {White, Black}) {
            PositionState st;
            Position pos;
            pos.set(code, strong, &st);
            EXPECT_EQ(probeValueFunction(pos.materialKey()), nullptr) << code;
            EXPECT_EQ(probeScaleFunction(pos.materialKey()), nullptr) << code;
        }
    }
}

TEST_F(EndgameTest, RegisteringAKeyAgainReplacesTheObject) {
    // A registry of its own, so the deliberately wrong entry below does not reach the shared one
    // that the other tests query.
    EndgameRegistry registry;
    // Files the rook against bishop rule under the rook against knight material on purpose. The
    // second call uses the same code and must take over the entry; if the first object were kept,
    // the type check below would see KRKB.
    registry.add<KRKB>("KRKN");
    registry.add<KRKN>("KRKN");

    // Each add is made without a colour, so the replacement has to be complete for both; checking
    // White alone would miss an old object left under Black's key.
    for (Color strong : {White, Black}) {
        PositionState st;
        Position pos;
        pos.set("KRKN", strong, &st);
        const EndgameBase<Value>* e = registry.probeValueFunction(pos.materialKey());
        // Stops the test before the next two lines dereference the pointer.
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(typeid(*e), typeid(Endgame<KRKN>));
        EXPECT_EQ(e->strongSide, strong);
    }
}

} // namespace
