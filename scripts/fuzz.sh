#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/*.cpp) with clang++-19 in build-fuzz/
# and runs each for SECONDS (default 60), one after the other. New corpus
# entries go to fuzz-artifacts/corpus/<target>/, crashes, leaks and timeouts
# to fuzz-artifacts/<target>/, the fuzzer's output to fuzz-artifacts/<target>.log.
# Exits non-zero when any target found something.
#
#   scripts/fuzz.sh              # every target, a minute each
#   scripts/fuzz.sh 600 yaml check
#   FUZZ_FLAGS=-jobs=2 scripts/fuzz.sh 300 if_expr   # extra libFuzzer flags
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

seconds=60
if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then
  seconds="$1"
  shift
fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi
for t in "${targets[@]}"; do
  if [ ! -f "fuzz/$t.cpp" ]; then
    echo "fuzz.sh: no target $t (fuzz/$t.cpp)" >&2
    exit 2
  fi
done

scripts/install-deps.sh --fuzz

build=build-fuzz
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUARN_FUZZ=ON -DQUARN_TESTS=OFF "${launcher[@]}" >/dev/null
fi
build_targets=()
for t in "${targets[@]}"; do build_targets+=("fuzz_$t"); done
cmake --build "$build" -j"$(nproc)" --target "${build_targets[@]}"

out=fuzz-artifacts
failed=()
for t in "${targets[@]}"; do
  mkdir -p "$out/$t" "$out/corpus/$t"
  # The working corpus comes first: libFuzzer adds what it finds there and
  # leaves the seed directories alone.
  dirs=("$out/corpus/$t" "fuzz/corpus/$t")
  case "$t" in
    yaml | check) dirs+=(tests/testdata/corpus) ;;
  esac
  # Inputs past 8 KB mostly repeat what the seeds already cover and slow
  # every run down; the bundled templates run up to 25 KB.
  flags=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1
    -artifact_prefix="$out/$t/")
  if [ -f "fuzz/dict/$t.dict" ]; then flags+=(-dict="fuzz/dict/$t.dict"); fi
  # shellcheck disable=SC2206
  flags+=(${FUZZ_FLAGS:-})
  echo "== fuzz_$t for ${seconds}s" >&2
  status=0
  "$build/fuzz/fuzz_$t" "${flags[@]}" "${dirs[@]}" >"$out/$t.log" 2>&1 || status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$t.log" | tail -1 || true)
  cov=$(grep -o 'cov: [0-9]*' "$out/$t.log" | tail -1 || true)
  echo "   ${execs:-?} runs, ${cov:-cov: ?}, exit $status (log: $out/$t.log)" >&2
  if [ "$status" -ne 0 ]; then
    failed+=("$t")
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error|artifact_prefix|Test unit written)' "$out/$t.log" | head -5 >&2 || true
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: findings in: ${failed[*]}" >&2
  exit 1
fi
