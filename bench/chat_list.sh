#!/usr/bin/env bash
# A big store's conversation list: the list route against writing the same
# bytes from memory, and the desktop window's sidebar with 1,000 conversations
# against an empty store, under a private X server.
#   bench/chat_list.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:-build-bench}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
[ -x "$build/bin/kesto-runtime" ] || { echo "no $build/bin/kesto-runtime; skipped"; exit 0; }
exec "$here/../desktop/framework/testing/run-under-x" python3 "$here/chat_list.py" "$build"
