#pragma once

// The engine's precomputed tables, filled in their fixed order: piece-square tables,
// bitboards and attacks, hash keys and repetition cycles, the king-and-pawn bitbase and the
// endgame registry. Every program that uses the engine's board or evaluation (the engine, the
// match runner, the tools, the trainer and the tests) fills them through this one function.

// Fills the tables once; later calls return at once.
void initTables();
