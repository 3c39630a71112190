#include "training/training_data.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "board/bitboard.h"
#include "nnue/features.h"

namespace Training {

TrainingRecord packPosition(const Position& pos, Value score, int result) {
    TrainingRecord record{};
    record.occupied = pos.pieces();
    int n = 0;
    for (Bitboard b = pos.pieces(); b; ++n) {
        Square s = popLsb(b);
        record.pieces[n / 2] |= uint8_t(pos.pieceOn(s) << (4 * (n % 2)));
    }
    record.score = int16_t(std::clamp<int>(score, -32000, 32000));
    record.result = int8_t(result);
    record.sideToMove = uint8_t(pos.sideToMove());
    record.rule50 = uint8_t(std::min(pos.rule50Count(), 255));
    record.gamePly = uint16_t(pos.gamePly());
    return record;
}

void unpackBoard(const TrainingRecord& record, Piece board[SquareNb]) {
    for (int s = 0; s < SquareNb; ++s) board[s] = NoPiece;
    int n = 0;
    for (Bitboard b = record.occupied; b; ++n) {
        Square s = popLsb(b);
        board[s] = Piece((record.pieces[n / 2] >> (4 * (n % 2))) & 15);
    }
}

std::string recordFen(const TrainingRecord& record) {
    Piece board[SquareNb];
    unpackBoard(record, board);
    static const char* const PieceLetters = " PNBRQK  pnbrqk";
    std::string fen;
    for (int rank = 7; rank >= 0; --rank) {
        int empty = 0;
        for (int file = 0; file < 8; ++file) {
            Piece pc = board[8 * rank + file];
            if (pc == NoPiece) {
                ++empty;
                continue;
            }
            if (empty) fen += char('0' + empty);
            empty = 0;
            fen += PieceLetters[pc];
        }
        if (empty) fen += char('0' + empty);
        if (rank) fen += '/';
    }
    fen += record.sideToMove == White ? " w - - " : " b - - ";
    fen += std::to_string(record.rule50) + " " + std::to_string(1 + record.gamePly / 2);
    return fen;
}

int activeFeatures(const TrainingRecord& record, Color perspective, int* out) {
    Piece board[SquareNb];
    unpackBoard(record, board);
    Square king = SquareNone;
    for (int s = 0; s < SquareNb; ++s)
        if (board[s] == makePiece(perspective, King)) king = Square(s);
    // A record without that king (a damaged file) has no features rather than wild ones.
    if (king == SquareNone) return 0;
    int n = 0;
    for (Bitboard b = record.occupied; b;) {
        Square s = popLsb(b);
        if (typeOf(board[s]) != King && n < 30)
            out[n++] = Eval::NNUE::featureIndex(perspective, king, board[s], s);
    }
    return n;
}

TrainingRecord mirrorRecord(const TrainingRecord& record) {
    Piece board[SquareNb];
    unpackBoard(record, board);
    TrainingRecord mirrored = record;
    mirrored.occupied = 0;
    std::fill(std::begin(mirrored.pieces), std::end(mirrored.pieces), uint8_t(0));
    for (int s = 0; s < SquareNb; ++s)
        if (board[s ^ 7] != NoPiece) mirrored.occupied |= Bitboard(1) << s;
    int n = 0;
    for (Bitboard b = mirrored.occupied; b; ++n) {
        Square s = popLsb(b);
        mirrored.pieces[n / 2] |= uint8_t(board[int(s) ^ 7] << (4 * (n % 2)));
    }
    return mirrored;
}

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    std::string part;
    while (std::getline(in, part, ','))
        if (!part.empty()) parts.push_back(part);
    return parts;
}

bool appendRecords(const std::string& path, const std::vector<TrainingRecord>& records) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(records.data()),
              std::streamsize(records.size() * sizeof(TrainingRecord)));
    return bool(out);
}

std::vector<TrainingRecord> readRecords(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<TrainingRecord> records;
    if (!in) return records;
    auto bytes = size_t(in.tellg());
    // A file cut off by an interrupted writer keeps its whole records.
    records.resize(bytes / sizeof(TrainingRecord));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(records.data()),
            std::streamsize(records.size() * sizeof(TrainingRecord)));
    if (!in) records.clear();
    return records;
}

} // namespace Training
