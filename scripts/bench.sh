#!/usr/bin/env bash
# Builds the benchmarks in Release and runs every contender in one process; prints the
# figures with their ratios and the goals, and draws bench/results/record-cost.png.
# Arguments go to the benchmark binary (e.g. --benchmark_filter=InPlace).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh bench
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARVEL_TESTS=OFF -DQUARVEL_BENCH=ON
cmake --build build-bench --target quarvel-bench quarvel-form-bench quarvel-window-bench quarvel-stack-bench \
  quarvel-journal-bench quarvel-qt-bench quarvel-storm-bench quarvel-inplace-bench quarvel-freeze-bench

# The logs live on the disk of the build folder, where fdatasync reaches the device.
data=build-bench/data
mkdir -p "$data" bench/results
status=0
QUARVEL_BENCH_DIR="$data" build-bench/bench/quarvel-bench --benchmark_color=false "$@" | tee bench/results/last-run.txt ||
  status=$?
cp "$data/figures.md" bench/results/figures.md
gnuplot -e "data='$data/record-cost.dat'; out='bench/results/record-cost.png'" bench/plot.gp
echo "plot: bench/results/record-cost.png"

# A recording in place (HTML) against an append (text), both through the hub, and a plain
# append with fdatasync, interleaved at 100k and 1M records; ratios in real and CPU time.
QUARVEL_BENCH_DIR="$data/inplace" build-bench/bench/quarvel-inplace-bench --benchmark_color=false |
  tee bench/results/inplace.txt || status=$?
rm -rf "$data/inplace"

# Reading form files: the time per component stays flat as the form grows.
build-bench/bench/quarvel-form-bench --benchmark_color=false | tee bench/results/form-read.txt || status=$?
# The list window, offscreen: rows one per loop pass and clearing against a plain QTableWidget,
# a dispatch with stacks off and on; ratios and goals at the end.
QT_QPA_PLATFORM=offscreen build-bench/bench/quarvel-window-bench --benchmark_color=false | tee bench/results/window.txt ||
  status=$?
# Stack capture: the cost per throw off and on, next to the hub's dispatch.
build-bench/bench/quarvel-stack-bench --benchmark_color=false | tee bench/results/stacks.txt || status=$?
# One structured recording against a local socket, as a ratio to the file recorder's.
QUARVEL_BENCH_DIR="$data" build-bench/bench/quarvel-journal-bench --benchmark_color=false | tee bench/results/journal.txt ||
  status=$?
# A plain Qt application: event delivery through the guarded notify, and an exception's
# way into the hub from a Qt handler, as ratios to QApplication's and the platform's own.
QT_QPA_PLATFORM=offscreen build-bench/bench/quarvel-qt-bench --benchmark_color=false | tee bench/results/qt.txt ||
  status=$?
# Floods: handing exceptions to the main thread against a plain throw, and the memory of
# 1.6 million raised while the main thread does not get to them, bounded and unbounded.
build-bench/bench/quarvel-storm-bench --benchmark_color=false | tee bench/results/storm.txt || status=$?
# Freeze detection: an idle loop's CPU share and a busy loop's CPU time per slice of work,
# off and on, on one core (the watchdog's thread shares it).
QT_QPA_PLATFORM=offscreen taskset -c 0 build-bench/bench/quarvel-freeze-bench --benchmark_color=false |
  tee bench/results/freeze.txt || status=$?
exit "$status"
