#!/usr/bin/env bash
# Builds everything again with AddressSanitizer and UndefinedBehaviorSanitizer
# in a folder of its own and runs the whole test suite under them; the
# end-to-end tests run the sanitized mkload of that folder. Any report, a leak
# included, ends the process that made it and so fails its test.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

need_packages g++ cmake make libgtest-dev libgmock-dev

build=build-sanitize
log=$(mktemp)
trap 'rm -f "$log"' EXIT

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DMKLOAD_SANITIZE=ON -DMKLOAD_BUILD_TESTS=ON \
  -DMKLOAD_BUILD_BENCHMARKS=OFF 2>&1 | tee "$log"
cmake --build "$build" -j 2 2>&1 | tee -a "$log"
if grep -q 'warning:' "$log"; then
  echo "CI: the sanitized build printed compiler warnings" >&2
  exit 1
fi

export ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# A build that lost its flags would pass every test without checking a thing.
# grep reads to the end: with -q it could leave early and the pipe fail.
if ! ASAN_OPTIONS=help=1 "$build/mkload" </dev/null 2>&1 >/dev/null | grep AddressSanitizer >/dev/null; then
  echo "CI: $build/mkload is not instrumented" >&2
  exit 1
fi

ctest --test-dir "$build" --output-on-failure -j 2
echo "sanitizers: done in $SECONDS s"
