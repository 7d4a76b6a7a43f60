#!/usr/bin/env bash
# What answers in the shapes small local models write cost the chat page: a
# huge table or list, runaway emphasis, entities and footnote references, one
# enormous line, deep nesting, and a long code block and table streamed; the
# built page in headless Chromium against the built runtime.
#   bench/answer_shapes.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:-build-bench}" && pwd)
web=$(cd "$(dirname "$0")/../web" && pwd)
if [ ! -x "$build/bin/kesto-fake-llama-server" ] || [ ! -x "$build/bin/kesto-runtime" ]; then
  echo "no runtime or fake engine in $build; skipped"
  exit 0
fi
if [ ! -f "$web/../dist/index.html" ]; then
  echo "the page is not built (make page); skipped"
  exit 0
fi
cd "$web"
exec node scripts/answer-shapes-bench.mjs "$build"
