// tarrowind-tune: tunes an engine's spin options by SPSA. Each iteration plays game pairs of the
// engine at theta + c·delta against itself at theta − c·delta with the match runner's machinery
// (referee, clocks, openings, concurrency, Slurm), then moves theta; the state goes to a file
// after every iteration, and the same command resumes from it.

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "board/position.h"
#include "match.h"
#include "spsa.h"
#include "util/number_text.h"
#include "util/tunables.h"

namespace {

namespace fs = std::filesystem;

// The defaults in parentheses are set elsewhere: in the initialisers of Flags and SpsaSettings,
// after the loop in parseFlags, and in resolveParams. A changed default has to be changed here
// too.
const char* Usage =
    "usage: tarrowind-tune --engine CMD --openings FILE --iterations N --state FILE\n"
    "                      (--tc BASE+INC | --nodes N | --depth N) [options]\n"
    "       tarrowind-tune --report --state FILE\n"
    "\n"
    "Tunes the engine's spin options by SPSA: every iteration plays game pairs (both colours\n"
    "on one opening) between the engine at theta + c*delta and at theta - c*delta, delta a\n"
    "random +/-1 per parameter, and moves theta by the plus side's wins minus losses. The state\n"
    "is written to the state file after every iteration; the same command resumes from it.\n"
    "\n"
    "  --engine CMD            the engine's command line (a tuning build of tarrowind)\n"
    "  --option NAME=VALUE     an untuned option for both sides, e.g. Hash=16 (repeatable)\n"
    "  --param NAME[=START]    a spin option to tune, from START (its default); repeatable.\n"
    "                          Its range is the engine's; cEnd and rEnd those of the engine's\n"
    "                          tunable list, else a twentieth of the range and 0.002. Without\n"
    "                          --param, every tunable of the list that the engine offers\n"
    "  --openings FILE         one FEN per line, in an order shuffled per iteration\n"
    "  --iterations N          the planned iterations (they set the gains)\n"
    "  --pairs P               game pairs per iteration (the concurrency, or the Slurm tasks)\n"
    "  --A A                   the gains' stability constant (a tenth of the iterations)\n"
    "  --tc BASE+INC           clock per side in seconds, e.g. 8+0.08\n"
    "  --nodes N, --depth N    fixed nodes or depth per move instead of a clock\n"
    "  --concurrency K         games played at once (1)\n"
    "  --state FILE            the run's state; read if it exists, written after each iteration\n"
    "  --csv FILE              theta after every iteration (the state file's name + .csv)\n"
    "  --pgn FILE              append every game as PGN\n"
    "  --seed S                seed of the signs and the opening order (1)\n"
    "  --timemargin MS, --hangtimeout MS, --maxplies N   as for tarrowind-match\n"
    "  --slurm N               play each iteration's pairs as a Slurm array job of N tasks\n"
    "  --slurm-option ARG      an argument for sbatch (repeatable)\n"
    "  --work-dir DIR          with --slurm: a folder every node sees\n"
    "  --report                print the state's values as the tunable list's lines and as\n"
    "                          setoption commands, and exit\n"
    "  --quiet                 no per-iteration lines\n"
    "\n"
    "Ctrl-C (SIGINT) or SIGTERM stops after the iteration in flight, with its state written;\n"
    "a second one stops at once, losing that iteration. The exit status is then 130 (143).\n";

// One signal: stop after this iteration; two: stop its games now.
std::atomic<int> signalCount{0};
// Its address goes to Match::run, and main reads it again afterwards to tell a stop from a failed
// match.
std::atomic<bool> abortGames{false};
// Added to 128 for the exit status: SIGINT is 2 and gives 130, SIGTERM is 15 and gives 143.
volatile std::sig_atomic_t lastSignal = 0;

// The first signal only counts, and main's loop looks at the count between iterations, so the
// games in flight play on. The second also raises the flag the running match was given.
void onSignal(int signal) {
    lastSignal = signal;
    if (++signalCount >= 2) abortGames = true;
}

// Exits with status 2, for a command line that cannot be used; runError exits with 1 for a failure
// of the run itself.
[[noreturn]] void usageError(const std::string& message) {
    std::cerr << "tarrowind-tune: " << message << " (--help explains)\n";
    std::exit(2);
}

[[noreturn]] void runError(const std::string& message) {
    std::cerr << "tarrowind-tune: " << message << "\n";
    std::exit(1);
}

// An option listed without min and max keeps the range 0..0, which resolveParams refuses.
struct SpinOption {
    std::string name; // as the engine spells it
    int defaultValue = 0, minValue = 0, maxValue = 0;
};

// The cast matters: std::tolower is undefined for negative values, which a plain char above 127
// can be.
std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The engine's spin options from its "uci" listing, by lower-case name.
bool engineSpinOptions(const std::string& command, std::map<std::string, SpinOption>& spins) {
    UciEngine engine;
    if (!engine.start(command) || !engine.send("uci")) return false;
    // One deadline covers the whole listing, not each line, so an engine that keeps printing
    // without "uciok" is given up after ten seconds too.
    const auto deadline = UciEngine::Clock::now() + std::chrono::seconds(10);
    std::string line;
    while (engine.readLine(line, deadline) == UciEngine::ReadStatus::Line) {
        if (line == "uciok") return true;
        std::istringstream is(line);
        std::string word, name, type;
        is >> word;
        if (word != "option" || !(is >> word) || word != "name") continue;
        while (is >> word && word != "type") name += (name.empty() ? "" : " ") + word;
        // The loop above joined the words up to "type", so "option name Move Overhead type spin
        // ..." yields "Move Overhead". If "type" never came, the stream is at its end, this read
        // fails and the line is skipped.
        if (!(is >> type) || type != "spin") continue;
        SpinOption spin;
        spin.name = name;
        // The rest is read as keyword and integer pairs in whatever order they come. The first
        // value that is not an int ends the reading, and what was found before it stays.
        while (is >> word) {
            int64_t v = 0;
            std::string text;
            if (!(is >> text) || !parseInt(text, v, INT_MIN, INT_MAX)) break;
            if (word == "default") spin.defaultValue = int(v);
            if (word == "min") spin.minValue = int(v);
            if (word == "max") spin.maxValue = int(v);
        }
        // The key is lower case so that lookups ignore case, while spin.name keeps the engine's
        // spelling. A name listed twice keeps its last entry.
        spins[lower(name)] = spin;
    }
    // Reached when reading ends without "uciok"; the options gathered so far are then not to be
    // used.
    return false;
}

// Matches without regard to case and returns nullptr for a name that is not in the list, which
// callers must check.
const TunableSpec* findTunable(const std::string& name) {
    size_t count = 0;
    const TunableSpec* list = tunableList(count);
    for (size_t i = 0; i < count; ++i)
        if (lower(list[i].name) == lower(name)) return &list[i];
    return nullptr;
}

std::string formatValue(double v) {
    std::ostringstream os;
    os << std::fixed << std::setprecision(2) << v;
    return os.str();
}

// The values as lines of the tunable list and as UCI commands.
void printReport(const SpsaState& state, std::ostream& out) {
    const SpsaSettings& run = state.settings;
    out << "# after " << state.k << " of " << run.iterations << " iterations, "
        << state.wins + state.draws + state.losses << " games; the tunable list's lines:\n";
    for (size_t i = 0; i < run.params.size(); ++i) {
        const SpsaParam& p = run.params[i];
        const TunableSpec* t = findTunable(p.name);
        // A tuned option outside the tunable list has no such line; it shows up among the UCI
        // commands only.
        if (!t) continue;
        // A scale of 1 selects the macro without a scale argument. The range, cEnd and rEnd
        // printed are the list's own, so only the value differs from the present line.
        std::ostringstream line;
        line << (t->scale == 1 ? "TARROWIND_TUNABLE(" : "TARROWIND_TUNABLE_REAL(") << t->name
             << ", " << optionValue(p, state.theta[i]) << ", " << t->minValue << ", " << t->maxValue
             << ", ";
        if (t->scale != 1) line << t->scale << ", ";
        line << t->cEnd << ", " << t->rEnd << ")";
        out << line.str() << "\n";
    }
    out << "# as UCI commands:\n";
    for (size_t i = 0; i < run.params.size(); ++i)
        out << "setoption name " << run.params[i].name << " value "
            << optionValue(run.params[i], state.theta[i]) << "\n";
}

// The CSV of theta per iteration: rows past the state's iteration (written before a crash that
// lost their state) are dropped, and a new file starts with its header and the present theta.
bool openCsv(const std::string& path, const SpsaState& state, std::ofstream& csv,
             std::string& error) {
    // The header names the parameters in order, so a file from a run with other parameters does
    // not match and is started afresh.
    std::string header = "iteration,games";
    for (const SpsaParam& p : state.settings.params) header += "," + p.name;
    std::vector<std::string> keep;
    std::ifstream in(path);
    std::string line;
    if (in && std::getline(in, line) && line == header) {
        while (std::getline(in, line)) {
            int64_t k = 0;
            // Reading stops at the first row that is malformed or too new, and everything after it
            // goes as well. With the state at iteration 40, rows up to 40 stay and a row 41 is
            // dropped.
            if (!parseInt(line.substr(0, line.find(',')), k, 0, INT_MAX) || k > state.k) break;
            keep.push_back(line);
        }
    }
    in.close();
    // This empties the file, so the rows to keep must have been read into memory before it.
    csv.open(path, std::ios::trunc);
    if (!csv) {
        error = "cannot write " + path;
        return false;
    }
    csv << header << "\n";
    for (const std::string& row : keep) csv << row << "\n";
    // For a new run this is the row of iteration 0 with 0 games and the starting values.
    if (keep.empty()) {
        csv << state.k << "," << state.wins + state.draws + state.losses;
        for (double v : state.theta) csv << "," << v;
        csv << "\n";
    }
    // Flushing makes a failed write show in the stream's state, which is the return value.
    csv.flush();
    return bool(csv);
}

// `run` is what the state file stores and what must agree on resuming. The other fields come from
// each command line, so concurrency, time margins or Slurm options may differ from one launch to
// the next.
struct Flags {
    SpsaSettings run;
    // Name and start; without a start, resolveParams takes the engine's default.
    std::vector<std::pair<std::string, std::optional<double>>> params;
    std::string statePath, csvPath, pgnPath, workDir;
    int concurrency = 1, slurmTasks = 0;
    bool havePairs = false, haveA = false, report = false, quiet = false;
    int64_t timeMarginMs = 0, hangTimeoutMs = 60000;
    std::vector<std::string> slurmOptions;
};

// Defaults that depend on other flags are filled in after the loop, so the flags may come in any
// order. Errors and --help do not return.
Flags parseFlags(int argc, char* argv[]) {
    Flags f;
    bool haveLimit = false, haveIterations = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Steps `i` past the value it returns, so a branch must call it, or `integer`, exactly
        // once.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usageError("missing value after " + arg);
            return argv[++i];
        };
        auto integer = [&](int64_t min, int64_t max) {
            const std::string v = value();
            int64_t n = 0;
            if (!parseInt(v, n, min, max)) usageError("bad value for " + arg + ": " + v);
            return n;
        };
        if (arg == "--engine")
            f.run.engine = value();
        else if (arg == "--option") {
            const std::string v = value();
            // The first '=' splits, so a value may itself contain '=' and may be empty, while an
            // empty name is refused.
            const size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0) usageError("bad value for --option: " + v);
            f.run.options.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        } else if (arg == "--param") {
            const std::string v = value();
            const size_t eq = v.find('=');
            std::optional<double> start;
            double d = 0;
            if (eq != std::string::npos) {
                if (!parseDouble(v.substr(eq + 1), d, -1e9, 1e9))
                    usageError("bad value for --param: " + v);
                start = d;
            }
            if (eq == 0) usageError("bad value for --param: " + v);
            // Without '=' the position is npos, and the substring is the whole argument.
            f.params.emplace_back(v.substr(0, eq), start);
        } else if (arg == "--openings")
            f.run.openings = value();
        else if (arg == "--iterations") {
            f.run.iterations = int(integer(1, 100000000));
            haveIterations = true;
        } else if (arg == "--pairs") {
            f.run.pairs = int(integer(1, 1000000));
            f.havePairs = true;
        } else if (arg == "--A") {
            const std::string v = value();
            if (!parseDouble(v, f.run.stabilityA, 0, 1e9)) usageError("bad value for --A: " + v);
            f.haveA = true;
        } else if (arg == "--tc") {
            const std::string v = value();
            TimeControl tc;
            // Parsed here only to refuse bad text early. The settings keep the limit as text, and
            // iterationMatch parses it again. When several limits are given, the last one counts.
            if (!TimeControl::parse(v, tc)) usageError("bad value for --tc: " + v);
            f.run.limit = "tc " + v;
            haveLimit = true;
        } else if (arg == "--nodes") {
            f.run.limit = "nodes " + std::to_string(integer(1, int64_t(1) << 50));
            haveLimit = true;
        } else if (arg == "--depth") {
            f.run.limit = "depth " + std::to_string(integer(1, 245));
            haveLimit = true;
        } else if (arg == "--concurrency")
            f.concurrency = int(integer(1, 1024));
        else if (arg == "--state")
            f.statePath = value();
        else if (arg == "--csv")
            f.csvPath = value();
        else if (arg == "--pgn")
            f.pgnPath = value();
        else if (arg == "--seed")
            f.run.seed = uint64_t(integer(0, INT64_MAX));
        else if (arg == "--timemargin")
            f.timeMarginMs = integer(0, 3600000);
        else if (arg == "--hangtimeout")
            f.hangTimeoutMs = integer(100, 86400000);
        else if (arg == "--maxplies")
            f.run.maxPlies = int(integer(0, 100000));
        else if (arg == "--slurm")
            f.slurmTasks = int(integer(1, 100000));
        else if (arg == "--slurm-option")
            f.slurmOptions.push_back(value());
        else if (arg == "--work-dir")
            f.workDir = value();
        else if (arg == "--report")
            f.report = true;
        else if (arg == "--quiet")
            f.quiet = true;
        else if (arg == "--help" || arg == "-h") {
            std::cout << Usage;
            std::exit(0);
        } else
            usageError("unknown argument: " + arg);
    }
    if (f.statePath.empty()) usageError("--state FILE is needed");
    // A report needs only the state file, so the checks and defaults below do not apply to it.
    if (f.report) return f;
    if (f.run.engine.empty()) usageError("--engine CMD is needed");
    if (f.run.openings.empty()) usageError("--openings FILE is needed");
    if (!haveIterations) usageError("--iterations N is needed");
    if (!haveLimit) usageError("one of --tc, --nodes or --depth is needed");
    if (f.slurmTasks > 0 && f.workDir.empty()) usageError("--slurm needs --work-dir");
    // The derived number becomes part of the run's settings. Resuming with another --concurrency
    // and no --pairs therefore asks for a different run, while an explicit --pairs leaves
    // concurrency free to change.
    if (!f.havePairs) f.run.pairs = f.slurmTasks > 0 ? f.slurmTasks : f.concurrency;
    // For example, 2000 iterations give 200.
    if (!f.haveA) f.run.stabilityA = 0.1 * f.run.iterations;
    if (f.csvPath.empty()) f.csvPath = f.statePath + ".csv";
    std::error_code ec;
    // The path is part of the settings compared on resuming; made absolute, it names the same file
    // when the command is started from another folder.
    f.run.openings = fs::absolute(f.run.openings, ec).lexically_normal().string();
    return f;
}

