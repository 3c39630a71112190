#include "training/training_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "board/bitboard.h"
#include "nnue/features.h"

namespace Training {

namespace {

// The standing workers of runOnWorkers. Between the phases of a step they wait a little while
// awake (the next phase usually follows within microseconds), then sleep until called.
class WorkerPool {
  public:
    // Runs the job on `threads` threads (the caller's included); false when the pool is busy.
    // A shared job is one whose callers take its items from a common counter: it is done when
    // the caller's own call returns and the workers that joined it have left, and a worker that
    // comes to it only after that (one the busy machine left waiting for a processor) skips it.
    bool run(int threads, void (*call)(void*, int), void* context, bool shared) {
        std::unique_lock<std::mutex> lock(mutex);
        if (busy) return false;
        busy = true;
        // Workers 1 .. threads - 1, started as first needed; they run as long as the process.
        for (; workers < threads - 1; ++workers) {
            const int index = workers + 1;
            std::thread([this, index] { serve(index); }).detach();
        }
        job = call;
        jobContext = context;
        wanted = threads - 1;
        open = true;
        sharedJob = shared;
        // A shared job counts its workers as they join.
        pending.store(shared ? 0 : threads - 1, std::memory_order_relaxed);
        generation.fetch_add(1, std::memory_order_release);
        lock.unlock();
        wake.notify_all();

        call(context, 0);

        if (shared) {
            lock.lock();
            open = false;
            lock.unlock();
        }
        if (!spinUntil([this] { return pending.load(std::memory_order_acquire) == 0; })) {
            lock.lock();
            done.wait(lock, [this] { return pending.load(std::memory_order_acquire) == 0; });
            lock.unlock();
        }
        lock.lock();
        busy = false;
        return true;
    }

  private:
    // Spins for a short while until the condition holds; false if it did not come true.
    template <typename Condition> static bool spinUntil(Condition holds) {
        for (int i = 0; i < SpinRounds; ++i) {
            if (holds()) return true;
            __builtin_ia32_pause();
        }
        return holds();
    }

    void serve(int index) {
        uint64_t seen = 0;
        while (true) {
            auto called = [&] { return generation.load(std::memory_order_acquire) != seen; };
            if (!spinUntil(called)) {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, called);
            }
            // The job as one whole under the lock: a worker left out of one job may only look
            // after the next one has been posted.
            void (*call)(void*, int);
            void* context;
            {
                std::lock_guard<std::mutex> lock(mutex);
                seen = generation.load(std::memory_order_relaxed);
                if (index > wanted || !open) continue;
                if (sharedJob) pending.fetch_add(1, std::memory_order_relaxed);
                call = job;
                context = jobContext;
            }
            call(context, index);
            if (pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                // The lock orders this wake-up after the caller's test of the count.
                std::lock_guard<std::mutex> lock(mutex);
                done.notify_one();
            }
        }
    }

    // A few microseconds of waiting awake: on a busy machine a longer spin takes processor time
    // from the workers still at their items.
    static constexpr int SpinRounds = 100;

    std::mutex mutex;
    std::condition_variable wake, done;
    int workers = 0;
    bool busy = false;
    // The current job, written and read under the lock; a shared job closes (open false) when
    // the caller's own call returns.
    void (*job)(void*, int) = nullptr;
    void* jobContext = nullptr;
    int wanted = 0;
    bool open = false, sharedJob = false;
    std::atomic<int> pending{0};
    std::atomic<uint64_t> generation{0};
};

} // namespace

void runOnWorkers(int threads, void (*call)(void*, int), void* context, bool shared) {
    // The pool lives as long as the process: its workers may still be waiting when it exits.
    static WorkerPool* const pool = new WorkerPool;
    if (pool->run(threads, call, context, shared)) return;
    std::vector<std::thread> extra;
    for (int t = 1; t < threads; ++t) extra.emplace_back(call, context, t);
    call(context, 0);
    for (std::thread& t : extra) t.join();
}

