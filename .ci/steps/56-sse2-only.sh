#!/usr/bin/env bash
# Runs every end-to-end row once more with mkload on a processor that has
# SSE2 alone (qemu's qemu64, x86-64's baseline, without AVX2), so that a
# vector path chosen without its instructions fails a test, not a user. The
# tests themselves run natively; only mkload runs under qemu-user.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

if [ "$(uname -m)" != x86_64 ]; then
  echo "sse2-only: not an x86-64 machine, nothing to do"
  exit 0
fi
need_packages g++ cmake make libgtest-dev qemu-user binutils strace

build=build-sse2
log=$(mktemp)
trap 'rm -f "$log"' EXIT
qemu=$(command -v qemu-x86_64)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMKLOAD_BUILD_TESTS=ON \
  -DMKLOAD_BUILD_BENCHMARKS=OFF "-DCMAKE_CROSSCOMPILING_EMULATOR=$qemu;-cpu;qemu64" 2>&1 |
  tee "$log"
cmake --build "$build" -j 2 --target mkload end_to_end_tests 2>&1 | tee -a "$log"
if grep -q 'warning:' "$log"; then
  echo "CI: the SSE2-only build printed compiler warnings" >&2
  exit 1
fi
"$build/tests/end_to_end_tests" --gtest_brief=1
echo "sse2-only: done in $SECONDS s"
