#!/usr/bin/env bash
# The characterization on the paced simulated board at 30 and 60 frames a
# second (frame length 1125 and 562 lines), 1920x1080 physics, on two cores: frames missed
# with the light on (goal 0; under the cap the simulator renders slower than
# the frame rate, so those are counted apart) and the largest memory of runs
# of 20 to 80 points and 25 to 200 frames a stack (goal: it does not grow).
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
if [ $brief -eq 1 ]; then
    run 60 5 3
else
    run 30 50 100
    run 60 20 25
    run 60 50 100
    run 60 80 200
fi
