// Self-play data for the network: each worker is a process of its own that runs the engine's
// search in itself (the engine's pool, table and network are one per process) and plays games
// from the opening book or the start position, plus random plies that lose no material, at a
// fixed search limit, keeping the quiet positions with their search scores and the games'
// results.
//
//   tarrowind-datagen --output shard.bin --threads 8 --nodes 8000 --minutes 30
//       [--option "Use NNUE=false"] [--openings FILE] [--seed N] [--play-nodes N]
//       [--random-plies MIN-MAX] [--startpos SHARE] [--opening-limit CP]
//
// The records of each finished game are appended to the shard in one locked write; a shard cut
// short by a stop keeps its whole records and is appended to again as it is. SIGINT or SIGTERM
// stop the run cleanly after the current searches. Each run updates its shard's line of the
// manifest beside it (records, distinct positions, games, the limit, the seed and the
// generator): manifest.d/<shard>.tsv, merged into "manifest.tsv".
//
// With --relabel FILE it plays no games: it searches the recorded positions of FILE again at
// the given limit (deeper labels for positions already found) and writes them with the new
// scores and their original game results, dropping those that are no longer quiet.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/movegen.h"
#include "board/position.h"
#include "nnue/network.h"
#include "protocol/engine_options.h"
#include "protocol/notation.h"
#include "protocol/subsystems.h"
#include "protocol/tables.h"
#include "search/state_list.h"
#include "search/thread.h"
#include "training/arguments.h"
#include "training/training_data.h"
#include "util/clock.h"
#include "util/fatal.h"
#include "util/options.h"

using namespace Training;

namespace {

struct GeneratorSettings {
    std::string output = "data.bin";
    std::string openings = TARROWIND_SOURCE_DIR "/data/openings/balanced.epd";
    std::vector<std::string> options;
    std::string relabel;
    int threads = 1;
    int nodes = 3000;
    // The searches that only choose the move to play (the position is early, in check, or a
    // capture is expected there) search this many nodes (0: an eighth of nodes).
    int playNodes = 0;
    double minutes = 1;
    uint64_t positionTarget = 0;
    uint64_t seed = 0;
    // Random plies played from the opening before the engines take over, each drawn from the
    // moves that lose no material by static exchange.
    int minRandomPlies = 4;
    int maxRandomPlies = 12;
    // The share of games that start from the start position rather than a book opening.
    double startPositionShare = 0.25;
    // Games whose first search scores beyond this (centipawns) are dropped: lopsided openings
    // teach little and end fast.
    int openingLimit = 300;
    // Positions this close to the start of a game are not kept.
    int minPly = 8;
};

// Scores beyond this (in engine units) for several plies in a row decide the game.
constexpr int WinScore = 1800;
constexpr int WinPlies = 6;
// A score this close to zero for this many plies after DrawMinPly decides a draw.
constexpr int DrawScore = 10;
constexpr int DrawPlies = 12;
constexpr int DrawMinPly = 60;
constexpr int MaxGamePlies = 400;

struct SearchResult {
    Move bestMove = MoveNone;
    // The reply the search expects, from its principal variation.
    Move reply = MoveNone;
    // The engine's score; a mate as ValueMate with its sign.
    Value score = ValueZero;
    bool isMate = false;
};

// Why a searched position is not kept, for the counts of the progress lines: the first reason
// that applies.
enum SkipReason {
    KeptPosition,
    EarlyPly,
    InCheck,
    MateScore,
    CaptureOrPromotion,
    LargeScore,
    SkipNb
};
constexpr const char* SkipNames[SkipNb] = {
    "", "early", "in check", "mate", "capture/promotion", "beyond 3000"};

struct SkipCounts {
    uint64_t count[SkipNb] = {};
};

// What the worker processes report to the one that started them, in memory they share.
struct SharedCounts {
    std::atomic<uint64_t> games{0}, positions{0}, searches{0}, briefSearches{0}, rechecks{0},
        openingsDropped{0};
    std::atomic<uint64_t> skipped[SkipNb] = {};
    std::atomic<bool> stop{false};
};
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the counters are shared between processes");

SharedCounts* counts = nullptr;

void addSkips(const SkipCounts& skipped) {
    for (int r = EarlyPly; r < SkipNb; ++r) counts->skipped[r] += skipped.count[r];
}

// The engine of one worker process: its pool of one thread, its table and its network. Its
// protocol output is dropped once the network is known to be usable.
class Engine {
  public:
    explicit Engine(const GeneratorSettings& settings) : fullNodes(settings.nodes) {
        sizeThreadPool(size_t(Options["Threads"].asNumber()));
        clearSearchState();
        loadNetwork();
        setOption("Threads", "1");
        setOption("Hash", "16");
        for (const std::string& option : settings.options) {
            const auto eq = option.find('=');
            setOption(option.substr(0, eq), option.substr(eq + 1));
        }
        // A network that cannot be used ends the worker here, with its message still visible.
        Eval::NNUE::verifyNetwork(networkSettings());
        // The progress lines of every search are not wanted: a stream in a failed state drops
        // them without a write.
        std::cout.flush();
        std::cout.setstate(std::ios::badbit);
    }
    ~Engine() { sizeThreadPool(0); }

