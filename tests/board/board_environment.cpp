#include <gtest/gtest.h>

#include "board/bitboard.h"
#include "board/position.h"
#include "board/psqt.h"
#include "protocol/tables.h"

namespace {

// The start-up tables every board test reads, built once for the whole program.
class BoardTables : public ::testing::Environment {
  public:
    void SetUp() override { initTables(); }
};

const auto* const boardTables = ::testing::AddGlobalTestEnvironment(new BoardTables);

} // namespace
