// The search as an interface drives it: every form of "go", the lines it writes while it
// thinks and the move it answers, through the engine running as a child process.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/engine_process.h"

namespace {

using Lines = std::vector<std::string>;
using std::chrono::milliseconds;

// Searching backwards from position 0 can only match at the very start, so a prefix found later in
// the line does not count.
bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The variable must hold exactly "1". The null test comes first because a std::string must not be
// built from a null pointer.
bool sanitized() {
    const char* v = std::getenv("TARROWIND_SANITIZED");
    return v && std::string(v) == "1";
}

// The value that follows a keyword in an "info" line, or -1.
long long field(const std::string& line, const std::string& name) {
    std::istringstream is(line);
    std::string token;
    // Whole tokens are compared, so "depth" does not stop at "seldepth" and "pv" does not stop at
    // "multipv".
    while (is >> token)
        if (token == name) {
            // A keyword that ends the line leaves -1 in place, while one followed by text that is
            // no number gives 0, because a failed stream extraction stores zero. A mate score has
            // no "cp" token, so asking for "cp" there gives -1.
            long long v = -1;
            is >> v;
            return v;
        }
    return -1;
}

// The score text ("cp 31", "mate 2") of an "info" line.
std::string scoreText(const std::string& line) {
    // The two groups are the kind and the signed number: "score cp -31 nodes 900" gives "cp -31".
    // A line without a score, such as a "currmove" line, gives an empty string.
    std::smatch m;
    return std::regex_search(line, m, std::regex("score (cp|mate) (-?[0-9]+)"))
               ? m[1].str() + " " + m[2].str()
               : "";
}

// Runs each test against an engine process of its own, so options and positions never leak between
// tests. Within one test they do persist: a later think() still searches with the options and the
// position sent before it.
class Search : public ::testing::Test {
  protected:
    // The line read here is the one the engine writes on starting; taking it now keeps it out of
    // the lines the tests examine. A failed assertion in SetUp keeps the test body from running
    // against a dead process.
    void SetUp() override {
        ASSERT_TRUE(engine.started());
        ASSERT_TRUE(engine.readLine().has_value());
    }

    // Sends the commands and reads up to the "bestmove" line, which is the last one returned.
    Lines think(const Lines& commands, milliseconds timeout = milliseconds(60000)) {
        // All commands go out without waiting for replies, so the lines returned may include
        // output caused by any of them. The list must not be empty, since the failure message
        // names its last command.
        for (const std::string& c : commands) engine.send(c);
        bool found = false;
        Lines lines = engine.readUntil(
            [](const std::string& l) { return startsWith(l, "bestmove"); }, timeout, &found);
        // A fatal ASSERT is not possible in a function that returns a value, so after a timeout
        // the caller still gets the lines read so far, without a "bestmove" at the end.
        EXPECT_TRUE(found) << "no bestmove after " << commands.back();
        return lines;
    }

    // Returns what the engine wrote before its answer, which lets a test check that a running
    // search has not sent its move yet.
    Lines sync() {
        bool answered = false;
        Lines lines = engine.sync(&answered);
        EXPECT_TRUE(answered);
        return lines;
    }

    // The legal moves of the position last set, as "go perft 1" lists them.
    std::set<std::string> legalMoves() {
        // Perft 1 prints one line per move, such as "e2e4: 1", and then the total. The position
        // must be sent before this call, and the total line marks the end of the list.
        engine.send("go perft 1");
        Lines lines =
            engine.readUntil([](const std::string& l) { return startsWith(l, "Nodes searched"); },
                             milliseconds(10000));
        std::set<std::string> moves;
        // The total also contains ": ", so it is excluded by its first word. With no legal move
        // only the total remains and the set is empty.
        for (const std::string& l : lines)
            if (l.find(": ") != std::string::npos && !startsWith(l, "Nodes"))
                moves.insert(l.substr(0, l.find(':')));
        return moves;
    }

