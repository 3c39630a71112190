// The tunables: name, default, minimum, maximum (option units), then for a real constant the
// divisor that turns the option into the constant, then the tuner's cEnd and rEnd. Included by
// util/tunables.h and util/tunables.cpp with their own reading of the two macros; no guard.
// Scores are in the evaluation's units (a pawn in the endgame is 208). Each is here because it
// was set for a classical evaluation and our network's scores are scaled and spread differently;
// the line above each says what it is and what makes it doubtful.

// ---- Evaluation driver -----------------------------------------------------------------------

// The tempo bonus: the network already sees the side to move, the classical terms did not.
TARROWIND_TUNABLE(Tempo, 28, 0, 60, 3, 0.002)
// The network's weight grows with the pawns: its output scale was set for another network.
TARROWIND_TUNABLE(NetworkScalePawnWeight, 252, 100, 400, 15, 0.002)
// The network's weight at no material: the same scaling, its constant part.
TARROWIND_TUNABLE(NetworkScaleBase, 641, 450, 850, 20, 0.002)
// The piece-square gap above which the classical terms answer: trades the network's accuracy
// against the classical speed, and our network is both slower and better than the one before.
TARROWIND_TUNABLE(EvalSwitchGapBase, 682, 400, 1000, 30, 0.002)
// A classical verdict this small after all hands the position back to the network.
TARROWIND_TUNABLE(EvalFallbackGap, 176, 80, 300, 12, 0.002)
// The gap from which sampled nodes take the classical path although it is close.
TARROWIND_TUNABLE(EvalSampleMinGap, 32, 0, 120, 6, 0.002)

// ---- Pruning before the move loop ------------------------------------------------------------

// Child futility per ply: a margin in evaluation units, so it follows the network's scale.
TARROWIND_TUNABLE(FutilityMarginPerDepth, 234, 100, 400, 15, 0.002)
// The depth below which child futility applies: how far the static evaluation is trusted.
TARROWIND_TUNABLE(FutilityDepthLimit, 9, 5, 14, 1, 0.002)
// Null move: the previous move's statistics above which no pass is tried.
TARROWIND_TUNABLE(NullMoveMaxPriorStatScore, 22660, 12000, 34000, 1500, 0.002)
// Null move: how far below beta the static evaluation may lie, its fixed part and per ply.
TARROWIND_TUNABLE(NullMoveEvalMarginBase, 159, 50, 300, 15, 0.002)
TARROWIND_TUNABLE(NullMoveEvalMarginPerDepth, 24, 5, 50, 3, 0.002)
TARROWIND_TUNABLE(NullMoveEvalMarginImproving, 34, 0, 80, 5, 0.002)
// Null move: its reduction in 1/256 plies, fixed and per ply, and the evaluation step that adds
// a ply: the deeper the network sees, the more a pass may be reduced.
TARROWIND_TUNABLE(NullMoveReductionBase, 1062, 700, 1400, 50, 0.002)
TARROWIND_TUNABLE(NullMoveReductionPerDepth, 68, 35, 110, 5, 0.002)
TARROWIND_TUNABLE(NullMoveReductionEvalStep, 190, 100, 320, 15, 0.002)
// ProbCut: the margin over beta a capture must beat, and how much less when improving.
TARROWIND_TUNABLE(ProbCutMargin, 209, 100, 350, 15, 0.002)
TARROWIND_TUNABLE(ProbCutMarginImproving, 44, 0, 100, 6, 0.002)

// ---- Pruning and extensions in the move loop -------------------------------------------------

