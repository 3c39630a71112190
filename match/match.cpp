/*
 * Plays games between two engine processes and turns the results into a score, an Elo estimate
 * and, when configured, a sequential test's decision. Match::run picks where the match is played;
 * runHere opens the PGN, lets prepare check openings and engines, then starts worker threads that
 * draw game numbers from a shared counter. Each worker owns two EngineSlots, passes them to
 * playGame, renders the game with pgnText and hands both to record. There the threads meet: under
 * resultLock it updates the tallies, writes the output and may set the cut flag, which playGame
 * polls to stop games in flight.
 */
#include "match.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <memory>
#include <numeric>
#include <random>
#include <sstream>
#include <thread>

namespace {

using Clock = UciEngine::Clock;
using std::chrono::milliseconds;

constexpr milliseconds HandshakeTimeout{10000};
constexpr milliseconds CutPollInterval{50};

int64_t elapsedMs(Clock::time_point since) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - since).count();
}

// The cast matters where char is signed: a byte of 0x80 or more, as in a UTF-8 name, would compare
// as negative and count as a control byte.
bool isControlByte(char c) { return static_cast<unsigned char>(c) < 32 || c == 127; }

std::string displayName(const EngineConfig& config) {
    return config.name.empty() ? config.command : config.name;
}

} // namespace

// Splits at the first '+' and reads both parts as seconds: "10+0.1" gives baseMs 10000 and
// incrementMs 100, and a plain "10" gets an increment of 0. tc is written only after both parts
// have passed, so a failed parse leaves it unchanged.
bool TimeControl::parse(const std::string& text, TimeControl& tc) {
    size_t plus = text.find('+');
    std::string base = text.substr(0, plus);
    std::string inc = plus == std::string::npos ? "0" : text.substr(plus + 1);
    char* end = nullptr;
    double b = std::strtod(base.c_str(), &end);
    // *end must be the terminator, which refuses trailing text such as "10s". For an empty string
    // strtod stops there too, hence the separate empty test. The form !(b > 0) also refuses NaN,
    // and the upper bound keeps the milliseconds well inside int64_t.
    if (base.empty() || *end || !(b > 0) || b > 1e7) return false;
    double i = std::strtod(inc.c_str(), &end);
    if (inc.empty() || *end || !(i >= 0) || i > 1e6) return false;
    tc.kind = Clock;
    tc.baseMs = int64_t(std::llround(b * 1000));
    tc.incrementMs = int64_t(std::llround(i * 1000));
    return true;
}

std::string GameRecord::endText() const {
    std::string text = terminationText(termination);
    if (!detail.empty()) text += ": " + detail;
    if (afterDecision)
        text += termination == Termination::Cut ? "; not counted"
                                                : "; finished after the SPRT decision, not counted";
    return text;
}

// Needs a finished game, because whatever is neither a draw nor a white win counts as a win for
// Black; record returns before this call for games that were cut. If Black won and the first
// engine had Black, both sides of the comparison are false, so they match and give 2.
int GameRecord::firstEngineHalfPoints() const {
    if (result == GameResult::Draw) return 1;
    bool whiteWon = result == GameResult::WhiteWins;
    return whiteWon == firstEngineWhite ? 2 : 0;
}

std::string MatchSummary::finalLine() const {
    EloEstimate e = estimateElo(tally);
    std::ostringstream os;
    os << std::fixed << std::setprecision(1) << "Elo: " << e.elo << " +/- " << e.margin
       << ", W/D/L: " << tally.wins << "/" << tally.draws << "/" << tally.losses
       << ", time losses: " << timeLosses << ", illegal moves: " << illegalMoves
       << ", crashes: " << crashes;
    return os.str();
}

std::string MatchSummary::sprtProgressLine(const SprtConfig& sprt) const {
    EloEstimate e = estimateElo(tally);
    std::ostringstream os;
    // pairs[i] counts the pairs in which the first engine took i half-points, so the label's 1.5
    // is pairs[3].
    os << "Games: " << tally.games() << ", W/D/L: " << tally.wins << "/" << tally.draws << "/"
       << tally.losses << ", pairs 0/0.5/1/1.5/2: " << tally.pairs[0] << "/" << tally.pairs[1]
       << "/" << tally.pairs[2] << "/" << tally.pairs[3] << "/" << tally.pairs[4]
       << ", LLR: " << llrText(llr, sprt) << std::fixed << std::setprecision(1)
       << ", Elo: " << e.elo << " +/- " << e.margin;
    return os.str();
}

