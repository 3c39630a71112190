/*
 * Both parsers write to value only on success, so a refused text leaves it unchanged.
 */
#include "util/number_text.h"

#include <cerrno>
#include <cstdlib>

bool parseInt(const std::string& text, int64_t& value, int64_t min, int64_t max) {
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text.c_str(), &end, 10);
    // errno was cleared above, so it is nonzero here only if the conversion reported an error.
    if (text.empty() || *end || errno || v < min || v > max) return false;
    value = v;
    return true;
}

bool parseDouble(const std::string& text, double& value, double min, double max) {
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    // Written as a negation because NaN fails both comparisons.
    if (text.empty() || *end || errno || !(v >= min && v <= max)) return false;
    value = v;
    return true;
}