// The parameters as the engine offers them; a name it does not offer, or a start outside the
// range, ends the run.
std::vector<SpsaParam> resolveParams(const Flags& f) {
    std::map<std::string, SpinOption> spins;
    if (!engineSpinOptions(f.run.engine, spins))
        runError("engine does not start or answer \"uci\": " + f.run.engine);
    std::vector<std::pair<std::string, std::optional<double>>> wanted = f.params;
    // Tunables the engine lacks are passed over here, whereas a name given with --param must
    // exist.
    if (wanted.empty()) {
        size_t count = 0;
        const TunableSpec* list = tunableList(count);
        for (size_t i = 0; i < count; ++i)
            if (spins.count(lower(list[i].name))) wanted.emplace_back(list[i].name, std::nullopt);
        if (wanted.empty())
            runError("the engine offers none of the tunables (is it a tuning build?): " +
                     f.run.engine);
    }
    std::vector<SpsaParam> params;
    for (const auto& [name, start] : wanted) {
        auto it = spins.find(lower(name));
        if (it == spins.end()) runError("the engine offers no spin option " + name);
        const SpinOption& spin = it->second;
        for (const SpsaParam& p : params)
            if (lower(p.name) == lower(name)) usageError("--param " + name + " given twice");
        SpsaParam p;
        // Taking the engine's spelling keeps the settings the same however the name was typed on
        // the command line.
        p.name = spin.name;
        p.minValue = spin.minValue;
        p.maxValue = spin.maxValue;
        p.start = start ? *start : spin.defaultValue;
        if (p.start < p.minValue || p.start > p.maxValue)
            usageError("the start of " + name + " lies outside its range " +
                       std::to_string(p.minValue) + ".." + std::to_string(p.maxValue));
        // Equal bounds would also make movedMost divide by zero.
        if (p.minValue >= p.maxValue) runError("the option " + name + " has no range to tune");
        if (const TunableSpec* t = findTunable(name)) {
            p.cEnd = t->cEnd;
            p.rEnd = t->rEnd;
        } else {
            // A range of 0..200 gives 10; 0..10 would give 0.5 and is raised to 1. Values are
            // rounded to integers before they are sent, so with a small perturbation both sides
            // could play the same value.
            p.cEnd = std::max(1.0, (p.maxValue - p.minValue) / 20.0);
            p.rEnd = 0.002;
        }
        params.push_back(p);
    }
    return params;
}

