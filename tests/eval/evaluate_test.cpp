// The evaluation driver, the material and pawn tables, the trace text and the colour symmetry
// of the whole classical evaluation.

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board/movegen.h"
#include "eval/eval_info.h"
#include "eval/evaluate.h"
#include "eval/material.h"
#include "eval/network_choice.h"
#include "eval/pawns.h"
#include "eval/pieces.h"
#include "eval/threats.h"
#include "eval/trace.h"
#include "eval_fixture.h"
#include "fixtures.h"

using namespace Eval;
using namespace Eval::Trace;

namespace {

// Shared by several tests because its terms cancel between the colours, which leaves values that
// can be worked out by hand.
constexpr const char* StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

TEST(EvaluationDriver, BalancedPositionEvaluatesToTempoForEitherSide) {
    // The temporary position and the context it owns live until the whole expression ends, so
    // evaluating its member directly is fine.
    EXPECT_EQ(evaluateClassical(EvalPosition(StartFen).pos), Tempo);
    EXPECT_EQ(evaluateClassical(
                  EvalPosition("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1").pos),
              Tempo);
}

TEST(EvaluationDriver, ContemptCountsForWhiteAndIsRoundedToSixteenths) {
    // Score (40, 20); winnability leaves mg alone and adds complexity 40 to eg; phase 128 keeps
    // the middlegame only: 40 * 128 / 2048 = 2.5, truncated to 2 steps of 16.
    EvalPosition white(StartFen);
    // The position was built without a context argument, so it owns this one and the contempt set
    // here does not leak into other tests.
    white.thread->contempt = makeScore(40, 20);
    EXPECT_EQ(evaluateClassical(white.pos), 32 + Tempo);

    EvalPosition black("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1");
    black.thread->contempt = makeScore(40, 20);
    // Contempt is added from White's view and the sum is turned to the side to move before Tempo
    // is added, so Black sees -32 + 28 = -4.
    EXPECT_EQ(evaluateClassical(black.pos), -32 + Tempo);
}

TEST(EvaluationDriver, FiftyMoveCounterDampsTowardZero) {
    // The FEN without its last two fields, so that only the fifty-move counter differs between the
    // evaluations below.
    const std::string placement = "r3k3/pp6/8/8/8/8/PP6/RR2K3 w - - ";
    const Value undamped = evaluate(EvalPosition(placement + "0 1").pos);
    // The value must be clearly above zero, otherwise the halved and zeroed results below would
    // prove little.
    ASSERT_GT(undamped, 200);
    // The factor is (100 - counter) / 100, here one half, and the division truncates.
    EXPECT_EQ(evaluate(EvalPosition(placement + "50 1").pos), undamped * 50 / 100);
    EXPECT_EQ(evaluate(EvalPosition(placement + "100 1").pos), 0);
    // A counter beyond 100 from a set-up position damps to zero rather than flipping the sign.
    EXPECT_EQ(evaluate(EvalPosition(placement + "120 1").pos), 0);
}

TEST(EvaluationDriver, SpecialisedEvaluationIsReturnedWithoutTempoOrRounding) {
    EvalPosition p("8/8/8/3k4/8/8/8/R3K3 w - - 0 1");
    // This position is worth 11364, which is no multiple of 16, so a result rounded to sixteenths
    // or with Tempo added would not match.
    const Value expected = BareKingEndgame[White](p.pos);
    EXPECT_EQ(evaluateClassical(p.pos), expected);
    // The counter is 0 and 11364 lies inside the limits, so neither damping nor clamping alters
    // the value; the clamp states the range that evaluate keeps.
    EXPECT_EQ(evaluate(p.pos), std::clamp(expected, -31507, 31507));
}

TEST(EvaluationDriver, LoneMinorAgainstKingScalesEndgameToZero) {
    // King and bishop cannot win: the endgame half is scaled to nothing, phase is 0.
    EXPECT_EQ(evaluateClassical(EvalPosition("8/8/8/3k4/8/8/8/2B1K3 w - - 0 1").pos), Tempo);
    // With Black to move the result is again Tempo alone, so nothing of the bishop's value is left
    // to change sign.
    EXPECT_EQ(evaluateClassical(EvalPosition("8/8/8/3k4/8/8/8/2B1K3 b - - 0 1").pos), Tempo);
}

TEST(EvaluationDriver, ResultStaysInsideProvenWinBand) {
    // Seven queens against a bare king; the value may reach the limit of 31507 but must not pass
    // it.
    EvalPosition p("7k/8/8/8/8/8/8/QQQQKQQQ w - - 0 1");
    const Value v = evaluate(p.pos);
    EXPECT_LE(v, 31507);
    EXPECT_GE(v, -31507);
}

// A fake network makes every choice visible.
Value fakeNetwork(const Position&) { return 1000; }

TEST(NetworkChoice, QuietPositionUsesScaledNetwork) {
    // Step by step: 4032 + 16604 = 20636, divided by 32 gives 644, plus 641 gives 1285. Then
    // 1285000 / 1024 is cut to 1254 and Tempo adds 28.
    EvalPosition p(StartFen);
    // s = (252 * 16 + 16604) / 32 + 641 = 1285; 1000 * 1285 / 1024 + 28.
    EXPECT_EQ(chooseEvaluation(p.pos, fakeNetwork), 1254 + 28);
}

TEST(NetworkChoice, FewPiecesAndLargeGapsStayClassical) {
    // Five men only. The fake network ignores the position, so a result equal to the classical one
    // shows which path was taken.
    EvalPosition few("8/8/3k4/8/8/3P4/8/1B1RK3 w - - 0 1");
    EXPECT_EQ(chooseEvaluation(few.pos, fakeNetwork), evaluateClassical(few.pos));

    // All pieces are present except Black's queen, so here it is the size of the gap and not the
    // number of men that decides.
    EvalPosition queenUp("rnb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
    EXPECT_EQ(chooseEvaluation(queenUp.pos, fakeNetwork), evaluateClassical(queenUp.pos));
}

TEST(NetworkChoice, SampledNodesTakeClassicalPathInCloseImbalances) {
    // A pawn down: the piece-square gap is real but small.
    EvalPosition p("rnbqkbnr/ppppppp1/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
    // Taken first as the reference; only the node counter changes between the calls that follow.
    const Value classical = evaluateClassical(p.pos);
    // The counter decides which nodes are sampled: 0 and 4 take the classical path, 1 and 8 do
    // not. Since 8 is left out, being a multiple of four is not enough.
    p.thread->nodes = 0;
    EXPECT_EQ(chooseEvaluation(p.pos, fakeNetwork), classical);
    p.thread->nodes = 4;
    EXPECT_EQ(chooseEvaluation(p.pos, fakeNetwork), classical);
    p.thread->nodes = 1;
    EXPECT_NE(chooseEvaluation(p.pos, fakeNetwork), classical);
    p.thread->nodes = 8;
    EXPECT_NE(chooseEvaluation(p.pos, fakeNetwork), classical);
}

TEST(ScaleFactor, RulesForDrawishMaterial) {
    struct Case {
        const char* name;
        const char* fen;
        int factor;
    };
    // The strong side is White in every case.
    const Case cases[] = {
        {"StoredFactorOfLoneBishop", "8/8/8/3k4/8/8/8/2B1K3 w - - 0 1", 0},
        {"LoneOppositeBishopsPassersOnBothHalves", "2b1k3/8/8/8/P6P/8/8/2B1K3 w - - 0 1", 26},
        {"LoneOppositeBishopsPassersOnOneHalf", "2b1k3/8/8/8/PP6/8/8/2B1K3 w - - 0 1", 22},
        {"OppositeBishopsWithRooks", "r1b1k3/8/8/8/P6P/8/8/R1B1K3 w - - 0 1", 37},
        {"RookEndingOneFlankDefenderNearPawns", "r5k1/6pp/8/8/8/8/5PPP/R5K1 w - - 0 1", 32},
        {"SingleQueenAgainstMinor", "1r2k3/1p4p1/5n2/8/8/8/P5P1/3QK3 w - - 0 1", 40},
        {"PawnsOnOneHalfLoseEight", "r6k/pp6/8/8/8/8/PPP5/R5K1 w - - 0 1", 49},
    };
    for (const Case& c : cases) {
        EvalPosition p(c.fen);
        EvalInfo info(p.pos);
        // Both table entries are filled in by hand because scaleFactor is called directly here,
        // without the driver that would otherwise prepare them.
        info.material = probeMaterial(p.pos);
        info.pawns = probePawns(p.pos);
        // The second argument stands for the endgame value; being positive, it makes White the
        // side whose winning chances are scaled.
        EXPECT_EQ(scaleFactor(info, 1), c.factor) << c.name;
    }
}

// Builds the attack maps in steps: table entries first, then the starting state for both colours,
// then the pieces. Only White's knights and rooks are added, so the maps of the other piece types
// are not complete and should not be read from the result.
EvalInfo attackMaps(const Position& pos) {
    EvalInfo info(pos);
    info.material = probeMaterial(pos);
    info.pawns = probePawns(pos);
    // Must come before evaluatePieces, which adds its attacks to the maps prepared here.
    initEvalInfo<White>(info);
    initEvalInfo<Black>(info);
    evaluatePieces<White, Knight>(info);
    evaluatePieces<White, Rook>(info);
    return info;
}

TEST(PieceAttacks, RooksSeeThroughEachOtherAndPinnedKnightsAttackNothing) {
    EvalPosition rooks("4k3/8/8/8/8/8/R7/R3K3 w - - 0 1");
    const EvalInfo info = attackMaps(rooks.pos);
    const Bitboard fileA = FileABB & ~Rank1BB;
    // This alone does not prove the point: a2 covers a1 and a3 to a8, and a1 covers a2, even if
    // neither rook saw through the other.
    EXPECT_EQ(info.attackedBy[White][Rook] & FileABB, FileABB);
    // The squares a3 to a8 are attacked twice only if the rook on a1 sees through the one on a2.
    // The two rooks' own squares are left out, as each is covered by the other rook alone.
    EXPECT_EQ(info.attackedBy2[White] & fileA & ~Rank2BB, fileA & ~Rank2BB);

    // The rook on e8 pins the knight to the king on e1. A knight cannot move along the file, so no
    // attack is left.
    EvalPosition pinned("4r1k1/8/8/8/8/8/4N3/4K3 w - - 0 1");
    EXPECT_EQ(attackMaps(pinned.pos).attackedBy[White][Knight], 0u);
}

TEST(Winnability, CorrectionShrinksTowardZeroWithoutFlippingSigns) {
    struct Case {
        const char* fen;
        // The input halves, the halves expected afterwards, and u, the amount added to the
        // middlegame half: from -300 to -134 is 166.
        int mg, eg, mgAfter, egAfter, u;
    };
    const Case cases[] = {
        // Start position: complexity 192 - 63 + 21 - 110 = 40 makes the endgame half larger.
        {StartFen, 20, -40, 20, -80, 0},
        // Pawnless, kings on one file: complexity -63 - 43 - 110 = -216.
        {"r3k3/8/8/8/8/8/8/R3K3 w - - 0 1", 20, -40, 0, 0, -20},
        {"r3k3/8/8/8/8/8/8/R3K3 w - - 0 1", -300, 500, -134, 284, 166},
    };
    // With complexity -216 the endgame half 500 becomes 284, while -40 stops at 0 instead of
    // turning positive. The middlegame half moves by at most 166, so -300 becomes -134 and 20
    // stops at 0. A positive complexity leaves the middlegame half alone.
    for (const Case& c : cases) {
        EvalPosition p(c.fen);
        EvalInfo info(p.pos);
        info.material = probeMaterial(p.pos);
        info.pawns = probePawns(p.pos);
        // Starts at a value that no case expects, so the 0 of the first case has to be written by
        // the call.
        int u = 1;
        const Score s = evaluateWinnable(info, makeScore(c.mg, c.eg), u);
        EXPECT_EQ(mgValue(s), c.mgAfter) << c.fen;
        EXPECT_EQ(egValue(s), c.egAfter) << c.fen;
        EXPECT_EQ(u, c.u) << c.fen;
    }
}

TEST(MaterialTable, GamePhaseFollowsNonPawnMaterial) {
    struct Case {
        const char* fen;
        // Runs from 0 at 3915 or less to 128 at 15258 (3915 + 11343) or more; between the limits
        // it grows in proportion to non-pawn material.
        int phase;
    };
    const Case cases[] = {
        {"4k3/8/8/8/8/8/8/3QK3 w - - 0 1", 0},            // npm 2538, below the limit
        {StartFen, 128},                                  // npm 16604, above the limit
        {"r2qk3/8/8/8/8/8/8/R2QK3 w - - 0 1", 41},        // (7628 - 3915) * 128 / 11343
        {"rnbqkbnr/8/8/8/8/8/8/RNBQKBNR w - - 0 1", 128}, // pawns do not count
        {"r3k3/8/8/8/8/8/8/R2QK3 w - - 0 1", 13},         // (5090 - 3915) * 128 / 11343
    };
    for (const Case& c : cases) {
        EvalPosition p(c.fen);
        // The division truncates: 3713 * 128 / 11343 is about 41.9 and gives 41.
        EXPECT_EQ(probeMaterial(p.pos)->gamePhase, c.phase) << c.fen;
    }
}

TEST(MaterialTable, DefaultFactorsAndGenericFunctions) {
    struct Case {
        const char* name;
        const char* fen;
        int factorWhite, factorBlack;
        // Whether White's bare-king object is the evaluation, and whether Black's bishop-and-pawns
        // object is the scaling rule. In the third case Black holds the bishop and the pawn, hence
        // the Black object.
        bool bareKing, bishopScaling;
    };
    const Case cases[] = {
        {"RookAgainstKingIsBareKing", "8/8/8/3k4/8/8/8/R3K3 w - - 0 1", 64, 64, true, false},
        {"LoneBishopIsDraw", "8/8/8/3k4/8/8/8/2B1K3 w - - 0 1", 0, 0, false, false},
        {"RookAgainstBishopAndPawns", "8/p7/1b6/3k4/8/8/8/R3K3 w - - 0 1", 4, 64, false, true},
        {"RookAgainstTwoKnights", "8/8/1nn5/3k4/8/8/8/R3K3 w - - 0 1", 14, 14, false, false},
    };
    for (const Case& c : cases) {
        EvalPosition p(c.fen);
        const MaterialEntry* e = probeMaterial(p.pos);
        EXPECT_EQ(e->factor[White], c.factorWhite) << c.name;
        EXPECT_EQ(e->factor[Black], c.factorBlack) << c.name;
        // Compares addresses, so the entry must point at the shared generic object itself and not
        // at an equal copy.
        EXPECT_EQ(e->evaluationFunction == &BareKingEndgame[White], c.bareKing) << c.name;
        EXPECT_EQ(e->scalingFunction[Black] == &BishopAndPawnsEndgame[Black], c.bishopScaling)
            << c.name;
        // The rule replaces the whole evaluation, so no imbalance is worked out for such an entry.
        if (c.bareKing) {
            EXPECT_EQ(e->imbalance, ScoreZero) << c.name;
        }
    }
}

TEST(MaterialTable, RegisteredScalingLeavesImbalanceAndFactorsAlone) {
    // Rook and pawn against rook has a rule registered under its material key, unlike the generic
    // cases above.
    EvalPosition p("8/8/3k4/8/3r4/3P4/8/3RK3 w - - 0 1");
    const MaterialEntry* e = probeMaterial(p.pos);
    // The rule is found for White, the side with the pawn; the factors below stay at 64 because
    // the scaling is left to that rule.
    EXPECT_NE(e->scalingFunction[White], nullptr);
    EXPECT_EQ(e->imbalance, ScoreZero);
    EXPECT_EQ(e->factor[White], 64);
    EXPECT_EQ(e->factor[Black], 64);
}

TEST(PawnTable, LonePawnSpanAndPassedState) {
    EvalPosition p("r6k/8/8/8/4P3/8/8/R6K w - - 0 1");
    const PawnEntry* e = probePawns(p.pos);
    EXPECT_EQ(e->passedPawns[White], squareBB(SqE4));
    // The squares the pawn could attack now or after advancing: the neighbouring files d and f
    // from the fifth rank up.
    const Bitboard span = (FileDBB | FileFBB) & (Rank5BB | Rank6BB | Rank7BB | Rank8BB);
    EXPECT_EQ(e->pawnAttacksSpan[White], span | squareBB(SqD5) | squareBB(SqF5));
    // The score is negative although the pawn is passed; the trace keeps passed pawns as a term
    // apart from the pawn term.
    EXPECT_EQ(e->scores[White], makeScore(-16, -39));
}

TEST(PawnTable, LeverIsPassedPawnCandidate) {
    // Each pawn's only stopper is the pawn it can capture.
    EvalPosition p("r6k/8/8/3p4/4P3/8/8/R6K w - - 0 1");
    const PawnEntry* e = probePawns(p.pos);
    // The capture is open to both sides, so each pawn counts as passed for its own colour.
    EXPECT_EQ(e->passedPawns[White], squareBB(SqE4));
    EXPECT_EQ(e->passedPawns[Black], squareBB(SqD5));
}

TEST(PawnTable, KingSafetyWithoutShelterOrPawns) {
    EvalPosition p("rk6/8/8/8/8/8/8/R6K w - - 0 1");
    EXPECT_EQ(kingSafetyFor<White>(probePawns(p.pos), p.pos), makeScore(-185, 9 - 96));
}

TEST(PawnTable, KingSafetyFollowsKingAndCastlingRights) {
    // Same pawns, so the same pawn entry: the cached king part must be recomputed when the king
    // stands elsewhere or the castling rights differ, unless one of the two placements the entry
    // keeps matches. The walk comes back to a placement one and three placements later.
    ThreadContext shared;
    // The pawns are the same throughout; only White's king square and castling rights change: both
    // rights, none, castled with none, and queen side only.
    const char* fens[] = {"r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R w KQkq - 0 1",
                          "r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R w kq - 0 1",
                          "r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R4RK1 w kq - 0 1",
                          "r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R w Qkq - 0 1"};
    // Entry 0 returns after one other placement, while entry 1 returns after 0, 2 and 3 have been
    // seen, when its cached result may no longer be held.
    const int walk[] = {0, 1, 0, 2, 3, 1, 0, 3};
    for (int i : walk) {
        const char* fen = fens[i];
        // This position reads and updates the shared pawn table, while the next one has an empty
        // table of its own and supplies the value computed from scratch. A stale cached king score
        // would make the two differ.
        EvalPosition cached(fen, &shared);
        EvalPosition fresh(fen);
        EXPECT_EQ(kingSafetyFor<White>(probePawns(cached.pos), cached.pos),
                  kingSafetyFor<White>(probePawns(fresh.pos), fresh.pos))
            << fen;
    }
    // With both rights the king gets the better of its own shelter and both castled ones.
    EvalPosition both(fens[0]), none(fens[1]);
    // The castled squares are only extra candidates, so having the rights can raise the middlegame
    // half but not lower it.
    EXPECT_GE(mgValue(kingSafetyFor<White>(probePawns(both.pos), both.pos)),
              mgValue(kingSafetyFor<White>(probePawns(none.pos), none.pos)));
}

TEST(EvaluationTrace, PairsPrintInPawnUnits) {
    // The terms are kept outside the test, so values from an earlier trace must be removed before
    // the table is formatted.
    clear();
    add(TermKnights, makeScore(57, 38), ScoreZero);
    const std::string table = formatTable();
    // 208 units print as one pawn: 57 / 208 is 0.27 and 38 / 208 is 0.18. The total is White's
    // value minus Black's.
    EXPECT_NE(table.find("     Knights |  0.27  0.18 |  0.00  0.00 |  0.27  0.18\n"),
              std::string::npos)
        << table;
    // Material has no separate values for the two sides, so dashes stand in those columns and only
    // the total is printed.
    EXPECT_NE(table.find("    Material |  ----  ---- |  ----  ---- |  0.00  0.00\n"),
              std::string::npos)
        << table;
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the heading comes first.
    EXPECT_EQ(table.rfind("     Term    |    White    |    Black    |    Total   \n"
                          "             |   MG    EG  |   MG    EG  |   MG    EG \n"
                          " ------------+-------------+-------------+------------\n",
                          0),
              0u);
    EXPECT_EQ(formatPawns(-104), "-0.50");
}

TEST(EvaluationTrace, InCheckHasNoEvaluation) {
    // The rook on e2 gives check to White, the side to move, and the report then consists of this
    // single line.
    EvalPosition p("4k3/8/8/8/8/8/4r3/4K3 w - - 0 1");
    EXPECT_EQ(traceEvaluation(p.pos), "Final evaluation: none (in check)");
}

TEST(EvaluationTrace, ReportEndsWithClassicalAndFinalLines) {
    EvalPosition p(StartFen);
    const std::string text = traceEvaluation(p.pos);
    // Only Tempo remains in the balanced start position: 28 / 208 is 0.13.
    EXPECT_NE(text.find("\nClassical evaluation: 0.13 (white side)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nFinal evaluation:     0.13 (white side)\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("NNUE"), std::string::npos);
}

TEST(EvaluationTrace, FirstLazyExitLeavesPieceTermsEmpty) {
    // Black has only king and pawns against White's full set, a lead large enough to stop before
    // the pieces are evaluated.
    EvalPosition p("4k3/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQ - 0 1");
    traceEvaluation(p.pos);
    // Zeros here also require that the trace dropped whatever terms an earlier call had stored.
    for (Term t : {TermKnights, TermBishops, TermRooks, TermQueens, TermMobility, TermKing,
                   TermThreats, TermPassed, TermSpace})
        for (Color c : {White, Black}) EXPECT_EQ(get(t, c), ScoreZero) << "term " << int(t);
    // Material and the total are recorded even on the early exit, so the report still has a result
    // to show.
    EXPECT_NE(get(TermMaterial, White), ScoreZero);
    EXPECT_NE(get(TermTotal, White), ScoreZero);
}

TEST(EvaluationTrace, SecondLazyExitSkipsThreatsAndSpace) {
    // A rook and two pawns up: the pieces are evaluated, threats and space are not.
    EvalPosition p("1nbqkbnr/2pppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQk - 0 1");
    traceEvaluation(p.pos);
    for (Color c : {White, Black}) {
        EXPECT_EQ(get(TermThreats, c), ScoreZero);
        EXPECT_EQ(get(TermSpace, c), ScoreZero);
        // Mobility and king terms are filled for both colours, which shows that the first exit was
        // not the one taken.
        EXPECT_NE(get(TermMobility, c), ScoreZero);
        EXPECT_NE(get(TermKing, c), ScoreZero);
    }
}

TEST(EvaluationTrace, TraceResetsContempt) {
    EvalPosition p(StartFen);
    // A trace explains the position alone, so it sets contempt to zero and does not put it back; a
    // caller that needs contempt has to set it again afterwards.
    p.thread->contempt = makeScore(40, 20);
    traceEvaluation(p.pos);
    EXPECT_EQ(p.thread->contempt, ScoreZero);
}

// Test positions: the opening set, and short random games from each of its first entries.
std::vector<std::string> samplePositions() {
    std::vector<std::string> fens;
    for (const std::string& line : fixtureLines("openings/balanced.epd"))
        if (!line.empty() && fens.size() < 300) fens.push_back(line);

    // Taken before the games add positions, because the list grows inside the loop and the new
    // entries must not start games of their own.
    const size_t openings = fens.size();
    // A fixed seed makes the games the same on each run. It must not be zero, since the shifts and
    // exclusive-ors below would then yield zero for ever.
    uint64_t seed = 0x9E3779B97F4A7C15ULL;
    for (size_t i = 0; i < openings && i < 200; ++i) {
        // A deque keeps its elements in place when it grows at the end, so the state pointers
        // already given to the position stay valid; a growing vector could move them.
        std::deque<PositionState> states(1);
        Position pos;
        pos.set(fens[i], false, &states.back());
        for (int ply = 0; ply < 60; ++ply) {
            MoveList<Legal> moves(pos);
            // Mate or stalemate ends the game, and it also keeps the remainder below from dividing
            // by zero.
            if (!moves.size()) break;
            seed ^= seed >> 12, seed ^= seed << 25, seed ^= seed >> 27;
            // The product wraps at 64 bits and its upper half is reduced to an index into the
            // legal moves.
            const Move m = moves.begin()[(seed * 2685821657736338717ULL >> 32) % moves.size()];
            states.emplace_back();
            pos.doMove(m, states.back());
            // Keeps the position after plies 10, 20 and so on up to 60, at most six from each
            // game.
            if (ply % 10 == 9) fens.push_back(pos.fen());
        }
    }
    return fens;
}

TEST(EvaluationSymmetry, ColourFlipKeepsTheValueForTheSideToMove) {
    // Needed before samplePositions, which sets up plain positions and does not go through
    // EvalPosition, where the tables would otherwise be initialised.
    initEvalTables();
    // One context serves all positions, so the material and pawn tables carry over and reused
    // entries are tested too. Its contempt is left alone, as a bonus for White would break the
    // symmetry.
    ThreadContext context;
    const std::vector<std::string> fens = samplePositions();
    ASSERT_GE(fens.size(), 300u);
    for (const std::string& fen : fens) {
        EvalPosition p(fen, &context);
        EvalPosition flipped(fen, &context);
        flipped.pos.flip();
        // Both values are relative to the side to move, and flipping swaps that side along with
        // the colours, so they must be equal and not opposite.
        EXPECT_EQ(evaluate(p.pos), evaluate(flipped.pos)) << fen;
        EXPECT_EQ(evaluateClassical(p.pos), evaluateClassical(flipped.pos)) << fen;
    }
}

TEST(EvaluationSymmetry, TraceRowsAddUpToTheTotal) {
    initEvalTables();
    ThreadContext context;
    // These rows must add up to the total without gaps or overlaps; a new term that enters the
    // total has to be listed here as well.
    const Term rows[] = {TermMaterial, TermImbalance, TermPawns,    TermKnights, TermBishops,
                         TermRooks,    TermQueens,    TermMobility, TermKing,    TermThreats,
                         TermPassed,   TermSpace,     TermWinnable};
    for (const std::string& fen : samplePositions()) {
        EvalPosition p(fen, &context);
        // Neither kind has a sum of terms: in check there is no evaluation, and a specialised
        // endgame returns its value directly.
        if (p.pos.checkers() || probeMaterial(p.pos)->specializedEvalExists()) continue;
        traceEvaluation(p.pos);
        Score sum = ScoreZero;
        for (Term t : rows) sum += get(t, White) - get(t, Black);
        // The total is read from White's slot and is seen from White's side, like the sum of the
        // differences.
        EXPECT_EQ(sum, get(TermTotal, White)) << fen;
    }
}

} // namespace
