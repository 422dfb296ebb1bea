#!/usr/bin/env bash
# Benchmarks quarn on generated pipelines of growing size against the floor
# (libyaml's event parser over the same files). Not part of the test suite:
# numbers depend on the machine; compare ratios taken in one run.
#   bench/run.sh [BUILD_DIR]   (default: build-bench, configured here)
# Environment:
#   QUARN_GEN_PIPELINE  the pipeline generator (../shared/bench/gen_pipeline.py)
#   QUARN_BENCH_SIZES   job counts (default "100 1000 10000"; add 50000)
#   QUARN_BENCH_RUNS    whole-process runs per measurement, median kept (5)
#   QUARN_BENCH_LSP     set to 0 to skip the editor latency measurement
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
gen=${QUARN_GEN_PIPELINE:-../shared/bench/gen_pipeline.py}
sizes=${QUARN_BENCH_SIZES:-100 1000 10000}
runs=${QUARN_BENCH_RUNS:-5}
if [ ! -f "$gen" ]; then
  echo "no pipeline generator at $gen (set QUARN_GEN_PIPELINE)" >&2
  exit 2
fi
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUARN_TESTS=OFF -DQUARN_BENCH=ON "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target quarn quarn_bench quarn_lsp_bench yaml_floor >/dev/null
quarn=$build/quarn
floor=$build/bench/yaml_floor
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Whole process: median wall time, median CPU time (user + system) and peak
# resident memory of each child, taken from wait4 so each run is its own.
measure() {
  python3 - "$runs" "$@" <<'PY'
import os, statistics, subprocess, sys, time
runs = int(sys.argv[1]); cmd = sys.argv[2:]
wall, cpu, rss = [], [], []
for _ in range(runs):
    t0 = time.perf_counter()
    child = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, ru = os.wait4(child.pid, 0)
    wall.append(time.perf_counter() - t0)
    cpu.append(ru.ru_utime + ru.ru_stime)
    rss.append(ru.ru_maxrss)
    if os.waitstatus_to_exitcode(status) not in (0, 1):
        sys.exit(f"{cmd[0]} failed with status {os.waitstatus_to_exitcode(status)}")
print(f"{statistics.median(wall) * 1000:.1f} {statistics.median(cpu) * 1000:.1f} {max(rss) / 1024:.1f}")
PY
}

ratio() { python3 -c "import sys; a, b = map(float, sys.argv[1:]); print(f'{a / b:.1f}x' if b > 0 else '-')" "$1" "$2"; }

echo "whole process, median of $runs runs: wall and CPU (user+sys) in ms, peak RSS in MiB"
printf '%-7s %-6s %5s %7s | %8s %8s %6s | %7s %7s %6s | %7s %7s %8s\n' \
  jobs layout files 'in MiB' 'quarn' 'floor' 'ratio' 'q cpu' 'f cpu' 'ratio' 'q MiB' 'f MiB' 'target'
for n in $sizes; do
  for layout in multi single; do
    dir=$work/$layout-$n
    if [ "$layout" = single ]; then
      python3 "$gen" "$n" "$dir" --single --no-git >/dev/null
    else
      python3 "$gen" "$n" "$dir" --no-git >/dev/null
    fi
    mapfile -t files < <(find "$dir" -name '*.yml' | sort)
    bytes=$(cat "${files[@]}" | wc -c)
    read -r qw qc qm < <(measure "$quarn" check --format json --offline --no-shell "$dir/.gitlab-ci.yml")
    read -r fw fc fm < <(measure "$floor" "${files[@]}")
    inmib=$(python3 -c "print(f'{$bytes / 1048576:.1f}')")
    target=$(python3 -c "print(f'{3 * $bytes / 1048576 + 16:.1f}')")
    printf '%-7s %-6s %5s %7s | %8s %8s %6s | %7s %7s %6s | %7s %7s %8s\n' \
      "$n" "$layout" "${#files[@]}" "$inmib" "$qw" "$fw" "$(ratio "$qw" "$fw")" \
      "$qc" "$fc" "$(ratio "$qc" "$fc")" "$qm" "$fm" "$target"
  done
done

# The drawings read the pipeline as check does and skip the lint; they
# should cost no more than twice a check.
echo "== graph beside check: wall ms, CPU ms, peak MiB =="
for n in $sizes; do
  for layout in multi single; do
    f=$work/$layout-$n/.gitlab-ci.yml
    read -r cw cc cm < <(measure "$quarn" check --format json --offline --no-shell "$f")
    read -r tw tc tm < <(measure "$quarn" graph tree --offline "$f")
    read -r mw mc mm < <(measure "$quarn" graph pipeline --format mermaid --offline "$f")
    echo "$n $layout: check $cw ms; graph tree $tw ms ($(ratio "$tw" "$cw")); mermaid $mw ms ($(ratio "$mw" "$cw"))"
  done
done

# The shell checks (one shellcheck process per batch of scripts, across the
# cores) on the 1,000-job file, beside the same run without them.
if command -v shellcheck >/dev/null && [ -d "$work/single-1000" ]; then
  echo "== shell checks, 1000 jobs, one file: wall ms, CPU ms, peak MiB =="
  echo "without: $(measure "$quarn" check --format json --offline --no-shell "$work/single-1000/.gitlab-ci.yml")"
  echo "with:    $(measure "$quarn" check --format json --offline "$work/single-1000/.gitlab-ci.yml")"
fi

# In process, by phase, so a regression points at its phase.
for n in $sizes; do
  for layout in multi single; do
    echo "== phases: $n jobs, $layout =="
    "$build/bench/quarn_bench" "$work/$layout-$n/.gitlab-ci.yml" 3
  done
done

if [ "${QUARN_BENCH_LSP:-1}" != 0 ]; then
  # Editor latency: a one-character change to its publishDiagnostics.
  python3 "$gen" 1000 "$work/lsp-1000" --single --no-git >/dev/null
  echo "== editor re-lint, 1000 jobs, one file =="
  "$build/bench/quarn_lsp_bench" "$quarn" "$work/lsp-1000/.gitlab-ci.yml" 50
fi
