#include <gtest/gtest.h>

#include <deque>

#include "board/history.h"
#include "board/movegen.h"
#include "board/position.h"

// The board's invariants are assertions, kept on in the sanitizer build: a caller that breaks
// one stops there instead of searching on with a corrupt record.
namespace {

#ifdef NDEBUG
constexpr bool AssertionsOn = false;
#else
constexpr bool AssertionsOn = true;
#endif

Move moveFrom(const Position& pos, Square from, Square to) {
    for (const ScoredMove& m : MoveList<Legal>(pos))
        if (fromSquare(m) == from && toSquare(m) == to) return m;
    return MoveNone;
}

TEST(BoardInvariants, BrokenCallersStopAtTheAssertion) {
    if (!AssertionsOn) GTEST_SKIP() << "assertions are compiled out of this build";
    GTEST_FLAG_SET(death_test_style, "threadsafe");

    // Bf1-b5 checks the king on e8: a caller whose check flag says otherwise would leave a
    // record without its checker.
    const char* fen = "rnbqkbnr/ppp2ppp/8/3pp3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 3";
    EXPECT_DEATH(
        {
            std::deque<PositionState> states(2);
            Position pos;
            pos.set(fen, false, &states[0]);
            pos.doMove(moveFrom(pos, SqF1, SqB5), states[1], false);
        },
        "recordMatchesBoard");

    // A history bonus beyond the table's bound would break the bound of the entry itself.
    EXPECT_DEATH(
        {
            StatsEntry<100> entry;
            entry = 0;
            entry.update(101);
        },
        "Bound");
}

} // namespace
