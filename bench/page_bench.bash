# Sourced by the page benchmarks: runs one of web/scripts' benchmarks of the
# built page against the built runtime and fake engine, or says why it is
# skipped. Not a benchmark itself (bench/run runs the *.sh files).
#   run_page_bench SCRIPT BUILD_DIR

run_page_bench() {
  local script=$1 build web
  build=$(cd "${2:-build-bench}" && pwd)
  web=$(cd "$(dirname "${BASH_SOURCE[0]}")/../web" && pwd)
  if [ ! -x "$build/bin/kesto-fake-llama-server" ] || [ ! -x "$build/bin/kesto-runtime" ]; then
    echo "no runtime or fake engine in $build; skipped"
    exit 0
  fi
  if [ ! -f "$web/../dist/index.html" ]; then
    echo "the page is not built (make page); skipped"
    exit 0
  fi
  cd "$web"
  exec node "$script" "$build"
}
