#!/usr/bin/env bash
# The runtime's cost per answer against reading the same completion from
# llama-server directly, and the cost of the periodic saves in a big store.
#   bench/answer_overhead.sh BUILD_DIR      (needs KESTO_LLAMA_SERVER)
set -euo pipefail
[ -n "${KESTO_LLAMA_SERVER:-}" ] || { echo "KESTO_LLAMA_SERVER is not set; skipped"; exit 0; }
exec python3 "$(dirname "$0")/answer_overhead.py" "${1:-build-bench}"
