#!/usr/bin/env bash
# What opening a long conversation costs the chat page: 200 long answers
# (about 35 MB as JSON) opened from the list by the built page in headless
# Chromium against the built runtime; then scrolling up through it and a
# reply streaming into it.
#   bench/chat_open.sh BUILD_DIR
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
exec node scripts/chat-open-bench.mjs "$build"
