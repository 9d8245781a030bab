#!/usr/bin/env bash
# Cross-builds mkload and its tests with Debian's cross compilers for 64-bit
# ARM, 32-bit ARM, 32-bit x86 and big-endian IBM Z, through the toolchain
# files in cmake/, and runs the whole test suite of each under qemu-user.
# The trees are the shared ones of .ci/lib.sh: the instruction counts use
# the same programs.
# The toolchain files make ctest, the end-to-end tests and the package test
# start the target's programs through qemu, so binfmt_misc is never needed.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

compilers=()
for target in "${cross_targets[@]}"; do
  compilers+=("g++-${target#*:}")
done
need_packages cmake make qemu-user libgtest-dev binutils groff man-db dpkg-dev "${compilers[@]}"

for target in "${cross_targets[@]}"; do
  name=${target%%:*}
  build=build-$name
  started=$SECONDS
  echo "+ $name: build with cmake/${target#*:}.cmake in $build"
  # No fuzzers, and of the benchmarks only the checksum driver, which needs
  # no Google Benchmark for the target; the tests for certain, so that
  # nothing missing can quietly drop them.
  build_tree "$build"
  echo "+ $name: ctest under qemu-user"
  # A test that hangs under the emulator fails in minutes, not in ctest's 25.
  ctest --test-dir "$build" --output-on-failure -j 2 --timeout 600 --no-tests=error
  echo "cross $name: built and tested in $((SECONDS - started)) s"
done
echo "cross-builds: done in $SECONDS s"
