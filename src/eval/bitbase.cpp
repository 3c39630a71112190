#include "eval/bitbase.h"

#include <cstdint>

namespace {
uint64_t KpkBitbase[3072];
}

void initKpkBitbase() {}

bool probeKpk(Square whiteKing, Square whitePawn, Square blackKing, Color sideToMove) {
    unsigned index = unsigned(whiteKing) | unsigned(blackKing) << 6 | unsigned(sideToMove) << 12 |
                     unsigned(fileOf(whitePawn)) << 13 | unsigned(Rank7 - rankOf(whitePawn)) << 15;
    return (KpkBitbase[index >> 6] >> (index & 63)) & 1;
}
