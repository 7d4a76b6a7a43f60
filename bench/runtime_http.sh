#!/usr/bin/env bash
# Start-up time, GET /v1/health under load, and idle memory of the runtime.
#   bench/runtime_http.sh BUILD_DIR
set -euo pipefail
build=${1:-build-bench}
bin="$build/bin/kesto-runtime"
home=$(mktemp -d)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT

start=$(date +%s%N)
KESTO_HOME="$home" "$bin" --listen "127.0.0.1:$port" 2>/dev/null &
pid=$!
until curl -sf "http://127.0.0.1:$port/v1/health" >/dev/null; do sleep 0.001; done
ready=$(date +%s%N)
echo "start to first /v1/health: $(( (ready - start) / 1000 )) us"
echo "idle resident memory: $(awk '/VmRSS/ {print $2, $3}' /proc/$pid/status)"

if command -v wrk >/dev/null; then
  echo "GET /v1/health, 32 connections, 2 threads, 5 s:"
  wrk -t2 -c32 -d5s --latency "http://127.0.0.1:$port/v1/health" | sed 's/^/  /'
fi
echo "resident memory after load: $(awk '/VmRSS/ {print $2, $3}' /proc/$pid/status)"
