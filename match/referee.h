#pragma once

// The referee of one game: it keeps the game on our own board, accepts only legal moves in UCI
// text, writes them in standard algebraic notation for the PGN, and decides when the game is
// over by the rules (checkmate, stalemate, threefold repetition, the fifty-move rule and
// insufficient material).

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "board/position.h"

enum class GameResult { Ongoing, WhiteWins, BlackWins, Draw };

enum class Termination {
    None,
    Checkmate,
    Stalemate,
    Repetition,
    FiftyMoves,
    InsufficientMaterial,
    IllegalMove,
    MalformedAnswer,
    TimeForfeit,
    Crash,
    MoveLimit,
    Cut // stopped unfinished because the match had ended
};

const char* terminationText(Termination t);
const char* resultText(GameResult r);

class Referee {
  public:
    // The position must be one our board can work with; `valid()` says whether it was.
    Referee(const std::string& fen, bool chess960);

    bool valid() const { return isValid; }
    Color sideToMove() const { return pos.sideToMove(); }
    int plies() const { return int(uciMoves.size()); }
    const std::string& startFen() const { return fenText; }
    const std::vector<std::string>& moves() const { return uciMoves; }
    const std::vector<std::string>& sanMoves() const { return sans; }

    // Plays the move given as UCI text if it is legal; returns false (and changes nothing)
    // otherwise.
    bool play(const std::string& uciMove);

    // Whether the game is over by the rules in the current position, and how.
    GameResult outcome(Termination& why) const;

    // The UCI "position" command that sets this game for an engine.
    std::string positionCommand() const;

  private:
    std::string toSan(Move m);
    bool insufficientMaterial() const;
    int repetitions() const;

    std::string fenText;
    bool isChess960;
    bool isValid = false;
    Position pos;
    std::deque<PositionState> states;
    std::vector<Key> keys; // key of every position of the game, the current one last
    std::vector<std::string> uciMoves, sans;
};