    // Takes the second word of the last line: "bestmove e2e4 ponder e7e5" gives "e2e4", and a
    // position without moves gives "(none)". The lines must not be empty.
    static std::string bestMove(const Lines& lines) {
        std::istringstream is(lines.back());
        std::string word, move;
        is >> word >> move;
        return move;
    }

    // Callers pass " pv " with its spaces because a bare "pv" would also match "multipv". The
    // order of the lines is kept, so back() is the latest report.
    static Lines infoLines(const Lines& lines, const std::string& containing = "") {
        Lines result;
        for (const std::string& l : lines)
            if (startsWith(l, "info") && l.find(containing) != std::string::npos)
                result.push_back(l);
        return result;
    }

    EngineProcess engine;
};

// Asks the engine itself for the legal moves before each search, then checks that the answer is
// one of them and that at least one principal variation was reported.
TEST_F(Search, EveryLimitEndsWithALegalMove) {
    struct Case {
        const char* name;
        const char* position;
        const char* go;
    };
    const Case cases[] = {
        {"depth", "position startpos", "go depth 8"},
        {"nodes", "position startpos moves e2e4 e7e5", "go nodes 20000"},
        {"movetime", "position startpos moves d2d4", "go movetime 200"},
        {"clock", "position startpos moves e2e4", "go wtime 3000 btime 3000 winc 100 binc 100"},
        {"moves to go", "position startpos", "go wtime 2000 btime 2000 movestogo 5"},
        {"castling and promotion",
         "position fen r3k2r/pPppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
         "go depth 6"},
        {"chess960",
         "position fen bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9",
         "go depth 6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The option has to precede the position, whose castling rights are written as rook files
        // (HFhf). Nothing switches it off again, so this case stays last.
        if (std::string(c.name) == "chess960")
            engine.send("setoption name UCI_Chess960 value true");
        engine.send(c.position);
        const std::set<std::string> legal = legalMoves();
        const Lines lines = think({c.go});
        EXPECT_TRUE(legal.count(bestMove(lines))) << lines.back();
        EXPECT_FALSE(infoLines(lines, " pv ").empty());
    }
}

TEST_F(Search, NodeLimitIsHeldClosely) {
    // The limit is tested every few nodes of the main search, so the count overshoots a little.
    const Lines lines = think({"position startpos", "go nodes 5000"});
    // The last report carries the final node count, so it shows where the search really stopped:
    // at the limit or less than 1000 nodes past it.
    const long long nodes = field(infoLines(lines, " pv ").back(), "nodes");
    EXPECT_GE(nodes, 5000);
    EXPECT_LT(nodes, 6000);
}

TEST_F(Search, PlaysAGameOfLegalMoves) {
    // Each move is searched from the game line so far, as an interface sends it.
    engine.send("setoption name Threads value 2");
    // Every move is stored with a space before it, so " e2e4 e7e5" can be put straight after "
    // moves". Before the first move the keyword is left out altogether.
    std::string moves;
    for (int ply = 0; ply < 40; ++ply) {
        engine.send("position startpos" + (moves.empty() ? "" : " moves" + moves));
        const std::set<std::string> legal = legalMoves();
        const std::string best = bestMove(think({"go movetime 20"}));
        // The game may end by mate or stalemate before 40 plies. The search is still run on that
        // final position, to see that it answers "(none)".
        if (legal.empty()) {
            EXPECT_EQ(best, "(none)");
            break;
        }
        // This one is fatal because an illegal move added to the game line would make every later
        // position meaningless.
        ASSERT_TRUE(legal.count(best)) << best << " after" << moves;
        moves += " " + best;
    }
}

TEST_F(Search, DepthLimitReportsEveryDepthOnce) {
    const Lines lines = think({"position startpos", "go depth 7"});
    const Lines pvLines = infoLines(lines, " pv ");
    // Seven lines for seven depths, together with the depth check below, rule out both a skipped
    // and a repeated depth. The size has to be right before the lines are compared one by one.
    ASSERT_EQ(pvLines.size(), 7u);
    for (size_t i = 0; i < pvLines.size(); ++i) {
        EXPECT_EQ(field(pvLines[i], "depth"), long(i + 1));
        // The pattern has no "hashfull" field, which appears only in lines later than 1000 ms, so
        // the seven depths must be finished within a second. It also admits no bound marker after
        // the score.
        EXPECT_TRUE(std::regex_search(
            pvLines[i],
            std::regex(
                "^info depth [0-9]+ seldepth [0-9]+ multipv 1 score cp -?[0-9]+ "
                "nodes [0-9]+ nps [0-9]+ tbhits 0 time [0-9]+ pv( [a-h][1-8][a-h][1-8][qrbn]?)+$")))
            << pvLines[i];
    }
    // The expected reply comes from the principal variation.
    EXPECT_TRUE(std::regex_match(
        lines.back(), std::regex("bestmove [a-h][1-8][a-h][1-8] ponder [a-h][1-8][a-h][1-8]")))
        << lines.back();
}

TEST_F(Search, FindsShortMates) {
    struct Case {
        const char* name;
        const char* fen;
        const char* go;
        const char* score;
        const char* move; // "" when several moves mate equally fast
        // The default lets the single-threaded cases leave out this last column.
        const char* threads = "1";
    };
    const Case cases[] = {
        {"back rank mate in 1", "6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1", "go depth 6", "mate 1",
         "d1d8"},
        {"rook mate in 2 found by mate limit", "k7/8/2K5/8/8/8/8/7R w - - 0 1", "go mate 2",
         "mate 2", ""},
        {"rook mate in 2 at depth 6", "k7/8/2K5/8/8/8/8/7R w - - 0 1", "go depth 6", "mate 2", ""},
        // Under a time limit the threads vote, and a mate outweighs every vote.
        {"scholar's mate with four threads",
         "r1bqkb1r/pppp1ppp/2n2n2/4p2Q/2B1P3/8/PPPP1PPP/RNB1K1NR w KQkq - 4 4", "go movetime 300",
         "mate 1", "h5f7", "4"},
        {"rook mate in 2 with three threads", "k7/8/2K5/8/8/8/8/7R w - - 0 1", "go movetime 300",
         "mate 2", "", "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sent for every case, since the engine would otherwise keep the thread count of the case
        // before.
        engine.send(std::string("setoption name Threads value ") + c.threads);
        const Lines lines = think({std::string("position fen ") + c.fen, c.go});
        const Lines pvLines = infoLines(lines, " pv ");
        ASSERT_FALSE(pvLines.empty());
        // Earlier iterations may report a plain score or a longer mate; only the last line has to
        // show the shortest one.
        EXPECT_EQ(scoreText(pvLines.back()), c.score) << pvLines.back();
        if (*c.move) {
            EXPECT_EQ(bestMove(lines), c.move);
        }
    }
}

TEST_F(Search, NoLegalMoveAnswersNone) {
    struct Case {
        const char* name;
        const char* fen;
        const char* info;
    };
    // Both positions have no legal move, and the score tells them apart: "mate 0" when the side to
    // move is in check, "cp 0" when it is not.
    const Case cases[] = {
        {"checkmate", "R5k1/5ppp/8/8/8/8/5PPP/6K1 b - - 0 1", "info depth 0 score mate 0"},
        {"stalemate", "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", "info depth 0 score cp 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Lines lines = think({std::string("position fen ") + c.fen, "go depth 5"});
        // Guards the index below: with a single line, size() - 2 would wrap round to a huge
        // unsigned value.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], c.info);
        EXPECT_EQ(lines.back(), "bestmove (none)");
    }
}

TEST_F(Search, SearchMovesRestrictTheRoot) {
    const Lines lines = think({"position startpos", "go depth 6 searchmoves a2a3 h2h3"});
    for (const std::string& l : infoLines(lines, " pv ")) {
        // Skips the four characters of " pv " and takes the four of the first move. That is a
        // whole move here, since neither of the two allowed moves promotes.
        const std::string first = l.substr(l.find(" pv ") + 4, 4);
        EXPECT_TRUE(first == "a2a3" || first == "h2h3") << l;
    }
    const std::string best = bestMove(lines);
    EXPECT_TRUE(best == "a2a3" || best == "h2h3");

    // Moves that are not legal match nothing: the root is empty.
    const Lines none = think({"go depth 3 searchmoves e2e5"});
    EXPECT_EQ(none.back(), "bestmove (none)");
}

TEST_F(Search, MultiPvShowsDistinctLinesBestFirst) {
    const Lines lines =
        think({"setoption name MultiPV value 3", "position startpos", "go depth 6"});
    // The leading space in " depth 6 " keeps out lines whose "seldepth" is 6. What is left is the
    // final iteration, with one line for each of the three variations.
    Lines last;
    for (const std::string& l : infoLines(lines, " depth 6 ")) last.push_back(l);
    ASSERT_EQ(last.size(), 3u);
    std::set<std::string> firstMoves;
    // Starts above any centipawn score, so the first line passes and each later one is compared
    // with its predecessor. Equal scores are allowed.
    long long previous = 1000000;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(field(last[i], "multipv"), long(i + 1));
        firstMoves.insert(last[i].substr(last[i].find(" pv ") + 4, 4));
        const long long cp = field(last[i], "cp");
        EXPECT_LE(cp, previous);
        previous = cp;
    }
    // The set drops duplicates, so a size of three proves that no two lines begin with the same
    // move.
    EXPECT_EQ(firstMoves.size(), 3u);

    // More lines than legal moves: one line per move.
    const Lines two = think({"position fen 7k/8/8/8/8/8/8/K6R b - - 0 1", "go depth 5"});
    // The black king on h8 is in check from the rook on h1 and can only go to g8 or g7. MultiPV is
    // still 3 here, so the number of lines must be cut to two.
    for (const std::string& l : infoLines(two, " pv ")) {
        EXPECT_LE(field(l, "multipv"), 2);
    }
}

TEST_F(Search, InfiniteAndPonderWaitForTheirCommand) {
    // An infinite search of a position with a single legal move still waits for "stop".
    engine.send("position fen 7k/8/8/8/8/8/6q1/7K w - - 0 1");
    engine.send("go infinite");
    // Waiting for this answer gives the engine a chance to send its move too early, and any such
    // line is among those returned.
    Lines early = sync();
    for (const std::string& l : early) EXPECT_FALSE(startsWith(l, "bestmove")) << l;
    Lines lines = think({"stop"}, milliseconds(5000));
    // The king on h1 is in check from the unprotected queen on g2, and taking it is the only legal
    // move, so the answer is known in advance.
    EXPECT_EQ(bestMove(lines), "h1g2");

    // Pondering answers only after "ponderhit" (then as a normal search under its clock).
    engine.send("position startpos moves e2e4");
    engine.send("go ponder wtime 1000 btime 1000");
    early = sync();
    for (const std::string& l : early) EXPECT_FALSE(startsWith(l, "bestmove")) << l;
    lines = think({"ponderhit"}, milliseconds(5000));
    EXPECT_TRUE(startsWith(lines.back(), "bestmove "));
}

TEST_F(Search, CommandsThatNeedTheThreadsEndAnEndlessSearch) {
    // Without "stop" an infinite or pondering search never ends; a command that has to wait
    // for the threads stops it instead of waiting forever. Each search still answers once.
    for (const char* next : {"go depth 4", "ucinewgame"}) {
        SCOPED_TRACE(next);
        engine.send("position startpos");
        engine.send("go infinite");
        sync();
        // The "bestmove" read here belongs to the infinite search, which the new command had to
        // end first.
        think({next}, milliseconds(10000));
        // Only "go" starts another search, so only that case has a second answer to collect.
        // "isready" is sent just to have something to send; its own reply is passed over while
        // waiting for the move.
        if (std::string(next) == "go depth 4") {
            const Lines second = think({"isready"}, milliseconds(10000));
            EXPECT_TRUE(startsWith(second.back(), "bestmove "));
        }
    }
    engine.send("go ponder wtime 5000 btime 5000");
    sync();
    const Lines lines = think({"go depth 3"}, milliseconds(10000));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return startsWith(l, "bestmove"); }),
              1);
    // Collects the answer of the depth 3 search, as the one above came from the ponder search it
    // replaced.
    think({"isready"}, milliseconds(10000));
}

