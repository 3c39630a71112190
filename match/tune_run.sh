#!/usr/bin/env bash
# The long tuning run in the background, resumed across sessions and machines.
#
#   match/tune_run.sh start [--concurrency C]   builds the tuning engine if needed, then starts
#                                                or resumes the run
#   match/tune_run.sh stop                       ends it after the iteration in flight
#   match/tune_run.sh status                     its last progress line
#   match/tune_run.sh save                       copies its state and CSV into match/tuning/
#
# The run lives in $TARROWIND_DATA/tune (by default tarrowind-data beside the repository). Its
# state file is written after every iteration; "save" keeps a copy in the repository, so that
# a new machine, which has no data folder, resumes from the last saved iteration: "start" takes
# that copy when the data folder has no state. The tuning engine is copied into the folder, so
# that rebuilding the tree never changes a running tuner. The command below must stay the same
# for the whole run: the tuner refuses a state file made with other settings.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
data=${TARROWIND_DATA:-$(cd "$root/.." && pwd)/tarrowind-data}
dir=$data/tune
saved=$root/match/tuning
pidfile=$dir/tune.pid
mkdir -p "$dir"

running() { [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; }

start() {
    local concurrency=6
    while [ $# -gt 0 ]; do
        case "$1" in
            --concurrency) concurrency=$2 ;;
            *) echo "unknown argument $1" >&2; exit 2 ;;
        esac
        shift 2
    done
    # An iteration is 12 games: the slots stay evenly busy with 1, 2, 3, 4, 6 or 12 of them.
    case "$concurrency" in 1|2|3|4|6|12) ;; *) echo "concurrency 1, 2, 3, 4, 6 or 12" >&2; exit 2 ;; esac
    if running; then echo "already running (pid $(cat "$pidfile"))" >&2; exit 1; fi
    if [ ! -x "$dir/tarrowind-tuning" ] || [ ! -x "$dir/tarrowind-tune" ]; then
        cmake -S "$root" -B "$root/build-tune" -DCMAKE_BUILD_TYPE=Release -DTARROWIND_TUNE=ON \
            -DTARROWIND_TESTS=OFF -DTARROWIND_PACKAGE=OFF >/dev/null
        cmake --build "$root/build-tune" -j "$(nproc)" --target tarrowind tarrowind-tune >/dev/null
        cp "$root/build-tune/tarrowind" "$dir/tarrowind-tuning"
        cp "$root/build-tune/match/tarrowind-tune" "$dir/tarrowind-tune"
    fi
    [ -f "$dir/balanced.epd" ] || cp "$root/data/openings/balanced.epd" "$dir/balanced.epd"
    if [ ! -f "$dir/run.state" ] && [ -f "$saved/run.state" ]; then
        cp "$saved/run.state" "$dir/run.state"
        cp "$saved/run.state.csv" "$dir/run.state.csv"
        echo "resuming from the saved state ($(tail -n 1 "$saved/run.state.csv" | cut -d, -f1) iterations)"
    fi
    (
        cd "$dir"
        exec setsid nohup ./tarrowind-tune --engine ./tarrowind-tuning --option Hash=16 \
            --option Threads=1 --openings "$dir/balanced.epd" --tc 5+0.05 --timemargin 100 \
            --pairs 6 --iterations 3400 --concurrency "$concurrency" --state ./run.state \
            --pgn ./run.pgn >>./progress.log 2>&1 </dev/null
    ) &
    echo $! >"$pidfile"
    echo "tuning run started (pid $!, $concurrency games at once), log $dir/progress.log"
}

stop() {
    running || { echo "not running"; rm -f "$pidfile"; return 0; }
    local pid
    pid=$(cat "$pidfile")
    kill -TERM "$pid"
    # The iteration in flight finishes first: a minute or two at 5+0.05.
    for _ in $(seq 1 600); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.5
    done
    if kill -0 "$pid" 2>/dev/null; then kill -TERM "$pid"; sleep 2; fi
    rm -f "$pidfile"
    echo "stopped; $(tail -n 1 "$dir/progress.log" | cut -c1-160)"
}

save() {
    [ -f "$dir/run.state" ] || { echo "no state in $dir" >&2; exit 1; }
    mkdir -p "$saved"
    cp "$dir/run.state" "$saved/run.state"
    cp "$dir/run.state.csv" "$saved/run.state.csv"
    echo "saved $(tail -n 1 "$saved/run.state.csv" | cut -d, -f1,2) (iterations, games) to $saved"
}

case "${1:-status}" in
    start) shift; start "$@" ;;
    stop) stop ;;
    save) save ;;
    status)
        if running; then echo "running (pid $(cat "$pidfile"))"; else echo "not running"; fi
        [ -f "$dir/progress.log" ] && tail -n 1 "$dir/progress.log" | cut -c1-200
        ;;
    *) echo "usage: $0 start|stop|status|save" >&2; exit 2 ;;
esac