MatchConfig iterationMatch(const Flags& f, const SpsaState& state, const SpsaPerturbation& p) {
    const SpsaSettings& run = state.settings;
    MatchConfig cfg;
    // Side 0 must stay the plus side: main hands the tally's wins minus losses to spsaUpdate as
    // the plus side's score difference.
    for (int side = 0; side < 2; ++side) {
        EngineConfig& e = cfg.engines[side];
        e.command = run.engine;
        e.name = side == 0 ? "theta+" : "theta-";
        e.options = run.options;
        const std::vector<double>& values = side == 0 ? p.plus : p.minus;
        for (size_t i = 0; i < run.params.size(); ++i)
            e.options.emplace_back(run.params[i].name,
                                   std::to_string(optionValue(run.params[i], values[i])));
    }
    cfg.openingsFile = run.openings;
    // Each pair is two games, one opening with both colours.
    cfg.games = 2 * run.pairs;
    // Splits at the first space: "tc 8+0.08" becomes "tc" and "8+0.08". The kind also serves as
    // the flag name for the Slurm tasks below.
    const std::string kind = run.limit.substr(0, run.limit.find(' '));
    const std::string amount = run.limit.substr(run.limit.find(' ') + 1);
    int64_t n = 0;
    if (kind == "tc")
        TimeControl::parse(amount, cfg.tc);
    else if (parseInt(amount, n, 1, int64_t(1) << 50) && kind == "nodes") {
        cfg.tc.kind = TimeControl::Nodes;
        cfg.tc.nodes = n;
    } else {
        // The condition above parses the amount before it tests the kind, so `n` is already set
        // for a depth: "depth 6" arrives here with n = 6. Swapping the two tests would leave it 0.
        cfg.tc.kind = TimeControl::Depth;
        cfg.tc.depth = int(n);
    }
    cfg.concurrency = f.concurrency;
    cfg.pgnFile = f.pgnPath;
    // Every iteration its own openings, the same ones again when it is replayed.
    SplitMix64 mix{run.seed ^ (uint64_t(p.k) * 0xd1b54a32d192ed03ULL)};
    // This uses a generator of its own, so the one in the state, which draws the signs, does not
    // advance. The shift keeps the seed within INT64_MAX, the upper bound parseFlags sets for
    // --seed.
    cfg.seed = mix.next() >> 1;
    cfg.timeMarginMs = f.timeMarginMs;
    cfg.hangTimeoutMs = f.hangTimeoutMs;
    cfg.maxPlies = run.maxPlies;
    // Set whatever --quiet says, since main prints its own line per iteration.
    cfg.quiet = true;
    if (f.slurmTasks > 0) {
        // The tasks are tarrowind-match runs of this iteration's match, beside this program.
        char self[PATH_MAX];
        // If the link cannot be resolved, the bare name has an empty parent path, and the task
        // command becomes plain "tarrowind-match".
        const fs::path me = realpath("/proc/self/exe", self) ? self : "tarrowind-tune";
        cfg.slurmTasks = f.slurmTasks;
        cfg.slurmOptions = f.slurmOptions;
        // The folder carries the iteration's number, so a replayed iteration gets the same name;
        // main empties it first.
        cfg.workDir = (fs::path(f.workDir) / ("iteration-" + std::to_string(p.k))).string();
        std::vector<std::string>& t = cfg.taskCommand;
        t = {(me.parent_path() / "tarrowind-match").string()};
        for (int side = 0; side < 2; ++side) {
            const std::string s = std::to_string(side + 1);
            t.insert(t.end(), {"--engine" + s, cfg.engines[side].command, "--name" + s,
                               cfg.engines[side].name});
            for (const auto& [name, value] : cfg.engines[side].options)
                t.insert(t.end(), {"--option" + s, name + "=" + value});
        }
        // These arguments repeat the match set up in `cfg`. A setting added there that affects
        // play has to be added here too, or the tasks would play a different match.
        t.insert(t.end(),
                 {"--openings", cfg.openingsFile, "--games", std::to_string(cfg.games), "--" + kind,
                  amount, "--seed", std::to_string(cfg.seed), "--timemargin",
                  std::to_string(cfg.timeMarginMs), "--hangtimeout",
                  std::to_string(cfg.hangTimeoutMs), "--maxplies", std::to_string(cfg.maxPlies),
                  "--quiet", "--slurm", std::to_string(cfg.slurmTasks)});
    }
    return cfg;
}

