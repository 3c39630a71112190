/*
 * Splits PGN text into games of tags and movetext, then adds up the counted ones from the first
 * engine's side. Every game passes the same checks in order: a number, no repeat of it, then a
 * skip if it does not count, then player and result. Totals gather in a copy of the caller's
 * summary, which replaces it only once the last game has passed. Pairs are found by game number,
 * so the games may stand in any order in the text.
 */
#include "pgn_tally.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "util/number_text.h"

namespace {

struct PgnGame {
    std::map<std::string, std::string> tags;
    std::string movetext;
};

// `[Key "Value"]`, the value with its backslash escapes undone; false for anything else.
bool parseTag(const std::string& line, std::string& key, std::string& value) {
    // The key ends at the first blank and the value runs from the first quote to the last, so
    // escaped quotes inside it stay part of it. A lone quote gives `close == open` and is refused.
    size_t space = line.find(' ');
    size_t open = line.find('"'), close = line.rfind('"');
    if (line.size() < 2 || line.front() != '[' || line.back() != ']' ||
        space == std::string::npos || open == std::string::npos || close <= open)
        return false;
    key = line.substr(1, space - 1);
    value.clear();
    for (size_t i = open + 1; i < close; ++i) {
        // The character after a backslash is taken as it stands: `a\"b` becomes `a"b`. A backslash
        // right before the closing quote has nothing to escape and is kept.
        if (line[i] == '\\' && i + 1 < close) ++i;
        value += line[i];
    }
    return true;
}

std::vector<PgnGame> readGames(std::istream& in) {
    std::vector<PgnGame> games;
    std::string line;
    bool inTags = false;
    while (std::getline(in, line)) {
        // `getline` removes only the newline; a carriage return left behind would hide the closing
        // bracket from `parseTag`.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string key, value;
        if (parseTag(line, key, value)) {
            // The first tag after a line that is no tag opens a new game; further tags join it.
            if (!inTags) games.emplace_back();
            inTags = true;
            games.back().tags[key] = value;
        } else {
            inTags = false;
            // Text ahead of the first tag has no game to belong to and is dropped.
            if (!games.empty() && !line.empty())
                games.back().movetext += line + " "; // lines wrap at blanks
        }
    }
    return games;
}

std::string tag(const PgnGame& game, const std::string& key) {
    auto it = game.tags.find(key);
    return it == game.tags.end() ? std::string() : it->second;
}

} // namespace

bool tallyPgn(std::istream& in, const std::string& source, const std::string& firstEngine,
              MatchSummary& sum, std::string& error) {
    MatchSummary added = sum;
    // Game pairs by index: the first engine's half-points and the games seen.
    std::map<int64_t, std::pair<int, int>> pairs;
    // Holds skipped games too, so a repeated number is caught even when one of the two does not
    // count.
    std::map<int64_t, bool> numbers;
    for (const PgnGame& game : readGames(in)) {
        const std::string round = tag(game, "Round"), result = tag(game, "Result");
        const std::string where = source + ", game " + round + ": ";
        int64_t number = 0;
        if (!parseInt(round, number, 1, INT64_MAX)) {
            error = where + "no game number";
            return false;
        }
        if (numbers[number]) {
            error = where + "the number appears twice (more than one match in the file?)";
            return false;
        }
        numbers[number] = true;
        // Cut short when the match ended, or finished after its test had decided.
        if (result == "*" || game.movetext.find("not counted}") != std::string::npos) continue;

        const bool white = tag(game, "White") == firstEngine;
        if (!white && tag(game, "Black") != firstEngine) {
            error = where + "\"" + firstEngine + "\" does not play in it";
            return false;
        }
        // Half-points of the first engine, 2, 1 or 0. With "0-1" and the engine playing Black,
        // both sides of the comparison are false, hence equal, and it gets 2.
        int points;
        if (result == "1/2-1/2")
            points = 1;
        else if (result == "1-0" || result == "0-1")
            points = (result == "1-0") == white ? 2 : 0;
        else {
            error = where + "no result";
            return false;
        }
        ++(points == 2 ? added.tally.wins : points == 1 ? added.tally.draws : added.tally.losses);
        const std::string termination = tag(game, "Termination");
        if (termination == terminationText(Termination::TimeForfeit)) ++added.timeLosses;
        if (termination == terminationText(Termination::IllegalMove) ||
            termination == terminationText(Termination::MalformedAnswer))
            ++added.illegalMoves;
        if (termination == terminationText(Termination::Crash)) ++added.crashes;

        // Games 1 and 2 fall into pair 0, games 3 and 4 into pair 1.
        auto& [halfPoints, seen] = pairs[(number - 1) / 2];
        halfPoints += points;
        // A pair enters the tally with its second game: a win and a draw make 2 + 1 = 3, so
        // `pairs[3]` grows. A game whose partner is absent or skipped still counts as a win, draw
        // or loss, but in no pair.
        if (++seen == 2) ++added.tally.pairs[size_t(halfPoints)];
    }
    sum = added;
    return true;
}
