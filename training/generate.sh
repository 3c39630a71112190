#!/usr/bin/env bash
# Self-play data in the background, into shards that outlive the session.
#
#   training/generate.sh start [--nodes N] [--workers W] [--minutes M] [--network FILE]
#                              [--nice N | --slurm TASKS]
#   training/generate.sh nice N     # sets a running run's priority (nice value N)
#   training/generate.sh stop
#   training/generate.sh resume     # starts again with the last run's settings
#   training/generate.sh status
#
# The data folder is $TARROWIND_DATA, by default tarrowind-data beside the repository
# (../tarrowind-data from its root). It holds
#   engines/<commit>-<network>/   the engine and generator that made a shard, copied there so
#                                 that rebuilding the tree never changes a running generator
#   shards/<commit>-<network>-<nodes>n-s<seed>.bin   the records, whole games appended at once
#   shards/manifest.d/<shard>.tsv each shard's line: records, distinct positions, games, ...
#   shards/manifest.tsv           those lines merged
#   logs/                         the generator's progress lines
# With --slurm TASKS the generators run on a Slurm cluster as one array job (every node must
# see the data folder): each task is a generator of --workers threads (1) with a seed of its
# own and its own shard; "stop" asks every task to end after its current games.
# Each start takes a fresh random seed, so every run plays games of its own. A stop (this
# script's, or any SIGINT/SIGTERM) ends the run after its current searches; a shard cut off
# harder than that loses only its last partial record, which the readers and the next append
# drop.
# --nice runs the generator at a lower priority from the start; "nice" changes it while it
# runs (every thread of the generator and of its engines), so that timed games beside it come
# first on a loaded machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
data=${TARROWIND_DATA:-$(cd "$root/.." && pwd)/tarrowind-data}
pidfile=$data/datagen.pid
# The array job of a cluster run, instead of the pid of a local one.
jobfile=$data/datagen.job
# TARROWIND_BUILD names a build folder to take the programs from as they are.
build=${TARROWIND_BUILD:-$root/build}
mkdir -p "$data/shards" "$data/engines" "$data/logs"

running() { [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; }
# A nice value, 0 (normal) to 19 (lowest), or a usage error.
niceValue() {
    [[ $1 =~ ^[0-9]+$ ]] && [ "$1" -le 19 ] ||
        { echo "a nice value is 0 to 19, not '$1'" >&2; exit 2; }
    echo "$1"
}
# The job's tasks still queued or running.
tasks() { [ -f "$jobfile" ] && squeue --noheader --jobs="$(cat "$jobfile")" 2>/dev/null; }
jobRunning() { [ -n "$(tasks)" ]; }

start() {
    local nodes=4000 workers="" minutes=100000 network="" slurm="" niceness=""
    while [ $# -gt 0 ]; do
        case "$1" in
            --nodes) nodes=$2 ;;
            --workers) workers=$2 ;;
            --minutes) minutes=$2 ;;
            --network) network=$(realpath "$2") ;;
            --slurm) slurm=$2 ;;
            --nice) niceness=$(niceValue "${2:-}") ;;
            *) echo "unknown argument $1" >&2; exit 2 ;;
        esac
        shift 2
    done
    if [ -n "$slurm" ] && [ -n "$niceness" ]; then
        echo "--nice is for a local run; a cluster's tasks run at its own priorities" >&2; exit 2
    fi
    # Locally every processor but two; on a cluster one per task unless asked.
    [ -n "$workers" ] || if [ -n "$slurm" ]; then workers=1; else workers=$(($(nproc) - 2)); fi
    if running; then echo "already running (pid $(cat "$pidfile"))" >&2; exit 1; fi
    if jobRunning; then echo "already running (job $(cat "$jobfile"))" >&2; exit 1; fi
    printf '%s\n' --nodes "$nodes" --workers "$workers" --minutes "$minutes" \
        ${network:+--network "$network"} ${slurm:+--slurm "$slurm"} \
        ${niceness:+--nice "$niceness"} > "$data/last-run"

    [ -n "${TARROWIND_BUILD:-}" ] ||
        cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" -j 2 --target tarrowind tarrowind-datagen >/dev/null
    local commit net
    # The programs are named for the last commit that changed what they are built from: the
    # generator runs the engine's search in itself.
    local sources=(src nets CMakeLists.txt training)
    commit=$(git -C "$root" log -1 --format=%h --abbrev=8 -- "${sources[@]}")
    git -C "$root" diff --quiet HEAD -- "${sources[@]}" || commit=$commit-dirty
    # Without --network, the default network: the file the engine offers as EvalFile's default.
    net=$network
    [ -n "$net" ] || net=$root/nets/$("$build/tarrowind" uci |
        sed -n 's/^option name EvalFile type string default //p')
    net=$(sha256sum "$net" | cut -c1-8)
    local engines=$data/engines/$commit-$net
    if [ ! -x "$engines/tarrowind-datagen" ] || [[ $commit == *-dirty ]]; then
        mkdir -p "$engines"
        cp "$build/tarrowind" "$build/training/tarrowind-datagen" "$engines/"
        [ -z "$network" ] || cp "$network" "$engines/network.nnue"
    fi
    local seed
    seed=$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')
    local name=$commit-$net-${nodes}n-s$seed
    local options=()
    [ -z "$network" ] || options=(--option "EvalFile=$engines/network.nnue")
    if [ -n "$slurm" ]; then
        startOnSlurm "$slurm" "$engines" "$commit-$net-${nodes}n" "$seed" --threads "$workers" \
            --nodes "$nodes" --minutes "$minutes" ${options[@]+"${options[@]}"}
        return
    fi
    # --nice N is the run's nice value, not an increment on the caller's own.
    local current
    current=$(nice)
    setsid nohup nice -n "$((${niceness:-$current} - current))" "$engines/tarrowind-datagen" \
        --output "$data/shards/$name.bin" --threads "$workers" \
        --nodes "$nodes" --minutes "$minutes" --seed "$seed" ${options[@]+"${options[@]}"} \
        > "$data/logs/$name.log" 2>&1 < /dev/null &
    echo $! > "$pidfile"
    echo "started $name on $workers workers (pid $!), log $data/logs/$name.log"
}

