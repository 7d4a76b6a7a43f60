#!/usr/bin/env bash
# What opening a long conversation costs the chat page: 200 long answers
# (about 35 MB as JSON) opened from the list by the built page in headless
# Chromium against the built runtime; then scrolling up through it and a
# reply streaming into it.
#   bench/chat_open.sh BUILD_DIR
set -euo pipefail
. "$(dirname "$0")/page_bench.bash"
run_page_bench scripts/chat-open-bench.mjs "${1:-}"
