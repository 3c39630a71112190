#pragma once

// Numbers read from command lines: the whole text must be one number within the bounds.

#include <cstdint>
#include <string>

bool parseInt(const std::string& text, int64_t& value, int64_t min, int64_t max);
// NaN and the infinities are never within the bounds.
bool parseDouble(const std::string& text, double& value, double min, double max);
