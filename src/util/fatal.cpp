#include "util/fatal.h"

#include <cstdlib>
#include <iostream>

#include "util/console.h"

void fatalExit(const std::string& message, FatalChannel channel) {
    // Other threads may still be reading commands, searching or writing. The console lock is
    // taken for good, so that no line follows the message, and the process ends without
    // running the destructors of objects those threads are still using.
    consoleOutputLock.lock();
    (channel == FatalChannel::Console ? std::cout : std::cerr) << message << std::endl;
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(1);
}
