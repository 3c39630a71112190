#!/usr/bin/env bash
# Draws the paths of a tarrowind-tune run with gnuplot (Debian's gnuplot-nox): theta after every
# iteration, each parameter's distance from its start normalised to its range (0.1: a tenth of
# the way from its minimum to its maximum), from the tuner's CSV and the ranges in its state.
#   tune_plot.sh STATE [PNG]     (the CSV is STATE.csv; the picture STATE.png by default)
set -euo pipefail
state=$1
csv=$state.csv
png=${2:-$state.png}
command -v gnuplot >/dev/null || { echo "gnuplot is needed: apt-get install gnuplot-nox" >&2; exit 1; }
[ -r "$state" ] && [ -r "$csv" ] || { echo "cannot read $state and $csv" >&2; exit 1; }
normalised=$(mktemp)
trap 'rm -f "$normalised"' EXIT
# "param <min> <max> <start> <cEnd> <rEnd> <name>" lines give the ranges, in the CSV's order.
# Each path starts at the CSV's first row.
awk -F, 'NR == FNR {
           if ($0 ~ /^param /) { split($0, w, " "); n++; lo[n] = w[2]; hi[n] = w[3] }
           next
         }
         FNR == 1 { print; next }
         FNR == 2 { for (i = 3; i <= NF; i++) start[i] = $i }
         { line = $1 "," $2
           for (i = 3; i <= NF; i++) line = line "," ($i - start[i]) / (hi[i - 2] - lo[i - 2])
           print line }' "$state" "$csv" >"$normalised"
columns=$(head -n 1 "$csv" | awk -F, '{print NF}')
iterations=$(tail -n 1 "$csv" | cut -d, -f1)
games=$(tail -n 1 "$csv" | cut -d, -f2)
gnuplot -e "data='$normalised'" -e "columns=$columns" -e "out='${png//\'/}'" \
  -e "heading='Parameters by iteration ($iterations iterations, $games games), from their starts, as shares of their ranges'" - <<'PLOT'
set terminal pngcairo size 1100,620 font ",10"
set output out
set datafile separator ","
set title heading
set xlabel "iteration"
set ylabel "(theta - start) / (max - min)"
set grid
set yrange [*:*]
set arrow from graph 0, first 0 to graph 1, first 0 nohead dashtype 2
set key outside right top font ",7" spacing 0.8
plot for [i=3:columns] data using 1:i with lines lw 1.2 title columnhead(i)
PLOT
echo "wrote $png"
