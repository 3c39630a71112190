#pragma once

// The training record: one position with the search's score and the game's result, packed in
// 32 bytes (occupied squares, one nibble per piece in square order, and the labels).

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board/position.h"
#include "board/types.h"
#include "eval/thread_context.h"

namespace Training {

struct TrainingRecord {
    uint64_t occupied;
    // Piece codes of the occupied squares in increasing square order, low nibble first.
    uint8_t pieces[16];
    // Search score in engine units, from the side to move's point of view.
    int16_t score;
    // Game result for the side to move: 1 win, 0 draw, -1 loss.
    int8_t result;
    uint8_t sideToMove;
    uint8_t rule50;
    uint8_t reserved;
    uint16_t gamePly;
};
static_assert(sizeof(TrainingRecord) == 32);

TrainingRecord packPosition(const Position& pos, Value score, int result);

// The pieces of a record, square by square (NoPiece where empty).
void unpackBoard(const TrainingRecord& record, Piece board[SquareNb]);

// A FEN text of the record's position (no castling rights, no en passant square).
std::string recordFen(const TrainingRecord& record);

// The active feature indices of one perspective, as the network's first layer counts them.
// Returns how many were written (at most 30).
int activeFeatures(const TrainingRecord& record, Color perspective, int* out);
// The same with the record's board already unpacked (unpackBoard).
int activeFeatures(const TrainingRecord& record, const Piece board[SquareNb], Color perspective,
                   int* out);

// Runs call(context, 1) .. call(context, threads - 1) on the process's standing workers and
// call(context, 0) on the calling thread, and returns when all are done. The workers are
// started at the first call and kept: a training step runs several short parallel phases, and
// starting threads for each one cost more than some of the phases. A call made while the
// workers are busy (from one of them, or from another thread) starts threads of its own.
// With `shared` the calls share out the job's work among themselves (each takes what is left
// until nothing is): the job is done when call(context, 0) has returned and the workers that
// have begun theirs are done, and a worker that has not begun by then is not called.
void runOnWorkers(int threads, void (*call)(void*, int), void* context, bool shared = false);

// Runs work(0) .. work(threads - 1) at once, work(0) on the calling thread.
template <typename Work> void runParallel(int threads, Work work) {
    if (threads <= 1) return work(0);
    runOnWorkers(
        threads, [](void* w, int t) { (*static_cast<Work*>(w))(t); }, &work);
}

// Runs work(0) .. work(items - 1) on the threads, each taking the next item when it is done.
// The calling thread takes items too, so a worker that a busy machine keeps waiting for a
// processor holds nobody up: the items are done without it.
template <typename Work> void parallelFor(int threads, size_t items, Work work) {
    std::atomic<size_t> next{0};
    auto share = [&] {
        for (size_t i; (i = next++) < items;) work(i);
    };
    threads = std::max(1, std::min<int>(threads, int(std::min<size_t>(items, 1024))));
    if (threads <= 1) return share();
    runOnWorkers(
        threads, [](void* s, int) { (*static_cast<decltype(share)*>(s))(); }, &share, true);
}

// Calls visit(i, pos) with the position of every record, each worker on a contiguous share of
// the records with a thread context of its own.
template <typename Visit>
void forEachPosition(const std::vector<TrainingRecord>& records, int threads, Visit visit) {
    const int workers = std::max(threads, 1);
    runParallel(workers, [&](int w) {
        auto thread = std::make_unique<ThreadContext>();
        const size_t begin = records.size() * size_t(w) / size_t(workers);
        const size_t end = records.size() * size_t(w + 1) / size_t(workers);
        for (size_t i = begin; i < end; ++i) {
            PositionState state;
            Position pos;
            pos.set(recordFen(records[i]), false, &state, thread.get());
            visit(i, pos);
        }
    });
}

// The position mirrored from the a-file to the h-file, with the same labels. The network sees
// no castling rights, so to it the mirror is as true a position as the original.
TrainingRecord mirrorRecord(const TrainingRecord& record);

// How many of a data file's records, its last ones (its latest games), are held out for
// validation: the trainer does not train on them and no neighbours are made of them.
inline size_t heldOutCount(size_t records) { return records / 50; }

// The names of a comma-separated list ("a.bin,b.bin"), empty names dropped.
std::vector<std::string> splitList(const std::string& text);

// Appends whole records. A file left by an interrupted writer with a partial record at its end
// is first cut back to its last whole record, so that appending goes on from there.
bool appendRecords(const std::string& path, const std::vector<TrainingRecord>& records);
// The whole records of a file; a partial record at its end is left out.
std::vector<TrainingRecord> readRecords(const std::string& path);

// The position of a record as one number: the board and the side to move, not the labels. Two
// records of the same position have the same key.
uint64_t positionKey(const TrainingRecord& record);

// The keys of the positions seen so far: open addressing on a power-of-two table that doubles
// when half full (tens of millions of positions a training set).
class PositionSet {
  public:
    // Whether the key was new.
    bool insert(uint64_t key);
    size_t size() const { return count; }

  private:
    void grow();
    std::vector<uint64_t> slots;
    size_t count = 0;
};

// Drops every record whose position came earlier (in the list or in `seen`), keeping the
// first; returns how many were dropped.
size_t removeDuplicates(std::vector<TrainingRecord>& records, PositionSet& seen);

// A training set put together from data files: each file's positions not met before, in file
// order, with the last share of each file's distinct positions held out for validation.
struct DataSet {
    std::vector<TrainingRecord> train, validation;
    size_t records = 0;  // read from the files
    size_t distinct = 0; // left after the duplicates were dropped
};
// `holdOut` false trains on every position of the files (the neighbour files). With a
// `trainShare` below 1 only that share of each file's training part, its first positions, is
// trained on; the held-out part stays the same. Files named by a folder stand for all the
// ".bin" files in it, in name order. Reports each file on stderr.
void addToDataSet(DataSet& set, PositionSet& seen, const std::vector<std::string>& paths,
                  bool holdOut, double trainShare = 1.0);
// The files a list of paths names, folders expanded to their ".bin" files in name order.
std::vector<std::string> expandDataPaths(const std::vector<std::string>& paths);

} // namespace Training
