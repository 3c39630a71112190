#pragma once

// The in-memory description of one table file: the material it covers and, once the file is
// mapped, one sub-table per stored side to move and leading-pawn file.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "board/types.h"
#include "tablebases/tbfile.h"

constexpr int TablebaseMaxPieces = 7;

// The compressed values of one side to move and one leading-pawn file.
struct SubTable {
    enum Flag : uint8_t {
        StoredBlackToMove = 1,
        MappedValues = 2,
        WinInPlies = 4,
        LossInPlies = 8,
        WideValueMap = 16,
        SingleValue = 128
    };

    uint8_t flags = 0;
    uint8_t pieces[TablebaseMaxPieces] = {};
    uint8_t groupLen[TablebaseMaxPieces + 1] = {};
    uint64_t groupIdx[TablebaseMaxPieces + 1] = {};
    uint64_t sizeofBlock = 0;
    uint64_t span = 0;
    uint32_t numBlocks = 0;
    uint64_t blockLengthCount = 0;
    uint64_t sparseIndexCount = 0;
    int maxSymLen = 0;
    // Holds the value itself for a single-value sub-table.
    int minSymLen = 0;
    const uint8_t* lowestSym = nullptr;
    const uint8_t* pairTree = nullptr;
    const uint8_t* blockLength = nullptr;
    const uint8_t* sparseIndex = nullptr;
    const uint8_t* data = nullptr;
    std::vector<uint64_t> base64;
    std::vector<uint8_t> symlen;
    uint16_t valueMapIndex[4] = {};
};

template <TableKind Kind> struct TablebaseTable {
    static constexpr int Sides = Kind == TableWdl ? 2 : 1;

    std::atomic<bool> ready{false};
    void* baseAddress = nullptr;
    uint64_t mappingLength = 0;
    const uint8_t* valueMap = nullptr;
    Key key = 0;
    Key key2 = 0;
    int pieceCount = 0;
    bool hasPawns = false;
    bool hasUniquePieces = false;
    uint8_t pawnCount[2] = {};
    SubTable items[Sides][4];

    // A WDL record from a tablebase code such as "KRPvKR".
    explicit TablebaseTable(const std::string& code);
    // The record of the other kind for the same material.
    template <TableKind Other>
    explicit TablebaseTable(const TablebaseTable<Other>& other)
        : key(other.key), key2(other.key2), pieceCount(other.pieceCount), hasPawns(other.hasPawns),
          hasUniquePieces(other.hasUniquePieces), pawnCount{other.pawnCount[0],
                                                            other.pawnCount[1]} {}
    TablebaseTable(const TablebaseTable&) = delete;
    TablebaseTable& operator=(const TablebaseTable&) = delete;
    ~TablebaseTable() { TBFile::unmap(baseAddress, mappingLength); }
};
