#!/usr/bin/env bash
# Benchmarks quarn on generated pipelines of growing size. Not part of the
# test suite: numbers depend on the machine.
#   bench/run.sh [BUILD_DIR]   (default: build-bench, configured here)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
gen=${QUARN_GEN_PIPELINE:-../shared/bench/gen_pipeline.py}
if [ ! -f "$gen" ]; then
  echo "no pipeline generator at $gen (set QUARN_GEN_PIPELINE)" >&2
  exit 2
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUARN_TESTS=OFF -DQUARN_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target quarn quarn_bench quarn_lsp_bench >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for n in 1000 15000 150000; do
  python3 "$gen" "$n" "$work/single-$n" --single --no-git >/dev/null
  echo "== $n jobs, one file =="
  "$build/quarn_bench" "$work/single-$n/.gitlab-ci.yml" 1
  if [ "$n" -eq 1000 ]; then
    # Editor latency: a one-character change to its publishDiagnostics.
    "$build/quarn_lsp_bench" "$build/quarn" "$work/single-$n/.gitlab-ci.yml" 50
  fi
  # Without the shell checks, so the figures stay comparable across sizes;
  # the 1,000-job file is also timed with them (one shellcheck process per
  # batch of scripts, across the cores).
  /usr/bin/env time -f "quarn check --no-shell: %e s, %M KiB peak" "$build/quarn" check --no-shell "$work/single-$n/.gitlab-ci.yml" >/dev/null 2>"$work/time.txt" || true
  tail -n 1 "$work/time.txt"
  if [ "$n" -eq 1000 ] && command -v shellcheck >/dev/null; then
    /usr/bin/env time -f "quarn check (shell checks): %e s, %M KiB peak" "$build/quarn" check "$work/single-$n/.gitlab-ci.yml" >/dev/null 2>"$work/time.txt" || true
    tail -n 1 "$work/time.txt"
  fi
done
for n in 1000 15000; do
  python3 "$gen" "$n" "$work/multi-$n" >/dev/null
  echo "== $n jobs, many files =="
  /usr/bin/env time -f "quarn check --no-shell: %e s, %M KiB peak" "$build/quarn" check --no-shell "$work/multi-$n/.gitlab-ci.yml" >/dev/null 2>"$work/time.txt" || true
  tail -n 1 "$work/time.txt"
done
