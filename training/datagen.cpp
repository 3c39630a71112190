// Self-play data for the network: one engine process per worker plays games from the opening
// book or the start position, plus random plies that lose no material, at a fixed search limit
// and keeps the quiet positions with their search scores and the games' results.
//
//   tarrowind-datagen --engine build/tarrowind --output shard.bin --threads 8 --nodes 8000
//       --minutes 30 [--option "Use NNUE=false"] [--openings FILE] [--seed N]
//       [--random-plies MIN-MAX] [--startpos SHARE] [--opening-limit CP]
//
// The records of each finished game are appended to the shard in one write; a shard cut short
// by a stop keeps its whole records and is appended to again as it is. SIGINT or SIGTERM stop
// the run cleanly after the current searches. Each run updates its shard's line of the
// manifest beside it (records, distinct positions, games, the limit, the seed and the engine):
// manifest.d/<shard>.tsv, merged into "manifest.tsv".
//
// With --relabel FILE it plays no games: it searches the recorded positions of FILE again at
// the given limit (deeper labels for positions already found) and writes them with the new
// scores and their original game results, dropping those that are no longer quiet.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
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
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/movegen.h"
#include "board/position.h"
#include "protocol/notation.h"
#include "protocol/subsystems.h"
#include "search/state_list.h"
#include "training/arguments.h"
#include "training/training_data.h"
#include "uci_engine.h"
#include "util/fatal.h"

using namespace Training;

namespace {

struct Settings {
    std::string engine = "build/tarrowind";
    std::string output = "data.bin";
    std::string openings = TARROWIND_SOURCE_DIR "/../shared/openings/balanced.epd";
    std::vector<std::string> options;
    std::string relabel;
    int threads = 1;
    int nodes = 3000;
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
    std::string bestMove;
    // The last reported score: in centipawns, or a mate distance when isMate.
    int score = 0;
    bool isMate = false;
    bool hasScore = false;
};

// A fixed-limit search takes milliseconds: an engine silent for this long is broken.
constexpr auto EngineTimeout = std::chrono::seconds(60);

bool answered(UciEngine& engine, const std::string& token) {
    std::string line;
    return engine.waitFor(token, line, UciEngine::Clock::now() + EngineTimeout) ==
           UciEngine::ReadStatus::Line;
}

// Runs "go <limit>" on the position and reads the last score and the best move.
bool search(UciEngine& engine, const std::string& positionCommand, const std::string& limit,
            SearchResult& result) {
    engine.send(positionCommand);
    engine.send("go " + limit);
    result = SearchResult{};
    std::string line;
    auto deadline = UciEngine::Clock::now() + EngineTimeout;
    while (engine.readLine(line, deadline) == UciEngine::ReadStatus::Line) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "bestmove") {
            words >> result.bestMove;
            return true;
        }
        if (word != "info") continue;
        while (words >> word)
            if (word == "score") {
                std::string kind;
                int value = 0;
                if (words >> kind >> value) {
                    result.isMate = kind == "mate";
                    result.score = value;
                    result.hasScore = true;
                }
                break;
            }
    }
    return false;
}

std::atomic<uint64_t> gamesPlayed{0}, positionsKept{0}, searchesMade{0}, openingsDropped{0};
std::atomic<bool> stopRequested{false};
std::mutex outputMutex;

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

void startEngine(UciEngine& engine, const Settings& settings) {
    if (!engine.start(settings.engine)) fatalExit("Cannot start engine " + settings.engine);
    engine.send("uci");
    if (!answered(engine, "uciok")) fatalExit("Engine " + settings.engine + " does not speak UCI");
    engine.send("setoption name Threads value 1");
    engine.send("setoption name Hash value 16");
    for (const std::string& option : settings.options) {
        auto eq = option.find('=');
        engine.send("setoption name " + option.substr(0, eq) + " value " + option.substr(eq + 1));
    }
    engine.send("isready");
    if (!answered(engine, "readyok")) fatalExit("Engine " + settings.engine + " does not answer");
}

// The search's score in engine units, a mate as ValueMate with its sign.
Value engineScore(const SearchResult& found) {
    return found.isMate ? (found.score > 0 ? ValueMate : -ValueMate)
                        : Value(found.score * PawnValueEg / 100);
}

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
std::atomic<uint64_t> positionsSkipped[SkipNb];