// Reuses a process that is running and has shaken hands; otherwise starts one and goes through
// "uci", the options and "isready" in that order. A failure after the start kills the process with
// ready still false, so the next call begins afresh.
bool EngineSlot::ensureReady() {
    if (ready && process.running()) return true;
    ready = false;
    if (!process.start(cfg.command)) return false;
    std::string line;
    // One deadline covers all the lines up to "uciok", so an engine that keeps printing cannot
    // stretch the handshake line by line.
    auto deadline = Clock::now() + HandshakeTimeout;
    if (!process.send("uci")) {
        process.kill();
        return false;
    }
    while (true) {
        if (process.readLine(line, deadline) != UciEngine::ReadStatus::Line) {
            process.kill();
            return false;
        }
        if (line.rfind("id name ", 0) == 0) engineName = line.substr(8);
        if (line == "uciok" || line.rfind("uciok ", 0) == 0) break;
    }
    // An engine that dies on an option is noticed in the "isready" exchange that follows, whose
    // "readyok" also shows that the options have been worked through.
    for (const auto& [name, value] : cfg.options)
        process.send("setoption name " + name + " value " + value);
    if (!process.send("isready") ||
        process.waitFor("readyok", line, Clock::now() + HandshakeTimeout) !=
            UciEngine::ReadStatus::Line) {
        process.kill();
        return false;
    }
    ready = true;
    return true;
}

bool EngineSlot::newGame() {
    if (!ensureReady()) return false;
    std::string line;
    // UCI gives "ucinewgame" no reply of its own, so "isready" follows it to learn when the engine
    // has finished resetting. On failure the slot is discarded and its next game starts a new
    // process.
    if (!process.send("ucinewgame") || !process.send("isready") ||
        process.waitFor("readyok", line, Clock::now() + HandshakeTimeout) !=
            UciEngine::ReadStatus::Line) {
        discard();
        return false;
    }
    return true;
}

