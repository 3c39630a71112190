#pragma once

// The command lines of the training programs: "--key value" pairs, every number checked. A
// wrong command line ends the program with a one-line message and exit status 2.

#include <cstdint>
#include <string>

namespace Training {

[[noreturn]] void usageError(const std::string& message);

// The value of the key as a number within the bounds, or a usage error naming both.
int64_t integerArgument(const std::string& key, const std::string& value, int64_t min, int64_t max);
double realArgument(const std::string& key, const std::string& value, double min, double max);
// "0" or "1".
bool switchArgument(const std::string& key, const std::string& value);

// Prints the usage text on the standard output and ends the program with status 0.
[[noreturn]] void printUsage(const char* usage);

// Calls take(key, value) for each pair; a key without a value, or one that take does not know
// (it returns false), is a usage error. "--help" or "-h" prints the usage text and ends the
// program.
template <typename Take> void readArguments(int argc, char** argv, const char* usage, Take take) {
    for (int i = 1; i < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--help" || key == "-h") printUsage(usage);
        if (i + 1 >= argc) usageError("missing value after " + key);
        if (!take(key, std::string(argv[i + 1]))) usageError("unknown argument " + key);
    }
}

} // namespace Training
