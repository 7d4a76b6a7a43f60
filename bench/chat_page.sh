#!/usr/bin/env bash
# How the chat page keeps up with a fast engine: a 4,000-piece reply at 1,500
# pieces a second into a conversation of 200 messages, drawn by the built page
# in headless Chromium against the built runtime and the scripted fake engine.
#   bench/chat_page.sh BUILD_DIR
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
exec node scripts/chat-bench.mjs "$build"