// Each way out of the main loop sets result and termination before it breaks; moves and duration
// are filled in after the loop. A slot is discarded when its engine is dead, silent or still
// searching. After a late, malformed or illegal answer the process is kept, since its search has
// ended.
GameRecord playGame(EngineSlot* slots[2], const std::string& fen, bool firstEngineWhite,
                    const MatchConfig& config, const std::atomic<bool>* cut) {
    GameRecord game;
    game.fen = fen;
    game.firstEngineWhite = firstEngineWhite;
    // slotOf[colour]: the engine index playing that colour.
    const int slotOf[2] = {firstEngineWhite ? 0 : 1, firstEngineWhite ? 1 : 0};
    game.white = displayName(slots[slotOf[White]]->config());
    game.black = displayName(slots[slotOf[Black]]->config());

    Referee referee(fen, config.chess960);
    const auto gameStart = Clock::now();
    // Turns the losing colour into a result and, through slotOf, into an engine index: with
    // firstEngineWhite false, a forfeit by White gives BlackWins and loser 1.
    auto forfeit = [&](Color loser, Termination why) {
        game.result = loser == White ? GameResult::BlackWins : GameResult::WhiteWins;
        game.termination = why;
        game.loser = slotOf[loser];
    };

    // An engine that cannot get ready loses before a move is played. White is tried first, so
    // White takes the loss when neither engine would start.
    for (Color c : {White, Black}) {
        if (!slots[slotOf[c]]->newGame()) {
            forfeit(c, Termination::Crash);
            return game;
        }
    }

    int64_t clock[2] = {config.tc.baseMs, config.tc.baseMs};
    while (true) {
        // The referee's verdict comes before the other two checks, so a mate on the last permitted
        // ply is scored as a mate and not as a move-limit draw, and a game that is already over is
        // not dropped by a cut.
        Termination why = Termination::None;
        GameResult result = referee.outcome(why);
        if (result != GameResult::Ongoing) {
            game.result = result;
            game.termination = why;
            break;
        }
        if (config.maxPlies > 0 && referee.plies() >= config.maxPlies) {
            game.result = GameResult::Draw;
            game.termination = Termination::MoveLimit;
            break;
        }
        // Neither engine has been asked for a move at this point, so both processes can be kept.
        if (cut && cut->load()) {
            game.result = GameResult::Ongoing;
            game.termination = Termination::Cut;
            break;
        }

        const Color us = referee.sideToMove();
        EngineSlot& slot = *slots[slotOf[us]];
        UciEngine& engine = slot.engine();

        std::string go;
        int64_t allowedMs;
        if (config.tc.kind == TimeControl::Clock) {
            go = "go wtime " + std::to_string(clock[White]) + " btime " +
                 std::to_string(clock[Black]) + " winc " + std::to_string(config.tc.incrementMs) +
                 " binc " + std::to_string(config.tc.incrementMs);
            // The margin widens the limit but not the clock the engine is told: with 5000 ms left
            // and a margin of 20, it hears 5000 and loses on time only beyond 5020.
            allowedMs = clock[us] + config.timeMarginMs;
        } else if (config.tc.kind == TimeControl::Nodes) {
            go = "go nodes " + std::to_string(config.tc.nodes);
            allowedMs = config.hangTimeoutMs;
        } else {
            go = "go depth " + std::to_string(config.tc.depth);
            allowedMs = config.hangTimeoutMs;
        }

        // Taken before the two sends, so passing on the position and the command runs on the
        // mover's time.
        const auto start = Clock::now();
        if (!engine.send(referee.positionCommand()) || !engine.send(go)) {
            slot.discard();
            forfeit(us, Termination::Crash);
            break;
        }
        // Wait past the allowed time so that a late answer is a loss on time and only a
        // silent engine counts as hung.
        std::string line;
        // With 5020 ms allowed and a hang timeout of 60000, the wait lasts up to 65020 ms. An
        // answer after 6000 ms is then a loss on time, while silence to the end is recorded as a
        // crash.
        const auto deadline = start + milliseconds(allowedMs + config.hangTimeoutMs);
        UciEngine::ReadStatus status;
        bool wasCut = false;
        // In short slices when the game may be cut, so that a cut is noticed while the engine
        // thinks.
        while (true) {
            status =
                engine.waitFor("bestmove", line,
                               cut ? std::min(deadline, Clock::now() + CutPollInterval) : deadline);
            // A Timeout may mean only that one slice has ended, so the loop goes on until the real
            // deadline. The cut flag is read only after a slice without an answer, so a move that
            // has already arrived is still used.
            if (status != UciEngine::ReadStatus::Timeout || !cut || Clock::now() >= deadline) break;
            if ((wasCut = cut->load())) break;
        }
        if (wasCut) {
            // The engine is still thinking; if the process were kept, its "bestmove" could be
            // taken for an answer in a later game.
            slot.discard();
            game.result = GameResult::Ongoing;
            game.termination = Termination::Cut;
            break;
        }
        const int64_t used = elapsedMs(start);
        if (status == UciEngine::ReadStatus::Closed) {
            slot.discard();
            forfeit(us, Termination::Crash);
            break;
        }
        if (status == UciEngine::ReadStatus::Timeout) {
            slot.discard();
            forfeit(us, Termination::Crash);
            break;
        }
        if (config.tc.kind == TimeControl::Clock) {
            // Time is judged before the move is looked at, so a late illegal move is a loss on
            // time. The detail quotes the clock without the margin.
            if (used > allowedMs) {
                forfeit(us, Termination::TimeForfeit);
                game.detail =
                    "used " + std::to_string(used) + " ms of " + std::to_string(clock[us]) + " ms";
                break;
            }
            // The increment is earned only by a move that was in time: 5000 ms left, 700 used and
            // an increment of 100 leave 4400.
            clock[us] += config.tc.incrementMs - used;
        }

        std::istringstream is(line);
        std::string word, move;
        is >> word >> move;
        // A bare "bestmove" leaves move empty. Words after the move, such as a ponder suggestion,
        // are ignored.
        if (move.empty()) {
            forfeit(us, Termination::MalformedAnswer);
            break;
        }
        if (!referee.play(move)) {
            forfeit(us, Termination::IllegalMove);
            game.detail = move;
            break;
        }
    }
    game.sanMoves = referee.sanMoves();
    game.durationMs = elapsedMs(gameStart);
    return game;
}