    void newGame() { clearSearchState(); }

    // Searches the position at the end of the game line. A new line passes to the pool with its
    // first search (`line` holds it then); later searches of the same line pass an empty handle,
    // and the line must not change while a search runs.
    SearchResult search(Position& pos, StateListPtr& line, int64_t nodes) {
        SearchLimits limits;
        limits.startTime = monotonicMilliseconds();
        limits.nodes = nodes;
        startSearch(pos, line, limits, false);
        waitForSearchFinished();
        // The score of the last progress line: that of an interrupted iteration when it
        // improved the move, else the last completed one's.
        const RootMove& best = Threads.main()->rootMoves[0];
        Value v = best.score != -ValueInfinite ? best.score : best.previousScore;
        if (v == -ValueInfinite) v = ValueZero;
        SearchResult result;
        result.bestMove = best.pv[0];
        result.reply = best.pv.size() > 1 ? best.pv[1] : MoveNone;
        result.isMate = std::abs(v) >= ValueMateInMaxPly;
        result.score = result.isMate ? (v > 0 ? ValueMate : -ValueMate) : v;
        ++counts->searches;
        counts->briefSearches += nodes < fullNodes;
        return result;
    }

  private:
    int64_t fullNodes;

    static void setOption(const std::string& name, const std::string& value) {
        std::istringstream words("name " + name + " value " + value);
        handleSetOption(words);
    }
};

// The shard, appended to by every worker process: a lock on the file keeps their games whole.
class ShardWriter {
  public:
    explicit ShardWriter(const std::string& file) : path(file) {
        lock = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (lock < 0) fatalExit("Cannot write " + path);
    }
    ~ShardWriter() { ::close(lock); }

    void append(const std::vector<TrainingRecord>& records) {
        if (records.empty()) return;
        ::flock(lock, LOCK_EX);
        const bool written = appendRecords(path, records);
        ::flock(lock, LOCK_UN);
        if (!written) fatalExit("Cannot write " + path);
    }

  private:
    std::string path;
    int lock = -1;
};

std::vector<std::string> readOpenings(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> fens;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        std::string w;
        while (fields.size() < 6 && words >> w) fields.push_back(w);
        if (fields.size() < 4) continue;
        std::string fen = fields[0] + " " + fields[1] + " " + fields[2] + " " + fields[3];
        bool counters = fields.size() == 6 && std::isdigit(uint8_t(fields[4][0])) &&
                        std::isdigit(uint8_t(fields[5][0]));
        fen += counters ? " " + fields[4] + " " + fields[5] : " 0 1";
        fens.push_back(fen);
    }
    return fens;
}

