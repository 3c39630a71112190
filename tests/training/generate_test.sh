#!/usr/bin/env bash
# The background generator's script on this machine: a run started at a lower priority, its
# priority changed while it plays, and a stop that leaves whole records.
#   generate_test.sh BUILD_DIR SOURCE_DIR
# Exits 77 (skipped, with the reason) in the sanitized pass, whose generator is too slow to
# play games in a test's time.
set -euo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd)
script=$source/training/generate.sh

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }
[ "${TARROWIND_SANITIZED:-0}" != 1 ] || skip "the generator runs in the optimised pass only"

dir=$(mktemp -d /tmp/tarrowind-generate-XXXXXX)
export TARROWIND_DATA=$dir/data TARROWIND_BUILD=$build
cleanup() {
    bash "$script" stop >/dev/null 2>&1 || true
    rm -rf "$dir"
}
trap cleanup EXIT

# Every thread of the run's session (the generator and its engines) at nice value $1.
threadsAt() {
    local sid values
    sid=$(cat "$TARROWIND_DATA/datagen.pid")
    values=$(ps -L -s "$sid" -o nice= | tr -d ' ' | sort -u)
    [ "$values" = "$1" ] || fail "expected every thread at nice $1, found: $(echo $values)"
}

# Refused before anything starts.
for bad in "--nice 20" "--nice -1" "--nice x" "--nice 3 --slurm 2"; do
    status=0
    bash "$script" start --workers 1 $bad >/dev/null 2>&1 || status=$?
    [ "$status" = 2 ] || fail "start $bad gave status $status, not 2"
done
[ ! -f "$TARROWIND_DATA/datagen.pid" ] || fail "a refused start left a run behind"
status=0
bash "$script" nice 5 >/dev/null 2>&1 || status=$?
[ "$status" = 1 ] || fail "nice with no run gave status $status, not 1"

bash "$script" start --workers 2 --nodes 300 --nice 7 >/dev/null
grep -qx -- "--nice" "$TARROWIND_DATA/last-run" || fail "the run's settings lack --nice"
# Wait for the engines: a first finished game means both engines of a worker have started.
shard=""
for _ in $(seq 1 300); do
    shard=$(find "$TARROWIND_DATA/shards" -name '*.bin' -size +0 | head -n 1)
    [ -z "$shard" ] || break
    sleep 0.1
done
[ -n "$shard" ] || fail "no game finished in 30 s"
[ "$(ps -L -s "$(cat "$TARROWIND_DATA/datagen.pid")" -o lwp= | wc -l)" -gt 3 ] ||
    fail "the run has too few threads to have started its engines"
threadsAt 7

out=$(bash "$script" nice 12)
[[ $out == "nice 12 on "* ]] || fail "nice printed: $out"
threadsAt 12
status=0
bash "$script" nice 99 >/dev/null 2>&1 || status=$?
[ "$status" = 2 ] || fail "nice 99 gave status $status, not 2"
threadsAt 12

bash "$script" stop >/dev/null
[ ! -f "$TARROWIND_DATA/datagen.pid" ] || fail "the stop left the pid file"
size=$(stat -c %s "$shard")
[ $((size % 32)) = 0 ] || fail "the shard ends in a partial record ($size bytes)"
echo "PASSED: $((size / 32)) records"
