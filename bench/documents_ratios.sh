#!/usr/bin/env bash
# Prints each document comparison as the median of the ratios of alternating
# pairs (ours / the plain tool doing the same work), and the whole-process
# cost of kesto-pdf-text against pdftotext on one file.
#   bench/documents_ratios.sh BUILD_DIR
set -euo pipefail
build="${1:-build-bench}"
bench="$build/bench/documents_bench"
[ -x "$bench" ] || { echo "no $bench" >&2; exit 0; }
"$bench" --pairs=21

# Whole processes, started one after the other, the first side alternating.
pdf="${TMPDIR:-/tmp}/kesto-documents-bench/hundred-pages.pdf"
helper="$build/bin/kesto-pdf-text"
if [ -f "$pdf" ] && [ -x "$helper" ] && command -v pdftotext >/dev/null; then
  python3 - "$helper" "$pdf" <<'PY'
import statistics, subprocess, sys, time
helper, pdf = sys.argv[1], sys.argv[2]
ours = [helper, "--memory=1073741824", "--cpu=20", "--max-bytes=131072", "--", pdf]
plain = ["pdftotext", "-enc", "UTF-8", pdf, "-"]
def run(argv):
    start = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start
run(ours); run(plain)
a, b, ratios = [], [], []
for i in range(21):
    if i % 2 == 0:
        x = run(ours); y = run(plain)
    else:
        y = run(plain); x = run(ours)
    a.append(x); b.append(y); ratios.append(x / y)
label = "whole process, 100-page PDF (kesto-pdf-text / pdftotext)"
print(f"{label:50s} {statistics.median(a)*1e3:9.2f} ms / {statistics.median(b)*1e3:9.2f} ms"
      f"   median of {len(ratios)} pair ratios = {statistics.median(ratios):.2f}")
PY
fi