TrainingRecord packPosition(const Position& pos, Value score, int result) {
    TrainingRecord record{};
    record.occupied = pos.pieces();
    int n = 0;
    for (Bitboard b = pos.pieces(); b; ++n) {
        Square s = popLsb(b);
        record.pieces[n / 2] |= uint8_t(pos.pieceOn(s) << (4 * (n % 2)));
    }
    record.score = int16_t(std::clamp<int>(score, -32000, 32000));
    record.result = int8_t(result);
    record.sideToMove = uint8_t(pos.sideToMove());
    record.rule50 = uint8_t(std::min(pos.rule50Count(), 255));
    record.gamePly = uint16_t(pos.gamePly());
    return record;
}

void unpackBoard(const TrainingRecord& record, Piece board[SquareNb]) {
    for (int s = 0; s < SquareNb; ++s) board[s] = NoPiece;
    int n = 0;
    for (Bitboard b = record.occupied; b; ++n) {
        Square s = popLsb(b);
        board[s] = Piece((record.pieces[n / 2] >> (4 * (n % 2))) & 15);
    }
}

std::string recordFen(const TrainingRecord& record) {
    Piece board[SquareNb];
    unpackBoard(record, board);
    static const char* const PieceLetters = " PNBRQK  pnbrqk";
    std::string fen;
    for (int rank = 7; rank >= 0; --rank) {
        int empty = 0;
        for (int file = 0; file < 8; ++file) {
            Piece pc = board[8 * rank + file];
            if (pc == NoPiece) {
                ++empty;
                continue;
            }
            if (empty) fen += char('0' + empty);
            empty = 0;
            fen += PieceLetters[pc];
        }
        if (empty) fen += char('0' + empty);
        if (rank) fen += '/';
    }
    fen += record.sideToMove == White ? " w - - " : " b - - ";
    fen += std::to_string(record.rule50) + " " + std::to_string(1 + record.gamePly / 2);
    return fen;
}

int activeFeatures(const TrainingRecord& record, Color perspective, int* out) {
    Piece board[SquareNb];
    unpackBoard(record, board);
    return activeFeatures(record, board, perspective, out);
}

int activeFeatures(const TrainingRecord& record, const Piece board[SquareNb], Color perspective,
                   int* out) {
    Square king = SquareNone;
    for (int s = 0; s < SquareNb; ++s)
        if (board[s] == makePiece(perspective, King)) king = Square(s);
    // A record without that king (a damaged file) has no features rather than wild ones.
    if (king == SquareNone) return 0;
    int n = 0;
    for (Bitboard b = record.occupied; b;) {
        Square s = popLsb(b);
        if (typeOf(board[s]) != King && n < 30)
            out[n++] = Eval::NNUE::featureIndex(perspective, king, board[s], s);
    }
    return n;
}

TrainingRecord mirrorRecord(const TrainingRecord& record) {
    Piece board[SquareNb];
    unpackBoard(record, board);
    TrainingRecord mirrored = record;
    mirrored.occupied = 0;
    std::fill(std::begin(mirrored.pieces), std::end(mirrored.pieces), uint8_t(0));
    for (int s = 0; s < SquareNb; ++s)
        if (board[s ^ 7] != NoPiece) mirrored.occupied |= Bitboard(1) << s;
    int n = 0;
    for (Bitboard b = mirrored.occupied; b; ++n) {
        Square s = popLsb(b);
        mirrored.pieces[n / 2] |= uint8_t(board[int(s) ^ 7] << (4 * (n % 2)));
    }
    return mirrored;
}

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    std::string part;
    while (std::getline(in, part, ','))
        if (!part.empty()) parts.push_back(part);
    return parts;
}

bool appendRecords(const std::string& path, const std::vector<TrainingRecord>& records) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0) return false;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0;
    // A record cut short by a stop is dropped, so that the file stays whole records.
    const off_t whole = info.st_size - info.st_size % off_t(sizeof(TrainingRecord));
    ok = ok && (whole == info.st_size || ::ftruncate(fd, whole) == 0);
    ok = ok && ::lseek(fd, whole, SEEK_SET) == whole;
    const char* bytes = reinterpret_cast<const char*>(records.data());
    size_t left = records.size() * sizeof(TrainingRecord);
    while (ok && left) {
        ssize_t written = ::write(fd, bytes, left);
        if (written < 0 && errno == EINTR) continue;
        ok = written > 0;
        if (ok) {
            bytes += written;
            left -= size_t(written);
        }
    }
    return ::close(fd) == 0 && ok;
}

