/*
 * Checks that validateFen() refuses unusable positions with a reason and rewrites the remaining
 * fields into a form that Position::set() accepts. Two tables fix the expected answers, and a
 * randomised test then damages good texts and plays on whatever is still accepted, under both
 * castling rules.
 */
#include "board/fen_validation.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "board/movegen.h"
#include "board/position.h"
#include "tools/perft.h"

namespace {

TEST(FenCheckTest, RefusesWhatTheEngineCannotUse) {
    // The refusals cover the shape of the board, the kings, pawns on the end ranks, the number of
    // men, a king left in check by the side not to move, and the side letter. Three knights beside
    // eight pawns fail because a third knight needs a promoted pawn and none is missing.
    const char* refused[] = {
        "",
        "   ",
        "8/8/8/8/8/8/8 w - - 0 1",
        "8/8/8/8/8/8/8/8/8 w - - 0 1",
        "4k3/8/8/8/8/8/8/4K3/ w - - 0 1",
        "4k3/8/8/8/8/8/8/4K4 w - - 0 1",
        "4k3/8/8/8/8/8/8/4K11 w - - 0 1",
        "4k3/8/8/8/8/8/8/4K2 w - - 0 1",
        "4k3/8/8/8/8/8/8/4K2? w - - 0 1",
        "4k3/8/8/8/8/8/8/4K209 w - - 0 1",
        "4kk2/8/8/8/8/8/8/4K3 w - - 0 1",
        "8/8/8/8/8/8/8/4K3 w - - 0 1",
        "P3k3/8/8/8/8/8/8/4K3 w - - 0 1",
        "4k3/8/8/8/8/8/8/4K2p b - - 0 1",
        "4k3/8/8/8/8/P7/PPPPPPPP/4K3 w - - 0 1",
        "4k3/8/8/8/8/NNN5/PPPPPPPP/4K3 w - - 0 1",
        "4k3/8/8/8/4Q3/8/8/4K3 w - - 0 1",
        "4k3/8/8/8/8/8/8/4K3 W - - 0 1",
        "4k3/8/8/8/8/8/8/4K3 - - 0 1",
    };
    for (const char* fen : refused) {
        FenCheck check = validateFen(fen);
        EXPECT_FALSE(check.valid) << fen;
        EXPECT_FALSE(check.reason.empty()) << fen;
    }
}

TEST(FenCheckTest, NormalisesTheOtherFields) {
    struct Case {
        const char* fen;
        const char* normalised;
    };
    // Rights without a matching rook or with the king off its rank are dropped, as are repeated
    // letters and an en passant square on the wrong rank. Clocks that are absent or malformed are
    // left out, a negative one becomes 0, and a huge one is cut to 10000. That last input is ten
    // times 2^64, which a wrapping 64-bit parse would read as 0.
    const Case cases[] = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
         "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"},
        {"4k3/8/8/8/8/8/8/4K3 b", "4k3/8/8/8/8/8/8/4K3 b - -"},
        {"r3k2r/8/8/8/8/8/8/4K3 w KQkqkq e3 12 30", "r3k2r/8/8/8/8/8/8/4K3 w kq - 12 30"},
        {"4k3/8/8/8/8/8/8/RR2K3 w AB?Q-x e6 +5 -1", "4k3/8/8/8/8/8/8/RR2K3 w ABQ e6 5 0"},
        {"4k3/8/8/8/8/8/4K3/R6R w KQ - 1 1", "4k3/8/8/8/8/8/4K3/R6R w - - 1 1"},
        {"4k3/8/8/8/8/8/8/4K3 w - - 1x 2", "4k3/8/8/8/8/8/8/4K3 w - -"},
        {"4k3/8/8/8/8/8/8/4K3 w - - 184467440737095516160 2", "4k3/8/8/8/8/8/8/4K3 w - - 10000 2"},
    };
    for (const Case& c : cases) {
        FenCheck check = validateFen(c.fen);
        EXPECT_TRUE(check.valid) << c.fen << ": " << check.reason;
        EXPECT_EQ(check.normalisedText, c.normalised);
    }
}

// Every text the check lets through must survive set-up, move generation, making and
// unmaking every move and a round trip through FEN output.
TEST(FenCheckTest, AcceptedTextsAreSafeToPlay) {
    const std::string corpus[] = {
        "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
        "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
        "bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w HFhf - 0 1",
        "4k3/8/8/2KPp2r/8/8/8/8 w - e6 0 1",
        "8/P6k/8/8/8/8/6p1/K7 w - - 0 1",
    };
    const std::string alphabet = "pnbrqkPNBRQK12345678/ wb-KQkqABCDEFGHabcdefgh";
    std::mt19937 random(7);
    // Needs n of at least 1, since n - 1 would wrap at 0. The texts stay long enough: the shortest
    // has 30 characters and a round erases at most 4.
    auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };

    const int rounds = getenv("TARROWIND_SANITIZED") ? 3000 : 20000;
    int accepted = 0;
    for (int round = 0; round < rounds; ++round) {
        std::string fen = corpus[below(std::size(corpus))];
        for (size_t n = 1 + below(4); n-- > 0;) {
            size_t at = below(fen.size());
            switch (below(3)) {
            case 0: fen[at] = alphabet[below(alphabet.size())]; break;
            case 1: fen.erase(at, 1); break;
            default: fen.insert(at, 1, alphabet[below(alphabet.size())]); break;
            }
        }
        FenCheck check = validateFen(fen);
        if (!check.valid) continue;
        ++accepted;

        for (bool chess960 : {false, true}) {
            PositionState root;
            Position pos;
            pos.set(check.normalisedText, chess960, &root);
            std::string text = pos.fen();
            EXPECT_TRUE(validateFen(text).valid) << fen << " -> " << text;

            for (const ScoredMove& m : MoveList<Legal>(pos)) {
                PositionState next;
                pos.doMove(m.move, next);
                // An unsigned count passes whatever it is; the call is there to generate the
                // replies in the position reached.
                EXPECT_GE(perftCount(pos, 1), 0u);
                pos.undoMove(m.move);
            }
            EXPECT_EQ(pos.fen(), text) << fen;
            pos.flip();
            pos.flip();
            EXPECT_EQ(pos.fen(), text) << fen;
        }
    }
    // Without this floor, more than 1000 of 20000 rounds, the test could pass having played almost
    // nothing.
    EXPECT_GT(accepted, rounds / 20);
}

} // namespace
