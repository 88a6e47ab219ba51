#!/usr/bin/env bash
# Long captures, watched from outside: the tool's resident memory (VmRSS),
# its peak (VmHWM) and its open file descriptors, sampled every second from
# /proc. Both must stay flat however many frames go by. Not part of CI.
#   1. FRAMES (10000) frames of 1920x1080 on the paced board at 60 frames a
#      second, removed behind the capture as they land so the disk stays
#      empty (the tool never reads a frame back without --png);
#   2. SMALL (150000) frames of 64x32 on the unpaced board, all kept.
# Usage: bench/capture_soak.sh [BUILD_DIR] [FRAMES] [SMALL]   (Linux)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/linux}
frames=${2:-10000}
small=${3:-150000}
tool=$build/bin/zorvcap
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

sed -e 's/^0x2206,0x04/0x2206,0x02/' -e 's/^0x2207,0x65/0x2207,0x32/' \
    examples/sensor-1920x1080.ini > "$tmp/60fps.ini"
sed -e 's/^width=1920/width=64/' -e 's/^height=1080/height=32/' \
    -e 's/^0x2200,0x07/0x2200,0x00/' -e 's/^0x2201,0x80/0x2201,0x40/' \
    -e 's/^0x2202,0x04/0x2202,0x00/' -e 's/^0x2203,0x38/0x2203,0x20/' \
    examples/sensor-1920x1080.ini > "$tmp/small.ini"
echo '{"pacing": true}' > "$tmp/paced.json"
echo '{"pacing": false}' > "$tmp/unpaced.json"

# Samples a running capture once a second; prints the samples and a line
# with the first and last samples after the warm-up, and the peak.
watch_capture() {  # name pid out-folder remove-behind
    local name=$1 pid=$2 out=$3 remove=$4 t=0 first_rss= first_fds=
    local rss hwm fds done peak=0 max_fds=0
    while kill -0 "$pid" 2>/dev/null; do
        rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
        hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
        fds=$(ls "/proc/$pid/fd" 2>/dev/null | wc -l)
        [ -n "$rss" ] || break
        done=$(find "$out" -maxdepth 1 -name '*.raw' -newer "$tmp/start" 2>/dev/null | wc -l)
        if [ "$remove" = yes ]; then
            find "$out" -maxdepth 1 -name 'frame_*.raw' -delete 2>/dev/null || true
        fi
        printf '%s %4ds  rss %6d KB  hwm %6d KB  fds %3d  raw files now %d\n' "$name" "$t" "$rss" "$hwm" "$fds" "$done"
        if [ $t -eq 3 ]; then first_rss=$rss; first_fds=$fds; fi
        [ "$hwm" -gt "$peak" ] && peak=$hwm
        [ "$fds" -gt "$max_fds" ] && max_fds=$fds
        last_rss=$rss last_fds=$fds
        sleep 1
        t=$((t + 1))
    done
    wait "$pid" || true
    echo "soak $name: peak ${peak} KB (VmHWM), rss ${first_rss:-?} KB at 3 s and ${last_rss:-?} KB at the end," \
         "fds ${first_fds:-?} at 3 s, ${last_fds:-?} at the end, at most $max_fds"
}

run() {  # name settings config count remove-behind
    local out=$tmp/$1
    mkdir -p "$out"
    touch "$tmp/start"
    ZORVSIM_CONFIG=$3 "$tool" capture "$2" -n "$4" -o "$out/" > "$tmp/$1.log" &
    watch_capture "$1" $! "$out" "$5"
    tail -2 "$tmp/$1.log"
    python3 - "$out/frame_manifest.json" <<'PY'
import json, sys
m = json.load(open(sys.argv[1]))
print("manifest: %d frames listed, %d stored, %s missed, complete %s" %
      (len(m["frames"]), m["frames_stored"], m["missed"], m["complete"]))
PY
}

run full "$tmp/60fps.ini" "$tmp/paced.json" "$frames" yes
run small "$tmp/small.ini" "$tmp/unpaced.json" "$small" no
