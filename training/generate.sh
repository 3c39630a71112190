#!/usr/bin/env bash
# Self-play data in the background, into shards that outlive the session.
#
#   training/generate.sh start [--nodes N] [--workers W] [--minutes M] [--network FILE]
#   training/generate.sh stop
#   training/generate.sh resume     # starts again with the last run's settings
#   training/generate.sh status
#
# The data folder is $TARROWIND_DATA, by default tarrowind-data beside the repository
# (../tarrowind-data from its root). It holds
#   engines/<commit>-<network>/   the engine and generator that made a shard, copied there so
#                                 that rebuilding the tree never changes a running generator
#   shards/<commit>-<network>-<nodes>n-s<seed>.bin   the records, whole games appended at once
#   shards/manifest.tsv           one line per shard: records, distinct positions, games, ...
#   logs/                         the generator's progress lines
# Each start takes a fresh random seed, so every run plays games of its own. A stop (this
# script's, or any SIGINT/SIGTERM) ends the run after its current searches; a shard cut off
# harder than that loses only its last partial record, which the readers and the next append
# drop.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
data=${TARROWIND_DATA:-$(cd "$root/.." && pwd)/tarrowind-data}
pidfile=$data/datagen.pid
mkdir -p "$data/shards" "$data/engines" "$data/logs"

running() { [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; }

start() {
    local nodes=8000 workers=$(($(nproc) - 2)) minutes=100000 network=""
    while [ $# -gt 0 ]; do
        case "$1" in
            --nodes) nodes=$2 ;;
            --workers) workers=$2 ;;
            --minutes) minutes=$2 ;;
            --network) network=$(realpath "$2") ;;
            *) echo "unknown argument $1" >&2; exit 2 ;;
        esac
        shift 2
    done
    if running; then echo "already running (pid $(cat "$pidfile"))" >&2; exit 1; fi
    printf '%s\n' --nodes "$nodes" --workers "$workers" --minutes "$minutes" \
        ${network:+--network "$network"} > "$data/last-run"

    cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$root/build" -j 2 --target tarrowind tarrowind-datagen >/dev/null
    local commit net
    # The engine is named for the last commit that changed what it is built from.
    commit=$(git -C "$root" log -1 --format=%h --abbrev=8 -- src nets CMakeLists.txt)
    git -C "$root" diff --quiet HEAD -- src nets CMakeLists.txt || commit=$commit-dirty
    net=$(sha256sum "${network:-$root/nets/nn-62ef826d1a6d.nnue}" | cut -c1-8)
    local engines=$data/engines/$commit-$net
    if [ ! -x "$engines/tarrowind" ] || [[ $commit == *-dirty ]]; then
        mkdir -p "$engines"
        cp "$root/build/tarrowind" "$root/build/training/tarrowind-datagen" "$engines/"
        [ -z "$network" ] || cp "$network" "$engines/network.nnue"
    fi
    local seed
    seed=$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')
    local name=$commit-$net-${nodes}n-s$seed
    local options=()
    [ -z "$network" ] || options=(--option "EvalFile=$engines/network.nnue")
    setsid nohup "$engines/tarrowind-datagen" --engine "$engines/tarrowind" \
        --output "$data/shards/$name.bin" --threads "$workers" --nodes "$nodes" \
        --minutes "$minutes" --seed "$seed" ${options[@]+"${options[@]}"} \
        > "$data/logs/$name.log" 2>&1 < /dev/null &
    echo $! > "$pidfile"
    echo "started $name on $workers workers (pid $!), log $data/logs/$name.log"
}

stop() {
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

case "${1:-status}" in
    start) shift; start "$@" ;;
    stop) stop ;;
    resume)
        [ -f "$data/last-run" ] || { echo "no earlier run in $data" >&2; exit 1; }
        mapfile -t last < "$data/last-run"
        start "${last[@]}" ;;
    status)
        if running; then echo "running (pid $(cat "$pidfile"))"; else echo "not running"; fi
        column -t -s $'\t' "$data/shards/manifest.tsv" 2>/dev/null || true
        log=$(ls -t "$data/logs"/*.log 2>/dev/null | head -n 1)
        [ -z "$log" ] || tail -n 2 "$log" ;;
    *) echo "usage: $0 start|stop|resume|status" >&2; exit 2 ;;
esac
