// tarrowind-match: plays a match between two UCI engines and prints the Elo difference of the
// first over the second with its 95 % margin, or stops early when a sequential test decides
// whether the first is stronger.

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "board/position.h"
#include "match.h"
#include "pgn_tally.h"
#include "protocol/tables.h"
#include "util/number_text.h"

namespace {

// Printed to standard output for --help and to standard error when an argument is unknown, lacks
// its value or is missing altogether. The defaults in brackets are plain text that nothing here
// ties to the configuration structs, so a changed default has to be changed here as well.
const char* Usage =
    "usage: tarrowind-match --engine1 CMD --engine2 CMD --openings FILE --games N\n"
    "                       (--tc BASE+INC | --nodes N | --depth N) [options]\n"
    "\n"
    "  --engine1 CMD, --engine2 CMD  engine command lines (words split at blanks, quotes group)\n"
    "  --name1 NAME, --name2 NAME    names for the PGN and the progress lines\n"
    "  --option1 NAME=VALUE          a UCI option for engine 1 (repeatable); --option2 likewise\n"
    "  --openings FILE               one FEN per line; each opening is played twice, colours\n"
    "                                reversed, in an order shuffled from the seed\n"
    "  --games N                     number of games\n"
    "  --tc BASE+INC                 clock per side in seconds, e.g. 10+0.1\n"
    "  --nodes N, --depth N          fixed nodes or depth per move instead of a clock\n"
    "  --concurrency K               games played at once, each with its own engine pair (1)\n"
    "  --pgn FILE                    append every game as PGN\n"
    "  --seed S                      seed of the opening order (1)\n"
    "  --timemargin MS               lateness tolerated before a loss on time (0)\n"
    "  --hangtimeout MS              silence after which an engine counts as hung (60000)\n"
    "  --maxplies N                  adjudicate a draw after N plies (0: never)\n"
    "  --chess960                    the openings are Chess960 positions\n"
    "  --sprt ELO0 ELO1              stop when a sequential test on game pairs accepts H0 (the\n"
    "                                first engine is ELO0 stronger) or H1 (ELO1 stronger)\n"
    "  --alpha A, --beta B           its error rates of accepting H1 and H0 wrongly (0.05)\n"
    "  --updatepairs N               the test's progress line every N whole pairs (10)\n"
    "  --quiet                       no progress lines\n"
    "  --slurm N                     play on a Slurm cluster, as an array job of N tasks that\n"
    "                                each play whole game pairs, one at a time\n"
    "  --slurm-option ARG            an argument for sbatch, such as --partition=P (repeatable)\n"
    "  --work-dir DIR                with --slurm: an empty folder every node sees, for the\n"
    "                                tasks' records and logs\n"
    "\n"
    "       tarrowind-match --tally NAME FILE... [--sprt ELO0 ELO1 [--alpha A] [--beta B]]\n"
    "\n"
    "  --tally NAME FILE...          add up the games of NAME in the runner's PGN files, as one\n"
    "                                match (games paired within each file), and print the\n"
    "                                result lines: one per file, then the sum\n"
    "\n"
    "Ctrl-C (SIGINT) or SIGTERM stops the games in flight, keeps the finished ones and prints\n"
    "the result lines; the exit status is then 130 (143 for SIGTERM). With --slurm it also\n"
    "cancels the job.\n";

// Set by SIGINT or SIGTERM: the match stops and reports what it has.
std::atomic<bool> interrupted{false};
// A type that the language lets a signal handler write. main adds it to 128 for the exit status:
// SIGINT is 2 and gives 130, SIGTERM is 15 and gives 143.
volatile std::sig_atomic_t interruptSignal = 0;

// Stores the number before raising the flag, so code that sees the flag set never finds the signal
// still 0. It does nothing else, because little more is allowed inside a handler.
void interrupt(int signal) {
    interruptSignal = signal;
    interrupted = true;
}

// Splits at the first '=', so a value may itself contain '=' or be empty: "A=b=c" gives the name
// "A" and the value "b=c", while "=x" and "A" are refused. Accepted pairs are appended in
// command-line order, repeated names included.
bool parseOption(const std::string& text, EngineConfig& engine) {
    size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    engine.options.emplace_back(text.substr(0, eq), text.substr(eq + 1));
    return true;
}

// The result lines of a tally: with a test, its progress line (and its decision for the sum).
void printTally(const MatchSummary& tallied, const std::optional<SprtConfig>& sprt,
                const std::string& prefix, bool decision) {
    // Works on a copy because the log-likelihood ratio is filled in below, while the caller's
    // tally stays as it was.
    MatchSummary sum = tallied;
    if (!sprt) {
        std::cout << prefix << sum.finalLine() << "\n";
        return;
    }
    // The ratio is computed from the pair counts alone; the win, draw and loss totals do not enter
    // it.
    sum.llr = sprtLlr(sum.tally.pairs, sprt->elo0, sprt->elo1);
    std::cout << prefix << sum.sprtProgressLine(*sprt) << "\n";
    if (decision) {
        std::cout << sprtLine(sprtDecide(sum.llr, *sprt), sum.llr, *sprt) << "\n";
        std::cout << sum.finalLine() << "\n";
    }
}

// Tallies each file into its own summary and adds that to the total, so pairs are never formed
// across files. The first file that fails ends the run with status 1 and no sum, although the
// lines of earlier files may already be printed.
int tally(const std::string& name, const std::vector<std::string>& files,
          const std::optional<SprtConfig>& sprt) {
    MatchSummary total;
    for (const std::string& file : files) {
        std::ifstream in(file);
        MatchSummary one;
        std::string error;
        if (!in) error = "cannot read " + file;
        // The short circuit keeps the "cannot read" message: a file that did not open is never
        // handed to tallyPgn.
        if (!in || !tallyPgn(in, file, name, one, error)) {
            std::cerr << "tarrowind-match: " << error << "\n";
            return 1;
        }
        // With a single file this line would only repeat the sum.
        if (files.size() > 1) printTally(one, sprt, file + ": ", false);
        // Pair counts are added bucket by bucket, and printTally then derives the ratio afresh
        // from the summed buckets. A counter added to the summary needs its own line here, or the
        // total leaves it out.
        for (size_t k = 0; k < one.tally.pairs.size(); ++k)
            total.tally.pairs[k] += one.tally.pairs[k];
        total.tally.wins += one.tally.wins;
        total.tally.draws += one.tally.draws;
        total.tally.losses += one.tally.losses;
        total.timeLosses += one.timeLosses;
        total.illegalMoves += one.illegalMoves;
        total.crashes += one.crashes;
    }
    printTally(total, sprt, "", true);
    std::cout << std::flush;
    return 0;
}

} // namespace

