#pragma once

// The tuned numbers of the search, of its iterative deepening and of the main thread's clock,
// grouped by the step that uses them. Scores are in the evaluation's units (a pawn in the
// endgame is 208), depths and reductions in plies, times in milliseconds. Statistics scores
// are those of the history tables. The numbers a tuner may change are declared in
// util/tunable_list.h instead, each marked below where it belongs.

#include <cstdint>

#include "board/types.h"
#include "eval/evaluate.h"
#include "util/tunables.h"

// ---- Node entry and the table ----------------------------------------------------------------

// The fifty-move counter from which a repetition cycle may lie ahead of the node.
constexpr int UpcomingRepetitionMinRule50 = 3;

// The table-hit average decays by 1/TableHitWindow per node and gains TableHitWeight per hit,
// so that it settles at TableHitWeight × TableHitWindow × (hit rate).
constexpr int TableHitWindow = 4096;
constexpr int TableHitWeight = 1024;

// From this fifty-move count on, a stored result may be undone by the fifty-move rule: the
// table cutoff is not taken.
constexpr int TtCutoffMaxRule50 = 90;
// A table cutoff with a refutation punishes the previous move if it was among the first ones.
constexpr int TtCutoffEarlyMoveCount = 2;

// A tablebase result counts as this many plies deeper than the node's own search.
constexpr Depth TbStoreExtraDepth = 6;

// Principal variation nodes deeper than this reward the move that led to them in the
// early-ply statistics, with the bonus of a search this much shallower.
constexpr Depth EarlyPlyPvDepth = 12;
constexpr Depth EarlyPlyPvBonusLoss = 5;
// A quiet refutation deeper than this enters the early-ply statistics, with the bonus of a
// search this much shallower.
constexpr Depth EarlyPlyQuietDepth = 11;
constexpr Depth EarlyPlyQuietBonusLoss = 7;

// ---- Static evaluation -------------------------------------------------------------------

// Twice the evaluation's tempo bonus: the static evaluation after a null move is the negated
// one of the position before it plus the tempo each side gains.
TARROWIND_DERIVED(Value, NullMoveTempo, 2 * Eval::Tempo)

// A quiet move that swung the evaluation is rewarded or punished by this much per ply of
// depth and point of swing, up to the limit.
constexpr int EvalSwingBonusPerDepth = 4;
// EvalSwingBonusLimit: tunable, declared in util/tunable_list.h.

// ---- Statistics bonus -------------------------------------------------------------------

// The history bonus of a search of depth d: StatBonusQuadratic × d² + StatBonusLinear × d −
// StatBonusOffset, and a small constant beyond StatBonusMaxDepth.
constexpr int StatBonusQuadratic = 6;
// StatBonusLinear, StatBonusOffset: tunable, declared in util/tunable_list.h.
constexpr Depth StatBonusMaxDepth = 14;
constexpr int StatBonusBeyondMaxDepth = 66;

// ---- Child futility ----------------------------------------------------------------------

// Below this depth, a static evaluation this far above beta per ply returns at once.
// FutilityDepthLimit, FutilityMarginPerDepth: tunable, declared in util/tunable_list.h.

// ---- Null move ---------------------------------------------------------------------------

// A previous move with statistics above this is too promising to answer with a pass.
// NullMoveMaxPriorStatScore: tunable, declared in util/tunable_list.h.
// How far the static evaluation may lie below beta: base − per depth × depth − improving
// (which asks for more) + principal variation (which asks for less).
// NullMoveEvalMarginBase, NullMoveEvalMarginPerDepth: tunable, declared in util/tunable_list.h.
// NullMoveEvalMarginImproving: tunable, declared in util/tunable_list.h.
constexpr Value NullMoveEvalMarginPv = 162;
// The null move's depth reduction, in 1/256 plies: base + per depth × depth, plus one ply for
// each NullMoveReductionEvalStep the evaluation lies above beta, up to NullMoveReductionEvalMax.
// NullMoveReductionBase, NullMoveReductionPerDepth: tunable, declared in util/tunable_list.h.
constexpr int NullMoveReductionScale = 256;
// NullMoveReductionEvalStep: tunable, declared in util/tunable_list.h.
constexpr Depth NullMoveReductionEvalMax = 3;
// From this depth on, a null move cutoff is verified by a search in which the side cannot pass;
// the verification forbids passes for this fraction (numerator / denominator) of its depth.
constexpr Depth NullMoveVerifyMinDepth = 14;
constexpr int NullMoveVerifyPlyNumerator = 3;
constexpr int NullMoveVerifyPlyDenominator = 4;

// ---- ProbCut -----------------------------------------------------------------------------

