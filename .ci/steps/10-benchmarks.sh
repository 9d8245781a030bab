#!/usr/bin/env bash
# Builds the benchmarks, which only a build that asks for them has
# (-DMKLOAD_BUILD_BENCHMARKS=ON), so that they keep compiling, without a
# warning, and runs each of them briefly, so that they keep running. Their
# times mean nothing here; bench/ tells how to measure.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

need_packages g++ cmake make libbenchmark-dev

build=build-benchmarks
log=$(mktemp)
trap 'rm -f "$log"' EXIT

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMKLOAD_BUILD_BENCHMARKS=ON 2>&1 | tee "$log"
cmake --build "$build" -j 2 --target format_benchmark 2>&1 | tee -a "$log"
if grep -q 'warning:' "$log"; then
  echo "CI: the benchmark build printed compiler warnings" >&2
  exit 1
fi
"$build/bench/format_benchmark" --benchmark_min_time=0.01
echo "benchmarks: built and run in $SECONDS s"
