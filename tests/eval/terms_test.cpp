// Every classical term with its exact weights, checked through the trace on small hand-built
// positions whose values follow from the weights alone.

#include <gtest/gtest.h>

#include "eval/evaluate.h"
#include "eval/trace.h"
#include "eval_fixture.h"

using namespace Eval::Trace;

namespace {

struct TermCase {
    const char* name;
    const char* fen;
    Term term;
    Color color;
    int mg, eg;
};

const TermCase TermCases[] = {
    // Pawn structure.
    {"LoneCentrePawnIsIsolatedUnopposed", "r6k/8/8/8/4P3/8/8/R6K w - - 0 1", TermPawns, White, -16,
     -39},
    {"PhalanxOnFourthRank", "r6k/8/8/8/3PP3/8/8/R6K w - - 0 1", TermPawns, White, 66, 16},
    {"PhalanxOnSecondRankTruncatesTowardZero", "r6k/8/8/8/8/8/3PP3/R6K w - - 0 1", TermPawns, White,
     30, -6},
    {"IsolatedOpposedWhite", "r6k/8/8/4p3/4P3/8/8/R6K w - - 0 1", TermPawns, White, -3, -15},
    {"IsolatedOpposedBlack", "r6k/8/8/4p3/4P3/8/8/R6K w - - 0 1", TermPawns, Black, -3, -15},
    {"BlockedOnFifthRank", "r6k/8/4p3/4P3/8/8/8/R6K w - - 0 1", TermPawns, White, -20, -21},
    {"DoubledIsolatedWithoutContact", "r6k/p7/8/8/8/4P3/4P3/R6K w - - 0 1", TermPawns, White, -65,
     -136},
    {"BackwardUnopposedAndSupportedBlocked", "r6k/8/8/4p3/4P3/3P4/8/R6K w - - 0 1", TermPawns,
     White, 11, -38},
    // Knights and bishops.
    {"KnightOutpostBehindPawn", "6k1/1b6/4p3/4N3/3P4/8/8/6K1 w - - 0 1", TermKnights, White, 43, 5},
    {"UncontestedEdgeOutpost", "7k/6bp/8/N7/1P6/8/8/7K w - - 0 1", TermKnights, White, -55, -53},
    {"ContestedEdgeOutpost", "2kn4/7p/8/N7/1P6/8/8/7K w - - 0 1", TermKnights, White, 1, -25},
    {"BishopCentreDiagonalAndXRay", "8/7n/8/7k/8/p7/1B6/4K3 w - - 0 1", TermBishops, White, 23,
     -32},
    {"KnightCanReachOutpost", "6k1/1b6/8/8/2P5/2N5/8/6K1 w - - 0 1", TermKnights, White, 17, -11},
    // Rooks.
    {"TrappedRookWithoutCastling", "4r2k/8/8/8/8/8/P7/R1K5 w - - 0 1", TermRooks, White, -110, -26},
    {"RookOnOpenFileWhite", "3r2k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1", TermRooks, White, 47, 26},
    {"RookOnOpenFileBlack", "3r2k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1", TermRooks, Black, 47, 26},
    {"RookOnFileOfKingRing", "r3k3/8/8/8/8/3P4/8/3R2K1 w - - 0 1", TermRooks, White, 16, 0},
    // Queens: a pawn alone between the queen and an enemy rook.
    {"QueenExposedToPin", "3r2k1/5n2/8/8/3P4/8/8/3Q2K1 w - - 0 1", TermQueens, White, -56, -15},
    // Mobility: a queen reaching all 27 squares of its lines.
    {"QueenFullMobility", "1K6/8/8/8/3Q4/8/q6k/8 w - - 0 1", TermMobility, White, 119, 221},
    // King safety: no shelter and no pawns on the flank; the rook check from a1 (capturing the
    // white rook) is safe: danger 1087 - 873 + 37 - 28 (mobility) + 138 (shelter) - 20 = 341.
    {"KingWithoutShelterOrFlankPawns", "rk6/8/8/8/8/8/8/R6K w - - 0 1", TermKing, White, -230,
     -203},
    // Passed pawns.
    {"FreePasserOnSeventh", "7k/P7/8/3r4/8/8/8/4R2K w - - 0 1", TermPassed, White, 890, 1095},
    {"FreePasserWithStopSquareCovered", "2R5/P7/7k/3r4/8/8/8/7K w - - 0 1", TermPassed, White, 975,
     1180},
    // Threats.
    {"BishopAttacksPawnDefendedKnight", "7k/8/3p4/4n3/8/8/1B6/7K w - - 0 1", TermThreats, White, 55,
     41},
    {"RookAttacksPawnDefendedKnight", "7k/8/3p4/4n3/8/8/8/4R2K w - - 0 1", TermThreats, White, 0,
     0},
    // A safe pawn attacks a hanging knight: (173, 94) + (69, 36).
    {"SafePawnAttacksHangingKnight", "7k/8/8/3n4/4P3/8/8/7K w - - 0 1", TermThreats, White, 242,
     130},
    // The push e3-e4 would attack the knight: (48, 39), and f4 is restricted: (7, 7).
    {"PawnPushThreatAndRestrictedSquare", "7k/8/8/3n4/8/4P3/8/7K w - - 0 1", TermThreats, White, 55,
     46},
    // Space in the start position.
    {"StartPositionSpaceWhite", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
     TermSpace, White, 84, 0},
    {"StartPositionSpaceBlack", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
     TermSpace, Black, 84, 0},
    // Without queens the non-pawn material (11528) is too little for space to count.
    {"NoSpaceWithoutQueens", "rnb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNB1KBNR w KQkq - 0 1", TermSpace,
     White, 0, 0},
    // Material imbalance: the bishop pair against two knights.
    {"BishopPairAgainstKnights", "1n1k1n2/8/8/8/8/8/8/2B1KB2 w - - 0 1", TermImbalance, White, 110,
     107},
};

class TermTest : public ::testing::TestWithParam<TermCase> {};

TEST_P(TermTest, TraceShowsExpectedValue) {
    const TermCase& c = GetParam();
    EvalPosition p(c.fen);
    Eval::traceEvaluation(p.pos);
    const Score s = get(c.term, c.color);
    EXPECT_EQ(mgValue(s), c.mg) << c.fen;
    EXPECT_EQ(egValue(s), c.eg) << c.fen;
}

INSTANTIATE_TEST_SUITE_P(Classical, TermTest, ::testing::ValuesIn(TermCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// In Chess960 a bishop in its corner behind its own pawn is penalised; the rest of the bishop
// term is the same as in standard chess.
TEST(CorneredBishop, PenaltyDependsOnThePawnsInFront) {
    struct Case {
        const char* fen;
        int units;
    };
    const Case cases[] = {
        {"2b1k3/8/8/8/8/1P6/1P6/B3K3 w - - 0 1", 4}, // the pawn itself is blocked
        {"2b1k3/8/8/8/8/2P5/1P6/B3K3 w - - 0 1", 2}, // a second pawn on the diagonal
        {"2b1k3/8/8/8/8/8/1P6/B3K3 w - - 0 1", 1},
        {"2b1k3/8/8/8/8/8/2P5/B3K3 w - - 0 1", 0}, // the diagonal is open
    };
    for (const Case& c : cases) {
        EvalPosition standard(c.fen), chess960(c.fen, nullptr, true);
        Eval::traceEvaluation(standard.pos);
        const Score plain = get(TermBishops, White);
        Eval::traceEvaluation(chess960.pos);
        EXPECT_EQ(plain - get(TermBishops, White), makeScore(50, 50) * c.units) << c.fen;
    }
}

} // namespace
