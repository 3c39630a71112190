#pragma once

// The tuned numbers of the search and of the evaluation driver that an automatic tuner may
// change. Each is declared once, in util/tunable_list.h, with its default, its range and the
// tuner's step sizes. An ordinary build makes each a compile-time constant, exactly as if it
// were written `constexpr int Name = Default;`; a build configured with TARROWIND_TUNE makes
// each a global variable that the option of the same name sets, so that a tuner can change
// them between searches without rebuilding.
//
// The list sits in util/ because both the evaluation and the search read it and neither may
// include the other; it needs nothing but int and double (Value and Depth are int).

#include <cstddef>

// One tunable as the option table and the tuner see it. The option's value is an integer;
// the constant is that value divided by `scale` (1 for every integer constant).
struct TunableSpec {
    const char* name;
    int defaultValue, minValue, maxValue;
    int scale;
    // The tuner's perturbation at the end of a run, in option units, and its learning rate
    // there: the last iterations move the value by about cEnd × rEnd per game of difference.
    double cEnd, rEnd;
    // Sets the live value from the option's value; null in an ordinary build.
    void (*set)(double optionValue);
};

// Every tunable, in the order of the list.
const TunableSpec* tunableList(size_t& count);

#ifdef TARROWIND_TUNE
constexpr bool TunableBuild = true;
#define TARROWIND_TUNABLE(Name, Default, Min, Max, CEnd, REnd) inline int Name = Default;
#define TARROWIND_TUNABLE_REAL(Name, Default, Min, Max, Scale, CEnd, REnd)                         \
    inline double Name = double(Default) / Scale;
// A constant computed from tunables: a variable that refreshTunedConstants() recomputes.
#define TARROWIND_DERIVED(Type, Name, Expression) inline Type Name = Expression;
// A function of tunables: constexpr only where they are constants.
#define TARROWIND_TUNED_CONSTEXPR inline
#else
constexpr bool TunableBuild = false;
#define TARROWIND_TUNABLE(Name, Default, Min, Max, CEnd, REnd) constexpr int Name = Default;
#define TARROWIND_TUNABLE_REAL(Name, Default, Min, Max, Scale, CEnd, REnd)                         \
    constexpr double Name = double(Default) / Scale;
#define TARROWIND_DERIVED(Type, Name, Expression) constexpr Type Name = Expression;
#define TARROWIND_TUNED_CONSTEXPR constexpr
#endif

#include "util/tunable_list.h"

#undef TARROWIND_TUNABLE
#undef TARROWIND_TUNABLE_REAL