TEST_F(Search, IsReadyIsAnsweredDuringASearch) {
    engine.send("position startpos");
    engine.send("go infinite");
    const auto start = EngineProcess::Clock::now();
    bool answered = false;
    // The wait is longer than the limit tested below, so a slow reply shows up as a slow time and
    // a missing one as no answer.
    engine.sync(&answered, milliseconds(2000));
    EXPECT_TRUE(answered);
    EXPECT_LT(EngineProcess::Clock::now() - start, milliseconds(1000));
    think({"stop"}, milliseconds(5000));
}

TEST_F(Search, ClockSearchStaysWithinItsMaximumTime) {
    // 10 s each, no increment, move overhead 10: the maximum for the first move is 592 ms.
    engine.send("position startpos");
    const auto start = EngineProcess::Clock::now();
    const Lines lines = think({"go wtime 10000 btime 10000"});
    const auto used = std::chrono::duration_cast<milliseconds>(EngineProcess::Clock::now() - start);
    // This is the engine's own measurement, free of process start and pipe delays, so it can be
    // held to a much tighter bound than the wall clock.
    const long long reported = field(infoLines(lines, " pv ").back(), "time");
    // The search reads the clock once in 1024 nodes; a sanitized engine on a busy machine may
    // take some tens of milliseconds for as many, and its last line comes that much later.
    EXPECT_LE(reported, 592 + (sanitized() ? 60 : 10));
    // The wall clock also counts the process being scheduled on a busy machine, so it only
    // guards against a search that plainly ignores its limit.
    if (!sanitized()) {
        EXPECT_LE(used.count(), 592 + 10 + 1000);
    }
}

