#pragma once

// The one way out for conditions the engine cannot continue from: the message is written
// whole, then the process ends with exit status 1, safely from any thread.

#include <string>

enum class FatalChannel { StandardError, Console };

// Writes the message and an end of line to standard error (or, for failures the interface
// must see, as one locked line on standard output), flushes both streams and exits with
// status 1 at once: nothing else is written after it and no destructors run. Must not be
// called while holding consoleOutputLock.
[[noreturn]] void fatalExit(const std::string& message,
                            FatalChannel channel = FatalChannel::StandardError);