// Above this depth a capture that beats beta + margin (less when improving) refutes the node.
constexpr Depth ProbCutDepth = 4;
// ProbCutMargin, ProbCutMarginImproving: tunable, declared in util/tunable_list.h.
// The captures are searched this much shallower; their result is stored, and a stored one is
// trusted, as a search this much shallower than the node.
constexpr Depth ProbCutDepthReduction = 4;
constexpr Depth ProbCutTtDepthLoss = 3;
// Captures tried: a base number, more at expected cut nodes.
constexpr int ProbCutMoveBase = 2;
constexpr int ProbCutMoveCutNode = 2;

// ---- Principal variation without a table move --------------------------------------------

// From this depth on, a principal variation node without a table move is first searched
// shallower by this much.
constexpr Depth PvNoTtMoveMinDepth = 6;
constexpr Depth PvNoTtMoveReduction = 2;

// ---- Move loop ---------------------------------------------------------------------------

// The searched moves remembered for the statistics update; further ones are not punished.
constexpr int MaxCapturesSearched = 32;
constexpr int MaxQuietsSearched = 64;

// Positions nearer the root than this take part in the node marks shared by the threads.
constexpr int NodeMarkMaxPly = 8;

// After this long, the main thread reports the root move it searches and the failed windows.
constexpr int64_t VerboseInfoAfter = 3000;

// Move-count pruning starts after (base + depth²) / (2 − improving) moves.
constexpr int FutilityMoveCountBase = 3;

// Counter-move pruning below this reduced depth (one ply more after a promising previous move).
constexpr Depth CounterMovePruneMaxDepth = 4;

// Parent futility below this reduced depth: the static evaluation plus base + per depth ×
// depth does not reach alpha, and the move's continuation statistics are at most the limit.
constexpr Depth ParentFutilityMaxDepth = 7;
// ParentFutilityMarginBase: tunable, declared in util/tunable_list.h.
// ParentFutilityMarginPerDepth, ParentFutilityMaxStats: tunable, declared in util/tunable_list.h.
// The statistics of the move six plies back count this much less.
constexpr int ParentFutilityFarStatsDivisor = 3;

// Quiet moves that lose more than (QuietSeeMarginBase − min(depth, QuietSeeMaxDepth)) × depth²
// in the exchange are pruned (depth: the reduced depth).
// QuietSeeMarginBase: tunable, declared in util/tunable_list.h.
constexpr Depth QuietSeeMaxDepth = 18;
// Captures and checks that lose more than this per ply of depth in the exchange are pruned.
// TacticalSeeMarginPerDepth: tunable, declared in util/tunable_list.h.

// The singular extension: from this depth on, with a stored lower bound at most this much
// shallower, the table move is tried against the others with a margin of depth × (4 + former
// principal variation) / 2 below its stored value.
constexpr Depth SingularMinDepth = 7;
constexpr Depth SingularTtDepthLoss = 3;
// SingularMarginPerDepth: tunable, declared in util/tunable_list.h.
// The second multi-cut test searches (depth + this) / 2 plies.
constexpr Depth MultiCutDepthBonus = 3;

// The last-capture extension applies when the non-pawn material left is at most this.
constexpr Value LastCaptureMaxMaterial = 2552;

// A principal variation node whose stored upper bound lies within base + per depth × depth
// above alpha will likely fail low.
// LikelyFailLowMarginBase, LikelyFailLowMarginPerDepth: tunable, declared in util/tunable_list.h.

// ---- Late-move reduction -----------------------------------------------------------------

