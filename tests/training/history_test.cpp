// The training guide's account of the shipped network must agree with the record of the
// rounds' matches against the classical evaluation.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A file that cannot be opened gives an empty string, not an error, so a missing guide or table
// shows up later as a failed ASSERT in the test.
std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The fields stay text, so the guide must repeat each number exactly as the table writes it.
struct Round {
    std::string round, session, positions, elo, margin, games;
};

// The rows of training/history/rounds.tsv below its heading, oldest first: the last one is the
// shipped network.
std::vector<Round> shippedRounds() {
    std::istringstream table(fileText(TARROWIND_SOURCE_DIR "/training/history/rounds.tsv"));
    std::vector<Round> rounds;
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        Round r;
        // A row with fewer than six columns, such as a blank line, is skipped; columns after the
        // sixth are ignored.
        if (std::getline(fields, r.round, '\t') && std::getline(fields, r.session, '\t') &&
            std::getline(fields, r.positions, '\t') && std::getline(fields, r.elo, '\t') &&
            std::getline(fields, r.margin, '\t') && std::getline(fields, r.games, '\t'))
            rounds.push_back(r);
    }
    return rounds;
}

// The table may leave a gain unsigned: "12" becomes "+12", while "-5" stays as it is.
std::string signedElo(const std::string& elo) { return elo.rfind('-', 0) == 0 ? elo : "+" + elo; }

TEST(TrainingHistory, ReadmeDescribesTheShippedRound) {
    std::string readme = fileText(TARROWIND_SOURCE_DIR "/training/README.md");
    size_t start = readme.find("\n**Where it stands.**");
    ASSERT_NE(start, std::string::npos);
    // The section runs to the next blank line, or to the end of the guide if there is none.
    std::string section = readme.substr(start, readme.find("\n\n", start + 1) - start);
    // A phrase wrapped over two lines must still match.
    std::replace(section.begin(), section.end(), '\n', ' ');

    std::vector<Round> rounds = shippedRounds();
    ASSERT_GE(rounds.size(), 2u);
    const Round& shipped = rounds.back();
    const Round& previous = rounds[rounds.size() - 2];
    // The space after the round number keeps round 3 from matching "round 31".
    const std::string expected[] = {
        "it is round " + shipped.round + " ",
        shipped.positions + " million searched positions",
        "it scores " + signedElo(shipped.elo) + " +/- " + shipped.margin + " over " +
            shipped.games + " games",
        "round " + previous.round + " scored " + signedElo(previous.elo) + " +/- " +
            previous.margin,
    };
    for (const std::string& text : expected)
        EXPECT_NE(section.find(text), std::string::npos)
            << "the training guide's \"Where it stands\" lacks \"" << text << "\"";
}

} // namespace
