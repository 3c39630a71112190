#pragma once

// The records of the game line: one per position from the set-up position onward. A deque
// never moves a record once created, which matters because each record points to its
// predecessor and the position points to the last one.

#include <deque>
#include <memory>

#include "board/position.h"

using StateList = std::deque<PositionState>;
using StateListPtr = std::unique_ptr<StateList>;
