#pragma once

// Locked console output: every protocol line or block, from any thread, is written whole
// while holding consoleOutputLock and ends with an end of line that flushes.

#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

extern std::mutex consoleOutputLock;

// Writes one complete line (or block) and a flushing end of line under the console lock.
void writeLine(const std::string& text);