std::string pgnTagValue(const std::string& text) {
    std::string value;
    for (char c : text) {
        if (c == '"' || c == '\\') value += '\\';
        value += isControlByte(c) ? '?' : c;
    }
    return value;
}

std::string pgnCommentText(const std::string& text) {
    std::string comment = text;
    // A brace comment in PGN has no escape for '}', which would end the comment early, so it is
    // replaced instead of escaped.
    for (char& c : comment)
        if (c == '}' || isControlByte(c)) c = '?';
    return comment;
}

std::string gameProgressText(const GameRecord& game) {
    return "Game " + std::to_string(game.number) + " (" + pgnCommentText(game.white) + " vs " +
           pgnCommentText(game.black) + "): " + resultText(game.result) + " {" +
           pgnCommentText(game.endText()) + "}";
}

std::string pgnText(const GameRecord& game, const MatchConfig& config) {
    std::ostringstream os;
    // The date is in UTC and is that of the rendering, not of the game's start.
    std::time_t now = std::time(nullptr);
    char date[16];
    std::strftime(date, sizeof date, "%Y.%m.%d", std::gmtime(&now));
    // std::to_string prints six decimals, which are then cut by length: 10000 ms and 100 ms become
    // "10.000+0.100".
    std::string tc = config.tc.kind == TimeControl::Clock
                         ? std::to_string(config.tc.baseMs / 1000.0).substr(0, 6) + "+" +
                               std::to_string(config.tc.incrementMs / 1000.0).substr(0, 5)
                     : config.tc.kind == TimeControl::Nodes
                         ? "nodes=" + std::to_string(config.tc.nodes)
                         : "depth=" + std::to_string(config.tc.depth);
    os << "[Event \"tarrowind-match\"]\n"
       << "[Site \"?\"]\n"
       << "[Date \"" << date << "\"]\n"
       << "[Round \"" << game.number << "\"]\n"
       << "[White \"" << pgnTagValue(game.white) << "\"]\n"
       << "[Black \"" << pgnTagValue(game.black) << "\"]\n"
       << "[Result \"" << resultText(game.result) << "\"]\n"
       << "[SetUp \"1\"]\n"
       << "[FEN \"" << pgnTagValue(game.fen) << "\"]\n";
    if (config.chess960) os << "[Variant \"Chess960\"]\n";
    os << "[TimeControl \"" << tc << "\"]\n"
       << "[Termination \"" << terminationText(game.termination) << "\"]\n\n";

    // Move numbers follow the side to move of the opening position.
    std::istringstream fen(game.fen);
    std::string placement, side, castling, ep;
    int halfmove = 0, fullmove = 1;
    // Fields absent from the end of the FEN leave the initial values in place, so a four-field
    // opening is numbered from move 1.
    fen >> placement >> side >> castling >> ep >> halfmove >> fullmove;
    bool black = side == "b";
    std::string text;
    int number = std::max(fullmove, 1);
    for (size_t i = 0; i < game.sanMoves.size(); ++i) {
        // With Black to move at move 12 the text begins "12... Nf6 13. e4 e5 14. ": Black's move
        // carries a number only when it opens the game, and the number rises after each black
        // move.
        if (!black)
            text += std::to_string(number) + ". ";
        else if (i == 0)
            text += std::to_string(number) + "... ";
        text += game.sanMoves[i] + " ";
        if (black) ++number;
        black = !black;
    }
    text += '{';
    text += pgnCommentText(game.endText());
    text += "} ";
    text += resultText(game.result);
    // Lines of at most 80 characters.
    size_t lineStart = 0, lastSpace = std::string::npos;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ') lastSpace = i;
        // Reaching offset 80 means an 81st character, so the latest space on the line becomes the
        // break and the next line starts behind it. A word with no space before it on its line is
        // left whole, however long.
        if (i - lineStart >= 80 && lastSpace != std::string::npos && lastSpace > lineStart) {
            text[lastSpace] = '\n';
            lineStart = lastSpace + 1;
        }
    }
    os << text << "\n\n";
    return os.str();
}

