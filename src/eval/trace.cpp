/*
 * Stores the scores of one traced evaluation and prints them in pawn units. All functions share
 * one table without a lock, so only one trace may run at a time. Call clear() first, then add()
 * for the terms, then formatTable(); a term that is not added again keeps its earlier score.
 */
#include "eval/trace.h"

#include <iomanip>
#include <sstream>

namespace Eval::Trace {

namespace {

Score table[TermNb][ColorNb];

// Both halves are divided by the endgame pawn value, so middlegame numbers use that scale too.
double toPawns(Value v) { return double(v) / PawnValueEg; }

void writePair(std::ostream& os, Score s) {
    os << std::setw(5) << toPawns(mgValue(s)) << " " << std::setw(5) << toPawns(egValue(s));
}

void writeRow(std::ostream& os, const char* label, Term t) {
    os << label;
    // Material, imbalance, winnability and the total are not split by colour.
    if (t == TermMaterial || t == TermImbalance || t == TermWinnable || t == TermTotal)
        os << " ----  ---- |  ----  ----";
    else {
        writePair(os, table[t][White]);
        os << " | ";
        writePair(os, table[t][Black]);
    }
    os << " | ";
    // Also printed for the rows without colours, whose whole score must therefore sit under White
    // with Black at zero.
    writePair(os, table[t][White] - table[t][Black]);
    os << "\n";
}

} // namespace

void clear() {
    for (auto& row : table) row[White] = row[Black] = ScoreZero;
}

// Replaces the stored score rather than adding to it.
void add(Term t, Color c, Score s) { table[t][c] = s; }

void add(Term t, Score white, Score black) {
    table[t][White] = white;
    table[t][Black] = black;
}

Score get(Term t, Color c) { return table[t][c]; }

std::string formatTable() {
    std::ostringstream os;
    // These settings last for the whole stream, while the width set in writePair holds for one
    // number only.
    os << std::showpoint << std::noshowpos << std::fixed << std::setprecision(2);
    os << "     Term    |    White    |    Black    |    Total   \n"
       << "             |   MG    EG  |   MG    EG  |   MG    EG \n"
       << " ------------+-------------+-------------+------------\n";
    writeRow(os, "    Material | ", TermMaterial);
    writeRow(os, "   Imbalance | ", TermImbalance);
    writeRow(os, "       Pawns | ", TermPawns);
    writeRow(os, "     Knights | ", TermKnights);
    writeRow(os, "     Bishops | ", TermBishops);
    writeRow(os, "       Rooks | ", TermRooks);
    writeRow(os, "      Queens | ", TermQueens);
    writeRow(os, "    Mobility | ", TermMobility);
    writeRow(os, " King safety | ", TermKing);
    writeRow(os, "     Threats | ", TermThreats);
    writeRow(os, "      Passed | ", TermPassed);
    writeRow(os, "       Space | ", TermSpace);
    writeRow(os, "    Winnable | ", TermWinnable);
    os << " ------------+-------------+-------------+------------\n";
    // The total is a stored term like the others, not a sum of the rows above.
    writeRow(os, "       Total | ", TermTotal);
    return os.str();
}

std::string formatPawns(Value v) {
    std::ostringstream os;
    os << std::showpoint << std::noshowpos << std::fixed << std::setprecision(2) << toPawns(v);
    return os.str();
}

} // namespace Eval::Trace
