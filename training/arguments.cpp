/*
 * Turns command-line text into checked numbers; a text the parsers refuse ends in usageError,
 * which exits, so callers need no error path.
 */
#include "training/arguments.h"

#include <cstdio>
#include <cstdlib>

#include "util/number_text.h"

namespace Training {

void usageError(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(2);
}

void printUsage(const char* usage) {
    std::fputs(usage, stdout);
    std::exit(0);
}

int64_t integerArgument(const std::string& key, const std::string& value, int64_t min,
                        int64_t max) {
    int64_t n = 0;
    if (!parseInt(value, n, min, max))
        usageError("bad value for " + key + ": " + value + " (a whole number from " +
                   std::to_string(min) + " to " + std::to_string(max) + ")");
    return n;
}

double realArgument(const std::string& key, const std::string& value, double min, double max) {
    double x = 0;
    if (!parseDouble(value, x, min, max)) {
        // %g gives at most 13 characters for a double here, so both bounds and the words around
        // them fit.
        char range[64];
        std::snprintf(range, sizeof range, " (a number from %g to %g)", min, max);
        usageError("bad value for " + key + ": " + value + range);
    }
    return x;
}

bool switchArgument(const std::string& key, const std::string& value) {
    // The bounds 0 and 1 make "2" or "yes" a usage error that names this range.
    return integerArgument(key, value, 0, 1) != 0;
}

} // namespace Training
