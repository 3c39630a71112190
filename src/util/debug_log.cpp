/*
 * Replaces the buffers of std::cin and std::cout with ties that forward characters to the original
 * buffers and copy them to a file, and puts the originals back when logging stops.
 */
#include "util/debug_log.h"

#include "util/console.h"

DebugLog& DebugLog::instance() {
    // Built on first use, when the ties capture the buffers the two streams have at that moment.
    static DebugLog log;
    return log;
}

void DebugLog::start(const std::string& fileName) { instance().open(fileName); }

void DebugLog::open(const std::string& name) {
    // "<empty>" stands for no file, since an empty option value is never assigned.
    const std::string fileName = name == "<empty>" ? "" : name;
    if (!fileName.empty() && !file.is_open()) {
        file.open(fileName, std::ios::out | std::ios::trunc);
        if (!file.is_open()) {
            writeLine("info string Unable to open debug log file " + fileName);
            return;
        }
        // Search threads may be writing a line while the buffers change hands.
        std::lock_guard<std::mutex> lock(consoleOutputLock);
        std::cin.rdbuf(&input);
        std::cout.rdbuf(&output);
    } else if (fileName.empty() && file.is_open()) {
        std::lock_guard<std::mutex> lock(consoleOutputLock);
        std::cout.rdbuf(output.wrappedBuffer());
        std::cin.rdbuf(input.wrappedBuffer());
        file.close();
    }
}

int DebugLog::record(int c, const char* prefix) {
    if (c == std::char_traits<char>::eof()) return c;
    std::lock_guard<std::mutex> lock(fileLock);
    // The prefix, three characters in both ties, goes in only at a line start. Input and output
    // share lastCharacter.
    if (lastCharacter == '\n') file.rdbuf()->sputn(prefix, 3);
    lastCharacter = char(c);
    file.rdbuf()->sputc(char(c));
    return c;
}

int DebugLog::Tie::sync() {
    {
        std::lock_guard<std::mutex> lock(log.fileLock);
        log.file.rdbuf()->pubsync();
    }
    return wrapped->pubsync();
}

int DebugLog::Tie::overflow(int c) {
    // An end-of-file argument carries no character to write, so success is reported and nothing is
    // logged.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    return log.record(wrapped->sputc(traits_type::to_char_type(c)), prefix);
}

// Logging happens here and not in underflow, which only peeks, so a character is recorded once,
// when it is consumed.
int DebugLog::Tie::uflow() { return log.record(wrapped->sbumpc(), prefix); }
