#!/usr/bin/env bash
# The characterization on the paced simulated board at 30 and 60 frames a
# second (frame length 1125 and 562 lines), 1920x1080 physics, on two cores: frames missed
# with the light on (goal 0; under the cap the simulator renders slower than
# the frame rate, so those are counted apart) and the largest memory of runs
# of 20 to 80 points and 25 to 200 frames a stack (goal: it does not grow).
# Then the gain series on the unpaced board: CPU time of four gains against
# one (goal: at most 4, no cost a point beyond its frames).
# Usage: bench/characterize_rate.sh [--brief] [BUILD_DIR]   (default build/linux)
set -euo pipefail
cd "$(dirname "$0")/.."
brief=0
if [ "${1:-}" = "--brief" ]; then brief=1; shift; fi
bin=${1:-build/linux}/bin
zorvcap=$bin/zorvcap
[ -x "$zorvcap" ] || { echo "characterize: no $zorvcap" >&2; exit 0; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sed -e "s/^0x2206,0x04/0x2206,0x02/" -e "s/^0x2207,0x65/0x2207,0x32/" examples/sensor-1920x1080.ini > "$tmp/60.ini"
cp examples/sensor-1920x1080.ini "$tmp/30.ini"
cores="taskset -c 0,1"
command -v taskset >/dev/null || cores=""

run() {  # fps, points, spatial
    local fps=$1; shift
    local start end
    start=$(date +%s%N)
    ZORVSIM_CONFIG=examples/sim/bench-module.json /usr/bin/time -f %M -o "$tmp/rss" $cores "$zorvcap" characterize "$tmp/$fps.ini" \
        --points "$1" --spatial "$2" --json "$tmp/c.json" >/dev/null 2>&1
    end=$(date +%s%N)
    python3 - "$tmp/c.json" "$(cat "$tmp/rss")" "$((end - start))" "$1" "$2" "$fps" <<'PY'
import json, sys
c = json.load(open(sys.argv[1]))["conditions"]
kb, ns, points, spatial = int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
print("characterize " + sys.argv[6] + " fps %s points, %s a stack: %d frames, %s missed with the light on, %s capped,"
      " %.1f s, %.0f MB at most (goal 0 missed) %s" % (points, spatial, c["frames_grabbed"], c["frames_missed"],
                                                       c["frames_missed_dark"], ns / 1e9, kb / 1024,
                                                       "met" if c["frames_missed"] == 0 else "MISSED"))
PY
}
cpu() {  # gain list, points, spatial: user + system seconds of the whole run
    /usr/bin/time -f "%U %S" -o "$tmp/cpu" $cores env ZORVSIM_CONFIG="$tmp/unpaced.json" "$zorvcap" characterize \
        "$tmp/30.ini" --gain "$1" --points "$2" --spatial "$3" --json "$tmp/g.json" >/dev/null 2>&1
    awk '{ print $1 + $2 }' "$tmp/cpu"
}

series() {  # points, spatial
    python3 -c 'import json, sys; c = json.load(open("examples/sim/bench-module.json")); c["pacing"] = False
json.dump(c, open(sys.argv[1], "w"))' "$tmp/unpaced.json"
    local one four
    one=$(cpu 16 "$1" "$2")
    four=$(cpu 16,24,32,48 "$1" "$2")
    python3 -c 'import sys; one, four = float(sys.argv[1]), float(sys.argv[2])
print("characterize gain series 1920x1080, %s points, %s a stack: 1 gain %.2f s CPU, 4 gains %.2f s, ratio %.2f (goal <= 4) %s"
      % (sys.argv[3], sys.argv[4], one, four, four / one, "met" if four <= 4 * one else "MISSED"))' "$one" "$four" "$1" "$2"
}

if [ $brief -eq 1 ]; then
    run 60 5 3
    series 5 3
else
    run 30 50 100
    run 60 20 25
    run 60 50 100
    run 60 80 200
    series 50 100
fi
