#!/usr/bin/env bash
# Runs every fuzz target of a build for a bounded time, side by side.
#   fuzz/run.sh <build-dir> <seconds-per-target>
# Each target grows a working corpus of its own in the build folder
# (<build-dir>/fuzz-corpus/<target>/, kept from run to run), starting from
# the named seeds in git (fuzz/corpus/<target>/, only read). Exits nonzero
# when any target finds a crash, a leak, a timeout or a sanitizer report;
# its log and input are kept. An input that caught a fault joins the seeds,
# named for what it caught.
set -uo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 <build-dir> <seconds-per-target>" >&2
    exit 2
fi
build=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zorv-fuzz.XXXXXX")

targets=()
for exe in "$build"/bin/fuzz_*; do
    [ -x "$exe" ] && targets+=("$exe")
done
if [ ${#targets[@]} -eq 0 ]; then
    echo "no fuzz targets in $build/bin" >&2
    exit 2
fi

pids=()
for exe in "${targets[@]}"; do
    name=$(basename "$exe")
    seeds="$here/corpus/${name#fuzz_}"
    grown="$build/fuzz-corpus/${name#fuzz_}"
    mkdir -p "$grown" "$work/$name/artifacts"
    dirs=("$grown")
    [ -d "$seeds" ] && dirs+=("$seeds")
    dict=(); [ -f "$here/dict/${name#fuzz_}.dict" ] && dict=(-dict="$here/dict/${name#fuzz_}.dict")
    TMPDIR="$work/$name" "$exe" "${dirs[@]}" "${dict[@]}" \
        -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=65536 \
        -print_final_stats=1 -artifact_prefix="$work/$name/artifacts/" \
        >"$work/$name/log" 2>&1 &
    pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
    name=$(basename "${targets[$i]}")
    if wait "${pids[$i]}"; then
        runs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$work/$name/log" | grep -Eo '[0-9]+$')
        echo "$name: clean, ${runs:-?} runs in ${seconds}s"
    else
        status=1
        echo "$name: FOUND A PROBLEM (log and input kept in $work/$name)"
        tail -n 40 "$work/$name/log"
    fi
done

[ $status -eq 0 ] && rm -rf "$work"
exit $status
