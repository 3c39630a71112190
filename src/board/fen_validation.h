#pragma once

// The check that stands between FEN text from outside and the position set-up, which trusts
// its text. A usable text comes back in a normalised form the set-up reads safely.

#include <string>

struct FenCheck {
    bool valid = false;
    std::string reason;         // why the text was refused
    std::string normalisedText; // placement, side, castling, en passant and counters
};

// Refuses placements the engine cannot work with (not eight ranks of eight squares, unknown
// characters, not one king per side, pawns on the first or last rank, impossible material,
// the side not to move in check) and a side-to-move field other than "w" or "b". Castling
// rights without their king and rook on the back rank are dropped, an en passant field that is
// no square of the third or sixth rank is dropped, counters are clamped.
FenCheck validateFen(const std::string& text);