bool insufficientMaterial(const Position& pos) {
    return !pos.pieces(Pawn) && pos.nonPawnMaterial() <= BishopValueMg;
}

// Whether a searched position teaches evaluation: the score of a capture, a promotion or a
// mate is the search's, not the evaluation's.
SkipReason skipReason(const Position& pos, const SearchResult& found) {
    return pos.checkers()                             ? InCheck
           : found.isMate                             ? MateScore
           : pos.isCaptureOrPromotion(found.bestMove) ? CaptureOrPromotion
           : std::abs(found.score) >= 3000            ? LargeScore
                                                      : KeptPosition;
}

const std::string StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// A random legal move that loses no material by static exchange, or any legal move when every
// one does; MoveNone when there is none.
Move randomSafeMove(const Position& pos, std::mt19937_64& rng) {
    MoveList<Legal> legal(pos);
    if (!legal.size()) return MoveNone;
    Move safe[MaxMoves];
    size_t count = 0;
    for (Move m : legal)
        if (pos.seeGe(m)) safe[count++] = m;
    return count ? safe[rng() % count] : legal.begin()[rng() % legal.size()];
}

void playGames(const GeneratorSettings& settings, const std::vector<std::string>& openings,
               int index) {
    Engine engine(settings);
    ShardWriter shard(settings.output);
    std::mt19937_64 rng(settings.seed * 0x9E3779B97F4A7C15ULL + uint64_t(index));
    const int playNodes = settings.playNodes ? settings.playNodes : std::max(1, settings.nodes / 8);

    std::uniform_real_distribution<double> unit(0, 1);
    while (!counts->stop) {
        const std::string& fen =
            unit(rng) < settings.startPositionShare ? StartFen : openings[rng() % openings.size()];
        // The game line passes to the engine's pool with the first search, which keeps it alive
        // until the next game's line replaces it.
        StateListPtr newLine = std::make_unique<StateList>(1);
        StateList& states = *newLine;
        Position pos;
        pos.set(fen, false, &states.back());
        const int randomPlies =
            settings.minRandomPlies +
            int(rng() % uint64_t(settings.maxRandomPlies - settings.minRandomPlies + 1));
        bool playable = true;
        for (int i = 0; i < randomPlies && playable; ++i) {
            Move m = randomSafeMove(pos, rng);
            if (m == MoveNone) {
                playable = false;
                break;
            }
            pos.doMove(m, states.emplace_back());
        }
        if (!playable || !MoveList<Legal>(pos).size()) continue;

        engine.newGame();
        Move expectedReply = MoveNone;
        std::vector<TrainingRecord> records;
        SkipCounts skipped;
        int whiteResult = 0, winStreak = 0, drawStreak = 0;
        bool finished = false;
        for (int ply = 0; !finished && !counts->stop; ++ply) {
            MoveList<Legal> legal(pos);
            if (!legal.size()) {
                whiteResult = !pos.checkers() ? 0 : pos.sideToMove() == White ? -1 : 1;
                break;
            }
            if (pos.rule50Count() >= 100 || pos.state()->repetition || insufficientMaterial(pos) ||
                ply >= MaxGamePlies)
                break;

            // A position that cannot be kept is searched briefly, only to choose the move; so is
            // one where the last search expected a capture or a promotion, which is kept only
            // if the brief search finds a quiet move and the full search agrees. The first
            // search judges the opening, at the full limit.
            const bool mayKeep = ply >= settings.minPly && !pos.checkers();
            const bool takeExpected = playNodes < settings.nodes && mayKeep &&
                                      expectedReply != MoveNone && pos.pseudoLegal(expectedReply) &&
                                      pos.legal(expectedReply) &&
                                      pos.isCaptureOrPromotion(expectedReply);
            SearchResult found = engine.search(
                pos, newLine, ply == 0 || (mayKeep && !takeExpected) ? settings.nodes : playNodes);
            if (takeExpected && !found.isMate && !pos.isCaptureOrPromotion(found.bestMove)) {
                found = engine.search(pos, newLine, settings.nodes);
                ++counts->rechecks;
            }
            expectedReply = found.reply;
            if (ply == 0 && (found.isMate ||
                             std::abs(found.score) * 100 / PawnValueEg > settings.openingLimit)) {
                ++counts->openingsDropped;
                records.clear();
                break;
            }
            const int whiteScore = pos.sideToMove() == White ? found.score : -found.score;

            // Adjudication: a decisive score held by the same side, or a long dead draw.
            winStreak = std::abs(whiteScore) < WinScore ? 0
                        : (winStreak > 0) == (whiteScore > 0)
                            ? winStreak + (whiteScore > 0 ? 1 : -1)
                            : (whiteScore > 0 ? 1 : -1);
            drawStreak =
                ply >= DrawMinPly && std::abs(found.score) <= DrawScore ? drawStreak + 1 : 0;
            if (std::abs(winStreak) >= WinPlies) {
                whiteResult = winStreak > 0 ? 1 : -1;
                finished = true;
            } else if (drawStreak >= DrawPlies)
                finished = true;

            const SkipReason reason = ply < settings.minPly ? EarlyPly : skipReason(pos, found);
            if (reason == KeptPosition)
                records.push_back(packPosition(pos, found.score, 0));
            else
                ++skipped.count[reason];

            pos.doMove(found.bestMove, states.emplace_back());
        }
        if (counts->stop) break;
        if (records.empty()) continue;
        for (TrainingRecord& r : records)
            r.result = int8_t(r.sideToMove == White ? whiteResult : -whiteResult);

        shard.append(records);
        ++counts->games;
        counts->positions += records.size();
        addSkips(skipped);
        if (settings.positionTarget && counts->positions >= settings.positionTarget)
            counts->stop = true;
    }
}

