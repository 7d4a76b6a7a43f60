#!/usr/bin/env bash
# How the models page keeps up with a download at full speed: a whole model
# file (1.2 GB) pulled by the built runtime from the tests' stand-in model
# repository with no rate limit, shown by the built page in WebKitGTK (the
# desktop window's engine, on a private X server) and in headless Chromium;
# prints the progress lines a second the page keeps up with against the
# lines a second the runtime sends, and how soon the row shows the pull's end.
#   bench/models_download.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:-build-bench}" && pwd)
web=$(cd "$(dirname "$0")/../web" && pwd)
if [ ! -x "$build/bin/kesto-runtime" ]; then
  echo "no runtime in $build; skipped"
  exit 0
fi
if [ ! -f "$web/../dist/index.html" ]; then
  echo "the page is not built (make page); skipped"
  exit 0
fi
cd "$web"
KESTO_BUILD_DIR="$build" exec node scripts/download-bench.mjs
