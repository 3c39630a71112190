// A match on a Slurm cluster: one array job whose tasks each play a fixed share of the game
// pairs (task k of N plays pairs k, k + N, k + 2N, ...) and append every finished pair to a
// results file of their own in the shared work folder; the submitting process reads those
// files as they grow, tallies, runs the sequential test and cancels the job when it is done.
// Slurm places, restarts and kills the tasks: a requeued task skips the pairs its file holds,
// and a lost one takes only the pair it was playing with it.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "match.h"
#include "pair_log.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr milliseconds PollInterval{250};
constexpr milliseconds QueuePollInterval{2000};
// After scancel the tasks end their engines; a job still listed after this is left to Slurm.
constexpr std::chrono::seconds CancelWait{60};

struct CommandResult {
    int status = -1;    // the exit status, 127 if the program could not be run
    std::string output; // standard output and error together
};

// Runs a program (no shell) and collects what it prints.
CommandResult runCommand(const std::vector<std::string>& words) {
    CommandResult result;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return result;
    std::vector<std::string> copy = words;
    std::vector<char*> argv;
    for (std::string& w : copy) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        execvp(argv[0], argv.data());
        std::string message = words[0] + ": " + std::strerror(errno) + "\n";
        ssize_t ignored = write(STDERR_FILENO, message.data(), message.size());
        (void)ignored;
        _exit(127);
    }
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return result;
    }
    char chunk[4096];
    for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        result.output.append(chunk, size_t(n));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string firstLine(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    return line.empty() ? "no message" : line;
}

// A word for a POSIX shell, in single quotes.
std::string shellQuoted(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

enum class JobState { Listed, Gone, Unknown };

JobState jobState(const std::string& jobId) {
    CommandResult r = runCommand({"squeue", "--noheader", "--jobs=" + jobId, "--format=%i"});
    if (r.status == 0)
        return r.output.find_first_not_of(" \n") == std::string::npos ? JobState::Gone
                                                                      : JobState::Listed;
    // Once the controller has forgotten a finished job it no longer knows the id.
    return r.output.find("Invalid job id") != std::string::npos ? JobState::Gone
                                                                : JobState::Unknown;
}

std::string resultsPath(const std::string& workDir, int task) {
    return (fs::path(workDir) / ("results-" + std::to_string(task) + ".pairs")).string();
}

} // namespace