std::vector<TrainingRecord> readRecords(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<TrainingRecord> records;
    if (!in) return records;
    auto bytes = size_t(in.tellg());
    records.resize(bytes / sizeof(TrainingRecord));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(records.data()),
            std::streamsize(records.size() * sizeof(TrainingRecord)));
    if (!in) records.clear();
    return records;
}

namespace {

uint64_t mix(uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ULL;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

} // namespace

uint64_t positionKey(const TrainingRecord& record) {
    uint64_t words[2];
    std::memcpy(words, record.pieces, sizeof(words));
    uint64_t key = mix(record.occupied);
    key = mix(key ^ words[0]);
    key = mix(key ^ words[1]);
    return mix(key ^ record.sideToMove);
}

bool PositionSet::insert(uint64_t key) {
    // Zero marks an empty slot.
    key += key == 0;
    if (2 * (count + 1) > slots.size()) grow();
    const size_t mask = slots.size() - 1;
    for (size_t i = key & mask;; i = (i + 1) & mask) {
        if (slots[i] == key) return false;
        if (!slots[i]) {
            slots[i] = key;
            ++count;
            return true;
        }
    }
}

void PositionSet::grow() {
    std::vector<uint64_t> old(std::max<size_t>(1024, 2 * slots.size()), 0);
    old.swap(slots);
    const size_t mask = slots.size() - 1;
    for (uint64_t key : old)
        if (key) {
            size_t i = key & mask;
            while (slots[i]) i = (i + 1) & mask;
            slots[i] = key;
        }
}

size_t removeDuplicates(std::vector<TrainingRecord>& records, PositionSet& seen) {
    const size_t before = records.size();
    records.erase(
        std::remove_if(records.begin(), records.end(),
                       [&](const TrainingRecord& r) { return !seen.insert(positionKey(r)); }),
        records.end());
    return before - records.size();
}

std::vector<std::string> expandDataPaths(const std::vector<std::string>& paths) {
    std::vector<std::string> files;
    for (const std::string& path : paths) {
        std::error_code error;
        if (!std::filesystem::is_directory(path, error)) {
            files.push_back(path);
            continue;
        }
        std::vector<std::string> inside;
        for (const auto& entry : std::filesystem::directory_iterator(path, error))
            if (entry.is_regular_file() && entry.path().extension() == ".bin")
                inside.push_back(entry.path().string());
        std::sort(inside.begin(), inside.end());
        files.insert(files.end(), inside.begin(), inside.end());
    }
    return files;
}

void addToDataSet(DataSet& set, PositionSet& seen, const std::vector<std::string>& paths,
                  bool holdOut, double trainShare) {
    for (const std::string& path : expandDataPaths(paths)) {
        std::vector<TrainingRecord> records = readRecords(path);
        const size_t read = records.size();
        removeDuplicates(records, seen);
        set.records += read;
        set.distinct += records.size();
        const size_t held = holdOut ? heldOutCount(records.size()) : 0;
        const size_t trainable = records.size() - held;
        const size_t trained =
            trainShare < 1.0 ? size_t(double(trainable) * trainShare) : trainable;
        set.train.insert(set.train.end(), records.begin(),
                         records.begin() + std::ptrdiff_t(trained));
        set.validation.insert(set.validation.end(), records.end() - std::ptrdiff_t(held),
                              records.end());
        std::string share;
        if (trained < trainable)
            share = ", training on the first " + std::to_string(trained) + " of " +
                    std::to_string(trainable);
        std::fprintf(stderr, "%s: %zu records, %zu distinct and new (%.1f %%)%s%s\n", path.c_str(),
                     read, records.size(),
                     read ? 100.0 * double(records.size()) / double(read) : 0.0,
                     holdOut ? "" : ", all trained on", share.c_str());
    }
}

} // namespace Training
