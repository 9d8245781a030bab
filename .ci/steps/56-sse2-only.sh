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
need_packages g++ cmake make libgtest-dev libgmock-dev libbenchmark-dev qemu-user binutils strace

# The README's build, its rows started through the emulator.
build_tree build mkload end_to_end_tests
MKLOAD_TEST_LAUNCHER="$(command -v qemu-x86_64) -cpu qemu64" build/tests/end_to_end_tests --gtest_brief=1
echo "sse2-only: done in $SECONDS s"