# An array job of generators: task k plays with seed SEED + k into a shard of its own. The
# batch step is the generator itself (exec), so that "stop" can signal it alone.
startOnSlurm() {
    local count=$1 engines=$2 prefix=$3 seed=$4
    shift 4
    local script=$data/engines/job-$prefix-s$seed.sh words
    words=$(printf ' %q' "$@")
    cat > "$script" <<JOB
#!/bin/bash
# One task of a tarrowind-datagen array job: its own seed, its own shard. A requeued task
# takes a seed (and so a shard) that no task had, rather than play its games again.
seed=\$(($seed + \${SLURM_ARRAY_TASK_ID:-0} + \${SLURM_RESTART_COUNT:-0} * $count))
exec $(printf %q "$engines/tarrowind-datagen") \\
    --output $(printf %q "$data/shards/$prefix-s")"\$seed.bin" --seed "\$seed"$words
JOB
    local job
    job=$(sbatch --parsable --job-name=tarrowind-datagen --array="0-$((count - 1))" \
        --cpus-per-task="${workers}" --output="$data/logs/$prefix-s$seed-task%a.log" \
        "$script") || { echo "sbatch did not take the job" >&2; exit 1; }
    job=${job%%;*}
    echo "$job" > "$jobfile"
    echo "submitted job $job: $count tasks of $workers workers, seeds $seed..$((seed + count - 1)), logs $data/logs/$prefix-s$seed-task*.log"
}

stopJob() {
    local job
    job=$(cat "$jobfile")
    # SIGINT to each generator, which ends after its current games and writes its manifest.
    scancel --batch --signal=INT "$job" 2>/dev/null || true
    for _ in $(seq 1 120); do
        jobRunning || break
        sleep 0.5
    done
    if jobRunning; then scancel "$job"; fi
    rm -f "$jobfile"
    echo "stopped job $job"
}

stop() {
    if [ -f "$jobfile" ]; then stopJob; return 0; fi
    running || { echo "not running"; rm -f "$pidfile"; return 0; }
    local pid
    pid=$(cat "$pidfile")
    kill -INT "$pid"
    for _ in $(seq 1 120); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.5
    done
    if kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid"; fi
    rm -f "$pidfile"
    echo "stopped"
}

# The generator is the leader of a session of its own (setsid), and its engines are in that
# session too. Linux keeps a nice value per thread, so each thread is set.
setNice() {
    local niceness
    niceness=$(niceValue "${1:-}")
    running || { echo "not running" >&2; exit 1; }
    local thread count=0
    for thread in $(ps -L -s "$(cat "$pidfile")" -o lwp=); do
        renice -n "$niceness" -p "$thread" >/dev/null 2>&1 && count=$((count + 1))
    done
    echo "nice $niceness on $count threads"
}

case "${1:-status}" in
    start) shift; start "$@" ;;
    nice) setNice "${2:-}" ;;
    stop) stop ;;
    resume)
        [ -f "$data/last-run" ] || { echo "no earlier run in $data" >&2; exit 1; }
        mapfile -t last < "$data/last-run"
        start "${last[@]}" ;;
    status)
        if running; then
            echo "running (pid $(cat "$pidfile"))"
        elif jobRunning; then
            echo "running (job $(cat "$jobfile")):"
            tasks
        else
            echo "not running"
        fi
        # Every shard's own line, and the merged manifest's lines of shards without one.
        {
            echo "shard	records	distinct	games	limit	seed	engine	options	updated"
            awk -F '\t' -v own="$data/shards/manifest.d" '$1 != "shard" {
                    if (system("test -f \"" own "/" $1 ".tsv\"") != 0) print }' \
                "$data/shards/manifest.tsv" 2>/dev/null || true
            cat "$data/shards/manifest.d/"*.tsv 2>/dev/null || true
        } | column -t -s $'\t'
        log=$(ls -t "$data/logs"/*.log 2>/dev/null | head -n 1)
        [ -z "$log" ] || tail -n 2 "$log" ;;
    *) echo "usage: $0 start|nice|stop|resume|status" >&2; exit 2 ;;
esac