// Searches a contiguous share of the records again (neighbouring records come from the same
// game, so the engine's hash table still helps) and appends those still quiet, in blocks.
void relabelRecords(const GeneratorSettings& settings, const std::vector<TrainingRecord>& input,
                    int index) {
    Engine engine(settings);
    ShardWriter shard(settings.output);
    const size_t begin = input.size() * size_t(index) / size_t(settings.threads);
    const size_t end = input.size() * size_t(index + 1) / size_t(settings.threads);

    std::vector<TrainingRecord> kept;
    SkipCounts skipped;
    auto flush = [&] {
        shard.append(kept);
        counts->positions += kept.size();
        kept.clear();
        addSkips(skipped);
        skipped = SkipCounts();
    };
    for (size_t i = begin; i < end && !counts->stop; ++i) {
        const TrainingRecord& record = input[i];
        StateListPtr line = std::make_unique<StateList>(1);
        Position pos;
        pos.set(recordFen(record), false, &line->back());
        if (!MoveList<Legal>(pos).size()) continue;
        const SearchResult found = engine.search(pos, line, settings.nodes);
        if (const SkipReason reason = skipReason(pos, found); reason != KeptPosition) {
            ++skipped.count[reason];
            continue;
        }
        TrainingRecord relabelled = record;
        relabelled.score = int16_t(found.score);
        kept.push_back(relabelled);
        if (kept.size() >= 1024) flush();
    }
    flush();
}

void requestStop(int) { counts->stop = true; }

// The generator itself, which holds the engine that labels: the manifest names it.
std::string generatorPath() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("tarrowind-datagen") : self.string();
}

// Runs one worker in this child process and ends it without the parent's destructors.
[[noreturn]] void runWorker(const GeneratorSettings& settings,
                            const std::vector<std::string>& openings,
                            const std::vector<TrainingRecord>& input, int index) {
    // A worker left alone by a parent that died stops after its current game.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() == 1) counts->stop = true;
    if (input.empty())
        playGames(settings, openings, index);
    else
        relabelRecords(settings, input, index);
    std::fflush(nullptr);
    ::_exit(0);
}

