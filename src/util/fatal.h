#pragma once

// The one way out for conditions the engine cannot continue from: the message is written
// whole, then the process ends with exit status 1.

#include <string>

enum class FatalChannel { StandardError, Console };

// Writes the message and an end of line to standard error (or, for failures the interface
// must see, as one locked line on standard output) and exits with status 1.
[[noreturn]] void fatalExit(const std::string& message,
                            FatalChannel channel = FatalChannel::StandardError);
