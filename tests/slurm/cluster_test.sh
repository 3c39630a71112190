#!/usr/bin/env bash
# The match runner, the tuner and the generator on a one-node Slurm cluster started here, in a temporary
# folder, with every address on the loopback:
#   cluster_test.sh BUILD_DIR SOURCE_DIR
# Exits 77 (skipped, with the reason) where the cluster cannot be started.
set -euo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd)
match=$build/match/tarrowind-match engine=$build/tarrowind

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }
[ "${TARROWIND_SANITIZED:-0}" != 1 ] || skip "the cluster runs in the optimised pass only"
[ "$(id -u)" = 0 ] || skip "starting munged, slurmctld and slurmd needs root"
for tool in munged slurmctld slurmd sbatch scancel squeue sinfo; do
    command -v "$tool" >/dev/null || skip "$tool is missing (packages slurm-wlm and munge)"
done

dir=$(mktemp -d /tmp/tarrowind-slurm-XXXXXX)
chmod 755 "$dir"
stopDaemons() {
    local pid
    for daemon in slurmd slurmctld munged; do
        [ -s "$dir/$daemon.pid" ] || continue
        pid=$(cat "$dir/$daemon.pid")
        kill "$pid" 2>/dev/null || continue
        for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null || true
    done
}
cleanup() {
    local status=$?
    # Whatever the tests left in the queue goes with the cluster.
    [ -z "${SLURM_CONF:-}" ] || scancel --full --quiet --user=root 2>/dev/null || true
    stopDaemons
    if [ "$status" != 0 ] && [ "$status" != 77 ]; then
        for log in "$dir"/*.log; do echo "== $log"; tail -n 20 "$log"; done
    fi
    rm -rf "$dir"
}
trap cleanup EXIT

# Ports of our own, so that another cluster on the machine does not answer.
port=$((20000 + RANDOM % 20000))
name=$(hostname -s)
cpus=$(nproc)
mkdir -p "$dir/state" "$dir/spool" "$dir/work"
dd if=/dev/urandom of="$dir/munge.key" bs=1024 count=1 status=none
chmod 400 "$dir/munge.key"
munged --force --socket="$dir/munge.socket" --key-file="$dir/munge.key" \
    --pid-file="$dir/munged.pid" --log-file="$dir/munged.log" --seed-file="$dir/munge.seed" ||
    skip "munged does not start: $(tail -n 1 "$dir/munged.log" 2>/dev/null)"

cat > "$dir/slurm.conf" <<CONF
ClusterName=tarrowind
SlurmctldHost=$name(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
AuthType=auth/munge
AuthInfo=socket=$dir/munge.socket
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
ReturnToService=2
KillWait=5
SlurmctldTimeout=30
SlurmdTimeout=30
NodeName=$name NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=test Nodes=$name Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF=$dir/slurm.conf
slurmctld || skip "slurmctld does not start: $(tail -n 1 "$dir/slurmctld.log" 2>/dev/null)"
slurmd -N "$name" || skip "slurmd does not start: $(tail -n 1 "$dir/slurmd.log" 2>/dev/null)"
for _ in $(seq 1 60); do
    [ "$(sinfo --noheader --format=%T 2>/dev/null)" = idle ] && break
    sleep 0.5
done
[ "$(sinfo --noheader --format=%T 2>/dev/null)" = idle ] ||
    skip "the one-node cluster does not come up: $(sinfo 2>&1 | tail -n 1)"
echo "cluster up: node $name, $cpus processors, ports $port and $((port + 1))"

openings=$source/data/openings/balanced.epd
run=0
common=(--engine1 "$engine" --engine2 "$engine" --openings "$openings")
# Runs a cluster match in work folder $run of its own; its output goes to $dir/match-$run.out.
clusterMatch() {
    "$match" "${common[@]}" --work-dir "$dir/work/$run" "$@" > "$dir/match-$run.out" 2>&1
}
# Starts one in the background (the runner itself, so that a signal reaches it) and waits
# until task $1 has recorded a pair; sets matchPid, out and job.
startMatch() {
    local task=$1
    shift
    out=$dir/match-$run.out
    "$match" "${common[@]}" --work-dir "$dir/work/$run" "$@" > "$out" 2>&1 &
    matchPid=$!
    for _ in $(seq 1 240); do
        [ -s "$dir/work/$run/results-$task.pairs" ] && break
        sleep 0.25
    done
    [ -s "$dir/work/$run/results-$task.pairs" ] || fail "task $task recorded nothing"
    job=$(jobOf "$out")
    [ -n "$job" ] || fail "no job id in the output"
}
jobOf() { sed -n 's/^Submitted job \([0-9]*\):.*/\1/p' "$1"; }
countsOf() { sed -n 's#^Elo: .*, W/D/L: \([0-9]*\)/\([0-9]*\)/\([0-9]*\),.*#\1 \2 \3#p' "$1"; }
sumOf() { local w d l; read -r w d l <<< "$(countsOf "$1")"; echo $((w + d + l)); }

echo "== a sequential test against the weakest level accepts H1"
run=1
clusterMatch --slurm 4 --option2 "Skill Level=0" --nodes 1000 --games 400 --sprt 0 50 ||
    fail "the match failed: $(tail -n 3 "$dir/match-$run.out")"
out=$dir/match-$run.out
grep -q "^SPRT: H1 accepted" "$out" || fail "no H1: $(tail -n 3 "$out")"
job=$(jobOf "$out")
[ -n "$job" ] || fail "no job id in the output"
[ -z "$(squeue --noheader --jobs="$job" 2>/dev/null)" ] || fail "tasks of job $job still run"
tail -n 2 "$out"

echo "== 40 games on 4 tasks"
run=2
clusterMatch --slurm 4 --nodes 1000 --games 40 --pgn "$dir/forty.pgn" ||
    fail "the match failed: $(tail -n 3 "$dir/match-$run.out")"
out=$dir/match-$run.out
[ "$(grep -c '^\[Event ' "$dir/forty.pgn")" = 40 ] || fail "not 40 games in the PGN"
[ "$(sumOf "$out")" = 40 ] || fail "the counts do not sum to 40: $(tail -n 1 "$out")"
# Each opening once with each engine as White.
repeated=$(awk '/^\[White /{white=$0} /^\[FEN /{print white "|" $0}' "$dir/forty.pgn" | sort | uniq -d)
[ -z "$repeated" ] || fail "openings played twice in the same colour: $repeated"
tail -n 1 "$out"

echo "== one task cancelled in mid-match"
run=3
startMatch 1 --slurm 4 --nodes 1000 --games 80 --pgn "$dir/cut.pgn"
scancel "${job}_1"
wait "$matchPid" || fail "the match failed: $(tail -n 3 "$out")"
total=$(sumOf "$out")
[ -n "$total" ] || fail "no result lines: $(tail -n 3 "$out")"
[ $((total % 2)) = 0 ] || fail "half a pair counted: $(tail -n 1 "$out")"
[ "$total" -lt 80 ] || fail "the cancelled task's pairs were played all the same"
games=$(grep -c '^\[Event ' "$dir/cut.pgn")
[ "$games" = "$total" ] || fail "the PGN holds $games games, the counts $total: $(cat "$out")"
tail -n 2 "$out"

echo "== Ctrl-C to the submitting runner cancels the job"
run=4
startMatch 0 --slurm 4 --nodes 1000 --games 2000
kill -INT "$matchPid"
status=0
wait "$matchPid" || status=$?
[ "$status" = 130 ] || fail "exit status $status after SIGINT: $(tail -n 3 "$out")"
grep -q "^Elo: " "$out" || fail "no result lines after SIGINT: $(tail -n 3 "$out")"
[ -z "$(squeue --noheader --jobs="$job" 2>/dev/null)" ] || fail "tasks of job $job still run"
tail -n 1 "$out"

echo "== two tuner iterations, each an array job of 2 tasks"
run=5
tuneOut=$dir/tune.out
# What a stopped run left of its first iteration is cleared when the iteration is played again.
mkdir -p "$dir/work/tune/iteration-1"
echo "left over" > "$dir/work/tune/iteration-1/results-0.pairs"
"$build/match/tarrowind-tune" --engine "$build/tarrowind-tune-engine" --openings "$openings" \
    --nodes 1000 --iterations 2 --pairs 2 --param FutilityMarginPerDepth --slurm 2 \
    --work-dir "$dir/work/tune" --state "$dir/tune.state" > "$tuneOut" 2>&1 ||
    fail "the tuner failed: $(tail -n 3 "$tuneOut")"
grep -q '^k 2$' "$dir/tune.state" || fail "not two iterations in the state: $(cat "$dir/tune.state")"
read -r w d l <<< "$(sed -n 's/^games //p' "$dir/tune.state")"
[ $((w + d + l)) = 8 ] || fail "not 8 games in the state: $w $d $l"
for k in 1 2; do
    [ -s "$dir/work/tune/iteration-$k/results-0.pairs" ] || fail "iteration $k left no records"
done
grep '^Iteration 2/2' "$tuneOut"

echo "== a 2-task generation for half a minute"
data=$dir/data
export TARROWIND_DATA=$data TARROWIND_BUILD=$build
bash "$source/training/generate.sh" start --slurm 2 --nodes 500 --workers 1
sleep 30
bash "$source/training/generate.sh" status
bash "$source/training/generate.sh" stop
shards=("$data"/shards/*.bin)
[ "${#shards[@]}" = 2 ] || fail "not 2 shards: ${shards[*]}"
for shard in "${shards[@]}"; do
    size=$(stat -c %s "$shard")
    [ "$size" -gt 0 ] && [ $((size % 32)) = 0 ] || fail "$shard is not whole records ($size bytes)"
    # Each generator's last manifest line, written as it stopped, counts the whole shard.
    records=$(awk -F '\t' -v shard="$(basename "$shard")" '$1 == shard { print $2 }' \
        "$data/shards/manifest.tsv")
    [ "$records" = $((size / 32)) ] || fail "$shard: $((size / 32)) records, the manifest says '$records'"
done
bash "$source/training/generate.sh" status
echo "PASSED"