TEST_F(Search, LongSearchShowsHashfullAndCurrentMove) {
    engine.send("position startpos");
    engine.send("go infinite");
    bool found = false;
    // The search is left alone until it names the move it is working on, which it does only after
    // running for some time.
    Lines lines = engine.readUntil(
        [](const std::string& l) { return l.find(" currmove ") != std::string::npos; },
        milliseconds(15000), &found);
    ASSERT_TRUE(found) << "no currmove line";
    EXPECT_TRUE(std::regex_match(
        lines.back(),
        std::regex("info depth [0-9]+ currmove [a-h][1-8][a-h][1-8] currmovenumber [0-9]+")))
        << lines.back();
    const Lines rest = think({"stop"}, milliseconds(5000));
    // Joins the reports from before and after "stop", so that the check below covers lines from
    // both sides of the first second.
    lines.insert(lines.end(), rest.begin(), rest.end());

    for (const std::string& l : infoLines(lines, " pv ")) {
        const bool hashfull = std::regex_search(l, std::regex(" hashfull [0-9]+ tbhits "));
        // Compares two truth values, so it fails both when the field is missing after 1000 ms and
        // when it appears earlier.
        EXPECT_EQ(hashfull, field(l, "time") > 1000) << l;
    }
    // The line written on "stop" comes after more than three seconds.
    EXPECT_GT(field(infoLines(lines, " pv ").back(), "time"), 3000);
}

