#!/usr/bin/env bash
# A clone of the repository stands on its own: cloned into a fresh temporary folder (nothing
# beside it) and with its origin removed, it builds, generates self-play data from the
# generator's default openings and passes a test that reads a fixture.
#   clone_test.sh SOURCE_DIR
# The clone is of the source's last commit. Exits 77 (skipped, with the reason) where git is
# missing or the source is no git checkout, and in the sanitized pass, which has no time for a
# second build of the engine.
set -euo pipefail
source=$(cd "$1" && pwd)

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }
[ "${TARROWIND_SANITIZED:-0}" != 1 ] || skip "the clone is built in the optimised pass only"
command -v git >/dev/null || skip "git is missing"
git -C "$source" rev-parse --verify --quiet HEAD >/dev/null 2>&1 || skip "$source is no git checkout"

dir=$(mktemp -d "${TMPDIR:-/tmp}/tarrowind-clone-XXXXXX")
clone=$dir/tarrowind
script=$clone/training/generate.sh
# The run's data in the temporary folder, and the clone's own build folder.
export TARROWIND_DATA=$dir/data
unset TARROWIND_BUILD
cleanup() {
    [ ! -f "$script" ] || bash "$script" stop >/dev/null 2>&1 || true
    rm -rf "$dir"
}
trap cleanup EXIT

git clone --quiet "$source" "$clone"
git -C "$clone" remote remove origin
[ -z "$(git -C "$clone" remote)" ] || fail "the clone still has a remote"

# The script configures the clone's build and builds the engine and the generator itself.
bash "$script" start --minutes 0.5 --workers 2 > "$dir/start.out" 2>&1 ||
    fail "the generator did not start: $(tail -n 5 "$dir/start.out")"
cat "$dir/start.out"
# A test program that reads a fixture, built while the generator plays.
cmake --build "$clone/build" -j 2 --target board_tests > "$dir/build.out" 2>&1 ||
    fail "board_tests did not build: $(tail -n 20 "$dir/build.out")"
"$clone/build/tests/board_tests" --gtest_filter=PerftTest.TrickyPositionsToDepthFour \
    > "$dir/perft.out" 2>&1 || fail "the perft test failed: $(tail -n 20 "$dir/perft.out")"
tail -n 1 "$dir/perft.out"

# The run ends itself after half a minute; "stop" then only tidies up.
for _ in $(seq 1 240); do
    [[ $(bash "$script" status) == "not running"* ]] && break
    sleep 0.5
done
bash "$script" stop >/dev/null
log=$(ls "$TARROWIND_DATA"/logs/*.log)
shard=$(ls "$TARROWIND_DATA"/shards/*.bin 2>/dev/null) || fail "no shard: $(tail -n 3 "$log")"
size=$(stat -c %s "$shard")
[ "$size" -gt 0 ] && [ $((size % 32)) = 0 ] ||
    fail "the shard is not whole records ($size bytes): $(tail -n 3 "$log")"
tail -n 1 "$log"
echo "PASSED: $((size / 32)) records"