// A file that cannot be opened gives an empty list, which prepare reports as an error.
std::vector<std::string> readOpenings(const std::string& path) {
    std::vector<std::string> openings;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // An EPD line may carry operations after the four fields; keep a FEN's six at most.
        size_t semicolon = line.find(';');
        if (semicolon != std::string::npos) line.erase(semicolon);
        std::istringstream is(line);
        std::string field, fen;
        // Joining the fields again with single spaces evens out tabs and repeated blanks. Blank
        // lines yield an empty fen and are skipped, as are those starting with '#'.
        for (int i = 0; i < 6 && is >> field; ++i) fen += (i ? " " : "") + field;
        if (!fen.empty() && fen[0] != '#') openings.push_back(fen);
    }
    return openings;
}

// Holds resultLock throughout, so the output of different workers does not mix and decided cannot
// change between the tests here. The pair vectors must already have been sized by prepare.
void Match::record(GameRecord& game, const std::string& pgnGame, std::ostream& progress,
                   std::ostream* pgn) {
    std::lock_guard<std::mutex> lock(resultLock);
    // Stopped by a signal: only whole games are kept.
    if (game.termination == Termination::Cut && !decided) return;
    auto gameLine = [&] {
        if (cfg.quiet) return;
        EloEstimate e = estimateElo(sum.tally);
        progress << gameProgressText(game) << "  Score " << sum.tally.wins << "-"
                 << sum.tally.losses << "-" << sum.tally.draws << " of " << sum.tally.games()
                 << ", Elo " << std::fixed << std::setprecision(1) << e.elo << " +/- " << e.margin
                 << std::endl;
    };
    // The test decided on the pairs it had; what ends later is kept in the PGN only.
    if (decided) {
        // pgnGame was rendered without this flag, so the text is made again to carry the "not
        // counted" remark.
        game.afterDecision = true;
        if (game.termination == Termination::Cut) game.detail = "the SPRT had decided";
        if (pgn) *pgn << pgnText(game, cfg) << std::flush;
        gameLine();
        return;
    }

    int points = game.firstEngineHalfPoints();
    if (points == 2)
        ++sum.tally.wins;
    else if (points == 1)
        ++sum.tally.draws;
    else
        ++sum.tally.losses;
    if (game.termination == Termination::TimeForfeit) ++sum.timeLosses;
    if (game.termination == Termination::IllegalMove ||
        game.termination == Termination::MalformedAnswer)
        ++sum.illegalMoves;
    if (game.termination == Termination::Crash) ++sum.crashes;
    sum.gameMs += game.durationMs;

    bool pairDone = false;
    // The two games of a pair may come from different workers in either order, so points gather
    // here until the second arrives. A win and a draw make 2 + 1 = 3 and raise pairs[3]. With an
    // odd number of games the last one counts in W/D/L but completes no pair.
    pairHalfPoints[game.pairIndex] += points;
    if (++pairGames[game.pairIndex] == 2) {
        ++sum.tally.pairs[pairHalfPoints[game.pairIndex]];
        pairDone = true;
    }

    if (pgn) *pgn << pgnGame << std::flush;
    gameLine();

    // The ratio is computed from whole pairs, so it changes only when one is completed. With
    // updatePairs at 10 a line appears after 10, 20, 30 pairs, and also at the decision.
    if (!cfg.sprt || !pairDone) return;
    sum.llr = sprtLlr(sum.tally.pairs, cfg.sprt->elo0, cfg.sprt->elo1);
    sum.decision = sprtDecide(sum.llr, *cfg.sprt);
    int64_t pairs = 0;
    for (int64_t n : sum.tally.pairs) pairs += n;
    if (!cfg.quiet && (pairs % cfg.updatePairs == 0 || sum.decision != SprtDecision::None))
        progress << sum.sprtProgressLine(*cfg.sprt) << std::endl;
    // Both flags are set under the lock, so a game stopped by this cut finds decided true when its
    // own record call gets in, and is written to the PGN instead of dropped.
    if (sum.decision != SprtDecision::None) decided = cut = true;
}

