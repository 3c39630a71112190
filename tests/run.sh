#!/usr/bin/env bash
# Builds the engine and runs every test: first the optimised build, then (unless
# TARROWIND_SKIP_SANITIZE=1) the same tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# with the code's assertions on.
set -euo pipefail
cd "$(dirname "$0")/.."

# What the build and the tests need (.ci/packages): installed when missing, as root; anyone
# else is told the one command to run.
need=()
for pkg in $(sed 's/#.*//' .ci/packages); do
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null)" = installed ] || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "tests/run.sh: packages missing; install them as root with:" >&2
    echo "  apt-get install ${need[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${need[@]}"
fi

# TARROWIND_JOBS limits the parallel build and test jobs (default: every processor).
jobs=${TARROWIND_JOBS:-$(nproc 2>/dev/null || echo 2)}

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

if [ "${TARROWIND_SKIP_SANITIZE:-0}" != 1 ]; then
  # The install and package checks, and the portable engine they need, run in the first pass.
  cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARROWIND_SANITIZE=ON \
    -DTARROWIND_PACKAGE=OFF >/dev/null
  cmake --build build-sanitize -j "$jobs"
  # The sanitizer run skips the suites named Slow* (deep perft and the like), which only repeat
  # code the other tests already run under the sanitizers.
  TARROWIND_SANITIZED=1 ctest --test-dir build-sanitize --output-on-failure -j "$jobs" -E "^Slow"
fi
