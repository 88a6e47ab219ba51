#!/bin/sh
# Programs started side by side under the Wine runner on a prefix that does
# not exist yet all run: the first makes the prefix, the others wait for it.
#     wine_fresh_prefix.sh RUNNER PROGRAM [ARGUMENTS...]
runner=$1
shift
base=$(mktemp -d "${TMPDIR:-/tmp}/zorv-wineprefix-XXXXXX") || exit 1
WINEPREFIX=$base/prefix
export WINEPREFIX
cleanup() {
    (/usr/lib/wine/wineserver64 -k || wineserver -k) >/dev/null 2>&1
    rm -rf "$base"
}
trap cleanup EXIT

pids=
for n in 1 2 3 4 5 6; do
    "$runner" "$@" >"$base/out$n" 2>&1 &
    pids="$pids $!"
done
failed=0
n=0
for pid in $pids; do
    n=$((n + 1))
    if ! wait "$pid"; then
        echo "run $n failed:"
        cat "$base/out$n"
        failed=1
    fi
done
[ -f "$WINEPREFIX/system.reg" ] || [ -f "$WINEPREFIX/.made-whole" ] || { echo "no prefix made"; failed=1; }
exit $failed
