#!/usr/bin/env bash
# Latency of conversation writes under 64 clients, against one durable save.
#   bench/chat_writes.sh BUILD_DIR
set -euo pipefail
exec python3 "$(dirname "$0")/chat_writes.py" "${1:-build-bench}"
