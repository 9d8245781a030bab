#!/usr/bin/env bash
# Builds the benchmarks, which only a build that asks for them has, as the
# shared `build` tree does (-DMKLOAD_BUILD_BENCHMARKS=ON), so that they keep
# compiling without a warning, and runs each of them briefly, so that they
# keep running. Their times mean nothing here; bench/ tells how to measure.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

need_packages g++ cmake make libgtest-dev libgmock-dev libbenchmark-dev

build_tree build format_benchmark checksum_benchmark
build/bench/format_benchmark --benchmark_min_time=0.01
build/bench/checksum_benchmark --benchmark_min_time=0.01
echo "benchmarks: built and run in $SECONDS s"
