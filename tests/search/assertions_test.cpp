#include <gtest/gtest.h>

// The sanitizer pass is where the search's invariants (its windows) are checked: that build
// must keep its assertions, whatever its optimisation level.
TEST(Assertions, SanitizerBuildKeepsThem) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "not a sanitizer build";
#elif defined(NDEBUG)
    FAIL() << "the sanitizer build compiles with NDEBUG";
#endif
}