void addSkips(const SkipCounts& counts) {
    for (int r = EarlyPly; r < SkipNb; ++r) positionsSkipped[r] += counts.count[r];
}

// Whether a searched position teaches evaluation: the score of a capture, a promotion or a
// mate is the search's, not the evaluation's.
SkipReason skipReason(const Position& pos, const SearchResult& found, Move best) {
    return pos.checkers()                         ? InCheck
           : found.isMate                         ? MateScore
           : pos.isCaptureOrPromotion(best)       ? CaptureOrPromotion
           : std::abs(engineScore(found)) >= 3000 ? LargeScore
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

void playGames(const Settings& settings, const std::vector<std::string>& openings, int index) {
    UciEngine engine;
    startEngine(engine, settings);

    std::mt19937_64 rng(settings.seed * 0x9E3779B97F4A7C15ULL + uint64_t(index));
    const std::string limit = "nodes " + std::to_string(settings.nodes);

    std::uniform_real_distribution<double> unit(0, 1);
    while (!stopRequested) {
        const std::string& fen =
            unit(rng) < settings.startPositionShare ? StartFen : openings[rng() % openings.size()];
        StateList states(1);
        Position pos;
        pos.set(fen, false, &states.back());
        std::string moveText;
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
            moveText += ' ';
            moveText += formatMove(m, false);
            pos.doMove(m, states.emplace_back());
        }
        if (!playable || !MoveList<Legal>(pos).size()) continue;

        engine.send("ucinewgame");
        engine.send("isready");
        if (!answered(engine, "readyok")) fatalExit("Engine stopped answering");
        std::vector<TrainingRecord> records;
        SkipCounts skipped;
        int whiteResult = 0, winStreak = 0, drawStreak = 0;
        bool finished = false;
        for (int ply = 0; !finished && !stopRequested; ++ply) {
            MoveList<Legal> legal(pos);
            if (!legal.size()) {
                whiteResult = !pos.checkers() ? 0 : pos.sideToMove() == White ? -1 : 1;
                break;
            }
            if (pos.rule50Count() >= 100 || pos.state()->repetition || insufficientMaterial(pos) ||
                ply >= MaxGamePlies)
                break;

            SearchResult found;
            std::string command =
                "position fen " + fen + (moveText.empty() ? "" : " moves") + moveText;
            if (!search(engine, command, limit, found)) fatalExit("Engine stopped answering");
            ++searchesMade;
            Move best = parseMove(pos, found.bestMove);
            if (best == MoveNone || !found.hasScore) break;
            if (ply == 0 && (found.isMate || std::abs(found.score) > settings.openingLimit)) {
                ++openingsDropped;
                records.clear();
                break;
            }
            Value score = engineScore(found);
            int whiteScore = pos.sideToMove() == White ? score : -score;

            // Adjudication: a decisive score held by the same side, or a long dead draw.
            winStreak = std::abs(whiteScore) < WinScore ? 0
                        : (winStreak > 0) == (whiteScore > 0)
                            ? winStreak + (whiteScore > 0 ? 1 : -1)
                            : (whiteScore > 0 ? 1 : -1);
            drawStreak = ply >= DrawMinPly && std::abs(score) <= DrawScore ? drawStreak + 1 : 0;
            if (std::abs(winStreak) >= WinPlies) {
                whiteResult = winStreak > 0 ? 1 : -1;
                finished = true;
            } else if (drawStreak >= DrawPlies)
                finished = true;

            const SkipReason reason =
                ply < settings.minPly ? EarlyPly : skipReason(pos, found, best);
            if (reason == KeptPosition)
                records.push_back(packPosition(pos, score, 0));
            else
                ++skipped.count[reason];

            moveText += ' ';
            moveText += found.bestMove;
            pos.doMove(best, states.emplace_back());
        }
        if (stopRequested) break;
        if (records.empty()) continue;
        for (TrainingRecord& r : records)
            r.result = int8_t(r.sideToMove == White ? whiteResult : -whiteResult);

        std::lock_guard<std::mutex> lock(outputMutex);
        if (!appendRecords(settings.output, records)) fatalExit("Cannot write " + settings.output);
        ++gamesPlayed;
        positionsKept += records.size();
        addSkips(skipped);
        if (settings.positionTarget && positionsKept >= settings.positionTarget)
            stopRequested = true;
    }
}

