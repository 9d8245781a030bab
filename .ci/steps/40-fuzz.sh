#!/usr/bin/env bash
# Builds the libFuzzer targets in fuzz/ with clang and runs each for a
# bounded time, starting from its seed corpus in fuzz/corpus/<target>/. A
# crash, a sanitizer report, a failed check, a leak or an input that hangs
# fails the step, and the input that did it is printed.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

need_packages clang-14 libclang-rt-14-dev cmake make libgtest-dev

seconds=${MKLOAD_FUZZ_SECONDS:-60}
build=build-fuzz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMKLOAD_BUILD_FUZZERS=ON -DMKLOAD_BUILD_TESTS=OFF -DMKLOAD_BUILD_BENCHMARKS=OFF \
  2>&1 | tee "$work/build.log"
cmake --build "$build" -j 2 --target fuzz_arguments fuzz_writer 2>&1 | tee -a "$work/build.log"
if grep -q 'warning:' "$work/build.log"; then
  echo "CI: the fuzzer build printed compiler warnings" >&2
  exit 1
fi

for target in arguments writer; do
  echo "+ fuzz_$target for $seconds s"
  # New inputs go to a scratch folder: the seed corpus in the repo stays as it is.
  mkdir -p "$work/corpus-$target"
  if ! "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/" \
    "$work/corpus-$target" "fuzz/corpus/$target" >"$work/$target.log" 2>&1; then
    tail -n 60 "$work/$target.log"
    for artifact in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
      if [ -e "$artifact" ]; then
        echo "CI: fuzz_$target failed on $(basename "$artifact"):"
        od -A x -t x1z "$artifact" | head -n 40 || true
      fi
    done
    echo "CI: fuzz_$target found a problem" >&2
    exit 1
  fi
  grep -E '^#[0-9]+[[:space:]]+DONE|^stat::number_of_executed_units' "$work/$target.log"
done
echo "fuzzing: done in $SECONDS s"