// Reads all arguments first, then either adds up PGN files or plays a match. Status 2 means a
// usage error, 1 a failed tally or match, and 128 plus the signal number an interrupted match.
int main(int argc, char* argv[]) {
    // A crashed engine closes its pipe; writing to it must not end the runner.
    std::signal(SIGPIPE, SIG_IGN);
    // Zero-initialised, so sa_flags lacks SA_RESTART: a blocking system call broken by one of
    // these signals can return with EINTR instead of resuming.
    struct sigaction onStop {};
    onStop.sa_handler = interrupt;
    sigemptyset(&onStop.sa_mask);
    sigaction(SIGINT, &onStop, nullptr);
    sigaction(SIGTERM, &onStop, nullptr);

    MatchConfig cfg;
    bool haveLimit = false, haveGames = false, haveSprt = false;
    SprtConfig sprt;
    std::string tallyName;
    std::vector<std::string> tallyFiles;
    // A task of a cluster match runs this program with the same arguments but sbatch's.
    char self[PATH_MAX];
    // The resolved path is absolute, so the command works from another directory; argv[0] is the
    // fallback when it cannot be resolved.
    cfg.taskCommand.push_back(realpath("/proc/self/exe", self) ? self : argv[0]);
    // Drops each --slurm-option together with its value: "--games 100 --slurm-option
    // --partition=P" leaves "--games 100". The copy is taken from argv before any checking, and
    // --slurm and --work-dir stay in it.
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--slurm-option")
            ++i;
        else
            cfg.taskCommand.push_back(argv[i]);
    }
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Captures i by reference, so taking a value also moves the loop past it. The next
        // argument is taken whatever it looks like, even if it starts with "--".
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "missing value after " << arg << "\n" << Usage;
                std::exit(2);
            }
            return argv[++i];
        };
        // Does not return, so the code after each check can rely on a valid value.
        auto bad = [&](const std::string& v) {
            std::cerr << "bad value for " << arg << ": " << v << "\n";
            std::exit(2);
        };
        // Shared 64-bit target of the integer options; the upper bound given to parseInt keeps
        // each later cast to int in range.
        int64_t n = 0;
        if (arg == "--engine1")
            cfg.engines[0].command = value();
        else if (arg == "--engine2")
            cfg.engines[1].command = value();
        else if (arg == "--name1")
            cfg.engines[0].name = value();
        else if (arg == "--name2")
            cfg.engines[1].name = value();
        else if (arg == "--option1" || arg == "--option2") {
            std::string v = value();
            if (!parseOption(v, cfg.engines[arg == "--option1" ? 0 : 1])) bad(v);
        } else if (arg == "--openings")
            cfg.openingsFile = value();
        else if (arg == "--games") {
            std::string v = value();
            if (!parseInt(v, n, 1, 100000000)) bad(v);
            cfg.games = int(n);
            haveGames = true;
        } else if (arg == "--tc") {
            std::string v = value();
            if (!TimeControl::parse(v, cfg.tc)) bad(v);
            haveLimit = true;
        } else if (arg == "--nodes") {
            std::string v = value();
            // The cast comes before the shift because 1 << 50 would overflow an int.
            if (!parseInt(v, n, 1, int64_t(1) << 50)) bad(v);
            // --nodes and --depth write the same cfg.tc, so when both are given the later one
            // decides the kind.
            cfg.tc.kind = TimeControl::Nodes;
            cfg.tc.nodes = n;
            haveLimit = true;
        } else if (arg == "--depth") {
            std::string v = value();
            if (!parseInt(v, n, 1, 245)) bad(v);
            cfg.tc.kind = TimeControl::Depth;
            cfg.tc.depth = int(n);
            haveLimit = true;
        } else if (arg == "--concurrency") {
            std::string v = value();
            if (!parseInt(v, n, 1, 1024)) bad(v);
            cfg.concurrency = int(n);
        } else if (arg == "--pgn")
            cfg.pgnFile = value();
        else if (arg == "--seed") {
            std::string v = value();
            if (!parseInt(v, n, 0, INT64_MAX)) bad(v);
            cfg.seed = uint64_t(n);
        } else if (arg == "--timemargin") {
            std::string v = value();
            if (!parseInt(v, n, 0, 3600000)) bad(v);
            cfg.timeMarginMs = n;
        } else if (arg == "--hangtimeout") {
            std::string v = value();
            if (!parseInt(v, n, 100, 86400000)) bad(v);
            cfg.hangTimeoutMs = n;
        } else if (arg == "--maxplies") {
            std::string v = value();
            if (!parseInt(v, n, 0, 100000)) bad(v);
            cfg.maxPlies = int(n);
        } else if (arg == "--chess960")
            cfg.chess960 = true;
        else if (arg == "--sprt") {
            // The two declarators are initialised from left to right, so v0 receives the first
            // argument and v1 the second.
            std::string v0 = value(), v1 = value();
            if (!parseDouble(v0, sprt.elo0, -2000, 2000)) bad(v0);
            // Needs elo0 to be stored already, as the line above does. Equal bounds are refused:
            // "--sprt 5 5" reports the second 5.
            if (!parseDouble(v1, sprt.elo1, -2000, 2000) || !(sprt.elo1 > sprt.elo0)) bad(v1);
            // --alpha and --beta do not set this, so without --sprt they have no effect.
            haveSprt = true;
        } else if (arg == "--alpha" || arg == "--beta") {
            std::string v = value();
            // Both branches are lvalues of the same type, so parseDouble writes straight into the
            // chosen field.
            if (!parseDouble(v, arg == "--alpha" ? sprt.alpha : sprt.beta, 1e-9, 0.5)) bad(v);
        } else if (arg == "--updatepairs") {
            std::string v = value();
            if (!parseInt(v, n, 1, 100000000)) bad(v);
            cfg.updatePairs = int(n);
        } else if (arg == "--quiet")
            cfg.quiet = true;
        else if (arg == "--slurm") {
            std::string v = value();
            if (!parseInt(v, n, 1, 100000)) bad(v);
            cfg.slurmTasks = int(n);
        } else if (arg == "--slurm-option") {
            cfg.slurmOptions.push_back(value());
        } else if (arg == "--work-dir")
            cfg.workDir = value();
        else if (arg == "--slurm-task")
            cfg.slurmTask = true; // set by the job script of --slurm
        else if (arg == "--tally") {
            // Takes every following argument up to the next one that begins with "--", so "--tally
            // A x.pgn y.pgn --sprt 0 5" collects two files and leaves --sprt to the main loop.
            tallyName = value();
            while (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0)
                tallyFiles.push_back(argv[++i]);
            if (tallyFiles.empty()) bad("no PGN files after " + tallyName);
        } else if (arg == "--help" || arg == "-h") {
            std::cout << Usage;
            return 0;
        } else {
            std::cerr << "unknown argument: " << arg << "\n" << Usage;
            return 2;
        }
    }
    // Runs after the whole loop so that a --sprt behind the file list still counts, and before the
    // check below because a tally needs no engines, openings or limit.
    if (!tallyFiles.empty())
        return tally(tallyName, tallyFiles, haveSprt ? std::optional(sprt) : std::nullopt);
    if (cfg.engines[0].command.empty() || cfg.engines[1].command.empty() ||
        cfg.openingsFile.empty() || !haveGames || !haveLimit) {
        std::cerr << Usage;
        return 2;
    }
    if (haveSprt) cfg.sprt = sprt;
    // Applies to the submitting process and to its tasks alike; a task finds the folder in its
    // copied arguments.
    if ((cfg.slurmTasks > 0 || cfg.slurmTask) && cfg.workDir.empty()) {
        std::cerr << "--slurm needs --work-dir, a folder that every node sees\n";
        return 2;
    }

    initTables();
    Match match(cfg);
    std::string error;
    // The match gets the address of the flag that the handler sets, which is how a signal reaches
    // it. If it fails after a signal, the status still names the signal.
    if (!match.run(std::cout, error, &interrupted)) {
        std::cerr << "tarrowind-match: " << error << "\n";
        return interrupted ? 128 + interruptSignal : 1;
    }
    const MatchSummary& summary = match.summary();
    // A task's results go to the submitting process, which prints the lines.
    if (!cfg.slurmTask) {
        // Also reached after an interrupted match that run() reports as successful, so the
        // finished games get their result lines.
        if (cfg.sprt) std::cout << sprtLine(summary.decision, summary.llr, *cfg.sprt) << "\n";
        std::cout << summary.finalLine() << std::endl;
    }
    // Reads the interruption recorded in the summary, not the global flag.
    return summary.interrupted ? 128 + interruptSignal : 0;
}