// Searches a contiguous share of the records again (neighbouring records come from the same
// game, so the engine's hash table still helps) and appends those still quiet, in blocks.
void relabelRecords(const Settings& settings, const std::vector<TrainingRecord>& input, int index) {
    UciEngine engine;
    startEngine(engine, settings);
    engine.send("ucinewgame");
    const std::string limit = "nodes " + std::to_string(settings.nodes);
    const size_t begin = input.size() * size_t(index) / size_t(settings.threads);
    const size_t end = input.size() * size_t(index + 1) / size_t(settings.threads);

    std::vector<TrainingRecord> kept;
    SkipCounts skipped;
    auto flush = [&] {
        std::lock_guard<std::mutex> lock(outputMutex);
        if (!appendRecords(settings.output, kept)) fatalExit("Cannot write " + settings.output);
        positionsKept += kept.size();
        kept.clear();
        addSkips(skipped);
        skipped = SkipCounts();
    };
    for (size_t i = begin; i < end && !stopRequested; ++i) {
        const TrainingRecord& record = input[i];
        const std::string fen = recordFen(record);
        PositionState state;
        Position pos;
        pos.set(fen, false, &state);
        SearchResult found;
        if (!search(engine, "position fen " + fen, limit, found))
            fatalExit("Engine stopped answering");
        ++searchesMade;
        Move best = parseMove(pos, found.bestMove);
        if (best == MoveNone || !found.hasScore) continue;
        if (const SkipReason reason = skipReason(pos, found, best); reason != KeptPosition) {
            ++skipped.count[reason];
            continue;
        }
        TrainingRecord relabelled = record;
        relabelled.score = int16_t(engineScore(found));
        kept.push_back(relabelled);
        if (kept.size() >= 1024) flush();
    }
    flush();
}

void requestStop(int) { stopRequested = true; }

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
ShardCount updateManifest(const Settings& settings, bool final) {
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
        << gamesBefore + (long long)gamesPlayed.load() << '\t'
        << (settings.relabel.empty() ? "" : "relabel ") << "nodes " << settings.nodes << '\t'
        << settings.seed << '\t' << settings.engine << '\t'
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

} // namespace

int main(int argc, char** argv) {
    Settings settings;
    readArguments(argc, argv, [&](const std::string& key, const std::string& value) {
        if (key == "--engine")
            settings.engine = value;
        else if (key == "--output")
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
    // Without a seed every run plays games of its own.
    if (!settings.seed) settings.seed = std::random_device{}() ^ uint64_t(std::time(nullptr));
    std::fprintf(stderr, "seed %llu\n", (unsigned long long)settings.seed);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGINT, requestStop);
    signal(SIGTERM, requestStop);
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
    std::vector<std::thread> workers;
    std::atomic<int> running{settings.threads};
    for (int i = 0; i < settings.threads; ++i)
        workers.emplace_back([&, i] {
            if (input.empty())
                playGames(settings, openings, i);
            else
                relabelRecords(settings, input, i);
            --running;
        });

    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    auto report = [&] {
        double seconds = elapsed();
        std::string skips;
        for (int r = EarlyPly; r < SkipNb; ++r)
            skips += (r == EarlyPly ? "" : ", ") + std::to_string(positionsSkipped[r].load()) +
                     " " + SkipNames[r];
        std::fprintf(stderr,
                     "%.0f s: %llu games, %llu searches, %llu positions, %.0f positions/s; "
                     "skipped %s\n",
                     seconds, (unsigned long long)gamesPlayed.load(),
                     (unsigned long long)searchesMade.load(),
                     (unsigned long long)positionsKept.load(), positionsKept / seconds,
                     skips.c_str());
    };
    double lastReport = 0;
    while (!stopRequested && running > 0 && elapsed() < settings.minutes * 60) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (elapsed() - lastReport >= 30) {
            report();
            updateManifest(settings, false);
            lastReport = elapsed();
        }
    }
    stopRequested = true;
    for (std::thread& t : workers) t.join();
    report();
    ShardCount count = updateManifest(settings, true);
    std::fprintf(stderr,
                 "%s: %zu records, %zu distinct positions (%.2f %%), %llu openings dropped\n",
                 settings.output.c_str(), count.records, count.distinct,
                 count.records ? 100.0 * double(count.distinct) / double(count.records) : 0.0,
                 (unsigned long long)openingsDropped.load());
    return 0;
}
