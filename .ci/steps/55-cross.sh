#!/usr/bin/env bash
# Cross-builds mkload and its tests with Debian's cross compilers for 64-bit
# ARM, 32-bit ARM, 32-bit x86 and big-endian IBM Z, through the toolchain
# files in cmake/, and runs the whole test suite of each under qemu-user.
# The toolchain files make ctest, the end-to-end tests and the package test
# start the target's programs through qemu, so binfmt_misc is never needed.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

# Build folder name and toolchain (the Debian cross compiler's triple).
targets=(aarch64:aarch64-linux-gnu armhf:arm-linux-gnueabihf i686:i686-linux-gnu
  s390x:s390x-linux-gnu)

compilers=()
for target in "${targets[@]}"; do
  compilers+=("g++-${target#*:}")
done
need_packages cmake make qemu-user libgtest-dev binutils groff man-db dpkg-dev "${compilers[@]}"

log=$(mktemp)
trap 'rm -f "$log"' EXIT

for target in "${targets[@]}"; do
  name=${target%%:*} triple=${target#*:}
  build=build-$name
  started=$SECONDS
  echo "+ $name: build with cmake/$triple.cmake in $build"
  # Neither benchmarks nor fuzzers: only mkload, its tests and GoogleTest;
  # the tests for certain, so that nothing missing can quietly drop them.
  cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="cmake/$triple.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DMKLOAD_BUILD_TESTS=ON -DMKLOAD_BUILD_BENCHMARKS=OFF -DMKLOAD_BUILD_FUZZERS=OFF 2>&1 |
    tee "$log"
  cmake --build "$build" -j 2 2>&1 | tee -a "$log"
  if grep -q 'warning:' "$log"; then
    echo "CI: the $name build printed compiler warnings" >&2
    exit 1
  fi
  echo "+ $name: ctest under qemu-user"
  # A test that hangs under the emulator fails in minutes, not in ctest's 25.
  ctest --test-dir "$build" --output-on-failure -j 2 --timeout 600 --no-tests=error
  echo "cross $name: built and tested in $((SECONDS - started)) s"
done
echo "cross-builds: done in $SECONDS s"
