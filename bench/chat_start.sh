#!/usr/bin/env bash
# A big store's start: the runtime's first answer and peak memory with an
# empty store, 1,000 conversations (about 39 MB) and 10,000 (about 363 MB).
#   bench/chat_start.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:-build-bench}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
[ -x "$build/bin/kesto-runtime" ] || { echo "no $build/bin/kesto-runtime; skipped"; exit 0; }
exec python3 "$here/chat_start.py" "$build"
