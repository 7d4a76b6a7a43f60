#!/usr/bin/env bash
# The runtime's cost per answer against reading the same completion from
# llama-server directly, and the cost of the periodic saves in a big store.
#   bench/answer_overhead.sh BUILD_DIR      (needs KESTO_LLAMA_SERVER)
set -euo pipefail
# KESTO_BENCH_ENGINE=fake runs it against the scripted fake engine instead.
if [ "${KESTO_BENCH_ENGINE:-}" != fake ] && [ -z "${KESTO_LLAMA_SERVER:-}" ]; then
  echo "KESTO_LLAMA_SERVER is not set; skipped"
  exit 0
fi
exec python3 "$(dirname "$0")/answer_overhead.py" "${1:-build-bench}"
