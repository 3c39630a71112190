#include "protocol/uci.h"

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "board/fen_validation.h"
#include "board/position.h"
#include "protocol/notation.h"
#include "protocol/subsystems.h"
#include "util/clock.h"
#include "util/console.h"
#include "util/identity.h"
#include "util/options.h"

namespace {

const std::string StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

const char* const Usage =
    "Usage: tarrowind [--help | --version | COMMAND [ARGUMENT...]]\n"
    "\n"
    "Without arguments, tarrowind is a UCI chess engine that reads commands from standard\n"
    "input until \"quit\": add it to a chess interface as a UCI engine, or type commands at a\n"
    "terminal (uci, isready, setoption name Hash value 256, position startpos moves e2e4,\n"
    "go movetime 1000, stop, quit).\n"
    "\n"
    "Console commands for development:\n"
    "  d                 the board, its FEN text, hash key and checking pieces\n"
    "  flip              the same position with the colours exchanged\n"
    "  eval              the evaluation of the position, term by term\n"
    "  go perft DEPTH    counts the leaves of the legal move tree\n"
    "  bench             the fixed benchmark (its node count is the engine's signature)\n"
    "  compiler          the compiler and instruction sets of this build\n"
    "\n"
    "With arguments, they are run as one command, after which the program exits:\n"
    "  tarrowind bench\n"
    "  tarrowind go perft 5\n"
    "\n"
    "  --help            this text\n"
    "  --version         the engine's name and version\n"
    "\n"
    "The manual page, man 6 tarrowind, describes every command and option.";

// Option changes that arrive while a search runs wait until it has finished: the search
// reads the options, and the handlers resize what it uses.
class DeferredOptions {
  public:
    void add(const std::string& line) { lines.push_back(line); }
    // Commands that search or reset first wait for the running search; the others apply the
    // changes only if no search runs.
    void apply(bool waitForSearch) {
        if (lines.empty()) return;
        if (waitForSearch)
            waitForSearchFinished();
        else if (searchRunning())
            return;
        for (const std::string& line : lines) {
            std::istringstream tokens(line);
            std::string command;
            tokens >> command;
            handleSetOption(tokens);
        }
        lines.clear();
    }
    bool empty() const { return lines.empty(); }

  private:
    std::vector<std::string> lines;
};

// The search reads records the position owns, such as the one it keeps before an en passant
// root: a copy shares them, so that a later "position" or "flip" cannot free them while the
// search runs. It is replaced once the next search has started, which waits for the last one.
std::optional<Position> positionOfLastSearch;

// A number after a "go" keyword; one that does not read (or does not fit) leaves the limit at
// zero, and the failed stream ends the parsing of the line.
template <typename T> void readLimit(std::istream& tokens, T& field) {
    T value;
    if (tokens >> value) field = value;
}

} // namespace

void handlePosition(Position& pos, std::istream& tokens, StateListPtr& states) {
    std::string token, fen;
    tokens >> token;
    if (token == "startpos") {
        fen = StartFen;
        tokens >> token;
    } else if (token == "fen")
        while (tokens >> token && token != "moves") fen += token + " ";
    else
        return;

    // The set-up trusts its text, so text from outside is checked before anything changes.
    FenCheck check = validateFen(fen);
    if (!check.valid) {
        writeLine("info string Invalid FEN: " + check.reason);
        return;
    }

    states = StateListPtr(new StateList(1));
    pos.set(check.normalisedText, Options["UCI_Chess960"].asNumber() != 0, &states->back(),
            mainSearchThread());

    Move m;
    while (tokens >> token && (m = parseMove(pos, token)) != MoveNone) {
        states->emplace_back();
        pos.doMove(m, states->back(), pos.givesCheck(m));
    }
}

void handleGo(Position& pos, std::istream& tokens, StateListPtr& states) {
    SearchLimits limits;
    bool ponderMode = false;
    limits.startTime = monotonicMilliseconds();

    std::string token;
    while (tokens >> token) {
        if (token == "searchmoves") {
            while (tokens >> token) limits.searchMoves.push_back(parseMove(pos, token));
        } else if (token == "wtime")
            readLimit(tokens, limits.timeLeft[White]);
        else if (token == "btime")
            readLimit(tokens, limits.timeLeft[Black]);
        else if (token == "winc")
            readLimit(tokens, limits.increment[White]);
        else if (token == "binc")
            readLimit(tokens, limits.increment[Black]);
        else if (token == "movestogo")
            readLimit(tokens, limits.movesToGo);
        else if (token == "depth")
            readLimit(tokens, limits.depth);
        else if (token == "mate")
            readLimit(tokens, limits.mate);
        else if (token == "perft")
            readLimit(tokens, limits.perft);
        else if (token == "nodes")
            readLimit(tokens, limits.nodes);
        else if (token == "movetime")
            readLimit(tokens, limits.moveTime);
        else if (token == "infinite")
            limits.infinite = 1;
        else if (token == "ponder")
            ponderMode = true;
    }

    startSearch(pos, states, limits, ponderMode);
    positionOfLastSearch = pos;
}

bool answerProgramFlag(int argc, char* argv[]) {
    if (argc != 2) return false;
    const std::string flag = argv[1];
    if (flag == "--help")
        writeLine(Usage);
    else if (flag == "--version")
        writeLine(identityLine(false));
    else
        return false;
    return true;
}

void runCommandLoop(int argc, char* argv[]) {
    Position pos;
    StateListPtr states(new StateList(1));
    pos.set(StartFen, false, &states->back(), mainSearchThread());

    std::string line, token;
    for (int i = 1; i < argc; ++i) line += std::string(argv[i]) + " ";
    DeferredOptions deferredOptions;

    do {
        if (argc == 1 && !std::getline(std::cin, line)) line = "quit";

        std::istringstream tokens(line);
        token.clear();
        tokens >> std::skipws >> token;

        if (token != "stop" && token != "ponderhit" && token != "isready" && token != "quit")
            deferredOptions.apply(token == "go" || token == "bench" || token == "ucinewgame");

        if (token == "quit" || token == "stop")
            stopSearch();
        else if (token == "ponderhit")
            ponderHit();
        else if (token == "uci") {
            std::ostringstream listing;
            Options.writeUciListing(listing);
            writeLine("id name " + identityLine(true) + "\n" + listing.str() + "\nuciok");
        } else if (token == "setoption") {
            if (searchRunning() || !deferredOptions.empty())
                deferredOptions.add(line);
            else
                handleSetOption(tokens);
        } else if (token == "go")
            handleGo(pos, tokens, states);
        else if (token == "position")
            handlePosition(pos, tokens, states);
        else if (token == "ucinewgame")
            clearSearchState();
        else if (token == "isready")
            writeLine("readyok");
        else if (token == "flip")
            pos.flip();
        else if (token == "bench")
            runBenchmark(pos, tokens, states);
        else if (token == "d")
            writeLine(pos.display() + tablebaseDisplayLines(pos) + "\n");
        else if (token == "eval")
            writeEvaluation(pos);
        else if (token == "compiler")
            writeLine(buildDescription());
        else
            writeLine("Unknown command: " + line);
    } while (token != "quit" && argc == 1);
}
