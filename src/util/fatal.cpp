#include "util/fatal.h"

#include <cstdlib>
#include <iostream>

#include "util/console.h"

void fatalExit(const std::string& message, FatalChannel channel) {
    if (channel == FatalChannel::Console)
        writeLine(message);
    else
        std::cerr << message << std::endl;
    std::exit(1);
}