// "Name 234 -> 241.3" for the parameters that moved most, measured against their ranges.
std::string movedMost(const SpsaState& state, size_t shown) {
    const std::vector<SpsaParam>& params = state.settings.params;
    std::vector<size_t> order(params.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // The distance from the start as a fraction of the range: 10 within 0..100 is 0.1 and ranks
    // above 50 within 0..1000, which is 0.05.
    auto moved = [&](size_t i) {
        return std::abs(state.theta[i] - params[i].start) /
               double(params[i].maxValue - params[i].minValue);
    };
    // A stable sort leaves parameters that moved equally in the order of the settings.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return moved(a) > moved(b); });
    std::string text;
    for (size_t j = 0; j < std::min(shown, order.size()); ++j) {
        const size_t i = order[j];
        text += (j ? ", " : "") + params[i].name + " " + formatValue(params[i].start) + " -> " +
                formatValue(state.theta[i]);
    }
    return text;
}

} // namespace

int main(int argc, char* argv[]) {
    // Writing to an engine that has exited then fails with an error instead of killing this
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    // Zeroed flags mean no SA_RESETHAND, so the handler stays installed for the second signal.
    struct sigaction onStop {};
    onStop.sa_handler = onSignal;
    sigemptyset(&onStop.sa_mask);
    sigaction(SIGINT, &onStop, nullptr);
    sigaction(SIGTERM, &onStop, nullptr);

    const Flags f = parseFlags(argc, argv);
    std::string error;
    SpsaState state;
    const bool resuming = fs::exists(f.statePath);
    // Loading comes before the report branch because --report prints from this state. A file that
    // exists but does not load ends the run instead of being started over.
    if (resuming && !loadSpsaState(f.statePath, state, error)) runError(error);
    if (f.report) {
        if (!resuming) runError("no state file " + f.statePath);
        printReport(state, std::cout);
        return 0;
    }

    SpsaSettings run = f.run;
    // The engine is asked on resuming as well: its names and ranges are part of the settings
    // compared next, so an engine whose ranges have changed is refused.
    run.params = resolveParams(f);
    if (resuming) {
        if (spsaSettingsText(state.settings) != spsaSettingsText(run)) {
            // Name the first setting that differs.
            std::istringstream a(spsaSettingsText(state.settings)), b(spsaSettingsText(run));
            std::string la, lb;
            // The empty body is intended: the loop stops at the first pair of lines that differ
            // and leaves them in `la` and `lb` for the message.
            while (std::getline(a, la) && std::getline(b, lb) && la == lb) {
            }
            runError("refusing the state file " + f.statePath + ": it belongs to another run (\"" +
                     la + "\" there, \"" + lb + "\" here)");
        }
    } else
        state = SpsaState::start(run);

    std::ofstream csv;
    // Done ahead of the first iteration, so that an unwritable path ends the run before games are
    // spent.
    if (!openCsv(f.csvPath, state, csv, error)) runError(error);

    initPieceSquareTable();
    initBitboards();
    Position::init();

    const int games = 2 * run.pairs;
    // With 3 pairs on 4 slots, 6 games fill the slots once and then leave two of them without a
    // game.
    if (f.slurmTasks == 0 && games % f.concurrency != 0)
        std::cerr << "tarrowind-tune: note: " << games << " games per iteration on "
                  << f.concurrency << " slots leave slots idle at the end of each iteration\n";
    if (!f.quiet)
        std::cout << (resuming ? "Resuming" : "Starting") << " at iteration " << state.k << " of "
                  << run.iterations << ": " << run.params.size() << " parameters, " << games
                  << " games per iteration" << std::endl;

    // Stays 0 when the signal comes during the last iteration, because the loop then ends as
    // finished before it looks at the count.
    int exitStatus = 0;
    while (!state.finished()) {
        // The iteration before this point is already saved. Leaving by break still prints the
        // report, unlike the returns further down for a cut iteration.
        if (signalCount > 0) {
            exitStatus = 128 + lastSignal;
            break;
        }
        // The iteration works on a copy, generator included. Until the save, `state` and the file
        // keep the old generator, so an iteration that was cut draws the same signs when it is
        // replayed.
        SpsaState next = state;
        const SpsaPerturbation p = spsaPerturb(next);
        const auto started = std::chrono::steady_clock::now();
        const MatchConfig cfg = iterationMatch(f, next, p);
        // An iteration played again after a stop starts with an empty folder of its own.
        std::error_code ec;
        // The error code keeps a failed removal from throwing.
        if (cfg.slurmTasks > 0) fs::remove_all(cfg.workDir, ec);
        Match match(cfg);
        if (!match.run(std::cout, error, &abortGames)) {
            // A stop can also surface as a failed run, so the flag is checked before the error is
            // reported.
            if (abortGames) return 128 + lastSignal;
            runError(error);
        }
        const MatchSummary& sum = match.summary();
        if (sum.interrupted || abortGames) {
            // The iteration's games were cut: it is played again on resuming.
            if (!f.quiet) std::cout << "Stopped during iteration " << p.k << std::endl;
            return 128 + lastSignal;
        }
        const MatchTally& t = sum.tally;
        // Theta moves only on a full set of games; with fewer, the run ends and the saved state
        // stays at the previous iteration.
        if (t.games() < games)
            runError("iteration " + std::to_string(p.k) + " played " + std::to_string(t.games()) +
                     " of " + std::to_string(games) + " games");
        // Crashes in all the games say nothing about theta, so the run ends instead of counting
        // them.
        if (sum.crashes == t.games())
            runError("the engine failed in every game of iteration " + std::to_string(p.k) + ": " +
                     run.engine);
        // Draws do not enter: 5 wins, 4 draws and 3 losses give a difference of 2.
        spsaUpdate(next, p, double(t.wins - t.losses));
        next.wins += t.wins;
        next.draws += t.draws;
        next.losses += t.losses;
        for (size_t i = 0; i < next.pairs.size(); ++i) next.pairs[i] += t.pairs[i];
        // Saving comes before the copy is adopted and before the CSV row, because resuming relies
        // on the state file alone.
        if (!saveSpsaState(f.statePath, next, error)) runError(error);
        state = next;

        const int64_t total = state.wins + state.draws + state.losses;
        csv << state.k << "," << total;
        for (double v : state.theta) csv << "," << v;
        // std::endl flushes, so each finished iteration's row leaves the buffer before the next
        // one starts.
        csv << std::endl;

        const double wallMs = double(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - started)
                                         .count());
        if (!f.quiet) {
            std::cout << "Iteration " << state.k << "/" << run.iterations << ": +" << t.wins << " ="
                      << t.draws << " -" << t.losses << " for theta+, " << total << " games";
            // Game time as a share of the time the slots offered: a gameMs of 32000 over 10000 ms
            // on 4 slots is 80 %. The smaller of concurrency and games counts, as slots beyond the
            // number of games could never be used. With Slurm the games do not run on these slots.
            if (f.slurmTasks == 0 && wallMs > 0)
                std::cout << ", slots busy "
                          << int(std::lround(100.0 * double(sum.gameMs) /
                                             (wallMs * std::min(f.concurrency, games))))
                          << " %";
            if (sum.crashes + sum.timeLosses + sum.illegalMoves > 0)
                std::cout << ", crashes " << sum.crashes << ", time losses " << sum.timeLosses
                          << ", illegal moves " << sum.illegalMoves;
            std::cout << "; moved most: " << movedMost(state, 3) << std::endl;
        }
    }
    // A state file that was already finished comes straight here, so repeating the command just
    // prints the result.
    printReport(state, std::cout);
    return exitStatus;
}
