/*
 * Writes whole lines under one lock, which callers must not already hold.
 */
#include "util/console.h"

std::mutex consoleOutputLock;

void writeLine(const std::string& text) {
    std::lock_guard<std::mutex> lock(consoleOutputLock);
    std::cout << text << std::endl;
}