TEST_F(Search, ThreadsAndHashChangeBetweenSearches) {
    // The pool grows from the default, shrinks to one and grows again, with a search after each
    // change to show that the new threads work.
    for (const char* threads : {"4", "1", "3"}) {
        SCOPED_TRACE(threads);
        engine.send(std::string("setoption name Threads value ") + threads);
        engine.send("setoption name Hash value 32");
        engine.send("position startpos moves g1f3");
        const std::set<std::string> legal = legalMoves();
        const Lines lines = think({"go depth 8"});
        EXPECT_TRUE(legal.count(bestMove(lines)));
    }
    sync();
    const Lines lines = think({"ucinewgame", "setoption name Clear Hash", "go nodes 10000"});
    EXPECT_TRUE(startsWith(lines.back(), "bestmove "));
}

TEST_F(Search, OptionChangedDuringASearchAppliesAfterIt) {
    engine.send("position startpos");
    engine.send("go infinite");
    engine.send("setoption name MultiPV value 2");
    engine.send("setoption name Threads value 2");
    // The answer shows that the engine still reads its input while both option changes wait behind
    // the running search.
    sync();
    think({"stop"}, milliseconds(5000));
    const Lines lines = think({"go depth 4"});
    // A second variation can only be reported if the new MultiPV value reached this search.
    EXPECT_FALSE(infoLines(lines, "multipv 2").empty());
}

