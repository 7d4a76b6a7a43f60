#!/usr/bin/env bash
# Prints each document benchmark as a ratio to its plain-tool baseline, and
# the whole-process cost of kesto-pdf-text against pdftotext on one file.
#   bench/documents_ratios.sh BUILD_DIR
set -euo pipefail
build="${1:-build-bench}"
bench="$build/bench/documents_bench"
[ -x "$bench" ] || { echo "no $bench" >&2; exit 0; }
json="$(mktemp)"
trap 'rm -f "$json"' EXIT
# Medians of five runs: the machine may be busy with other work.
"$bench" --benchmark_min_time=0.3 --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=json >"$json" 2>/dev/null
python3 - "$json" <<'PY'
import json, sys
runs = {b["run_name"].replace("/real_time", ""): b["real_time"]
        for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
pairs = [("PDF, 100 pages (kesto-pdf-text / pdftotext)", "BM_PdfKesto", "BM_PdfPdftotext")]
for case in ("docx_text", "docx_markup", "xlsx"):
    pairs.append((f"{case} (extractDocument / libzip + bare expat)",
                  f"BM_OfficeKesto/{case}", f"BM_OfficeUnzipXml/{case}"))
    pairs.append((f"{case} (extractDocument / libzip + expat, empty handlers)",
                  f"BM_OfficeKesto/{case}", f"BM_OfficeUnzipXmlHandlers/{case}"))
for label, ours, base in pairs:
    print(f"{label:62s} {runs[ours]:9.2f} ms / {runs[base]:9.2f} ms = {runs[ours] / runs[base]:.2f}")
PY

# Whole processes, started by the shell, 20 times each on the same file.
pdf="${TMPDIR:-/tmp}/kesto-documents-bench/hundred-pages.pdf"
helper="$build/bin/kesto-pdf-text"
if [ -f "$pdf" ] && [ -x "$helper" ] && command -v pdftotext >/dev/null; then
  t0=$(date +%s%N)
  for _ in $(seq 20); do "$helper" --memory=1073741824 --cpu=20 --max-bytes=131072 -- "$pdf" >/dev/null; done
  t1=$(date +%s%N)
  for _ in $(seq 20); do pdftotext -enc UTF-8 "$pdf" - >/dev/null; done
  t2=$(date +%s%N)
  python3 -c "import sys; a,b=int(sys.argv[1]),int(sys.argv[2]); print(f'{\"whole process, 100-page PDF (kesto-pdf-text / pdftotext)\":62s} {a/20e6:9.2f} ms / {b/20e6:9.2f} ms = {a/b:.2f}')" $((t1 - t0)) $((t2 - t1))
fi
