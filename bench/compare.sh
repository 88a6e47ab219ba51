#!/usr/bin/env bash
# Prints one line per ratio of a subject to its baseline, measured side by
# side in this run on this machine:
#   save      SaveImage throughput / one write a file    (goal >= 0.95)
#   grab      simulated grab bandwidth / memcpy           (goal >= 0.80)
#   settings  InitIniFile time / one line-by-line pass    (goal <= 3.00)
#   image     defects, blemishes, shading and 20 edge MTFs of a 1920x1080 module / 100 ms (goal <= 1.00)
#   calibrate white balance, 17x13 shading grid and their application, 1920x1080 / 50 ms (goal <= 1.00)
#   emva      EMVA 1288 figures of 400 frames 1920x1080, CPU s / 0.8 s; emva-end:
#             last frame to figures on 2 threads, the dark stack finished
#             first, wall s / 50 ms                       (goal <= 1.00 each)
#   preview   convert time / zorvcap preview time         (goal >  1.00)
#   python    grab(out=) from Python / CV_GrabFrame from C (goal >= 0.90)
#   physics   full-model frames a second at 1920x1080 / 60, one core (goal >= 1.00)
#   focus     a focus change on the simulated chart at 1920x1080 / 5 ms (goal <= 1.00)
#   sweep     the example plan's 16-code focus sweep on the simulated 1080p module,
#             a frame and 5 region MTF50s a code / 1 s (goal <= 1.00)
#   capture   frames missed at the sensor's rate on the paced board, 2 cores:
#             60 fps 1920x1080 with --png on the physical bench module
#             (examples/sim/bench-module.json), 120 fps without on copied frames
#             (goal 0 missed)
#   view      frames a second the live view delivers / 30, from the paced
#             board at 1920x1080 and 60 fps, view on 2 cores (goal >= 1.00, 0 missed)
#   focus-aid live MTF50 readouts a second / 10 of the example plan's regions on the
#             bench module's chart at 1920x1080 and 60 fps, view on 2 cores, the
#             stream read meanwhile (goal >= 1.00, stream at the sensor's rate, 0 missed)
#   dng       zorvcap convert --dng time / cp time        (goal <= 1.30)
#   results   storing a 40-measurement run in SQLite (goal <= 5 ms); the whole
#             results report over 100 000 runs (goal <= 1 s)
#   line      a month of a line (8 stations x 4 slots, 1 000 000 runs of 40
#             measurements; --brief 16 000) written in bulk to the PostgreSQL server
#             named by ZORV_TEST_POSTGRES_URL (the test command starts one; none:
#             skipped): one day's report (goal <= 1 s), first-pass yield per hour
#             for a week (goal <= 200 ms), 32 writers (goal >= 200 runs/s); the same
#             reports over one station's 100 000 runs in SQLite (--brief 4 000)
#   characterize  frames missed in the characterization's sweep at 30 and 60 fps,
#             and its memory at 20 to 80 points (goal 0 missed, flat memory)
#   moduletest zorvcap test of the example plan on the simulated 1080p module,
#             start to verdict (goal <= 3 s); four boards side by side / one,
#             on cores 0-3 and on all (goal <= 1.15)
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

# Capture on the paced simulated board at the sensor's rate, on two cores.
# Frame length 562 lines gives 60 frames a second, 281 gives 120 (74.25 MHz
# pixel clock, 2200 pixel clocks a line). Frames go to memory when there is
# room, so the disk does not decide.
capture_frames=600
[ $brief -eq 1 ] && capture_frames=60
capdir=$tmp
shm_free=$(df -Pk /dev/shm 2>/dev/null | awk 'NR == 2 {print $4}')
if [ -n "$shm_free" ] && [ "$shm_free" -gt $((4 * 1024 * 1024)) ]; then
    capdir=$(mktemp -d /dev/shm/zorv-bench-XXXXXX)
    trap 'rm -rf "$tmp" "$capdir"' EXIT
fi
echo '{"pacing": true}' > "$tmp/paced.json"
cores="taskset -c 0,1"
command -v taskset >/dev/null || cores=""
capture_rate() {  # simulator configuration, lines, extra options...
    local config=$1 lines=$2; shift 2
    local hi=$((lines >> 8)) lo=$((lines & 255))
    sed -e "s/^0x2206,0x04/$(printf '0x2206,0x%02X' $hi)/" -e "s/^0x2207,0x65/$(printf '0x2207,0x%02X' $lo)/" \
        examples/sensor-1920x1080.ini > "$tmp/rate.ini"
    rm -rf "$capdir/cap"
    ZORVSIM_CONFIG=$config $cores "$bin/zorvcap" capture "$tmp/rate.ini" -n $capture_frames \
        -o "$capdir/cap/" "$@" >/dev/null
    python3 - "$capdir/cap/frame_manifest.json" "$lines" "$*" "$(basename "$config" .json)" <<'PY'
import json, sys
m = json.load(open(sys.argv[1]))
sensor = 74.25e6 / (2200 * int(sys.argv[2]))
rate = m["frames_stored"] / m["frames_seconds"]
opts = (sys.argv[3] or "no previews") + ", " + sys.argv[4]
print("capture %5.1f fps %-25s %d of %d frames, %d missed, %d repeated, %.1f fps achieved against the sensor's %.1f"
      " (goal 0 missed) %s" % (sensor, opts, m["frames_stored"], m["frames_asked"], m["missed"], m["repeated"], rate,
                                sensor, "met" if m["missed"] == 0 and m["complete"] else "MISSED"))
PY
    rm -rf "$capdir/cap"
}
capture_rate examples/sim/bench-module.json 562 --png
capture_rate "$tmp/paced.json" 281