// The games an earlier run wrote to the same shard, from its manifest line (-1: not read yet).
long long gamesBefore = -1;

struct ShardCount {
    size_t records = 0, distinct = 0;
};

// Counts the shard's records and, when asked (it reads the whole shard), its distinct positions.
ShardCount countShard(const std::string& path, bool distinct) {
    ShardCount count;
    std::error_code error;
    count.records = size_t(std::filesystem::file_size(path, error)) / sizeof(TrainingRecord);
    if (error) count.records = 0;
    if (distinct) {
        PositionSet seen;
        for (const TrainingRecord& r : readRecords(path)) seen.insert(positionKey(r));
        count.distinct = seen.size();
    }
    return count;
}

// Field `index` of a manifest line (tab-separated).
std::string fieldOf(const std::string& line, int index) {
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i <= index; ++i)
        if (!std::getline(fields, field, '\t')) return "";
    return field;
}

// Writes the text to a file of this process's own beside `target` and renames it over the
// target, so that a reader sees the old file or the new one, never a mix, and writers on many
// nodes never share a half-written file.
void replaceFile(const std::filesystem::path& target, const std::string& text) {
    char host[256] = "host";
    gethostname(host, sizeof host - 1);
    const std::filesystem::path fresh =
        target.parent_path() /
        (target.filename().string() + ".new-" + host + "-" + std::to_string(getpid()));
    {
        std::ofstream out(fresh);
        out << text;
        if (!out) return;
    }
    std::error_code error;
    std::filesystem::rename(fresh, target, error);
}

const std::string ManifestHeader =
    "shard\trecords\tdistinct\tgames\tlimit\tseed\tengine\toptions\tupdated";

