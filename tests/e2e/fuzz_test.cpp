// Random and mutated input of every kind must leave the engine answering: it refuses what it
// cannot use and never crashes or hangs.

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "e2e/engine_process.h"

namespace {

// Well-formed FENs for mutatedFen to damage, so that text with only a few edits still resembles a
// position. They include castling rights written as KQkq and as file letters ("HFhf", "KQbg"),
// pawns one step from promotion, and en passant squares. In "4k3/8/8/2KPp2r" the capture would
// take both pawns off the fifth rank and open the king on c5 to the rook on h5.
const std::vector<std::string> FenCorpus = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
    "4k3/8/8/2KPp2r/8/8/8/8 w - e6 0 1",
    "bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w HFhf - 0 1",
    "1r2k1r1/8/8/8/8/8/8/R3K2R b KQbg - 3 20",
    "8/P6k/8/8/8/8/6p1/K7 w - - 0 1",
};

// Characters likely to pass for part of a FEN. It also holds digits that no rank can use, such as
// 0 and 9.
const std::string FenAlphabet = "pnbrqkPNBRQK0123456789/ wb-KQkqABCDEFGHabcdefgh+x";

// Every random choice comes from the single generator below, so the seed and the order of calls
// fix the whole run. A draw added or removed anywhere changes all the commands after it.
class Fuzzer {
  public:
    explicit Fuzzer(uint32_t seed) : random(seed) {}

    // Returns 0 to n - 1. n must be at least 1: for 0 the upper bound wraps to the largest size_t,
    // so pick needs a non-empty vector.
    size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); }
    template <typename T> const T& pick(const std::vector<T>& items) {
        return items[below(items.size())];
    }

    // Bytes of any value but the end of line, starting with one that names no command.
    std::string garbageLine(size_t maxLength) {
        // 0x80 plus 0 to 127 lies outside ASCII, so a garbage line cannot happen to spell a
        // command such as "quit".
        std::string line(1, char(0x80 + below(0x80)));
        size_t length = below(maxLength);
        for (size_t i = 0; i < length; ++i) {
            char c = char(below(256));
            // A newline would split the line in two, and the second half could begin with
            // anything. NUL and carriage return stay in.
            line += c == '\n' ? '\x01' : c;
        }
        return line;
    }

    std::string mutatedFen() {
        std::string fen = pick(FenCorpus);
        // Makes zero to four edits, so about one FEN in five goes out unchanged. Emptiness is
        // tested before each edit because a truncation at 0 leaves nothing to index, and below
        // must not be given 0.
        for (size_t n = below(5); n-- > 0 && !fen.empty();) {
            size_t at = below(fen.size());
            switch (below(6)) {
            case 0: fen[at] = FenAlphabet[below(FenAlphabet.size())]; break;
            case 1: fen.erase(at, 1 + below(3)); break;
            case 2: fen.insert(at, 1, FenAlphabet[below(FenAlphabet.size())]); break;
            // Repeats up to nine characters in place. With at 0 and length 4, "4k3/8/..." becomes
            // "4k3/4k3/8/...", which has one rank and one king too many.
            case 3: fen.insert(at, fen.substr(at, below(10))); break;
            case 4: fen[at] = char(1 + below(255)); break;
            default: fen = fen.substr(0, at); break;
            }
        }
        // The any-byte edit can produce line ends, and a newline would cut the command in two.
        for (char& c : fen)
            if (c == '\n' || c == '\r') c = ' ';
        return fen;
    }

    std::string moveText() {
        static const std::vector<std::string> special = {"e1g1",   "e1h1",  "e8c8",  "e1c1", "0000",
                                                         "a7a8q",  "a7a8Q", "g2g1n", "e5f6", "e5d6",
                                                         "(none)", "e2e4",  "x9x9"};
        // One move in three is a chosen case: castling in both notations, promotions in either
        // letter case, a null move, or text that is no move at all.
        if (below(3) == 0) return pick(special);
        // Braces evaluate their elements from left to right, so the draws keep a fixed order. The
        // two squares may be equal.
        std::string m = {char('a' + below(8)), char('1' + below(8)), char('a' + below(8)),
                         char('1' + below(8))};
        if (below(6) == 0) m += "nbrqx"[below(5)];
        return m;
    }

    void appendMoves(std::string& line, size_t count) {
        while (count-- > 0) {
            line += ' ';
            line += moveText();
        }
    }

    std::string command() {
        static const std::vector<std::string> options = {
            "Contempt", "MultiPV",     "UCI_Chess960",  "Skill Level", "Analysis Contempt",
            "Ponder",   "UCI_ShowWDL", "Move Overhead", "nodestime",   "No Such"};
        static const std::vector<std::string> values = {"true", "false", "1", "-5",    "1e9",
                                                        "nan",  "var",   "",  "White", "0x10"};
        // Position commands take the largest share. No branch sends "quit", so the engine should
        // end only when the test asks it to.
        switch (below(10)) {
        case 0: return garbageLine(300);
        case 1:
        case 2: {
            std::string line = "position fen " + mutatedFen();
            if (below(2)) {
                line += " moves";
                appendMoves(line, below(6));
            }
            return line;
        }
        case 3: {
            std::string line = "position startpos moves";
            appendMoves(line, below(8));
            return line;
        }
        case 4: return "setoption name " + pick(options) + " value " + pick(values);
        case 5: return below(2) ? "d" : "flip";
        case 6:
            if (below(2)) return "go perft " + std::to_string(1 + below(2));
            // Depths and node counts stay small because nothing waits for the result here. The
            // next commands may arrive while the search is still running.
            return below(2) ? "go depth " + std::to_string(1 + below(3)) : "go nodes 300";
        case 7:
            return "setoption name UCI_Chess960 value " + std::string(below(2) ? "true" : "false");
        case 8:
            return pick(std::vector<std::string>{"isready", "ucinewgame", "compiler", "uci",
                                                 "position", "position fen", "setoption",
                                                 "setoption name", "   \t "});
        // A FEN without a command word in front, which the engine has to treat as an ordinary
        // input line.
        default: return mutatedFen();
        }
    }

  private:
    std::mt19937 random;
};

