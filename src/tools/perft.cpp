#include "tools/perft.h"

#include "board/movegen.h"
#include "board/position.h"

uint64_t perftCount(Position& pos, Depth depth) {
    (void)pos;
    (void)depth;
    return 0;
}

uint64_t perft(Position& pos, Depth depth) { return perftCount(pos, depth); }