TEST_F(Search, WeakenedPlayStillPlaysLegalMoves) {
    engine.send("setoption name Skill Level value 0");
    engine.send("position startpos moves e2e4 c7c5");
    const std::set<std::string> legal = legalMoves();
    // Weakened play picks its move partly at random, so one search would prove little.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(legal.count(bestMove(think({"go depth 5"}))));

    // Level 20 switches the first kind of weakening off, so that the next search is weakened by
    // the rating alone. The position has not changed and the same set of legal moves still
    // applies.
    engine.send("setoption name Skill Level value 20");
    engine.send("setoption name UCI_LimitStrength value true");
    engine.send("setoption name UCI_Elo value 1500");
    EXPECT_TRUE(legal.count(bestMove(think({"go depth 4"}))));
}

TEST(SearchEnd, EndOfInputWaitsForTheSearchAndExitsCleanly) {
    EngineProcess engine;
    ASSERT_TRUE(engine.started());
    engine.send("position startpos");
    engine.send("go depth 30");
    // The input closes while the search is probably still running. The engine must finish it and
    // print the move instead of quitting at once.
    engine.closeInput();
    const Lines lines = engine.readRemaining(milliseconds(20000));
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(startsWith(lines.back(), "bestmove ")) << lines.back();
    EXPECT_EQ(engine.waitForExit(), 0);
}

TEST(SearchEnd, CommandLineSearchRunsToItsEnd) {
    EngineProcess engine({"go", "depth", "5"});
    const Lines lines = engine.readRemaining(milliseconds(20000));
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(startsWith(lines.back(), "bestmove ")) << lines.back();
    // The last line alone would not show how far the search went, so the report for depth 5 is
    // looked for as well.
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return startsWith(l, "info depth 5 "); }),
              lines.end());
    EXPECT_EQ(engine.waitForExit(), 0);
}

// The totals "bench" writes to standard error.
struct BenchTotals {
    int searches = 0;
    // Stays -1 when no total was printed, which the tests can tell from a real count.
    long long nodes = -1;
    std::string output;
};

BenchTotals benchTotals(const std::vector<std::string>& arguments, int* exitStatus = nullptr) {
    EngineProcess engine(arguments);
    // The output is read to its end before waiting for the exit, because a child that fills its
    // output pipe blocks and would never finish.
    const Lines lines = engine.readRemaining(milliseconds(300000));
    const int status = engine.waitForExit(milliseconds(300000));
    if (exitStatus) *exitStatus = status;
    BenchTotals totals;
    for (const std::string& line : lines) totals.output += line + "\n";
    std::istringstream is(engine.errors());
    for (std::string line; std::getline(is, line);) {
        if (startsWith(line, "Position: ")) ++totals.searches;
        // The prefix is 18 characters long, including the two spaces before the colon, so the
        // number starts at index 18.
        if (startsWith(line, "Nodes searched  : ")) totals.nodes = std::stoll(line.substr(18));
    }
    return totals;
}

TEST(Bench, ShallowBenchIsReproducible) {
    // The arguments are the hash size, the thread count and the limit. One thread matters: several
    // threads share the hash table and their timing changes the node counts.
    const BenchTotals first = benchTotals({"bench", "16", "1", "5"});
    const BenchTotals second = benchTotals({"bench", "16", "1", "5"});
    EXPECT_EQ(first.searches, 47);
    EXPECT_GT(first.nodes, 0);
    EXPECT_EQ(first.nodes, second.nodes);
}

