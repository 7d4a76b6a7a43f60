#!/usr/bin/env bash
# How the chat page keeps up with a fast engine: a 4,000-piece reply at 1,500
# pieces a second into a conversation of 200 messages, drawn by the built page
# in headless Chromium against the built runtime and the scripted fake engine.
#   bench/chat_page.sh BUILD_DIR
set -euo pipefail
. "$(dirname "$0")/page_bench.bash"
run_page_bench scripts/chat-bench.mjs "${1:-}"
