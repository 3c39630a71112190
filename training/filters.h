#pragma once

// Which positions of the data the network is trained on: classes of positions that can be
// counted and dropped, and the game results of small endings taken from the tablebases.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "training/training_data.h"

namespace Training {

// The drops asked for; 0 drops nothing.
struct RecordFilter {
    // Positions before this ply of the game.
    int minPly = 0;
    // Positions with fewer pieces on the board (kings included): 4 drops those with 3 or fewer.
    int minPieces = 0;
    // Positions whose search score is beyond this size where the game result agrees with its
    // sign (a win above it, a loss below minus it).
    int maxAgreedScore = 0;

    bool dropsAny() const { return minPly > 0 || minPieces > 0 || maxAgreedScore > 0; }
};

bool isEarly(const TrainingRecord& record, int minPly);
bool hasFewPieces(const TrainingRecord& record, int minPieces);
bool isAgreedLargeScore(const TrainingRecord& record, int maxAgreedScore);

// How many records each of the filter's drops took (a record in several classes counts in
// each) and how many were dropped in all.
struct FilterReport {
    size_t early = 0, fewPieces = 0, agreedScore = 0, dropped = 0;
};
// Drops the records the filter names; the order of the others is kept.
FilterReport applyFilter(std::vector<TrainingRecord>& records, const RecordFilter& filter);

// The classes of positions counted in the data. The generator skips the positions in check,
// those with a mate score and those whose best move is a capture or a promotion (which a record
// does not keep); its own progress lines count those it skipped.
enum RecordClass {
    ClassInCheck,
    ClassMateScore,
    ClassAgreedScore,
    ClassEarly,
    ClassFewPieces,
    // 3 or 4 pieces: a tablebase knows the result.
    ClassTablebaseSize,
    // Of those, the ones whose game result is not the tablebase's (counted with tables only).
    ClassTablebaseDisagrees,
    ClassNb
};
struct ClassCounts {
    size_t positions = 0;
    std::array<size_t, ClassNb> count{};
};
// The thresholds of the early, few-piece and agreed-score classes are the filter's.
ClassCounts countClasses(const std::vector<TrainingRecord>& records, const RecordFilter& filter,
                         bool tablebases, int threads);
// One line per class, for the report of --count-classes.
std::string classReport(const ClassCounts& counts, const RecordFilter& filter, bool tablebases);

// Gives the records of 3 or 4 pieces the result of the registered tablebases (a win or loss
// that the fifty-move rule spoils is a draw); returns how many results changed.
size_t resultsFromTablebases(std::vector<TrainingRecord>& records, int threads);

} // namespace Training