// Each shard keeps its own line in manifest.d/<shard>.tsv, which only its generator writes:
// that holds with many generators on many nodes, whatever locks the shared folder offers.
// "manifest.tsv" beside the shards is rebuilt from those lines (and keeps the lines of shards
// from before the per-shard files); "generate.sh status" merges them afresh. The distinct
// count is taken at the end of a run; the updates on the way leave the last one.
ShardCount updateManifest(const GeneratorSettings& settings, bool final) {
    namespace fs = std::filesystem;
    const fs::path shard(settings.output);
    const fs::path folder = shard.has_parent_path() ? shard.parent_path() : fs::path(".");
    const fs::path manifest = folder / "manifest.tsv", entries = folder / "manifest.d";
    const std::string name = shard.filename().string();
    const fs::path entry = entries / (name + ".tsv");
    ShardCount count = countShard(settings.output, final);
    std::error_code error;
    fs::create_directories(entries, error);

    auto readLines = [](const fs::path& path) {
        std::vector<std::string> lines;
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line != ManifestHeader) lines.push_back(line);
        return lines;
    };
    const std::vector<std::string> merged = readLines(manifest);
    // This shard's last line: its own file, or the shared manifest of an older generator.
    std::vector<std::string> previous = readLines(entry);
    if (previous.empty())
        for (const std::string& line : merged)
            if (fieldOf(line, 0) == name) previous.push_back(line);
    const std::string previousDistinct = previous.empty() ? "" : fieldOf(previous.back(), 2);
    if (gamesBefore < 0)
        gamesBefore = previous.empty() ? 0 : std::atoll(fieldOf(previous.back(), 3).c_str());
    gamesBefore = std::max<long long>(gamesBefore, 0);

    std::string options;
    for (const std::string& option : settings.options)
        options += (options.empty() ? "" : ";") + option;
    char updated[32];
    std::time_t now = std::time(nullptr);
    std::strftime(updated, sizeof updated, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    std::ostringstream own;
    own << name << '\t' << count.records << '\t'
        << (final ? std::to_string(count.distinct) : previousDistinct) << '\t'
        << gamesBefore + (long long)counts->games.load() << '\t'
        << (settings.relabel.empty() ? "" : "relabel ") << "nodes " << settings.nodes << '\t'
        << settings.seed << '\t' << generatorPath() << '\t'
        << (options.empty() ? "default" : options) << '\t' << updated << '\n';
    replaceFile(entry, own.str());

    // The merged view: the lock keeps writers on one machine from overwriting each other's
    // fresher view; where the folder has no working locks, the next update mends it.
    int lock = ::open((folder / ".manifest.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock >= 0) ::flock(lock, LOCK_EX);
    std::vector<std::string> shards;
    for (const auto& file : fs::directory_iterator(entries, error))
        if (file.path().extension() == ".tsv") shards.push_back(file.path().filename().string());
    std::sort(shards.begin(), shards.end());
    std::string text = ManifestHeader + "\n";
    for (const std::string& line : readLines(manifest))
        if (!fs::exists(entries / (fieldOf(line, 0) + ".tsv"))) text += line + "\n";
    for (const std::string& file : shards)
        for (const std::string& line : readLines(entries / file)) text += line + "\n";
    replaceFile(manifest, text);
    if (lock >= 0) ::close(lock);
    return count;
}

constexpr const char* Usage =
    "Self-play positions with search scores and game results for the network.\n"
    "  tarrowind-datagen --output shard.bin --threads 8 --nodes 8000 --minutes 30\n"
    "      [--option \"Use NNUE=false\"] [--openings FILE] [--seed N] [--play-nodes N]\n"
    "      [--random-plies MIN-MAX] [--startpos SHARE] [--opening-limit CP] [--positions N]\n"
    "      [--min-ply N]\n"
    "  tarrowind-datagen --relabel in.bin --output out.bin --threads 8 --nodes 8000\n"
    "training/README.md describes the pipeline.\n";

} // namespace

int main(int argc, char** argv) {
    GeneratorSettings settings;
    readArguments(argc, argv, Usage, [&](const std::string& key, const std::string& value) {
        if (key == "--output")
            settings.output = value;
        else if (key == "--openings")
            settings.openings = value;
        else if (key == "--option")
            settings.options.push_back(value);
        else if (key == "--relabel")
            settings.relabel = value;
        else if (key == "--threads")
            settings.threads = int(integerArgument(key, value, 1, 1024));
        else if (key == "--nodes")
            settings.nodes = int(integerArgument(key, value, 1, 1000000000));
        else if (key == "--play-nodes")
            settings.playNodes = int(integerArgument(key, value, 1, 1000000000));
        else if (key == "--minutes")
            settings.minutes = realArgument(key, value, 0, 1e7);
        else if (key == "--positions")
            settings.positionTarget = uint64_t(integerArgument(key, value, 0, INT64_MAX));
        else if (key == "--seed")
            settings.seed = uint64_t(integerArgument(key, value, 0, INT64_MAX));
        else if (key == "--random-plies") {
            // "MIN-MAX", or "N" for 0 to N.
            const auto dash = value.find('-');
            const std::string max = dash == std::string::npos ? value : value.substr(dash + 1);
            settings.minRandomPlies =
                dash == std::string::npos
                    ? 0
                    : int(integerArgument(key, value.substr(0, dash), 0, MaxGamePlies));
            settings.maxRandomPlies = int(integerArgument(key, max, 0, MaxGamePlies));
            if (settings.maxRandomPlies < settings.minRandomPlies)
                usageError("--random-plies wants MIN-MAX with MIN <= MAX");
        } else if (key == "--startpos")
            settings.startPositionShare = realArgument(key, value, 0, 1);
        else if (key == "--opening-limit")
            settings.openingLimit = int(integerArgument(key, value, 0, 32000));
        else if (key == "--min-ply")
            settings.minPly = int(integerArgument(key, value, 0, MaxGamePlies));
        else
            return false;
        return true;
    });
    // The engine's options, checked here so that a misspelt name ends the run at once.
    registerEngineOptions(Options, subsystemOptionHandlers());
    for (const std::string& option : settings.options)
        if (!Options.contains(option.substr(0, option.find('='))))
            usageError("no engine option " + option.substr(0, option.find('=')));
    // Without a seed every run plays games of its own.
    if (!settings.seed) settings.seed = std::random_device{}() ^ uint64_t(std::time(nullptr));
    std::fprintf(stderr, "seed %llu\n", (unsigned long long)settings.seed);
    void* shared = ::mmap(nullptr, sizeof(SharedCounts), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) fatalExit("Cannot share the counters between the workers");
    counts = new (shared) SharedCounts;
    signal(SIGPIPE, SIG_IGN);
    signal(SIGINT, requestStop);
    signal(SIGTERM, requestStop);
    // The tables are filled once and shared with the workers; each worker builds its own
    // threads, so none may exist before the fork.
    initTables();
    std::vector<std::string> openings;
    std::vector<TrainingRecord> input;
    if (settings.relabel.empty()) {
        openings = readOpenings(settings.openings);
        if (openings.empty()) fatalExit("No openings in " + settings.openings);
    } else {
        input = readRecords(settings.relabel);
        if (input.empty()) fatalExit("No records in " + settings.relabel);
        // --positions takes the first records only.
        if (settings.positionTarget && settings.positionTarget < input.size())
            input.resize(settings.positionTarget);
    }

    auto start = std::chrono::steady_clock::now();
    std::fflush(nullptr);
    std::vector<pid_t> workers;
    for (int i = 0; i < settings.threads; ++i) {
        const pid_t pid = ::fork();
        if (pid < 0) {
            counts->stop = true;
            std::fprintf(stderr, "Cannot start worker %d\n", i);
            break;
        }
        if (pid == 0) runWorker(settings, openings, input, i);
        workers.push_back(pid);
    }
    size_t running = workers.size();
    bool failed = workers.size() < size_t(settings.threads);
    // Reaps the workers that have ended; one that failed stops the others.
    auto reap = [&](bool block) {
        int status = 0;
        pid_t pid;
        while (running && (pid = ::waitpid(-1, &status, block ? 0 : WNOHANG)) != 0) {
            if (pid < 0) {
                if (errno == EINTR) continue;
                break;
            }
            --running;
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                std::fprintf(stderr, "worker %d ended with %s %d\n", int(pid),
                             WIFEXITED(status) ? "status" : "signal",
                             WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
                failed = true;
                counts->stop = true;
            }
        }
    };

    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    auto report = [&] {
        double seconds = elapsed();
        std::string skips;
        for (int r = EarlyPly; r < SkipNb; ++r)
            skips += (r == EarlyPly ? "" : ", ") + std::to_string(counts->skipped[r].load()) + " " +
                     SkipNames[r];
        std::fprintf(stderr,
                     "%.0f s: %llu games, %llu searches (%llu brief, %llu rechecked), %llu "
                     "positions, %.0f positions/s; skipped %s\n",
                     seconds, (unsigned long long)counts->games.load(),
                     (unsigned long long)counts->searches.load(),
                     (unsigned long long)counts->briefSearches.load(),
                     (unsigned long long)counts->rechecks.load(),
                     (unsigned long long)counts->positions.load(),
                     double(counts->positions.load()) / seconds, skips.c_str());
    };
    double lastReport = 0;
    while (!counts->stop && running > 0 && elapsed() < settings.minutes * 60) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        reap(false);
        if (elapsed() - lastReport >= 30) {
            report();
            updateManifest(settings, false);
            lastReport = elapsed();
        }
    }
    counts->stop = true;
    reap(true);
    report();
    ShardCount count = updateManifest(settings, true);
    std::fprintf(stderr,
                 "%s: %zu records, %zu distinct positions (%.2f %%), %llu openings dropped\n",
                 settings.output.c_str(), count.records, count.distinct,
                 count.records ? 100.0 * double(count.distinct) / double(count.records) : 0.0,
                 (unsigned long long)counts->openingsDropped.load());
    if (failed) fatalExit("A worker failed; the shard keeps the games finished before");
    return 0;
}
