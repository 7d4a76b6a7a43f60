#!/usr/bin/env bash
# Start to page loaded, and the program's resident memory then: the desktop
# framework against a bare WebKitGTK program on the same page, alternating,
# on one X server; prints the medians and their ratios.
#   bench/desktop_startup.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(cd "${1:-build-bench}" && pwd)
runs=${2:-7}
here=$(cd "$(dirname "$0")" && pwd)
dist="$here/../desktop/framework/testing/dist"
[ -x "$build/bench-desktop/desktop_framework_app" ] || { echo "desktop not built; skipped"; exit 0; }
if [ -z "${BENCH_UNDER_X:-}" ]; then
  BENCH_UNDER_X=1 exec "$here/../desktop/framework/testing/run-under-x" "$0" "$build" "$runs"
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache"
out="$home/results"
for _ in $(seq "$runs"); do
  BENCH_START_NS=$(date +%s%N) "$build/bench-desktop/desktop_bare_webview" "$dist" 2>/dev/null >>"$out"
  BENCH_START_NS=$(date +%s%N) "$build/bench-desktop/desktop_framework_app" 2>/dev/null >>"$out"
done
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
for col in 2 3; do
  bare=$(awk -v c=$col '$1=="bare"{print $c}' "$out" | median)
  fw=$(awk -v c=$col '$1=="framework"{print $c}' "$out" | median)
  what=$([ $col = 2 ] && echo "start to page loaded (ms)" || echo "resident memory at load (kB)")
  awk -v w="$what" -v b="$bare" -v f="$fw" -v n="$runs" \
    'BEGIN {printf "%s, median of %d: framework %s, bare %s, ratio %.2f\n", w, n, f, b, f/b}'
done
