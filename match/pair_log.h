#pragma once

// The results file of one task of a cluster match: every finished game pair is appended as
// one record, the pair's games (how each ended, for the tally) followed by their PGN text.
// A task that dies in mid-write leaves a partial record at the end, which readers ignore and
// the task's next run cuts off before appending again.
//
//   pair <index> <games> <bytes>\n
//   <bytes of: one "game ..." line per game, then the PGN text>

#include <cstddef>
#include <string>
#include <vector>

#include "match.h"

struct PairRecord {
    int pairIndex = 0;
    std::vector<GameRecord> games; // with everything but the moves and the opening
    std::string pgn;
};

std::string encodePairRecord(const PairRecord& record);

// Decodes the whole records of `text` from `offset` on and moves `offset` past the last one.
std::vector<PairRecord> decodePairRecords(const std::string& text, size_t& offset);

// Appends the record in a single write; false if the file cannot be written.
bool appendPairRecord(const std::string& path, const PairRecord& record);

// Reads the whole records of the file (none if it does not exist) and cuts off a partial one
// at its end, so that the next append starts a record; false if it cannot.
bool resumePairLog(const std::string& path, std::vector<PairRecord>& records);
