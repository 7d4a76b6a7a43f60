#!/usr/bin/env bash
# How long the desktop program takes from its start to its window and to a
# healthy runtime, against the runtime started alone and the framework's own
# probe application, under a private X server.
#   bench/desktop_start.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:-build-bench}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
[ -x "$build/bin/kesto" ] || { echo "no $build/bin/kesto; skipped"; exit 0; }
exec "$here/../desktop/framework/testing/run-under-x" python3 "$here/desktop_start.py" "$build"
