#!/usr/bin/env bash
# Draws the three pictures of the training README with gnuplot (Debian's gnuplot-nox):
#   rounds.png    Elo of each shipped network against the classical evaluation (10+0.1, 1000
#                 games) over the positions it was trained on
#   loss.png      training and validation loss by epoch of the shipped network
#   doubling.png  one recipe on a quarter, a half and all of one run's positions: the losses
#                 on positions none was trained on, and the screens' Elo where there is one
# from history/rounds.tsv, history/loss.csv (the trainer's --log output, with the network's
# name on a first line "# <name>") and history/doubling.tsv.
set -euo pipefail
cd "$(dirname "$0")"
command -v gnuplot >/dev/null || { echo "gnuplot is needed: apt-get install gnuplot-nox" >&2; exit 1; }
name=$(sed -n '1s/^# //p' history/loss.csv)
doubling=$(sed -n '1s/^# //p' history/doubling.tsv)
gnuplot -e "lossTitle='Loss by epoch: ${name//\'/}'" -e "doublingTitle='${doubling//\'/}'" - <<'PLOT'
set terminal pngcairo size 800,480 font ",10"
set datafile separator "\t"
set key autotitle columnhead
set output "rounds.png"
set title "Shipped networks against the classical evaluation (10+0.1, 1000 games)"
set xlabel "searched positions trained on, millions (repeats included)"
set ylabel "Elo (95 % margin)"
set grid
set xrange [0:*]
set offsets 0, graph 0.15, 0, 0
set yrange [-100:200]
set arrow from graph 0, first 0 to graph 1, first 0 nohead dashtype 2
set arrow from graph 0, first 175 to graph 1, first 175 nohead dashtype 3 lc rgb "dark-green"
set label "target" at graph 0.02, first 180 tc rgb "dark-green"
plot "history/rounds.tsv" using 3:4:5 with yerrorbars pt 7 lc rgb "navy" notitle, \
     "" using 3:4:(sprintf("round %d", $1)) with labels offset 4.5,0.6 notitle
unset arrow
unset label
set datafile separator ","
set output "loss.png"
set title lossTitle
set xlabel "epoch"
set ylabel "loss (squared difference of win probabilities)"
set xrange [0:*]
set offsets 0, graph 0.15, 0, 0
set yrange [*:*]
set xtics 1
plot "history/loss.csv" using 1:2 with linespoints pt 7 lc rgb "navy" title "training", \
     "" using 1:3 with linespoints pt 5 lc rgb "dark-red" title "validation"
set datafile separator "\t"
set output "doubling.png"
set title doublingTitle
set xlabel "new positions trained on, millions (log scale)"
set ylabel "loss against the classical yardstick"
set y2label "loss on the held-out share"
set logscale x 2
set xrange [*:*]
set offsets graph 0.1, graph 0.1, graph 0.1, graph 0.1
set xtics auto
set ytics nomirror
set y2tics
plot "history/doubling.tsv" using 2:4 with linespoints pt 7 lc rgb "navy" title "yardstick", \
     "" using 2:3 axes x1y2 with linespoints pt 5 lc rgb "dark-red" title "held-out", \
     "" using 2:4:(stringcolumn(5) eq "" ? "" : sprintf("%+.0f Elo", $5)) with labels offset 0,1.2 notitle
PLOT
echo "wrote $(pwd)/rounds.png, $(pwd)/loss.png and $(pwd)/doubling.png"