// Parent futility: fixed part and per ply of the margin, and the statistics that still save a
// move from it.
TARROWIND_TUNABLE(ParentFutilityMarginBase, 174, 50, 320, 15, 0.002)
TARROWIND_TUNABLE(ParentFutilityMarginPerDepth, 157, 60, 260, 12, 0.002)
TARROWIND_TUNABLE(ParentFutilityMaxStats, 26236, 15000, 38000, 1500, 0.002)
// Exchange pruning of quiet moves: the base of the margin per ply squared.
TARROWIND_TUNABLE(QuietSeeMarginBase, 30, 20, 45, 2, 0.002)
// Exchange pruning of captures and checks, per ply.
TARROWIND_TUNABLE(TacticalSeeMarginPerDepth, 218, 100, 350, 15, 0.002)
// The singular margin per ply (in halves of a point per ply): how much better the table move
// must be than the others, which depends on how sharply the evaluation separates moves.
TARROWIND_TUNABLE(SingularMarginPerDepth, 4, 2, 8, 1, 0.002)
// A principal variation node likely fails low when its stored upper bound lies within this of
// alpha: fixed part and per ply.
TARROWIND_TUNABLE(LikelyFailLowMarginBase, 200, 80, 350, 15, 0.002)
TARROWIND_TUNABLE(LikelyFailLowMarginPerDepth, 100, 40, 180, 8, 0.002)

// ---- Late-move reductions --------------------------------------------------------------------

// The reduction table's factor of ln(depth) × ln(move number), in tenths.
TARROWIND_TUNABLE_REAL(ReductionBase, 213, 160, 280, 10, 8, 0.002)
// The rounding of the product of two table entries, and the product above which a node that
// is not improving reduces a ply more, in 1/1024 plies.
TARROWIND_TUNABLE(ReductionRounding, 503, 200, 900, 40, 0.002)
TARROWIND_TUNABLE(ReductionNotImprovingMin, 915, 500, 1400, 50, 0.002)
// Captures with statistics below this are reduced too.
TARROWIND_TUNABLE(LmrCaptureMaxStats, 4506, 1000, 8000, 400, 0.002)
// The history offset and divisor that turn a quiet move's statistics into plies of reduction,
// and the same two in check.
TARROWIND_TUNABLE(LmrStatScoreOffset, 5337, 2000, 9000, 400, 0.002)
TARROWIND_TUNABLE(LmrStatScoreDivisor, 14382, 8000, 24000, 1000, 0.002)
TARROWIND_TUNABLE(LmrInCheckStatsOffset, 4341, 1500, 8000, 400, 0.002)
TARROWIND_TUNABLE(LmrInCheckStatsDivisor, 16384, 8000, 28000, 1200, 0.002)
// A capture that leaves the static evaluation this far below alpha per ply reduces more.
TARROWIND_TUNABLE(LmrCaptureMarginPerDepth, 210, 100, 350, 15, 0.002)

// ---- Statistics --------------------------------------------------------------------------

// The history bonus of a search of depth d is quadratic × d² + linear × d − offset: the two
// that shape the bonus of the shallow searches, where most updates happen.
TARROWIND_TUNABLE(StatBonusLinear, 231, 150, 320, 12, 0.002)
TARROWIND_TUNABLE(StatBonusOffset, 206, 100, 300, 15, 0.002)
// A best move that beats beta by this much more gets the bonus of a ply deeper.
TARROWIND_TUNABLE(StatsBonusMargin, 126, 40, 250, 10, 0.002)
// The largest reward or punishment of a quiet move that swung the static evaluation.
TARROWIND_TUNABLE(EvalSwingBonusLimit, 1000, 300, 2000, 80, 0.002)

// ---- Quiescence and the root window ----------------------------------------------------------

// Quiescence futility: what a capture must be able to gain beyond the captured piece.
TARROWIND_TUNABLE(QsFutilityMargin, 155, 60, 300, 12, 0.002)
// The aspiration window's first half-width and the step it widens by after a fail: set by
// how much the score moves from one iteration to the next, which the network changes.
TARROWIND_TUNABLE(AspirationDelta, 17, 8, 35, 2, 0.002)
TARROWIND_TUNABLE(AspirationDeltaStep, 5, 1, 12, 1, 0.002)
