/*
 * Turns the list of tunables into a constant table by defining the two macros as initializers
 * before including it. The entries therefore keep the order of the list.
 */
#include "util/tunables.h"

#include <cmath>
#include <iterator>

namespace {

#ifdef TARROWIND_TUNE
// Tuning builds give each entry a setter that rounds to the nearest integer.
#define TARROWIND_TUNABLE(Name, Default, Min, Max, CEnd, REnd)                                     \
    {#Name, Default, Min, Max, 1, CEnd, REnd, [](double v) { Name = int(std::lround(v)); }},
// The setter divides by the scale, so 213 with scale 10 sets 21.3.
#define TARROWIND_TUNABLE_REAL(Name, Default, Min, Max, Scale, CEnd, REnd)                         \
    {#Name, Default, Min, Max, Scale, CEnd, REnd, [](double v) { Name = v / Scale; }},
#else
// Without TARROWIND_TUNE the setter is null, so test it before calling.
#define TARROWIND_TUNABLE(Name, Default, Min, Max, CEnd, REnd)                                     \
    {#Name, Default, Min, Max, 1, CEnd, REnd, nullptr},
#define TARROWIND_TUNABLE_REAL(Name, Default, Min, Max, Scale, CEnd, REnd)                         \
    {#Name, Default, Min, Max, Scale, CEnd, REnd, nullptr},
#endif

const TunableSpec Tunables[] = {
#include "util/tunable_list.h"
};

} // namespace

const TunableSpec* tunableList(size_t& count) {
    count = std::size(Tunables);
    return Tunables;
}