bool Match::prepare(std::vector<std::string>& openings, std::string& error) {
    openings = readOpenings(cfg.openingsFile);
    if (openings.empty()) {
        error = "no openings in " + cfg.openingsFile;
        return false;
    }
    for (const std::string& fen : openings) {
        if (!Referee(fen, cfg.chess960).valid()) {
            error = "unusable opening position: " + fen;
            return false;
        }
    }
    // Shuffling with the configured seed lets the same settings repeat the same order of openings.
    std::mt19937_64 rng(cfg.seed);
    std::shuffle(openings.begin(), openings.end(), rng);

    // Fail early, with a clear message, when an engine cannot even start; unnamed engines take
    // the name they give, numbered when both give the same one.
    for (EngineConfig& engineConfig : cfg.engines) {
        // The probe serves this one handshake. The name is stored through the reference into cfg,
        // before the workers copy the configurations into their slots.
        EngineSlot probe(engineConfig);
        if (!probe.ensureReady()) {
            error = "engine does not start or answer \"uci\": " + engineConfig.command;
            return false;
        }
        if (engineConfig.name.empty()) engineConfig.name = probe.idName();
    }
    // Equal names set by the user are numbered as well. When both are empty they stay so, and
    // displayName falls back to the command.
    if (!cfg.engines[0].name.empty() && cfg.engines[0].name == cfg.engines[1].name) {
        cfg.engines[0].name += " (1)";
        cfg.engines[1].name += " (2)";
    }
    pairHalfPoints.assign(size_t(pairCount()), 0);
    pairGames.assign(size_t(pairCount()), 0);
    return true;
}

// Opens for appending, so games already in the file stay. Without a configured file pgn remains
// null, which record takes as no PGN wanted.
bool Match::openPgn(std::unique_ptr<std::ofstream>& pgn, std::string& error) const {
    if (cfg.pgnFile.empty()) return true;
    pgn = std::make_unique<std::ofstream>(cfg.pgnFile, std::ios::app);
    if (*pgn) return true;
    error = "cannot write " + cfg.pgnFile;
    return false;
}

bool Match::run(std::ostream& progress, std::string& error, const std::atomic<bool>* interrupt) {
    // slurmTask is tested first, so a process with both settings takes the task's path and does
    // not launch the cluster match again.
    bool ok = cfg.slurmTask        ? runSlurmTask(progress, error, interrupt)
              : cfg.slurmTasks > 0 ? runOnSlurm(progress, error, interrupt)
                                   : runHere(progress, error, interrupt);
    if (interrupt && *interrupt) sum.interrupted = true;
    return ok;
}

bool Match::runHere(std::ostream& progress, std::string& error,
                    const std::atomic<bool>* interrupt) {
    std::vector<std::string> openings;
    std::unique_ptr<std::ofstream> pgn;
    // The PGN is opened first, so an unwritable path is reported before an engine is started.
    if (!openPgn(pgn, error) || !prepare(openings, error)) return false;

    std::atomic<int> next{0}, finished{0};
    auto worker = [&] {
        EngineSlot first(cfg.engines[0]), second(cfg.engines[1]);
        EngineSlot* slots[2] = {&first, &second};
        // cut is tested before a number is drawn. Number g = 5 is game 6 in pair 2, with the first
        // engine playing Black; g = 4 was the same opening with colours reversed. Openings repeat
        // from the start when there are more pairs than positions.
        for (int g; !cut && (g = next.fetch_add(1)) < cfg.games;) {
            int pair = g / 2;
            GameRecord game =
                playGame(slots, openings[size_t(pair) % openings.size()], g % 2 == 0, cfg, &cut);
            game.number = g + 1;
            game.pairIndex = pair;
            // The PGN text is rendered before record takes its lock, so other workers need not
            // wait for it.
            record(game, pgnText(game, cfg), progress, pgn.get());
        }
        ++finished;
    };
    const int workerCount = std::max(1, std::min(cfg.concurrency, cfg.games));
    std::vector<std::thread> workers;
    for (int i = 0; i < workerCount; ++i) workers.emplace_back(worker);
    // The games notice a stop within a fraction of a second and end their engines.
    while (finished < workerCount) {
        // The workers watch only cut, so this thread passes the interrupt on every 20 ms; going
        // straight to join would leave it unnoticed.
        if (interrupt && *interrupt) cut = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The worker lambda refers to this function's locals, so the threads must have ended before it
    // returns.
    for (std::thread& t : workers) t.join();
    return true;
}
