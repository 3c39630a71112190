/*
 * Fills the shared tables in a fixed order; std::call_once makes concurrent first callers wait
 * until they are complete.
 */
#include "protocol/tables.h"

#include <mutex>

#include "board/bitboard.h"
#include "board/position.h"
#include "board/psqt.h"
#include "eval/bitbase.h"
#include "eval/endgame.h"

void initTables() {
    static std::once_flag once;
    std::call_once(once, [] {
        initPieceSquareTable();
        initBitboards();
        Position::init();
        initKpkBitbase();
        registerEndgames();
    });
}
