#!/usr/bin/env bash
# What answers in the shapes small local models write cost the chat page: a
# huge table or list, runaway emphasis, entities and footnote references, one
# enormous line, deep nesting, and a long code block and table streamed; the
# built page in headless Chromium against the built runtime.
#   bench/answer_shapes.sh BUILD_DIR
set -euo pipefail
. "$(dirname "$0")/page_bench.bash"
run_page_bench scripts/answer-shapes-bench.mjs "${1:-}"