TEST(Bench, PositionsFileAndPerftTotals) {
    // A name of this process's own: test runs of other builds may share the directory.
    const std::string path =
        testing::TempDir() + "bench_positions_" + std::to_string(getpid()) + ".txt";
    {
        // The inner block closes the file, which flushes it before the engine opens it. The empty
        // line and the option line must not be counted as positions.
        std::ofstream file(path);
        file << "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1\n\n"
             << "setoption name UCI_Chess960 value false\n"
             << "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1\n";
    }
    // Perft 3: 8902 from the start position and 97862 from the second one.
    const BenchTotals perft = benchTotals({"bench", "16", "1", "3", path, "perft"});
    EXPECT_EQ(perft.searches, 2);
    EXPECT_EQ(perft.nodes, 8902 + 97862);

    const BenchTotals current =
        benchTotals({"bench", "16", "1", "4", "current", "depth", "classical"});
    EXPECT_EQ(current.searches, 1);
    EXPECT_GT(current.nodes, 0);
    std::remove(path.c_str());

    // A node limit per search, and the evaluation trace instead of a search.
    const BenchTotals nodes = benchTotals({"bench", "16", "2", "2000", "current", "nodes"});
    EXPECT_EQ(nodes.searches, 1);
    // Only a lower bound is certain, as a search may run slightly past its node limit before it
    // notices.
    EXPECT_GE(nodes.nodes, 2000);
    const BenchTotals eval = benchTotals({"bench", "16", "1", "1", "current", "eval"});
    EXPECT_EQ(eval.searches, 1);
    EXPECT_NE(eval.output.find("Final evaluation"), std::string::npos);

    EngineProcess missing({"bench", "16", "1", "4", "/nonexistent/positions.epd"});
    // The exit status is awaited first, so that the error text is complete when it is examined.
    EXPECT_EQ(missing.waitForExit(milliseconds(20000)), 1);
    EXPECT_NE(missing.errors().find("Unable to open file /nonexistent/positions.epd"),
              std::string::npos);
}

TEST(SlowBench, DefaultBenchRunsAllSearchesReproducibly) {
    const BenchTotals first = benchTotals({"bench"});
    const BenchTotals second = benchTotals({"bench"});
    EXPECT_EQ(first.searches, 47);
    EXPECT_EQ(first.nodes, second.nodes);
}

TEST(SlowThreads, FiveHundredTwelveThreadsSearch) {
    // Every thread keeps about 21 MB of tables of its own.
    long long availableKb = 0;
    // If the file cannot be read, the amount stays 0 and the test is skipped.
    std::ifstream meminfo("/proc/meminfo");
    for (std::string name; meminfo >> name;) {
        if (name == "MemAvailable:") {
            meminfo >> availableKb;
            break;
        }
        // Drops the value and unit after an unwanted name, so the next word read is a name again.
        meminfo.ignore(256, '\n');
    }
    // The file counts in KB, so 13 << 20 is 13 GB. The tables take 512 x 21 MB, about 10.5 GB, and
    // the rest is a margin.
    if (availableKb < (13LL << 20)) GTEST_SKIP() << "512 threads need about 11 GB of memory";
    EngineProcess engine;
    ASSERT_TRUE(engine.started());
    engine.send("setoption name Threads value 512");
    engine.send("go depth 5");
    bool found = false;
    engine.readUntil([](const std::string& l) { return startsWith(l, "bestmove "); },
                     milliseconds(120000), &found);
    EXPECT_TRUE(found);
    // Going back to one thread checks that the large pool can be taken down and that the engine
    // still searches afterwards.
    engine.send("setoption name Threads value 1");
    engine.send("go depth 3");
    engine.readUntil([](const std::string& l) { return startsWith(l, "bestmove "); },
                     milliseconds(60000), &found);
    EXPECT_TRUE(found);
}

} // namespace
