#!/usr/bin/env bash
# Prints one line per ratio of a subject to its baseline, measured side by
# side in this run on this machine:
#   save      SaveImage throughput / one write a file    (goal >= 0.95)
#   grab      simulated grab bandwidth / memcpy           (goal >= 0.80)
#   settings  InitIniFile time / one line-by-line pass    (goal <= 3.00)
#   preview   convert time / zorvcap preview time         (goal >  1.00)
#   python    grab(out=) from Python / CV_GrabFrame from C (goal >= 0.90)
# Usage: bench/compare.sh [--brief] [BUILD_DIR]   (default build/linux)
# --brief runs everything once, just to prove it still builds and runs.
set -euo pipefail
cd "$(dirname "$0")/.."

brief=0
if [ "${1:-}" = "--brief" ]; then brief=1; shift; fi
build=${1:-build/linux}
bin=$build/bin

if [ $brief -eq 1 ]; then
    bench_args=(--benchmark_min_time=0.01)
    runs=1
else
    bench_args=(--benchmark_repetitions=7 --benchmark_enable_random_interleaving=true)
    runs=9
fi

echo "cores: $(nproc)"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The benchmark tables go to standard error; the ratio lines to standard output.
"$bin/zorv_bench" --benchmark_color=false "${bench_args[@]}" > "$tmp/bench.txt"
grep -v '^ratio' "$tmp/bench.txt" >&2
grep '^ratio' "$tmp/bench.txt"
"$bin/zorvcap" capture examples/sensor-1920x1080.ini -n 1 -o "$tmp/frame_" >/dev/null
raw=$tmp/frame_000000.raw

# Best of $runs wall times of a command, in nanoseconds.
best() {
    local best_ns= start end
    for _ in $(seq "$runs"); do
        start=$(date +%s%N)
        "$@" >/dev/null 2>&1
        end=$(date +%s%N)
        if [ -z "$best_ns" ] || [ $((end - start)) -lt "$best_ns" ]; then best_ns=$((end - start)); fi
    done
    echo "$best_ns"
}

ours=$(best "$bin/zorvcap" preview "$raw" --width 1920 --height 1080 -o "$tmp/ours.png")
theirs=$(best convert -size 1920x1080 -depth 16 -endian LSB "gray:$raw" "$tmp/theirs.png")
[ -s "$tmp/ours.png" ] && [ -s "$tmp/theirs.png" ] || { echo "preview: no PNG written" >&2; exit 1; }
awk -v a="$theirs" -v b="$ours" 'BEGIN {
    r = a / b; printf "ratio %-9s %6.3f  convert time / zorvcap preview time (goal > 1.00) %s\n",
    "preview", r, (r > 1 ? "met" : "MISSED") }'

# Python's grab(out=) against CV_GrabFrame in a C loop, in one process and
# into the same buffers (python/benchmarks/grab_rate.py).
python_args=(); [ $brief -eq 1 ] && python_args=(--rounds 1 --seconds 0.01)
/usr/bin/python3 python/benchmarks/grab_rate.py "$bin" "${python_args[@]}"
