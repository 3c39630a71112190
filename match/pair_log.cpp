/*
 * Writes the results of game pairs as records of a log and reads them back. encodePairRecord puts
 * a header with the payload's size before the game lines and PGN text, and appendPairRecord adds
 * that to the end of the file. decodePairRecords accepts whole records and reports through offset
 * where they end. resumePairLog uses that offset and must run before new appends, because decoding
 * stops at a partial record and would not reach one behind it.
 */
#include "pair_log.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

// Names and details travel between tab-separated fields on one line.
std::string oneField(std::string text) {
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}

bool decodeGame(const std::string& line, GameRecord& game) {
    std::istringstream is(line);
    std::string word;
    int firstWhite = 0, result = 0, termination = 0;
    if (!(is >> word >> game.number >> game.pairIndex >> firstWhite >> result >> termination >>
          game.loser) ||
        word != "game")
        return false;
    // Results and terminations are stored as enum numbers, so the enumerators' order is part of
    // the format. The range is checked before the casts.
    if (result < int(GameResult::WhiteWins) || result > int(GameResult::Draw) || termination < 0 ||
        termination > int(Termination::Cut))
        return false;
    game.firstEngineWhite = firstWhite != 0;
    game.result = GameResult(result);
    game.termination = Termination(termination);
    if (is.get() != '\t') return false;
    std::getline(is, game.white, '\t');
    std::getline(is, game.black, '\t');
    // An empty detail is valid, so the outcome of this read is not tested.
    std::getline(is, game.detail);
    return true;
}

} // namespace

std::string encodePairRecord(const PairRecord& record) {
    std::ostringstream body;
    for (const GameRecord& g : record.games)
        body << "game " << g.number << ' ' << g.pairIndex << ' ' << int(g.firstEngineWhite) << ' '
             << int(g.result) << ' ' << int(g.termination) << ' ' << g.loser << '\t'
             << oneField(g.white) << '\t' << oneField(g.black) << '\t' << oneField(g.detail)
             << '\n';
    body << record.pgn;
    const std::string payload = body.str();
    return "pair " + std::to_string(record.pairIndex) + " " + std::to_string(record.games.size()) +
           " " + std::to_string(payload.size()) + "\n" + payload;
}

std::vector<PairRecord> decodePairRecords(const std::string& text, size_t& offset) {
    std::vector<PairRecord> records;
    while (offset < text.size()) {
        size_t eol = text.find('\n', offset);
        // A header without its newline is refused, since a cut-off "15" might be the start of
        // "1500".
        if (eol == std::string::npos) break;
        std::istringstream header(text.substr(offset, eol - offset));
        std::string word;
        PairRecord record;
        size_t games = 0, bytes = 0;
        // eol lies inside text, so the subtraction cannot wrap. With 100 bytes and eol at 13, 86
        // remain, and a record claiming 90 is partial.
        if (!(header >> word >> record.pairIndex >> games >> bytes) || word != "pair" ||
            games < 1 || games > 2 || bytes > text.size() - eol - 1)
            break;
        const std::string payload = text.substr(eol + 1, bytes);
        size_t at = 0;
        bool whole = true;
        for (size_t i = 0; i < games && whole; ++i) {
            size_t end = payload.find('\n', at);
            GameRecord game;
            whole = end != std::string::npos && decodeGame(payload.substr(at, end - at), game);
            if (whole) record.games.push_back(game);
            at = end + 1;
        }
        if (!whole) break;
        record.pgn = payload.substr(at);
        records.push_back(std::move(record));
        offset = eol + 1 + bytes;
    }
    return records;
}

bool appendPairRecord(const std::string& path, const PairRecord& record) {
    const std::string text = encodePairRecord(record);
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        // write may take only part of the text, so the loop continues with the rest.
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= size_t(n);
    }
    bool ok = left == 0 && ::fsync(fd) == 0;
    // close stands first so that the descriptor is released even after a failed write.
    return ::close(fd) == 0 && ok;
}

bool resumePairLog(const std::string& path, std::vector<PairRecord>& records) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string content = text.str();
    size_t offset = 0;
    records = decodePairRecords(content, offset);
    // A missing file reads as empty: offset 0 equals size 0, and the result is true.
    return offset == content.size() || ::truncate(path.c_str(), off_t(offset)) == 0;
}
