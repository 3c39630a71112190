/*
 * Checks the board and move generation code in two ways: fixed positions with known answers, and
 * random games in which the position's incremental data must agree with a set-up from scratch.
 * Positions come from FEN text, and each needs a PositionState record that outlives its use. Moves
 * go through Game, which finds a legal move by its squares, appends a record and makes the move on
 * it. The raw generators are compared as move lists, or as text where order or promotion piece
 * matters. Helpers using ASSERT only leave themselves on failure, so their callers carry on unless
 * they ask for the failure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "board/movegen.h"
#include "board/position.h"

namespace {

constexpr const char* StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
constexpr const char* Kiwipete =
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10";

// A position with its game line of records, for playing moves by their text.
struct Game {
    Position pos;
    // One record per position reached, starting with one for the set-up. A deque is needed because
    // appending leaves existing elements in place, and the position goes on using earlier records,
    // for instance to take moves back; a vector could move them.
    std::deque<PositionState> states{1};

    explicit Game(const std::string& fen, bool chess960 = false) {
        pos.set(fen, chess960, &states.back());
    }

    // Compares origin and destination only, so the four promotions of a pawn share one text and
    // the first in generation order, the queen, is returned. Castling is written as the king
    // moving to its rook's square, such as e1h1.
    Move find(const std::string& text) const {
        for (const ScoredMove& m : MoveList<Legal>(pos))
            if (squareText(fromSquare(m)) + squareText(toSquare(m)) == text) return m;
        ADD_FAILURE() << "no legal move " << text << " in " << pos.fen();
        return MoveNone;
    }

    Game& play(const std::string& text) {
        const Move m = find(text);
        // The record must exist before the move is made, because doMove fills it in and the
        // position then works from it.
        states.emplace_back();
        pos.doMove(m, states.back());
        return *this;
    }

    Game& play(std::initializer_list<const char*> moves) {
        for (const char* m : moves) play(m);
        return *this;
    }
};

// Drops the scores, so that lists can be sorted, searched and compared as plain moves.
std::vector<Move> movesOf(const ScoredMove* begin, const ScoredMove* end) {
    std::vector<Move> moves;
    for (const ScoredMove* m = begin; m != end; ++m) moves.push_back(m->move);
    return moves;
}

// Runs one generator without the legality filter. The generator writes into the array and returns
// the end of what it wrote, which gives the length.
template <GenType Type> std::vector<Move> generated(const Position& pos) {
    ScoredMove list[MaxMoves];
    return movesOf(list, generate<Type>(pos, list));
}

std::vector<std::string> texts(const std::vector<Move>& moves) {
    std::vector<std::string> out;
    for (Move m : moves) {
        std::string t = squareText(fromSquare(m)) + squareText(toSquare(m));
        // The leading space makes the piece type itself the index: the knight, type 2, gives "n".
        // Without the letter the four promotions of a pawn would look alike.
        if (moveKind(m) == Promotion) t += " pnbrqk"[promotionType(m)];
        out.push_back(t);
    }
    return out;
}

TEST(FenTest, RoundTrips) {
    const char* fens[] = {
        StartFen,
        Kiwipete,
        "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 11",
        "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
        "4k3/8/8/8/3pP3/8/8/4K3 b - e3 0 40",
        "r3k2r/8/8/8/8/8/8/R3K2R b Kq - 99 120",
    };
    for (const char* fen : fens) {
        Position pos;
        PositionState st;
        // Text to position and back must reproduce every field, including the counters and an en
        // passant square that a pawn can really use.
        EXPECT_EQ(pos.set(fen, false, &st).fen(), fen);
    }
}

// The letters HFhf name the files of the castling rooks, here h and f on both sides of kings on
// the g-file.
TEST(FenTest, Chess960CastlingLetters) {
    Position pos;
    PositionState st;
    const char* fen = "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9";
    EXPECT_EQ(pos.set(fen, true, &st).fen(), fen);
    // Outside Chess960 the same rights read as standard letters.
    EXPECT_EQ(pos.set(fen, false, &st).fen(),
              "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w KQkq - 2 9");
    // A rook on the b-file prints as "B"/"b" in Chess960, as "Q"/"q" otherwise.
    pos.set("1r2k3/8/8/8/8/8/8/1R2K3 w Qq - 0 1", true, &st);
    EXPECT_EQ(pos.fen(), "1r2k3/8/8/8/8/8/8/1R2K3 w Bb - 0 1");
    // The letter Q names a side, not a square, so the set-up has to find the rook itself: here it
    // stands on b1, not a1.
    EXPECT_EQ(pos.castlingRookSquare(WhiteQueenSide), SqB1);
}

TEST(FenTest, CountersAndMissingFields) {
    Position pos;
    PositionState st;
    pos.set("4k3/8/8/8/8/8/8/4K3 b - - 0 1", false, &st);
    // The ply counts from zero at White's first move, so move 1 with Black to move is 2 * (1 - 1)
    // + 1 = 1.
    EXPECT_EQ(pos.gamePly(), 1);
    EXPECT_EQ(pos.fen(), "4k3/8/8/8/8/8/8/4K3 b - - 0 1");
    pos.set("8/8/8/8/8/6k1/6p1/6K1 w - -", false, &st);
    EXPECT_EQ(pos.rule50Count(), 0);
    // With both counters absent the ply is 0, and printing turns that back into move number 1.
    EXPECT_EQ(pos.gamePly(), 0);
    EXPECT_EQ(pos.fen(), "8/8/8/8/8/6k1/6p1/6K1 w - - 0 1");
}

TEST(FenTest, EnPassantSquareKeptOnlyWhenCapturable) {
    Position pos;
    PositionState st;
    // No black pawn can take on e3.
    pos.set("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1", false, &st);
    EXPECT_EQ(pos.epSquare(), SquareNone);
    EXPECT_EQ(pos.fen(), "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");

    Game game(StartFen);
    game.play("e2e4");
    // A position reached by play and the same one read from text must share a key, so an unusable
    // e3 may not leave a trace in it.
    EXPECT_EQ(game.pos.key(), pos.key());

    // Wrong rank for the side to move, and no pawn beyond the square.
    pos.set("4k3/8/8/3pP3/8/8/8/4K3 w - d3 0 1", false, &st);
    EXPECT_EQ(pos.epSquare(), SquareNone);
    pos.set("4k3/8/8/4P3/8/8/8/4K3 w - d6 0 1", false, &st);
    // White's e5 pawn could reach d6, but no black pawn stands on d5 to be taken.
    EXPECT_EQ(pos.epSquare(), SquareNone);
}

TEST(FenTest, MaterialCode) {
    Position pos;
    PositionState st;
    // Without a "v" the second K starts the other side. The first group goes to the second rank
    // and the other to the seventh.
    EXPECT_EQ(pos.set("KBPKN", White, &st).fen(), "8/kn6/8/8/8/8/KBP5/8 w - - 0 10");
    // The colour argument is the owner of the first group. Only the colours swap: the first group
    // stays on the second rank, now as black pieces.
    EXPECT_EQ(pos.set("KRPvKR", Black, &st).fen(), "8/KR6/8/8/8/8/krp5/8 w - - 0 10");
    EXPECT_FALSE(pos.isChess960());
    // No thread was handed to set, so the position belongs to none.
    EXPECT_EQ(pos.thisThread(), nullptr);
}

TEST(FenTest, FlipMirrorsColours) {
    Position pos;
    PositionState st;
    pos.set(StartFen, false, &st).flip();
    EXPECT_EQ(pos.fen(), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1");

    const char* fen = "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3";
    pos.set(fen, false, &st).flip();
    // Ranks are mirrored, colours and side to move are swapped, and files stay: the en passant
    // square f6 becomes f3 and the d5 pawn lands on d4.
    EXPECT_EQ(pos.fen(), "rnbqkbnr/pppp1ppp/8/8/3PpP2/8/PPP1P1PP/RNBQKBNR b KQkq f3 0 3");
    // The comparison position needs its own record, because pos is still using st.
    PositionState other;
    EXPECT_EQ(pos.psqScore(), -Position().set(fen, false, &other).psqScore());
    pos.flip();
    EXPECT_EQ(pos.fen(), fen);
}

TEST(FenTest, Display) {
    Position pos;
    PositionState st;
    pos.set("4k3/8/8/8/8/8/8/4K2r w - - 0 1", false, &st);
    const std::string text = pos.display();
    // The 42 characters are a newline, the 34-character border, another newline and the first six
    // characters of the top row.
    EXPECT_EQ(text.substr(0, 42), "\n +---+---+---+---+---+---+---+---+\n |   |");
    EXPECT_NE(text.find(" | K |   |   | r | 1\n"), std::string::npos);
    EXPECT_NE(
        text.find("   a   b   c   d   e   f   g   h\n\nFen: 4k3/8/8/8/8/8/8/4K2r w - - 0 1\n"),
        std::string::npos);
    char key[32];
    // The key is printed as 16 upper-case digits with leading zeros. The cast makes the argument
    // fit the format whatever integer type Key is, and the text takes 24 of the 32 bytes with its
    // terminator.
    snprintf(key, sizeof key, "\nKey: %016llX\n", static_cast<unsigned long long>(pos.key()));
    EXPECT_NE(text.find(key), std::string::npos);
    // The rook on h1 attacks the king on e1 along the empty first rank. The list ends in a space,
    // which brings the compared tail to 14 characters.
    EXPECT_EQ(text.substr(text.size() - 14), "\nCheckers: h1 ");
}

TEST(PieceSquareTest, KnownEntries) {
    EXPECT_EQ(PieceSquareTable[WhiteKnight][SqA1], makeScore(606, 758));
    // Black's entries are White's negated and mirrored by rank, so a1 pairs with a8 and e4 with
    // e5. Scores are thus from White's side.
    EXPECT_EQ(PieceSquareTable[BlackKnight][SqA8], makeScore(-606, -758));
    EXPECT_EQ(PieceSquareTable[WhitePawn][SqE4], makeScore(165, 194));
    EXPECT_EQ(PieceSquareTable[BlackPawn][SqE5], makeScore(-165, -194));
    // Rook values are the same on both wings: the c-file mirrors the f-file.
    EXPECT_EQ(PieceSquareTable[WhiteRook][SqC2], PieceSquareTable[WhiteRook][SqF2]);
    EXPECT_EQ(PieceSquareTable[WhiteKing][SqG1], makeScore(327, 45));
    Position pos;
    PositionState st;
    // Each white piece cancels its black counterpart on the mirrored square.
    EXPECT_EQ(pos.set(StartFen, false, &st).psqScore(), ScoreZero);
}

TEST(KeyTest, FiftyMoveAdjustment) {
    Position pos;
    PositionState st;
    const Key base = pos.set("4k3/8/8/8/8/8/8/R3K3 w - - 0 1", false, &st).key();
    // Up to a counter of 13 the key ignores the fifty-move count, so transpositions with different
    // counts still share it.
    for (int r : {0, 13}) {
        EXPECT_EQ(
            pos.set("4k3/8/8/8/8/8/8/R3K3 w - - " + std::to_string(r) + " 1", false, &st).key(),
            base);
    }
    auto keyAt = [&](int r) {
        return pos.set("4k3/8/8/8/8/8/8/R3K3 w - - " + std::to_string(r) + " 1", false, &st).key();
    };
    // From 14 on the key is mixed with a value that changes every eight plies: 14 to 21 share
    // makeKey(0), and 22 to 29 share the next one.
    EXPECT_EQ(keyAt(14), base ^ makeKey(0));
    EXPECT_EQ(keyAt(14), keyAt(21));
    EXPECT_NE(keyAt(21), keyAt(22));
    EXPECT_EQ(keyAt(22), keyAt(29));
    // The record keeps the unadjusted key. The adjustment is applied only when key() is called,
    // even though the last set-up had a counter of at least 22.
    EXPECT_EQ(st.key, base);
}

// Plays random legal games and checks, at every ply, everything the position keeps
// incrementally against a fresh set-up from its own FEN, the generators against each other
// and the move tests against making the moves.
class RandomGames : public ::testing::Test {
  protected:
    void checkIncrementalState(const Position& pos) {
        Position fresh;
        PositionState st;
        fresh.set(pos.fen(), pos.isChess960(), &st);
        // key() includes the fifty-move adjustment while the record's key does not, so both are
        // compared. The FEN carries the counter, which makes the adjusted keys comparable.
        ASSERT_EQ(fresh.key(), pos.key()) << pos.fen();
        ASSERT_EQ(fresh.state()->key, pos.state()->key) << pos.fen();
        ASSERT_EQ(fresh.materialKey(), pos.materialKey()) << pos.fen();
        ASSERT_EQ(fresh.pawnKey(), pos.pawnKey()) << pos.fen();
        ASSERT_EQ(fresh.psqScore(), pos.psqScore()) << pos.fen();
        ASSERT_EQ(fresh.nonPawnMaterial(White), pos.nonPawnMaterial(White));
        ASSERT_EQ(fresh.nonPawnMaterial(Black), pos.nonPawnMaterial(Black));
        ASSERT_EQ(fresh.checkers(), pos.checkers()) << pos.fen();
        for (Color c : {White, Black}) {
            ASSERT_EQ(fresh.blockersForKing(c), pos.blockersForKing(c)) << pos.fen();
            ASSERT_EQ(fresh.pinners(c), pos.pinners(c)) << pos.fen();
        }
        for (PieceType pt = Pawn; pt <= King; ++pt)
            ASSERT_EQ(fresh.checkSquares(pt), pos.checkSquares(pt)) << pos.fen();

        // The colour-mirrored twin has the negated score, and mirroring back restores all.
        fresh.flip();
        ASSERT_EQ(fresh.psqScore(), -pos.psqScore()) << pos.fen();
        // After the flip White owns what was Black's material, hence the crossed colours.
        ASSERT_EQ(fresh.nonPawnMaterial(White), pos.nonPawnMaterial(Black));
        fresh.flip();
        ASSERT_EQ(fresh.fen(), pos.fen());
        ASSERT_EQ(fresh.key(), pos.key());
    }

    void checkMoveTests(Position& pos) {
        // Taken once, before any move is made. The list serves as the reference for the move tests
        // and drives the make and undo loop at the end.
        const MoveList<Legal> legal(pos);
        ASSERT_EQ(countLegalMoves(pos), int(legal.size())) << pos.fen();
        // The two generators divide the work: one answers a check, the other assumes there is
        // none, so the state of the position decides which applies.
        std::vector<Move> pseudo =
            pos.checkers() ? generated<Evasions>(pos) : generated<NonEvasions>(pos);
        if (!pos.checkers()) {
            // Captures and quiets together are exactly the non-evasions.
            std::vector<Move> split = generated<Captures>(pos);
            const std::vector<Move> quiets = generated<Quiets>(pos);
            split.insert(split.end(), quiets.begin(), quiets.end());
            // The generators emit in different orders, so both lists are sorted. Comparing whole
            // lists also catches a move generated twice or by both halves.
            std::sort(split.begin(), split.end());
            std::vector<Move> all = pseudo;
            std::sort(all.begin(), all.end());
            ASSERT_EQ(split, all) << pos.fen();
            for (Move m : generated<Captures>(pos)) ASSERT_TRUE(pos.isCaptureOrPromotion(m));
            // A quiet list may hold captures when they promote to a lesser piece: taking on a8
            // with a rook promotion is generated here, not among the captures.
            for (Move m : quiets)
                ASSERT_TRUE(!pos.isCapture(m) || moveKind(m) == Promotion) << pos.fen();

            // Quiet checks: quiet, checking unless a discoverer moves, and complete for
            // direct checks by pieces that are not discoverers.
            const Color them = ~pos.sideToMove();
            const std::vector<Move> checks = generated<QuietChecks>(pos);
            for (Move m : checks) {
                ASSERT_FALSE(pos.isCaptureOrPromotion(m)) << pos.fen();
                ASSERT_NE(moveKind(m), Castling);
                // A piece standing between its own slider and the enemy king may move without
                // opening the line, so no check is demanded of it.
                if (!(pos.blockersForKing(them) & fromSquare(m))) {
                    ASSERT_TRUE(pos.givesCheck(m)) << pos.fen() << " " << int(m);
                }
            }
            for (Move m : quiets) {
                const PieceType pt = typeOf(pos.movedPiece(m));
                // Limited to normal moves by pieces other than the king, since a king never gives
                // check directly, and castling and promotions are not looked for among quiet
                // checks.
                if (moveKind(m) == Normal && pt != King &&
                    !(pos.blockersForKing(them) & fromSquare(m)) &&
                    (pos.checkSquares(pt) & toSquare(m))) {
                    ASSERT_NE(std::find(checks.begin(), checks.end(), m), checks.end())
                        << pos.fen() << " " << int(m);
                }
            }
        }

        // Every move value the tests can meet: all origin/destination pairs as normal moves,
        // the promotions of every pair, and the generator's special moves.
        std::vector<Move> candidates;
        // A move holds origin and destination in six bits each, so 64 * 64 = 4096 values cover all
        // pairs. From e1 (4) to h1 (7) is 4 * 64 + 7 = 263.
        for (int ft = 0; ft < 4096; ++ft) {
            candidates.push_back(Move(ft));
            candidates.push_back(Move(Promotion | ft | (3 << 12)));
        }
        // Castling, en passant and the other promotion pieces are missing from the loop above, so
        // they are taken from the generator.
        for (Move m : pseudo)
            if (moveKind(m) != Normal) candidates.push_back(m);

        for (Move m : candidates) {
            const bool inLegal = legal.contains(m);
            // legal() is asked only about moves that pseudoLegal() accepts, since it builds on
            // that test. A move rejected here must be absent from the legal list.
            if (pos.pseudoLegal(m)) {
                ASSERT_EQ(pos.legal(m), inLegal) << pos.fen() << " " << int(m);
                ASSERT_TRUE(std::find(pseudo.begin(), pseudo.end(), m) != pseudo.end())
                    << pos.fen() << " " << int(m);
            } else
                ASSERT_FALSE(inLegal) << pos.fen() << " " << int(m);
        }

        // One record serves all moves because each is undone before the next is made.
        PositionState st;
        for (const ScoredMove& m : legal) {
            // Has to be asked before the move, as it predicts from the current board. After the
            // move the side to move is the opponent, so checkers() holds the real answer.
            const bool checks = pos.givesCheck(m);
            const std::string before = pos.fen();
            pos.doMove(m, st);
            ASSERT_EQ(checks, pos.checkers() != 0) << before << " " << int(m.move);
            pos.undoMove(m);
            ASSERT_EQ(pos.fen(), before);
        }
    }

    void playGames(const std::vector<std::string>& fens, bool chess960, int games, int plies) {
        // The fixed seed makes a failure repeatable. The generator is shared by all games, so a
        // starting position used again gets a different random line.
        PseudoRandom rng(20261221);
        for (int g = 0; g < games; ++g) {
            // Starting positions are used in turn: 18 games over six positions give three games
            // each.
            Game game(fens[g % fens.size()], chess960);
            for (int ply = 0; ply < plies; ++ply) {
                checkIncrementalState(game.pos);
                checkMoveTests(game.pos);
                // A failed ASSERT only returns from the check function, so without this the game
                // would go on from a position already known to be wrong.
                if (HasFatalFailure()) return;
                const MoveList<Legal> moves(game.pos);
                // Mate or stalemate ends the game. The test must come before the choice below,
                // which would otherwise divide by zero.
                if (!moves.size()) break;
                const Move m = moves.begin()[rng.next() % moves.size()];
                game.states.emplace_back();
                game.pos.doMove(m, game.states.back());
            }
        }
    }
};

TEST_F(RandomGames, StandardChess) {
    // The last position is a hard one: the b8 bishop checks the king on e5 through d6. Taking en
    // passant on d6 would block it, but both pawns leave the fifth rank and the b5 rook attacks
    // instead.
    playGames({StartFen, Kiwipete, "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 11",
               "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
               "8/8/8/1k6/3Pp3/8/8/4KQ2 b - d3 0 1", "1b1k4/8/8/1rPpK3/8/8/8/8 w - d6 0 1"},
              false, 18, 80);
}

TEST_F(RandomGames, Chess960) {
    playGames({"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9",
               "2nnrbkr/p1qppppp/8/1ppb4/6PP/3PP3/PPP2P2/BQNNRBKR w HEhe - 1 9",
               "1r2k2r/8/8/8/8/8/8/R2K3R w HAhb - 0 1"},
              true, 9, 80);
}

TEST(MoveGenerationTest, StartPositionOrder) {
    Position pos;
    PositionState st;
    pos.set(StartFen, false, &st);
    // Order is part of the expectation: single pawn steps from the a-file to the h-file, then
    // double steps, then the knights. No other piece can move, which gives 16 + 4 = 20 moves.
    const std::vector<std::string> expected = {
        "a2a3", "b2b3", "c2c3", "d2d3", "e2e3", "f2f3", "g2g3", "h2h3", "a2a4", "b2b4",
        "c2c4", "d2d4", "e2e4", "f2f4", "g2g4", "h2h4", "b1a3", "b1c3", "g1f3", "g1h3"};
    const MoveList<Legal> moves(pos);
    EXPECT_EQ(texts(movesOf(moves.begin(), moves.end())), expected);
}

// A knight on b8 attacks d7 but not e8. With the king on d7 that promotion therefore counts among
// the captures and follows the queen directly; with the king on e8 it stays quiet and comes last.
TEST(MoveGenerationTest, PromotionOrderDependsOnKnightCheck) {
    struct Case {
        const char* fen;
        std::vector<std::string> full, captures, quiets;
    } cases[] = {
        {"n7/1P1k4/8/8/8/8/8/7K w - - 0 1",
         {"b7a8q", "b7a8r", "b7a8b", "b7a8n", "b7b8q", "b7b8n", "b7b8r", "b7b8b"},
         {"b7a8q", "b7b8q", "b7b8n"},
         {"b7a8r", "b7a8b", "b7a8n", "b7b8r", "b7b8b"}},
        {"n3k3/1P6/8/8/8/8/8/7K w - - 0 1",
         {"b7a8q", "b7a8r", "b7a8b", "b7a8n", "b7b8q", "b7b8r", "b7b8b", "b7b8n"},
         {"b7a8q", "b7b8q"},
         {"b7a8r", "b7a8b", "b7a8n", "b7b8r", "b7b8b", "b7b8n"}},
    };
    for (const Case& c : cases) {
        Position pos;
        PositionState st;
        pos.set(c.fen, false, &st);
        // Removes the king's moves, which are not under test, and keeps the order of the rest.
        auto pawnMoves = [](std::vector<std::string> all) {
            all.erase(std::remove_if(all.begin(), all.end(),
                                     [](const std::string& t) { return t.substr(0, 2) != "b7"; }),
                      all.end());
            return all;
        };
        EXPECT_EQ(pawnMoves(texts(generated<NonEvasions>(pos))), c.full) << c.fen;
        EXPECT_EQ(pawnMoves(texts(generated<Captures>(pos))), c.captures) << c.fen;
        EXPECT_EQ(pawnMoves(texts(generated<Quiets>(pos))), c.quiets) << c.fen;
    }
}

TEST(MoveGenerationTest, Evasions) {
    Position pos;
    PositionState st;
    // Double check by knight and rook: only king moves.
    pos.set("4r2k/8/8/8/8/5n2/8/4K3 w - - 0 1", false, &st);
    for (Move m : generated<Evasions>(pos)) EXPECT_EQ(fromSquare(m), SqE1);

    // The pawn that just advanced gives check: taking it en passant is an evasion.
    pos.set("8/8/8/2k5/3Pp3/8/8/4K3 b - d3 0 1", false, &st);
    // A fatal check, because without a check on the king the evasion code would not be exercised
    // at all. The d4 pawn attacks c5.
    ASSERT_TRUE(pos.checkers());
    EXPECT_TRUE(MoveList<Legal>(pos).contains(makeMove(EnPassant, SqE4, SqD3)));

    // The double step uncovered a bishop's check: taking the pawn cannot help.
    pos.set("8/8/8/8/4pP1k/8/8/4B1K1 b - f3 0 1", false, &st);
    // If the set-up dropped the square, the count of zero below would hold for the wrong reason.
    // The bishop's line runs e1, f2, g3, h4 and was opened by the pawn leaving f2.
    ASSERT_EQ(pos.epSquare(), SqF3);
    ASSERT_TRUE(pos.checkers());
    const std::vector<Move> evasions = generated<Evasions>(pos);
    EXPECT_EQ(std::count(evasions.begin(), evasions.end(), makeMove(EnPassant, SqE4, SqF3)), 0);

    // A check by another piece is not ended by an en passant capture either.
    pos.set("4k3/8/8/2pP4/8/8/5p2/4K3 w - c6 0 1", false, &st);
    // White's king is attacked by the f2 pawn, so removing the pawn on c5 leaves the check
    // standing.
    ASSERT_EQ(pos.epSquare(), SqC6);
    EXPECT_FALSE(MoveList<Legal>(pos).contains(makeMove(EnPassant, SqD5, SqC6)));
}

TEST(MoveGenerationTest, CastlingThroughAttackIsGeneratedButNotLegal) {
    Position pos;
    PositionState st;
    pos.set("4k3/8/8/8/8/8/5r2/R3K2R w KQ - 0 1", false, &st);
    const Move kingSide = makeMove(Castling, SqE1, SqH1);
    const Move queenSide = makeMove(Castling, SqE1, SqA1);
    // The kind takes the top two bits (0xC000), e1 gives 4 * 64 = 0x100 and h1 adds 7. The
    // destination is the rook's square, not g1.
    EXPECT_EQ(int(kingSide), 0xC107);
    std::vector<Move> quiets = generated<Quiets>(pos);
    EXPECT_NE(std::find(quiets.begin(), quiets.end(), kingSide), quiets.end());
    pos.set("4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", false, &st);
    // The same position without the black rook, which shows that the attack alone makes the
    // castling illegal.
    EXPECT_TRUE(MoveList<Legal>(pos).contains(kingSide));
    pos.set("4k3/8/8/8/8/8/5r2/R3K2R w KQ - 0 1", false, &st);
    EXPECT_FALSE(MoveList<Legal>(pos).contains(kingSide));
    // The f2 rook covers f1, which the king must cross on the king side, but neither d1 nor c1.
    EXPECT_TRUE(MoveList<Legal>(pos).contains(queenSide));
}

TEST(MakeMoveTest, EnPassantAndCastlingRights) {
    // A double step next to an enemy pawn sets the square even if the capture is illegal.
    Game game("8/8/8/8/k2p3R/8/2P5/4K3 w - - 0 1");
    game.play("c2c4");
    EXPECT_EQ(game.pos.epSquare(), SqC3);
    // The capture would take both the c4 and d4 pawns off the fourth rank and open the line from
    // the h4 rook to the king on a4.
    EXPECT_FALSE(MoveList<Legal>(game.pos).contains(makeMove(EnPassant, SqD4, SqC3)));

    // Taking a rook on its start square removes that castling right.
    Game capture("r3k2r/8/8/8/8/8/6B1/R3K2R w KQkq - 0 1");
    capture.play("g2a8");
    EXPECT_EQ(capture.pos.castlingRights(), WhiteCastling | BlackKingSide);
}

// SquareNone as origin means the piece appears on the board, and as destination that it leaves it.
struct MovedEntry {
    Piece piece;
    Square from, to;
};

void expectMoved(const MovedPieces& mp, std::initializer_list<MovedEntry> entries) {
    // The count is checked first and fatally, so that entries beyond those recorded are never
    // compared.
    ASSERT_EQ(mp.count, int(entries.size()));
    int i = 0;
    for (const MovedEntry& e : entries) {
        EXPECT_EQ(mp.piece[i], e.piece) << "entry " << i;
        EXPECT_EQ(mp.from[i], e.from) << "entry " << i;
        EXPECT_EQ(mp.to[i], e.to) << "entry " << i;
        ++i;
    }
}

TEST(MakeMoveTest, MovedPiecesRecord) {
    Game game("1n2k3/P7/8/8/8/8/8/4K2R w K - 0 1");
    game.play("a7b8");
    // A capturing promotion needs the most entries: pawn gone, captured piece gone, new piece
    // placed. The queen comes from find taking the first of the four promotions.
    expectMoved(game.pos.state()->movedPieces, {{WhitePawn, SqA7, SquareNone},
                                                {BlackKnight, SqB8, SquareNone},
                                                {WhiteQueen, SquareNone, SqB8}});
    game.play({"e8d7", "e1h1"});
    // The record holds the squares where king and rook really end up, g1 and f1, although the move
    // itself names h1.
    expectMoved(game.pos.state()->movedPieces, {{WhiteKing, SqE1, SqG1}, {WhiteRook, SqH1, SqF1}});
    // Making a move only marks the accumulator as outdated; its values are not computed at that
    // point.
    EXPECT_EQ(game.pos.state()->accumulator.status[White],
              Eval::NNUE::AccumulatorStatus::NotComputed);

    PositionState nullState;
    game.pos.doNullMove(nullState);
    EXPECT_EQ(nullState.movedPieces.count, 0);
    EXPECT_EQ(nullState.movedPieces.piece[0], NoPiece);
    // Returns the position to the record kept in the game before nullState goes out of scope.
    game.pos.undoNullMove();
}

TEST(MakeMoveTest, GivesCheckSpecialMoves) {
    struct Case {
        const char* fen;
        bool chess960;
        Move move;
        bool checks;
    } cases[] = {
        {"8/8/8/8/8/8/8/k3K2R w K - 0 1", false, makeMove(Castling, SqE1, SqH1), true},
        // The king's destination stands between the rook and the enemy king.
        {"8/8/8/8/8/8/8/kR1K4 w B - 0 1", true, makeMove(Castling, SqD1, SqB1), false},
        {"8/1P1k4/8/8/8/8/8/4K3 w - - 0 1", false, makeMove(Promotion, SqB7, SqB8, Knight), true},
        {"8/1P1k4/8/8/8/8/8/4K3 w - - 0 1", false, makeMove(Promotion, SqB7, SqB8, Bishop), false},
        // Both pawns leave the fifth rank and uncover the rook.
        {"8/8/8/1R1pP2k/8/8/8/4K3 w - d6 0 1", false, makeMove(EnPassant, SqE5, SqD6), true},
    };
    for (const Case& c : cases) {
        Position pos;
        PositionState st;
        pos.set(c.fen, c.chess960, &st);
        // The order follows what each test relies on: legal() expects a pseudo-legal move, and the
        // check prediction is only meaningful for a move that can be made.
        ASSERT_TRUE(pos.pseudoLegal(c.move)) << c.fen;
        ASSERT_TRUE(pos.legal(c.move)) << c.fen;
        EXPECT_EQ(pos.givesCheck(c.move), c.checks) << c.fen;
    }
}

TEST(PseudoLegalTest, RejectsImpossibleValues) {
    Position pos;
    PositionState st;
    pos.set(StartFen, false, &st);
    EXPECT_FALSE(pos.pseudoLegal(MoveNull));
    EXPECT_FALSE(pos.pseudoLegal(MoveNone));
    // There is no piece on e3, and in the next case the pawn on e7 belongs to the side not on
    // move.
    EXPECT_FALSE(pos.pseudoLegal(makeMove(SqE3, SqE4)));
    EXPECT_FALSE(pos.pseudoLegal(makeMove(SqE7, SqE5)));
    pos.set("4k3/1P6/8/8/8/8/8/4K3 w - - 0 1", false, &st);
    // A pawn may reach the last rank only as a promotion; the same squares as a normal move are
    // refused.
    EXPECT_FALSE(pos.pseudoLegal(makeMove(SqB7, SqB8)));
    EXPECT_TRUE(pos.pseudoLegal(makeMove(Promotion, SqB7, SqB8, Queen)));
}

} // namespace
