/*
 * Sorts training records into classes by ply, piece count, score and result, then drops or counts
 * them, and corrects the results of small endings from the tablebases. Dropping needs only the
 * record's own fields, while counting and correcting go through forEachPosition, which supplies a
 * position for the check test and the probes. The class tests are shared, so dropping and counting
 * agree on what a threshold means.
 */
#include "training/filters.h"

#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>

#include "tablebases/probe.h"
#include "tablebases/registry.h"

namespace Training {

namespace {

int pieceCount(const TrainingRecord& record) { return std::popcount(record.occupied); }

// The endings whose results the tablebases give the training.
constexpr int TablebaseMinPieces = 3, TablebaseMaxPieces = 4;

bool hasTablebaseSize(const TrainingRecord& record) {
    const int pieces = pieceCount(record);
    return pieces >= TablebaseMinPieces && pieces <= TablebaseMaxPieces;
}

// Leaves result untouched and returns false when the position has more pieces than the largest
// table or the probe fails, so callers must test the return value before reading result.
bool probeResult(Position& pos, int& result) {
    if (pos.count<AllPieces>() > largestTablebase) return false;
    ProbeStatus status = ProbeOk;
    const WdlScore wdl = probeWdl(pos, status);
    if (status == ProbeFail) return false;
    // Only a full win or loss counts; every other score becomes 0, a draw.
    result = wdl == WdlWin ? 1 : wdl == WdlLoss ? -1 : 0;
    return true;
}

} // namespace

bool isEarly(const TrainingRecord& record, int minPly) { return record.gamePly < minPly; }

bool hasFewPieces(const TrainingRecord& record, int minPieces) {
    return pieceCount(record) < minPieces;
}

// Both comparisons are strict and a drawn game never matches. With a limit of 1000, score 1200 and
// result 1 match, but score 1000 or result 0 does not.
bool isAgreedLargeScore(const TrainingRecord& record, int maxAgreedScore) {
    return (record.score > maxAgreedScore && record.result > 0) ||
           (record.score < -maxAgreedScore && record.result < 0);
}

FilterReport applyFilter(std::vector<TrainingRecord>& records, const RecordFilter& filter) {
    FilterReport report;
    size_t kept = 0;
    for (const TrainingRecord& record : records) {
        const bool early = filter.minPly > 0 && isEarly(record, filter.minPly);
        const bool few = filter.minPieces > 0 && hasFewPieces(record, filter.minPieces);
        // The test for a positive limit matters here: a limit of 0 would otherwise match every
        // nonzero score whose sign agrees with the result.
        const bool agreed =
            filter.maxAgreedScore > 0 && isAgreedLargeScore(record, filter.maxAgreedScore);
        report.early += early;
        report.fewPieces += few;
        report.agreedScore += agreed;
        // Writing while iterating works because kept never passes the current record and the
        // vector is not resized until the loop ends.
        if (!early && !few && !agreed) records[kept++] = record;
    }
    report.dropped = records.size() - kept;
    records.resize(kept);
    return report;
}

ClassCounts countClasses(const std::vector<TrainingRecord>& records, const RecordFilter& filter,
                         bool tablebases, int threads) {
    // Shared by the callbacks; relaxed increments suffice because only the totals matter, and they
    // are read after forEachPosition returns.
    std::array<std::atomic<size_t>, ClassNb> counts{};
    forEachPosition(records, threads, [&](size_t i, Position& pos) {
        const TrainingRecord& record = records[i];
        // The entries must follow the order of RecordClass. The last stays false because that
        // class needs a probe, made below only for records of tablebase size.
        const bool in[ClassNb] = {bool(pos.checkers()),
                                  std::abs(record.score) >= ValueTbWinInMaxPly,
                                  isAgreedLargeScore(record, filter.maxAgreedScore),
                                  isEarly(record, filter.minPly),
                                  hasFewPieces(record, filter.minPieces),
                                  hasTablebaseSize(record),
                                  false};
        std::array<size_t, ClassNb> mine{};
        for (int c = 0; c < ClassNb; ++c) mine[size_t(c)] = in[c];
        int result = 0;
        if (tablebases && in[ClassTablebaseSize] && probeResult(pos, result) &&
            result != record.result)
            mine[ClassTablebaseDisagrees] = 1;
        for (int c = 0; c < ClassNb; ++c)
            if (mine[size_t(c)]) counts[size_t(c)].fetch_add(1, std::memory_order_relaxed);
    });
    ClassCounts total;
    total.positions = records.size();
    for (int c = 0; c < ClassNb; ++c) total.count[size_t(c)] = counts[size_t(c)].load();
    return total;
}

std::string classReport(const ClassCounts& counts, const RecordFilter& filter, bool tablebases) {
    // Indexed by RecordClass as well, so a new class needs its name at the matching place.
    const std::string names[ClassNb] = {
        "in check",
        "mate scores",
        "|score| above " + std::to_string(filter.maxAgreedScore) + " where the result agrees",
        "before ply " + std::to_string(filter.minPly),
        "fewer than " + std::to_string(filter.minPieces) + " pieces",
        "3 or 4 pieces",
        "3 or 4 pieces whose result is not the tablebase's"};
    std::string report;
    char line[160];
    for (int c = 0; c < ClassNb; ++c) {
        if (c == ClassTablebaseDisagrees && !tablebases) continue;
        const size_t n = counts.count[size_t(c)];
        // Shares are of all records, so 25 of 200 prints 12.50 %, and overlapping classes can add
        // up to more than 100 %.
        std::snprintf(line, sizeof line, "  %-56s %12zu (%.2f %%)\n", names[c].c_str(), n,
                      counts.positions ? 100.0 * double(n) / double(counts.positions) : 0.0);
        report += line;
    }
    return report;
}

size_t resultsFromTablebases(std::vector<TrainingRecord>& records, int threads) {
    // Only the few small endings are set up as positions.
    std::vector<size_t> indices;
    // Holds copies, with indices leading back to the originals: if records 5 and 9 are small,
    // small[1] is a copy of records[9] and indices[1] is 9.
    std::vector<TrainingRecord> small;
    for (size_t i = 0; i < records.size(); ++i)
        if (hasTablebaseSize(records[i])) {
            indices.push_back(i);
            small.push_back(records[i]);
        }
    std::atomic<size_t> changed{0};
    forEachPosition(small, threads, [&](size_t i, Position& pos) {
        // Each index occurs once, so no two callbacks write the same record.
        TrainingRecord& record = records[indices[i]];
        int result = 0;
        // A failed probe keeps the game's own result, and an equal result is not counted as a
        // change.
        if (probeResult(pos, result) && result != record.result) {
            record.result = int8_t(result);
            changed.fetch_add(1, std::memory_order_relaxed);
        }
    });
    return changed;
}

} // namespace Training