bool Match::runOnSlurm(std::ostream& progress, std::string& error,
                       const std::atomic<bool>* interrupt) {
    std::error_code ec;
    const fs::path work = fs::absolute(cfg.workDir, ec);
    fs::create_directories(work, ec);
    if (!fs::is_directory(work)) {
        error = "cannot make the work folder " + cfg.workDir;
        return false;
    }
    for (const auto& entry : fs::directory_iterator(work, ec))
        if (entry.path().extension() == ".pairs") {
            error = "the work folder " + cfg.workDir + " already holds a match; give an empty one";
            return false;
        }
    std::vector<std::string> openings;
    std::unique_ptr<std::ofstream> pgn;
    if (!openPgn(pgn, error) || !prepare(openings, error)) return false;

    // The tasks run this program with our arguments; the script names the work folder
    // absolutely, since a task starts in the folder we were started in, seen from its node.
    const fs::path script = work / "match-task.sh";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\n# One task of a tarrowind-match array job.\nexec";
        for (const std::string& word : cfg.taskCommand) out << ' ' << shellQuoted(word);
        out << " --work-dir " << shellQuoted(work.string()) << " --slurm-task\n";
        if (!out) {
            error = "cannot write " + script.string();
            return false;
        }
    }
    fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read,
                    ec);

    const int tasks = cfg.slurmTasks;
    std::vector<std::string> sbatch = {"sbatch", "--parsable", "--job-name=tarrowind-match",
                                       "--array=0-" + std::to_string(tasks - 1),
                                       "--output=" + (work / "task-%a.log").string()};
    sbatch.insert(sbatch.end(), cfg.slurmOptions.begin(), cfg.slurmOptions.end());
    sbatch.push_back(script.string());
    CommandResult submitted = runCommand(sbatch);
    // "--parsable" prints "id" or "id;cluster".
    const std::string jobId = submitted.output.substr(0, submitted.output.find_first_of(";\n"));
    if (submitted.status != 0 || jobId.empty() ||
        jobId.find_first_not_of("0123456789") != std::string::npos) {
        error = "sbatch did not take the job: " + firstLine(submitted.output);
        return false;
    }
    if (!cfg.quiet)
        progress << "Submitted job " << jobId << ": " << tasks << " tasks, records in "
                 << work.string() << std::endl;

    // Reads what the tasks have appended since the last look; a pair counts once however
    // often a task came to play it.
    std::vector<std::string> seen(static_cast<size_t>(tasks));
    std::vector<size_t> offsets(static_cast<size_t>(tasks), 0);
    std::set<int> pairsIn;
    auto collect = [&] {
        for (int t = 0; t < tasks && !decided; ++t) {
            std::ifstream in(resultsPath(work.string(), t), std::ios::binary);
            if (!in) continue;
            in.seekg(std::streamoff(seen[size_t(t)].size()));
            std::stringstream more;
            more << in.rdbuf();
            seen[size_t(t)] += more.str();
            for (PairRecord& pair : decodePairRecords(seen[size_t(t)], offsets[size_t(t)])) {
                if (pair.pairIndex < 0 || pair.pairIndex >= pairCount() ||
                    !pairsIn.insert(pair.pairIndex).second)
                    continue;
                for (size_t g = 0; g < pair.games.size() && !decided; ++g)
                    record(pair.games[g], g + 1 == pair.games.size() ? pair.pgn : "", progress,
                           pgn.get());
            }
        }
    };

    auto lastQueueLook = std::chrono::steady_clock::now();
    bool jobGone = false;
    while (true) {
        collect();
        if (decided || int(pairsIn.size()) == pairCount() || (interrupt && *interrupt)) break;
        if (std::chrono::steady_clock::now() - lastQueueLook >= QueuePollInterval) {
            lastQueueLook = std::chrono::steady_clock::now();
            // Tasks that ended (or were cancelled) without playing every pair: what they
            // wrote is all there is.
            if (jobState(jobId) == JobState::Gone) {
                jobGone = true;
                collect();
                break;
            }
        }
        std::this_thread::sleep_for(PollInterval);
    }
    if (!jobGone) {
        CommandResult cancelled = runCommand({"scancel", jobId});
        if (cancelled.status != 0)
            progress << "scancel " << jobId << " failed: " << firstLine(cancelled.output)
                     << std::endl;
        const auto until = std::chrono::steady_clock::now() + CancelWait;
        while (jobState(jobId) != JobState::Gone && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(PollInterval);
    }
    const int lost = pairCount() - int(pairsIn.size());
    if (!cfg.quiet && lost > 0 && !decided)
        progress << lost << " of " << pairCount() << " game pairs were not played" << std::endl;
    return true;
}

bool Match::runSlurmTask(std::ostream& progress, std::string& error,
                         const std::atomic<bool>* interrupt) {
    const char* id = std::getenv("SLURM_ARRAY_TASK_ID");
    const int task = id ? std::atoi(id) : -1;
    if (task < 0 || task >= cfg.slurmTasks) {
        error = "a task of a cluster match runs as one of the array job's tasks";
        return false;
    }
    std::vector<std::string> openings;
    if (!prepare(openings, error)) return false;
    const std::string path = resultsPath(cfg.workDir, task);
    std::vector<PairRecord> earlier;
    if (!resumePairLog(path, earlier)) {
        error = "cannot cut the partial record off " + path;
        return false;
    }
    std::set<int> done;
    for (const PairRecord& pair : earlier) done.insert(pair.pairIndex);

    EngineSlot first(cfg.engines[0]), second(cfg.engines[1]);
    EngineSlot* slots[2] = {&first, &second};
    const std::atomic<bool>* stop = interrupt ? interrupt : &cut;
    for (int pair = task; pair < pairCount() && !*stop; pair += cfg.slurmTasks) {
        if (done.count(pair)) continue;
        PairRecord played;
        played.pairIndex = pair;
        const int games = std::min(2 * pair + 2, cfg.games) - 2 * pair;
        for (int g = 2 * pair; g < 2 * pair + games && !*stop; ++g) {
            GameRecord game =
                playGame(slots, openings[size_t(pair) % openings.size()], g % 2 == 0, cfg, stop);
            if (game.termination == Termination::Cut) break;
            game.number = g + 1;
            game.pairIndex = pair;
            played.pgn += pgnText(game, cfg);
            played.games.push_back(game);
        }
        if (int(played.games.size()) < games) break;
        if (!appendPairRecord(path, played)) {
            error = "cannot write " + path;
            return false;
        }
        if (!cfg.quiet)
            for (const GameRecord& game : played.games)
                progress << gameProgressText(game) << std::endl;
    }
    return true;
}