// Late moves are reduced from this depth on.
constexpr Depth LmrMinDepth = 3;
// The reduction table: reductions[i] = (base + per log × ln(threads)) × ln(i + ln(i) / 4).
// ReductionBase: tunable, declared in util/tunable_list.h.
constexpr double ReductionPerThreadLog = 2;
constexpr int ReductionTableMoveLogDivisor = 4;
// reduction() rounds the product of two table entries, in 1/1024 plies, adding a ply when not
// improving above the threshold.
constexpr int ReductionScale = 1024;
// ReductionRounding, ReductionNotImprovingMin: tunable, declared in util/tunable_list.h.
// A capture with statistics below this is reduced too (outside principal variations).
// LmrCaptureMaxStats: tunable, declared in util/tunable_list.h.
// A table-hit average below LmrLowTableHits × TableHitWindow reduces captures too; above
// LmrHighTableHits × TableHitWindow every move is reduced a ply less.
constexpr int LmrLowTableHits = 432;
constexpr int LmrHighTableHits = 537;
// Once the root depth is above the first number, a best move that changed at most the second
// number of times in the iteration reduces a ply more.
constexpr Depth LmrStableRootDepth = 10;
constexpr int LmrStableMaxBestMoveChanges = 2;
// A previous move that came later than this among its siblings reduces a ply less.
constexpr int LmrLatePriorMoveCount = 13;
// At the root, fail highs add failedHighCount² × moveCount / this.
constexpr int LmrFailHighDivisor = 512;
// A quiet move's statistics score is its history less this offset; it moves the reduction by a
// ply for every LmrStatScoreDivisor (in check: the history less LmrInCheckStatsOffset, by a ply
// for every LmrInCheckStatsDivisor).
// LmrStatScoreOffset, LmrStatScoreDivisor: tunable, declared in util/tunable_list.h.
// LmrInCheckStatsOffset, LmrInCheckStatsDivisor: tunable, declared in util/tunable_list.h.
// A ply less when this move's statistics score rises above the first limit after a poor
// previous one; a ply more when it falls below the second after a fair previous one.
constexpr int LmrStatScoreGood = -89;
constexpr int LmrPriorStatScorePoor = -116;
constexpr int LmrPriorStatScoreFair = -112;
constexpr int LmrStatScorePoor = -100;
// A capture whose gain leaves the static evaluation this far below alpha per ply reduces more.
// LmrCaptureMarginPerDepth: tunable, declared in util/tunable_list.h.

// ---- Node exit and statistics ------------------------------------------------------------

// A node that fails low rewards the previous move from this depth on (always in principal
// variations).
constexpr Depth PriorRewardMinDepth = 3;
// Above this depth the principal variation flag follows the result of the node.
constexpr Depth PvFlagDepth = 3;
// A best move that beats beta by more than this gets the bonus of a ply deeper.
// StatsBonusMargin: tunable, declared in util/tunable_list.h.

// ---- Quiescence --------------------------------------------------------------------------

// A capture must be able to lift the stand-pat score by the captured piece plus this margin.
// QsFutilityMargin: tunable, declared in util/tunable_list.h.
// Once futility applies, the moves after this many are skipped.
constexpr int QsFutilityMaxMoves = 2;

// ---- Iterative deepening -----------------------------------------------------------------

// The option's contempt is scaled by numerator / denominator into the evaluation's units.
constexpr int ContemptScaleNumerator = 208;
constexpr int ContemptScaleDenominator = 100;
// Weakened play chooses among at least this many lines.
constexpr size_t SkillMinMultiPv = 4;
// From this depth on, the root is searched in a window of ± the delta around the previous
// score, widened by a quarter plus the step on every fail.
constexpr Depth AspirationMinDepth = 4;
// AspirationDelta, AspirationDeltaStep: tunable, declared in util/tunable_list.h.
constexpr int AspirationDeltaGrowthDivisor = 4;
// Contempt grows with the previous score: ct + (base − ct / 2) × prev / (|prev| + scale).
constexpr int DynamicContemptBase = 113;
constexpr int DynamicContemptScale = 147;

// The threads' vote for the best move weighs each thread's score above the worst one, plus this,
// by its completed depth.
constexpr int ThreadVoteScoreOffset = 14;

// The "info" lines show how full the table is once the search has run this long.
constexpr int64_t HashfullShowAfter = 1000;

// ---- Time checks after each iteration ----------------------------------------------------

// A falling score buys time: (base + weight × (drop since the last search and since four
// iterations ago)) / divisor, clamped to the range.
constexpr int FallingEvalBase = 318;
constexpr int FallingEvalWeight = 6;
constexpr double FallingEvalDivisor = 825.0;
constexpr double FallingEvalMin = 0.5;
constexpr double FallingEvalMax = 1.5;
// A best move unchanged for more than this many iterations spends less time.
constexpr Depth StableBestMoveDepth = 9;
constexpr double TimeReductionStable = 1.92;
constexpr double TimeReductionUnstable = 0.95;
// The reduction applied to the time: (base + previous reduction) / (scale × this reduction).
constexpr double TimeReductionBase = 1.47;
constexpr double TimeReductionScale = 2.32;
// Each best-move change per thread adds this to the instability factor.
constexpr int BestMoveInstabilityWeight = 2;
// A single legal move is played after at most this long.
constexpr double SingleMoveMaxTime = 500.0;
// Past this fraction of the planned time the next iteration repeats the depth.
constexpr double IncreaseDepthMaxTimeShare = 0.58;

// ---- The main thread's periodic clock check ----------------------------------------------

// The clock is checked every this many nodes of the main thread (fewer under a node limit: one
// check per this many nodes of the budget).
constexpr int32_t CheckTimeInterval = 1024;
// The search stops this long before the maximum time, to leave room for the answer.
constexpr int64_t MaximumTimeMargin = 10;