TEST(Fuzz, RandomAndMutatedCommandsLeaveTheEngineAnswering) {
    EngineProcess engine;
    ASSERT_TRUE(engine.readLine().has_value());
    // A fixed sequence by default; TARROWIND_FUZZ_SEED explores others.
    const char* seed = getenv("TARROWIND_FUZZ_SEED");
    // Text that is not a number gives seed 0.
    Fuzzer fuzz(seed ? uint32_t(std::strtoul(seed, nullptr, 10)) : 20261221);

    // Both counts are multiples of 25, so the last command is also followed by a check: 4000 / 25
    // = 160 checks, or 60 in the shorter run.
    const int commands = getenv("TARROWIND_SANITIZED") ? 1500 : 4000;
    for (int i = 1; i <= commands; ++i) {
        std::string command = fuzz.command();
        ASSERT_TRUE(engine.send(command)) << "engine gone after: " << command;
        if (i % 25 == 0) {
            bool answered = false;
            engine.sync(&answered, std::chrono::milliseconds(20000));
            // The message names the last command sent, but any of the latest 25 may be the cause.
            ASSERT_TRUE(answered) << "no readyok after command " << i << ": " << command << "\n"
                                  << engine.errors();
        }
    }

    // Over-long lines: garbage, a huge FEN and a long move list.
    ASSERT_TRUE(engine.send(fuzz.garbageLine(1 << 20)));
    ASSERT_TRUE(engine.send("position fen " + std::string(200000, 'p') + " w - - 0 1"));
    std::string moves = "position startpos moves";
    // Each pass adds ten characters, which makes a line of about 50,000.
    for (int i = 0; i < 5000; ++i) moves += i % 2 ? " g8f6 g1f3" : " f6g8 f3g1";
    ASSERT_TRUE(engine.send(moves));
    ASSERT_TRUE(engine.send("position fen 4k3/8/8/8/8/8/8/4K3 w - - 0 1 moves" +
                            std::string(300000, ' ') + "e1e2"));

    bool answered = false;
    engine.sync(&answered, std::chrono::milliseconds(30000));
    EXPECT_TRUE(answered);
    engine.send("quit");
    // Exit status 0 also rules out a crash during shutdown, which the last "readyok" could not
    // show.
    EXPECT_EQ(engine.waitForExit(std::chrono::milliseconds(30000)), 0) << engine.errors();
}

} // namespace