# The live view's stream, read as the page reads it.
/usr/bin/python3 tests/tool/view/stream_rate.py --tool "$bin/zorvcap" --settings examples/sensor-1920x1080.ini \
    --cores 0,1 --seconds "$([ $brief -eq 1 ] && echo 2 || echo 10)"
# The focus aid's readouts beside that stream.
/usr/bin/python3 tests/tool/view/focus_rate.py --tool "$bin/zorvcap" --settings examples/sensor-1920x1080.ini \
    --plan examples/plans/module-1080p.toml --module examples/sim/bench-module.json \
    --cores 0,1 --seconds "$([ $brief -eq 1 ] && echo 2 || echo 10)"

# DNG conversion against a plain copy, round by round so both see the same
# machine. Each writes a new file, as converting new frames does: the last
# round's output goes first, outside the time. Best of 3 x $runs wall times:
# a run takes milliseconds, so more of them steady the figure.
dng_ns= copy_ns=
for _ in $(seq $((3 * runs))); do
    rm -f "$tmp/frame.dng" "$tmp/copy.raw"
    start=$(date +%s%N)
    "$bin/zorvcap" convert "$raw" --width 1920 --height 1080 --dng -o "$tmp/frame.dng" >/dev/null
    mid=$(date +%s%N)
    cp "$raw" "$tmp/copy.raw"
    end=$(date +%s%N)
    if [ -z "$dng_ns" ] || [ $((mid - start)) -lt "$dng_ns" ]; then dng_ns=$((mid - start)); fi
    if [ -z "$copy_ns" ] || [ $((end - mid)) -lt "$copy_ns" ]; then copy_ns=$((end - mid)); fi
done
[ -s "$tmp/frame.dng" ] && [ -s "$tmp/copy.raw" ] || { echo "dng: no file written" >&2; exit 1; }
awk -v a="$dng_ns" -v b="$copy_ns" 'BEGIN {
    r = a / b; printf "ratio %-9s %6.3f  zorvcap convert --dng time / cp time (goal <= 1.30) %s\n",
    "dng", r, (r <= 1.3 ? "met" : "MISSED") }'

# The results store: one run stored, and the report over many runs.
results_args=(); [ $brief -eq 1 ] && results_args=(--brief)
"$bin/zorv_results_bench" "${results_args[@]}" "$tmp/results"
# A line of stations on one PostgreSQL server, and one station in SQLite.
line_args=(--sqlite "$tmp/line"); [ $brief -eq 1 ] && line_args+=(--brief)
[ -n "${ZORV_TEST_POSTGRES_URL:-}" ] && line_args+=(--postgres "$ZORV_TEST_POSTGRES_URL")
"$bin/zorv_line_bench" "${line_args[@]}"
# The characterization's sweep on the paced board, and its memory.
bash bench/characterize_rate.sh $([ $brief -eq 1 ] && echo --brief) "$build"

# A module test on the line: the example plan on the physical bench module,
# the whole command (power-on to verdict and record), one board and four.
mt_runs=$(( runs < 3 ? runs : 3 ))
module_test() {  # "taskset ..." or "", then the boards' options
    local pin=$1; shift
    ZORVSIM_CONFIG=examples/sim/bench-module.json $pin "$bin/zorvcap" test examples/plans/module-1080p.toml \
        -o "$tmp/mt" --results "$tmp/mt.db" "$@" >/dev/null 2>&1
}
best_of() {  # best wall time in ns over $mt_runs runs of module_test ARGS
    local best_ns= start end
    for _ in $(seq "$mt_runs"); do
        start=$(date +%s%N)
        module_test "$@" || { echo "moduletest: $* did not pass" >&2; exit 1; }
        end=$(date +%s%N)
        if [ -z "$best_ns" ] || [ $((end - start)) -lt "$best_ns" ]; then best_ns=$((end - start)); fi
    done
    echo "$best_ns"
}
one=$(best_of "")
awk -v a="$one" 'BEGIN { s = a / 1e9; printf "moduletest one board %6.3f s start to verdict (goal <= 3.00) %s\n",
    s, (s <= 3 ? "met" : "MISSED") }'
for pin in "taskset -c 0-3" ""; do
    command -v taskset >/dev/null || [ -z "$pin" ] || continue
    one=$(best_of "$pin")
    four=$(best_of "$pin" -b 0 -b 1 -b 2 -b 3)
    awk -v a="$four" -v b="$one" -v c="${pin:-all $(nproc) cores}" 'BEGIN {
        r = a / b; printf "ratio %-9s %6.3f  four boards / one, %s (goal <= 1.15) %s\n",
        "moduletest", r, c, (r <= 1.15 ? "met" : "MISSED") }'
done
